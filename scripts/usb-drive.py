"""The real updater against the controller as a USB gadget, inside scripts/test-usb's guest.

kvx-devsim --gadget plays the controller on dummy_hcd, so the updater reaches it through
usbhid, hidraw and libdevhid's hidraw source; the virtual HID bus stays unused. Three runs,
each driven on Xvfb as a person would: a whole update that must reach the controller byte
for byte, an unplug in the middle of the data that must end in updateFailed, and a controller
plugged in while the not-found screen shows, which must turn into the ready screen.
The updater and its library come from KVX_PROGRAM_DIR (the unpacked Linux folder) when it is
set, else from KVX_BIN, which holds the tools. Screens and logs land in KVX_USB_OUT. Exit status 0 only when all three hold.
"""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import (BIN, PROGRAM_DIR, RIGHT_BUTTON, Desktop, Updater, drive_update,  # noqa: E402
                     run, wait_until)

OUT = os.environ.get("KVX_USB_OUT") or tempfile.mkdtemp(prefix="kvx-usb-")
WORK = tempfile.mkdtemp(prefix="kvx-usb-run-")
# About 2,400 data reports, answered after 3 ms each: long enough to see the updating screen.
SIZES = [120000, 9000, 30000]
SENT = [1, 3]


def package():
    sections = []
    for number, size in enumerate(SIZES, start=1):
        path = os.path.join(WORK, f"section{number}.bin")
        generator = random.Random(number)
        with open(path, "wb") as out:
            out.write(bytes(generator.getrandbits(8) for _ in range(size)))
        sections += ["--section", path if number in SENT else path + ":off"]
    target = os.path.join(WORK, "KVX-70_UP.upd")
    run([os.path.join(BIN, "kvx-package"), "create", "-o", target, "--version", "1.24", *sections])
    with open(target, "rb") as data:
        return data.read()


def controllers_on_host():
    """The hidraw nodes the guest's USB host has for a "KVX-70", as sysfs shows them."""
    found = []
    folder = "/sys/class/hidraw"
    for node in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        # hidrawN/device is the HID device; above it the interface, then the USB device.
        usb = os.path.dirname(os.path.dirname(os.path.realpath(os.path.join(folder, node, "device"))))
        try:
            with open(os.path.join(usb, "product")) as product:
                if product.read().strip() == "KVX-70":
                    found.append(node)
        except OSError:
            pass
    return found


class Gadget:
    """kvx-devsim as a USB gadget; its output is collected as it comes.

    Unbinding a gadget and binding the next to the same UDC is an unplug and a plug-in
    milliseconds apart, and the host takes both in its own time. A gadget is made only once
    the host has dropped the previous one, and counts as plugged in only once the host has
    its hidraw node: an updater started earlier could take the old device, which then goes.
    """

    def __init__(self, name, *arguments):
        if controllers_on_host():
            began = time.monotonic()
            wait_until(lambda: not controllers_on_host(), 60, "the host to drop the previous controller")
            print(f"{name}: the host dropped the previous controller {time.monotonic() - began:.2f} s late")
        self.lines = []
        self.log = os.path.join(OUT, f"devsim-{name}.log")
        self.process = subprocess.Popen([os.path.join(BIN, "kvx-devsim"), "--gadget", "--version", "1.23",
                                         "--timeout", "900", *arguments],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_until(lambda: any("bound to" in line for line in self.lines) or self.process.poll() is not None,
                   60, "the gadget to be bound")
        if self.process.poll() is not None:
            self.reader.join(5)
            raise AssertionError("kvx-devsim --gadget ended: " + "".join(self.lines))
        wait_until(lambda: controllers_on_host() or self.process.poll() is not None, 60,
                   "the host to see the controller")

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line)

    def said(self, text):
        return any(text in line for line in self.lines)

    def end(self):
        """SIGTERM, as a user's Ctrl+C would: it removes the gadget and ends with its verdict."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(60)
        self.reader.join(10)
        with open(self.log, "w") as out:
            out.write("".join(self.lines))
        wait_until(lambda: not controllers_on_host(), 60, "the host to drop the controller")
        return status


def updater_at(desktop, data):
    updater = Updater(desktop, package=data)
    # The device table travels with the library.
    shutil.copy2(os.path.join(PROGRAM_DIR, "devhid-devices.conf"), os.path.join(updater.folder, "devhid-devices.conf"))
    return updater


def keep_updater_output(updater, name, shots):
    """The screen the updater was left on and what it printed, for a run that went wrong."""
    if updater.alive() and updater.window:
        try:
            updater.screenshot(os.path.join(shots, "last.png"))
        except subprocess.CalledProcessError:
            pass
    output = updater.output() if updater.output_path else ""
    updater.close()
    with open(os.path.join(OUT, f"updater-{name}.log"), "w") as out:
        out.write(output)


def gadgets_left():
    root = "/sys/kernel/config/usb_gadget"
    return [name for name in os.listdir(root) if name.startswith("kvx-devsim")]


def whole_update(desktop, data, failures):
    shots = os.path.join(OUT, "update")
    received = os.path.join(WORK, "received")
    os.makedirs(shots, exist_ok=True)
    gadget = Gadget("update", "--save", received, "--delay", "3")
    updater = updater_at(desktop, data)
    try:
        updater.start()
        done = drive_update(updater, shots, timeout=600)
        updater.click(RIGHT_BUTTON)
        program_status = updater.wait_exit(60)
    finally:
        keep_updater_output(updater, "update", shots)
        device_status = gadget.end()

    print("".join(line for line in gadget.lines if line.startswith(("summary", "kvx-devsim"))), end="")
    if not done:
        failures.append("whole update: the updater showed no success")
    if program_status != 0:
        failures.append(f"whole update: the updater ended with status {program_status}")
    if device_status != 0:
        failures.append(f"whole update: kvx-devsim ended with status {device_status} (update incomplete)")
    for number in range(1, len(SIZES) + 1):
        path = os.path.join(received, f"section-{number}.bin")
        got = open(path, "rb").read() if os.path.exists(path) else None
        expected = open(os.path.join(WORK, f"section{number}.bin"), "rb").read() if number in SENT else None
        if got != expected:
            failures.append(f"whole update: section {number} did not arrive as packed")
    if not failures:
        print(f"whole update: sections {SENT} arrived intact through hidraw")


def unplug_during_data(desktop, data, failures):
    shots = os.path.join(OUT, "unplug")
    os.makedirs(shots, exist_ok=True)
    # The header, section 1's start, then 100 data reports: the 103rd is not answered.
    gadget = Gadget("unplug", "--leave-after", "103")
    updater = updater_at(desktop, data)
    try:
        updater.start()
        done = drive_update(updater, shots, timeout=300)
        outcome_screen = updater.screen(os.path.join(shots, "outcome.png"))
        still_running = updater.alive()
    finally:
        keep_updater_output(updater, "unplug", shots)
        device_status = gadget.end()

    if done or outcome_screen != "warning":
        failures.append(f"unplug: the updater showed {outcome_screen}, not updateFailed")
    if not still_running:
        failures.append("unplug: the updater ended by itself")
    if not gadget.said("left the bus at report 103"):
        failures.append("unplug: the gadget was not unplugged at report 103")
    if device_status == 0:
        failures.append("unplug: kvx-devsim took the update as complete")
    print(f"unplug at report 103: updater showed {'updateFailed' if outcome_screen == 'warning' else outcome_screen}")


def arrival_on_not_found(desktop, data, failures):
    shots = os.path.join(OUT, "arrival")
    os.makedirs(shots, exist_ok=True)
    updater = updater_at(desktop, data)
    gadget = None
    try:
        updater.start()
        updater.wait_for_screen("selectLanguage", timeout=60)
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("warning", timeout=60, path=os.path.join(shots, "1-not-found.png"))
        gadget = Gadget("arrival")
        updater.wait_for_screen("readyToUpdate", timeout=60, path=os.path.join(shots, "2-ready.png"))
        print("arrival: the not-found screen turned into the ready screen")
    except AssertionError as problem:
        failures.append(f"arrival: {problem}")
    finally:
        keep_updater_output(updater, "arrival", shots)
        if gadget is not None:
            gadget.end()


def main():
    print(f"usb-drive: the updater and its library from {PROGRAM_DIR}")
    data = package()
    failures = []
    with Desktop() as desktop:
        for run_case in (whole_update, unplug_during_data, arrival_on_not_found):
            before = len(failures)
            try:
                run_case(desktop, data, failures)
            except AssertionError as problem:
                failures.append(f"{run_case.__name__}: {problem}")
            if gadgets_left():
                failures.append(f"{run_case.__name__}: kvx-devsim left gadgets behind: {gadgets_left()}")
            print(f"{run_case.__name__}: {'passed' if len(failures) == before else 'FAILED'}")
    shutil.rmtree(WORK, ignore_errors=True)
    for failure in failures:
        print(f"usb-drive: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) > 1:
        if sys.argv[1] in ("-h", "--help"):
            print(__doc__.strip())
            sys.exit(0)
        print(f"usb-drive.py: takes no arguments, not '{sys.argv[1]}' (see --help)", file=sys.stderr)
        sys.exit(2)
    sys.exit(main())
