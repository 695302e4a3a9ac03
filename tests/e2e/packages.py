"""Update packages of generated section data, written by kvx-package.

The one source of the demo package (scripts/demo, the Windows run), of the end-to-end
tests' and the USB runs' packages and of the start-up benchmark's. Section N holds the same
bytes every time, from a generator seeded with N, and is also left in a file of its own, so
that a run can compare what the controller received with what was packed (delivery_problems).

    packages.py PACKAGE FOLDER   writes the demo package to PACKAGE and its sections to
                                 FOLDER/section1.bin ... (kvx-package from KVX_BIN)
"""

import os
import random
import subprocess
import sys
from typing import NamedTuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BIN  # noqa: E402

# The demo package: five sections of a few dozen KB each; the fourth is carried but not sent.
DEMO_SIZES = (65536, 131072, 48000, 20000, 98765)
DEMO_OFF = (4,)
DEMO_VERSION = "1.24"


def section_data(number, size):
    generator = random.Random(number)
    return bytes(generator.getrandbits(8) for _ in range(size))


class Package(NamedTuple):
    """A package as written: its bytes, its section files (section N at N - 1) and the
    numbers of the sections carried but not sent."""
    data: bytes
    sections: list
    off: tuple

    def sent(self):
        return [number for number in range(1, len(self.sections) + 1) if number not in self.off]


def write_package(package, folder, sizes=DEMO_SIZES, off=DEMO_OFF, version=DEMO_VERSION, allow_invalid=False,
                  bin_dir=BIN):
    """Writes section N of the given sizes to FOLDER/sectionN.bin and the package of them to
    PACKAGE with kvx-package from `bin_dir`, the sections numbered in `off` carried but not
    sent. `allow_invalid` lets kvx-package write a package it would refuse (an enabled section
    without data, say). Returns the Package."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    arguments = [os.path.join(bin_dir, "kvx-package"), "create", "-o", package, "--version", version]
    for number, size in enumerate(sizes, start=1):
        path = os.path.join(folder, f"section{number}.bin")
        with open(path, "wb") as out:
            out.write(section_data(number, size))
        paths.append(path)
        arguments += ["--section", path + (":off" if number in off else "")]
    if allow_invalid:
        arguments.append("--allow-invalid")
    subprocess.run(arguments, check=True)
    return Package(read(package), paths, tuple(off))


def read(path):
    with open(path, "rb") as data:
        return data.read()


def delivery_problems(package, received):
    """What the controller received in the folder `received` (section-N.bin, as kvx-devsim
    --save leaves them) against `package`: each sent section must be there byte for byte, and
    none that is switched off. Texts, none when every section arrived intact."""
    problems = []
    for number, packed in enumerate(package.sections, start=1):
        path = os.path.join(received, f"section-{number}.bin")
        if number in package.off:
            if os.path.exists(path):
                problems.append(f"section {number} is switched off but was sent")
            continue
        if not os.path.exists(path) or read(path) != read(packed):
            problems.append(f"section {number} did not arrive intact")
    return problems


def main(arguments):
    if any(argument in ("-h", "--help") for argument in arguments):
        print(__doc__.strip())
        return 0
    if len(arguments) != 2 or any(argument.startswith("-") for argument in arguments):
        print("packages.py: expects PACKAGE FOLDER (see --help)", file=sys.stderr)
        return 2
    write_package(*arguments)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
