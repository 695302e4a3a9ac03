"""The scripts' own front door: --help prints the whole comment block at the top of a
script, and an argument a script does not know is refused with one line on stderr before
anything is installed or built; the Python drivers (scripts/*-drive.py) alike, their usage
errors with exit status 2. And scripts/package-windows packs only a program whose
resources are all there, on small Windows files made here with MinGW-w64 (skipped without it).

Run by CTest (see CMakeLists.txt here).
"""

import ast
import importlib.util
import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPTS = os.path.join(ROOT, "scripts")

# Every script that takes options; scripts/bench takes any regex as its FILTER.
WITH_OPTIONS = ["test", "demo", "fuzz", "sanitize", "test-windows", "package-windows", "compare-screens",
                "user-readme", "package-linux", "test-bare-debian", "install-udev-rule", "check-reproducible"]


def run(name, *arguments):
    return subprocess.run([os.path.join(SCRIPTS, name), *arguments],
                          capture_output=True, text=True, timeout=60)


def scripts_with_help():
    for name in sorted(os.listdir(SCRIPTS)):
        path = os.path.join(SCRIPTS, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            with open(path) as script:
                text = script.read()
            if 'kvx_help "$0"' in text:
                yield name, text


class Scripts(unittest.TestCase):
    def test_help_is_the_whole_comment_block_at_the_top(self):
        names = []
        for name, text in scripts_with_help():
            names.append(name)
            with self.subTest(name):
                header = []
                for line in text.split("\n")[1:]:
                    if not line.startswith("#"):
                        break
                    header.append(line)
                # A comment line left without the mark stays in `expected` as it is, and
                # so fails the comparison: the help would leave it out.
                expected = "".join(re.sub(r"^#/ ?", "", line) + "\n" for line in header)
                result = run(name, "--help")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, expected)
        self.assertIn("test", names)

    def test_an_unknown_argument_is_one_line_on_stderr_and_a_failure(self):
        for name in WITH_OPTIONS:
            with self.subTest(name):
                result = run(name, "--no-such-option")
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn("--no-such-option", result.stderr)


DRIVERS = ["bare-debian-drive.py", "demo-drive.py", "usb-drive.py", "usb-wine-drive.py", "windows-drive.py"]


class Drivers(unittest.TestCase):
    """The drivers' front door, met before any display, program or controller starts."""

    def drive(self, name, *arguments):
        # Without the variables that the calling scripts set: a driver must not count on them.
        env = {key: value for key, value in os.environ.items()
               if not key.startswith("KVX_") or key == "KVX_BIN"}
        return subprocess.run(["/usr/bin/python3", "-W", "ignore", os.path.join(SCRIPTS, name), *arguments],
                              capture_output=True, text=True, timeout=60, env=env)

    def test_help_is_the_docstring_and_anything_unexpected_is_one_line_and_status_2(self):
        refused = [
            # driver,                arguments,                          the line names
            *[(name, ["--no-such-option"], "--no-such-option") for name in DRIVERS],
            ("usb-drive.py",          ["whole_update", "no_such_case"],   "no_such_case"),
            ("demo-drive.py",         ["extra"],                          "extra"),
            ("windows-drive.py",      [],                                 "KVX_WINDOWS"),
            ("usb-wine-drive.py",     [],                                 "KVX_WINDOWS_ZIP"),
            ("bare-debian-drive.py",  [],                                 "KVX_BARE_ROOT"),
        ]
        for name, arguments, named in refused:
            with self.subTest(name=name, arguments=arguments):
                result = self.drive(name, *arguments)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith(name + ": "), result.stderr)
                self.assertIn(named, result.stderr)

        for name in DRIVERS:
            with open(os.path.join(SCRIPTS, name)) as script:
                docstring = ast.get_docstring(ast.parse(script.read()), clean=False).strip()
            for arguments in (["--help"], ["-h"], ["whole_update", "--help"]):
                with self.subTest(name=name, arguments=arguments):
                    result = self.drive(name, *arguments)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, docstring + "\n")
                    self.assertEqual(result.stderr, "")


MINGW = "i686-w64-mingw32-"
ICON_TOOL = os.path.join(os.environ.get("KVX_BIN", ""), "kvx-draw-icon")


def windows_fixture_missing():
    """Why the Windows files cannot be made here; None when they can."""
    for tool in ("gcc", "windres", "dlltool", "objdump"):
        if shutil.which(MINGW + tool) is None:
            return f"no {MINGW}{tool} (MinGW-w64 is installed by scripts/test-windows)"
    if importlib.util.find_spec("pefile") is None:
        return "no pefile (python3-pefile is installed by scripts/test-windows)"
    if not os.access(ICON_TOOL, os.X_OK):
        return "no kvx-draw-icon in KVX_BIN"
    return None


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as cmake:
        return re.search(r"^project\(KVXUpdater VERSION ([0-9.]+)", cmake.read(), re.M).group(1)


@unittest.skipIf(windows_fixture_missing(), windows_fixture_missing())
class WindowsPackage(unittest.TestCase):
    """A program and a library as small as they come, each with the ten HID_ exports and the
    import of devhid.dll that the packing checks first, and with or without each resource."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kvx-package-windows-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        definition = os.path.join(ROOT, "devhid", "devhid.def")
        stubs = []
        for name, size in re.findall(r"^\s+(HID_\w+)@(\d+)", open(definition).read(), re.M):
            parameters = ", ".join(f"int a{i}" for i in range(int(size) // 4)) or "void"
            stubs.append(f"int __stdcall {name}({parameters}) {{ return 0; }}\n")
        cls.write("stubs.c", "".join(stubs))
        cls.write("main.c", "int __stdcall HID_Start(void);\nint main(void) { return HID_Start(); }\n")
        cls.tool("dlltool", "--def", definition, "--dllname", "devhid.dll", "--kill-at",
                 "--output-lib", cls.path("libdevhid.a"))
        subprocess.run([ICON_TOOL, cls.path("icon.ico")], check=True)
        manifest = open(os.path.join(ROOT, "resources", "windows", "KVXUpdateProgram.manifest")).read()
        cls.write("invoker.manifest", manifest)
        cls.write("administrator.manifest", manifest.replace('level="asInvoker"', 'level="requireAdministrator"'))

    @classmethod
    def path(cls, name):
        return os.path.join(cls.folder, name)

    @classmethod
    def write(cls, name, text):
        with open(cls.path(name), "w") as out:
            out.write(text)

    @classmethod
    def tool(cls, name, *arguments):
        subprocess.run([MINGW + name, *arguments], check=True, capture_output=True, cwd=cls.folder)

    def build(self, case, exe_resources, dll_resources):
        """CASE/bin/ with the program and the library, each with the resource script lines given."""
        bin_folder = self.path(os.path.join(case, "bin"))
        os.makedirs(bin_folder)
        for name, resources, sources, options in (
                ("devhid.dll", dll_resources, ["stubs.c", os.path.join(ROOT, "devhid", "devhid.def")],
                 ["-shared", "-Wl,--kill-at"]),
                ("KVXUpdateProgram.exe", exe_resources, ["main.c"], ["-L.", "-ldevhid"])):
            objects = []
            if resources:
                script = f"{case}-{name}.rc"
                self.write(script, "".join(line + "\n" for line in resources))
                self.tool("windres", script, "-o", script + ".o")
                objects.append(script + ".o")
            self.tool("gcc", "-s", "-o", os.path.join(bin_folder, name), *sources, *objects, *options)
        # The device table travels with the library.
        shutil.copy(os.path.join(ROOT, "resources", "devhid", "devhid-devices.conf"), bin_folder)
        return os.path.dirname(bin_folder)

    def test_only_a_program_with_its_manifest_icon_and_version_is_packed(self):
        version = project_version()

        def version_info(numbers):
            return [f"1 VERSIONINFO FILEVERSION {numbers.replace('.', ',')} PRODUCTVERSION {numbers.replace('.', ',')}",
                    "BEGIN", "END"]
        invoker = ['1 24 "invoker.manifest"']
        icon = ['1 ICON "icon.ico"']
        own = version_info(version)
        cases = [
            # case,                  program's resources,                                 library's, refusal
            ("complete",             invoker + icon + own,                                own,  None),
            ("no-manifest",          icon + own,                                          own,  "KVXUpdateProgram.exe has no application manifest"),
            ("administrator",        ['1 24 "administrator.manifest"'] + icon + own,      own,  "asInvoker"),
            ("no-icon",              invoker + own,                                       own,  "KVXUpdateProgram.exe has no icon"),
            ("library-unversioned",  invoker + icon + own,                                [],   "devhid.dll has no version information"),
            ("other-version",        invoker + icon + version_info("0.0.0.2"),            own,  f"has version 0.0.0.2 in its version information, not the project's {version}"),
        ]
        for case, exe_resources, dll_resources, refusal in cases:
            with self.subTest(case):
                folder = self.build(case, exe_resources, dll_resources)
                result = run("package-windows", folder)
                packed = [name for name in os.listdir(folder) if name.endswith(".zip")]
                if refusal is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(len(packed), 1)
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertIn(refusal, result.stderr)
                    self.assertEqual(packed, [])


class UserReadme(unittest.TestCase):
    """README.txt of each archive, made from the one guide."""

    LANGUAGES = ["English.", "Français.", "Deutsch.", "Español.", "Italiano.", "Nederlands.", "Русский.",
                 "Português.", "简体中文。", "繁體中文。", "한국어.", "日本語。"]

    def readme(self, system):
        result = run("user-readme", system, "--version", "9.9")
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_each_system_gets_the_twelve_languages_first_and_only_its_own_parts(self):
        for system, own, other in (("windows", "DebugView", "install-udev-rule"),
                                   ("linux", "install-udev-rule", "DebugView")):
            with self.subTest(system):
                text = self.readme(system)
                self.assertTrue(text.startswith(f"KVX-70 Updater 9.9 for {system.capitalize()}\n"), text[:80])
                places = [text.find("\n" + language + " ") for language in self.LANGUAGES]
                self.assertNotIn(-1, places, "a language's section is missing")
                self.assertEqual(places, sorted(places), "the languages are out of the chooser's order")
                self.assertLess(places[-1], text.find("What you need"), "the languages come first")
                self.assertIn(own, text)
                self.assertNotIn(other, text)
                # Plain text: no marks, comments or Markdown emphasis left over.
                for leftover in ("<!--", "-->", "**", "`", "## "):
                    self.assertNotIn(leftover, text)

    def test_the_packages_are_the_guides_list(self):
        result = run("user-readme", "--packages")
        self.assertEqual(result.returncode, 0, result.stderr)
        names = result.stdout.split()
        for name in ("libc6", "libudev1", "fonts-noto-cjk", "fonts-ipafont-gothic", "locales"):
            self.assertIn(name, names)
        self.assertEqual(len(names), len(set(names)), "a package is named twice")
        self.assertIn(" ".join(names[:3]), self.readme("linux"), "README.txt names them as --packages does")

    def test_a_guide_without_its_marks_is_refused(self):
        with tempfile.NamedTemporaryFile("w", suffix=".md") as guide:
            guide.write("# A guide\n\nNo marks.\n")
            guide.flush()
            result = run("user-readme", "linux", "--guide", guide.name)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
