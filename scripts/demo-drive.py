"""Runs the demo update: the updater from build/bin with its demo package, beside kvx-devsim.

With a display the person at it drives the updater; without one, this drives it on Xvfb
through the language choice, Start and the outcome, and saves each screen in build/demo/.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from frontdoor import front_door  # noqa: E402
from harness import BIN, RIGHT_BUTTON, Desktop, Devsim, Updater, drive_update  # noqa: E402

SHOTS = os.path.join(BIN, "..", "demo")


def devsim():
    return Devsim("--version", "1.23", "--delay", "1")


def on_desktop():
    device = devsim()
    print("The updater and a virtual controller are running; use the updater's window.")
    updater = subprocess.run([os.path.join(BIN, "KVXUpdateProgram")], cwd="/")
    status, output = device.finish()
    return updater.returncode, status, output


def headless():
    os.makedirs(SHOTS, exist_ok=True)
    with Desktop() as desktop:
        updater = Updater(desktop, package=None, folder=BIN).start()
        device = devsim()
        try:
            done = drive_update(updater, SHOTS, timeout=120)
            updater.click(RIGHT_BUTTON)
            updater.wait_exit()
            status, output = device.finish()
            return updater.process.returncode if done else 1, status, output
        finally:
            device.stop()
            updater.close()


def main():
    if os.environ.get("DISPLAY"):
        updater_status, device_status, output = on_desktop()
    else:
        updater_status, device_status, output = headless()
        print(f"screenshots: {os.path.abspath(SHOTS)}")
    print(output.strip().splitlines()[-1] if output.strip() else "kvx-devsim said nothing")
    ok = updater_status == 0 and device_status == 0
    print("outcome: the update " + ("succeeded" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    front_door(__file__, __doc__, sys.argv[1:])
    sys.exit(main())
