# Cross-builds the static libpng and libjpeg that Debian's JUCE needs for the Windows
# program (Debian ships no MinGW builds of them) from Debian's own source packages.
# Sourced by scripts/test-windows; does nothing when they are there already.

# kvx_windows_deps DEPS_DIR TRIPLET: builds them for the MinGW-w64 target TRIPLET
# (i686-w64-mingw32 or x86_64-w64-mingw32) into DEPS_DIR/prefix.
kvx_windows_deps() {
    local deps=$1
    local triplet=$2
    local prefix=$deps/prefix
    local work=$deps/work
    if [ -f "$prefix/lib/libpng16.a" ] && [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/include/jpegint.h" ] \
        && grep -q 'using ::boolean' "$prefix/include/jconfig.h" 2>/dev/null; then
        return 0
    fi
    rm -rf "$work"
    mkdir -p "$work" "$prefix" "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial"

    # A deb-src entry of our own, kept in the build folder: the machine's /etc is not changed.
    local suite
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    cat > "$deps/apt/sources.list" <<LIST
deb-src http://deb.debian.org/debian $suite main
LIST
    local apt_options=(-o "Dir::Etc::SourceList=$deps/apt/sources.list" -o "Dir::Etc::SourceParts=-"
                       -o "Dir::State::Lists=$deps/apt/lists" -o "Dir::Cache=$deps/apt/cache"
                       -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
    [ "$(id -u)" -eq 0 ] || apt_options=("${apt_options[@]:0:10}")
    apt-get "${apt_options[@]}" update -qq
    (cd "$work" && apt-get "${apt_options[@]}" source --download-only -qq libpng1.6 libjpeg-turbo)
    (cd "$work" && for dsc in *.dsc; do dpkg-source --no-check -x "$dsc" >/dev/null; done)

    local toolchain=$KVX_ROOT/cmake/mingw-w64-${triplet%%-*}.cmake
    local common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
                  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_C_FLAGS=-O2 -Wno-dev)

    local jpeg_src png_src
    jpeg_src=$(find "$work" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -1)
    png_src=$(find "$work" -maxdepth 1 -type d -name 'libpng1.6-*' | head -1)
    [ -n "$jpeg_src" ] && [ -n "$png_src" ] || { echo "test-windows: source packages not unpacked" >&2; return 1; }

    cmake -S "$jpeg_src" -B "$work/jpeg-build" "${common[@]}" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF >/dev/null
    cmake --build "$work/jpeg-build" >/dev/null
    cmake --install "$work/jpeg-build" >/dev/null
    # JUCE includes jpeglib.h with JPEG_INTERNALS, which wants the internal header too.
    cp "$jpeg_src/jpegint.h" "$prefix/include/"

    cmake -S "$png_src" -B "$work/png-build" "${common[@]}" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triplet/include >/dev/null
    cmake --build "$work/png-build" >/dev/null
    cmake --install "$work/png-build" >/dev/null

    # windows.h defines `boolean` globally, while JUCE includes jpeglib.h inside a namespace
    # of its own and looks for `boolean` there: hand the global one into that namespace.
    /usr/bin/python3 - "$prefix/include/jconfig.h" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
old = "typedef unsigned char boolean;\n#endif"
new = "typedef unsigned char boolean;\n#elif defined(__cplusplus)\nusing ::boolean;\n#endif"
if "using ::boolean" not in text:
    if old not in text:
        sys.exit("test-windows: jconfig.h has no boolean typedef to adjust")
    open(path, "w").write(text.replace(old, new, 1))
PY
    rm -rf "$work"
}

# kvx_windows_juce FOLDER: a copy of Debian's JUCE CMake package in FOLDER for the 32-bit
# build, with two changes that JUCE 7.0.5 needs there:
# - its version file refuses a 32-bit target because the package was made on a 64-bit
#   machine, although it holds only the modules' source and a juceaide for the build machine;
# - juce_core's COM helper takes, for 32-bit MinGW only, a path of its own around __uuidof
#   that today's MinGW-w64 headers break (its IID_PPV_ARGS hands __uuidof an expression);
#   the copy takes the path that 64-bit MinGW takes, with MinGW's own __uuidof.
# The other modules are links to Debian's. JUCE_DIR is FOLDER/cmake.
kvx_windows_juce() {
    local folder=$1
    local package=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5
    local modules=/usr/share/juce/modules
    if [ -f "$folder/done" ]; then
        return 0
    fi
    rm -rf "$folder"
    mkdir -p "$folder/cmake" "$folder/modules"
    cp -r "$package/." "$folder/cmake/"
    local module
    for module in "$modules"/*; do
        [ "$(basename "$module")" = juce_core ] || ln -s "$module" "$folder/modules/"
    done
    cp -r "$modules/juce_core" "$folder/modules/"
    /usr/bin/python3 - "$folder" "$modules" <<'PY'
import sys
folder, modules = sys.argv[1:]

def change(path, old, new):
    text = open(path).read()
    if old not in text:
        sys.exit(f"test-windows: {path} has changed; check the 32-bit JUCE changes")
    open(path, "w").write(text.replace(old, new))

change(f"{folder}/modules/juce_core/native/juce_win32_ComSmartPtr.h",
       "#if (JUCE_MINGW && JUCE_32BIT) || (! defined (_MSC_VER) && ! defined (__uuidof))",
       "#if (! defined (_MSC_VER) && ! defined (__uuidof))")
change(f"{folder}/cmake/JUCEConfig.cmake", modules, f"{folder}/modules")
change(f"{folder}/cmake/JUCEConfigVersion.cmake", 'if("FALSE")', 'if("TRUE")')
PY
    touch "$folder/done"
}
