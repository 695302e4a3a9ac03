# A Wine prefix made once and kept, for runs that only read it (scripts/test-usb's guest lays
# a writable layer over it). Making one takes seconds here but minutes under emulation.
# Sourced, not run.

# kvx_wine_prefix ARCH SETTINGS...: prints the folder of a prefix of ARCH (win32 or win64)
# with the registry files SETTINGS imported in their order, under ~/.cache/kvx-updater/, named
# for what made it: Wine's version, the settings' hash and the architecture. Makes it when it
# is not there. Needs Wine; run it under the heavy lock.
kvx_wine_prefix() {
    local arch=$1
    shift
    local version hash
    version=$(wine --version 2>/dev/null) || { echo "kvx_wine_prefix: wine is not installed" >&2; return 1; }
    hash=$(cat "$@" | sha256sum | cut -c1-16)
    local cache=${XDG_CACHE_HOME:-$HOME/.cache}/kvx-updater
    # Letters, digits, dots and dashes only: the name goes into the guest's shell scripts.
    version=$(printf '%s' "$version" | tr -c 'A-Za-z0-9.-' '_')
    local prefix=$cache/wine-prefix-$version-$arch-$hash
    if [ -f "$prefix/.complete" ]; then
        echo "$prefix"
        return 0
    fi

    local part=$prefix.part
    rm -rf "$part"
    mkdir -p "$cache"
    echo "Making the Wine prefix $prefix" >&2
    local log=$cache/wine-prefix.log
    (
        export WINEPREFIX=$part WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
        unset DISPLAY
        wine wineboot --init || exit 1
        for settings in "$@"; do
            wine regedit /S "Z:${settings//\//\\}" || exit 1
        done
        wineserver -w
    ) > "$log" 2>&1 || { echo "kvx_wine_prefix: making the prefix failed; see $log" >&2; return 1; }
    # regedit says nothing about lines it could not take: look for the settings in the registry.
    if ! grep -q '"ServicesPipeTimeout"="120000"' "$part/system.reg" \
        || ! grep -q '"Enable SDL"=dword:00000000' "$part/system.reg"; then
        echo "kvx_wine_prefix: the settings of $* are not in the new prefix's registry" >&2
        return 1
    fi
    touch "$part/.complete"
    rm -rf "$prefix"
    mv "$part" "$prefix"
    echo "$prefix"
}

# kvx_udev_root: prints a folder holding Debian's `udev` package unpacked, not installed, for
# a guest that needs a udev daemon (Wine's HID bus sees unplug and replug only through one),
# under ~/.cache/kvx-updater/ and named for the package's version. Its udevadm uses this
# machine's libsystemd-shared.
kvx_udev_root() {
    local version
    version=$(apt-cache policy udev 2>/dev/null | awk '/Candidate:/ { print $2 }')
    if [ -z "$version" ] || [ "$version" = "(none)" ]; then
        apt-get update -qq
        version=$(apt-cache policy udev | awk '/Candidate:/ { print $2 }')
    fi
    [ -n "$version" ] && [ "$version" != "(none)" ] \
        || { echo "kvx_udev_root: apt knows no udev package" >&2; return 1; }
    local cache=${XDG_CACHE_HOME:-$HOME/.cache}/kvx-updater
    local root=$cache/udev-${version//[:~]/_}
    if [ ! -x "$root/bin/udevadm" ]; then
        local work=$root.part
        rm -rf "$work"
        mkdir -p "$work/deb"
        local sandbox=()
        [ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
        (cd "$work/deb" && apt-get "${sandbox[@]}" download -qq "udev=$version") \
            || { echo "kvx_udev_root: apt-get download udev=$version failed" >&2; return 1; }
        dpkg-deb -x "$work"/deb/udev_*.deb "$work/root"
        rm -rf "$root"
        mv "$work/root" "$root"
        rm -rf "$work"
    fi
    echo "$root"
}
