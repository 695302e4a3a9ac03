"""What the built programs in KVX_BIN promise before they do anything: every binary finds
its libraries beside itself only, and the updater without an X display says so in one line
and ends with status 1.

Run by CTest (see CMakeLists.txt here) with KVX_BIN set to the build's bin folder.
"""

import os
import subprocess
import tempfile
import unittest

BIN = os.environ.get("KVX_BIN", "")


def elf_files():
    """Every ELF file under BIN, by its path relative to BIN (links not followed)."""
    for folder, folders, names in os.walk(BIN):
        folders.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as binary:
                    if binary.read(4) == b"\x7fELF":
                        yield os.path.relpath(path, BIN), path


class BuiltPrograms(unittest.TestCase):
    def test_every_binary_looks_for_libraries_beside_itself_only(self):
        names = []
        for name, path in elf_files():
            names.append(name)
            with self.subTest(name):
                dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
                paths = [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines()
                         if "(RUNPATH)" in line or "(RPATH)" in line]
                # A path of the build tree, or any other, would let a copy of the program load
                # another libdevhid.so than the one beside it. A test program in a folder of
                # its own below BIN also looks one folder up, for the libdevhid.so of BIN.
                beside = ["$ORIGIN"] if os.sep not in name else ["$ORIGIN:$ORIGIN/.."]
                if "Shared library: [libdevhid.so]" in dynamic:
                    self.assertEqual(paths, beside, f"{name} needs libdevhid.so")
                else:
                    self.assertIn(paths, ([], beside))
        self.assertIn("KVXUpdateProgram", names)
        self.assertIn("libdevhid.so", names)

    def test_the_updater_without_a_display_says_so_and_ends_with_status_1(self):
        cases = {"DISPLAY not set": None, "DISPLAY empty": "", "a display that does not exist": ":99999"}
        for what, display in cases.items():
            with self.subTest(what), tempfile.TemporaryDirectory() as runtime:
                environment = {key: value for key, value in os.environ.items()
                               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
                environment["XDG_RUNTIME_DIR"] = runtime
                if display is not None:
                    environment["DISPLAY"] = display
                result = subprocess.run([os.path.join(BIN, "KVXUpdateProgram")], env=environment, cwd=runtime,
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn("display", lines[0].lower())
                if display:
                    self.assertIn(display, lines[0])
                else:
                    self.assertIn("DISPLAY is not set", lines[0])


if __name__ == "__main__":
    if not os.path.isdir(BIN):
        raise SystemExit("test_built_programs.py: KVX_BIN must name the build's bin folder")
    unittest.main()
