#!/usr/bin/python3
"""Start-up and peak memory of the updater beside a bare JUCE window program.

Both run on one private Xvfb display (no window manager), in alternating rounds, each
measured by startup_probe from the moment before exec to the first frame that shows its
content (for the updater: the language screen). The updater starts from a folder of its
own that holds hard links to the program and its library and a 64 MB
package, so that it reads and checks the whole package at start as it does on a
desktop. The updater is measured started in English and started in Japanese, which opens
its one CJK face (found through fontconfig) at start. Prints the medians, each start's
ratio to the bare window, and writes them as JSON (--json).

  startup_bench.py [--bin DIR] [--rounds N] [--json FILE]
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import link  # noqa: E402
from packages import write_package  # noqa: E402

# The largest payload the updater can announce to the controller (24 bits): a larger
# package is refused before it is read.
PACKAGE_BYTES = (1 << 24) - 1


def fail(message):
    print(f"startup_bench: {message}", file=sys.stderr)
    sys.exit(1)


def start_display():
    for _ in range(5):
        display = f":{random.randint(200, 900)}"
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ, DISPLAY=display)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and xvfb.poll() is None:
            if subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode == 0:
                return xvfb, env
            time.sleep(0.1)
        xvfb.kill()
        xvfb.wait()
    fail("Xvfb did not start")


def prepare_updater(bin_dir, folder):
    for name in ("KVXUpdateProgram", "libdevhid.so"):
        link(os.path.join(bin_dir, name), os.path.join(folder, name))

    # Eight enabled sections of 2 MB (the last one byte short), written by the project's own
    # package writer.
    sizes = [(PACKAGE_BYTES + 1) // 8] * 7 + [(PACKAGE_BYTES + 1) // 8 - 1]
    sections = os.path.join(folder, "sections")
    package = write_package(os.path.join(folder, "KVX-70_UP.upd"), sections, sizes, off=(), version="1.23",
                            bin_dir=bin_dir)
    shutil.rmtree(sections)
    return os.path.join(folder, "KVXUpdateProgram"), len(package.data)


def probe(bin_dir, program, env):
    result = subprocess.run([os.path.join(bin_dir, "startup_probe"), program], env=env,
                            capture_output=True, text=True, cwd=tempfile.gettempdir())
    if result.returncode != 0:
        fail(f"{os.path.basename(program)}: {result.stderr.strip()}")
    return json.loads(result.stdout)


def main():
    parser = argparse.ArgumentParser(description="Start-up and peak memory of the updater beside a bare JUCE window.")
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bin"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--json")
    arguments = parser.parse_args()
    bin_dir = os.path.abspath(arguments.bin)

    folder = tempfile.mkdtemp(prefix="kvx-startup-bench-")
    xvfb = None
    try:
        updater, package_bytes = prepare_updater(bin_dir, folder)
        bare = os.path.join(bin_dir, "bare_window")
        xvfb, env = start_display()
        env = {k: v for k, v in env.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANGUAGE")}
        env["LANG"] = "en_US.UTF-8"
        japanese_env = dict(env, LANG="ja_JP.UTF-8")

        # One start of each first, unmeasured: the page cache then holds both alike.
        probe(bin_dir, bare, env)
        probe(bin_dir, updater, japanese_env)

        samples = {"bare": [], "updater": [], "updater_japanese": []}
        for round_number in range(arguments.rounds):
            order = [("bare", bare, env), ("updater", updater, env), ("updater_japanese", updater, japanese_env)]
            if round_number % 2:
                order.reverse()
            for name, program, program_env in order:
                samples[name].append(probe(bin_dir, program, program_env))
    finally:
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(folder, ignore_errors=True)

    def median(name, key):
        return statistics.median(sample[key] for sample in samples[name])

    figures = {
        "rounds": arguments.rounds,
        "package_bytes": package_bytes,
        "bare_first_frame_ms": median("bare", "first_frame_ms"),
        "updater_first_frame_ms": median("updater", "first_frame_ms"),
        "bare_vm_hwm_kb": median("bare", "vm_hwm_kb"),
        "updater_vm_hwm_kb": median("updater", "vm_hwm_kb"),
        "japanese_first_frame_ms": median("updater_japanese", "first_frame_ms"),
        "samples": samples,
    }
    figures["startup_ratio"] = figures["updater_first_frame_ms"] / figures["bare_first_frame_ms"]
    figures["japanese_startup_ratio"] = figures["japanese_first_frame_ms"] / figures["bare_first_frame_ms"]
    figures["memory_over_bare_per_package"] = \
        (figures["updater_vm_hwm_kb"] - figures["bare_vm_hwm_kb"]) * 1024 / package_bytes

    print(f"first painted frame: updater {figures['updater_first_frame_ms']:.1f} ms, "
          f"bare window {figures['bare_first_frame_ms']:.1f} ms (x{figures['startup_ratio']:.2f}), "
          f"updater started in Japanese {figures['japanese_first_frame_ms']:.1f} ms "
          f"(x{figures['japanese_startup_ratio']:.2f}); "
          f"peak memory: updater {figures['updater_vm_hwm_kb'] / 1024:.1f} MB, "
          f"bare window {figures['bare_vm_hwm_kb'] / 1024:.1f} MB, package {package_bytes / 2**20:.1f} MB "
          f"(medians of {arguments.rounds})")
    if arguments.json:
        with open(arguments.json, "w") as out:
            json.dump(figures, out, indent=1)


if __name__ == "__main__":
    main()
