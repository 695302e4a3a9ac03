"""The real updater against the controller as a USB gadget, inside scripts/test-usb's guest.

kvx-devsim --gadget plays the controller on dummy_hcd, so the updater reaches it through
usbhid, hidraw and libdevhid's hidraw source; the virtual HID bus stays unused. Three runs,
each driven on Xvfb as a person would: a whole update that must reach the controller byte
for byte, an unplug in the middle of the data that must end in updateFailed, and a controller
plugged in while the not-found screen shows, which must turn into the ready screen.
The updater and its library come from KVX_PROGRAM_DIR (the unpacked Linux folder) when it is
set, else from KVX_BIN, which holds the tools. Screens and logs land in KVX_USB_OUT. Exit
status 0 only when all three hold.

    usb-drive.py [CASE...]   runs only the named cases; `stalled_controller` (not among the
                             three) wedges the controller's output endpoint during the data
                             and quits: the quit must not wait on the write the kernel holds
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
                     run, scaled, wait_until)

OUT = os.environ.get("KVX_USB_OUT") or tempfile.mkdtemp(prefix="kvx-usb-")
WORK = tempfile.mkdtemp(prefix="kvx-usb-run-")
# About 2,400 data reports, answered after 3 ms each: long enough to see the updating screen.
SIZES = [120000, 9000, 30000]
ANSWER_DELAY_MS = 3
SENT = [1, 3]
# The section bytes one data report carries.
DATA_BYTES_PER_REPORT = 62


def package(sizes=SIZES, sent=SENT):
    """A package of random sections of `sizes`, those not in `sent` switched off; the
    sections stay in WORK to compare with what arrives."""
    sections = []
    for number, size in enumerate(sizes, start=1):
        path = os.path.join(WORK, f"section{number}.bin")
        generator = random.Random(number)
        with open(path, "wb") as out:
            out.write(bytes(generator.getrandbits(8) for _ in range(size)))
        sections += ["--section", path if number in sent else path + ":off"]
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
        self.times = []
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
            self.times.append(time.monotonic())
            self.lines.append(line)

    def data_report_time(self):
        """Seconds per data report and the number of data reports, from when each sent section
        began to when it was received whole (kvx-devsim says both as they happen)."""
        began = {}
        seconds = reports = 0
        for when, line in zip(self.times, self.lines):
            words = line.split()
            if len(words) >= 4 and words[0] == "section" and words[1].endswith(":"):
                number = words[1][:-1]
                if words[2] == "start,":
                    began[number] = when
                elif words[2] == "received" and number in began:
                    seconds += when - began.pop(number)
                    reports += -(-int(words[3]) // DATA_BYTES_PER_REPORT)
        return (seconds / reports if reports else None), reports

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


def updater_at(desktop, data, name):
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
    # A program under Wine writes to a log of its own instead.
    output = updater.output() if updater.output_path else None
    updater.close()
    if output is not None:
        with open(os.path.join(OUT, f"updater-{name}.log"), "w") as out:
            out.write(output)


def gadgets_left():
    root = "/sys/kernel/config/usb_gadget"
    return [name for name in os.listdir(root) if name.startswith("kvx-devsim")]


# Each run takes the updater from make_updater(desktop, data, name), the Linux program by
# default, and keeps its screens and logs under its name.

def whole_update(desktop, data, failures, make_updater=updater_at, name="update", sizes=SIZES, sent=SENT):
    shots = os.path.join(OUT, name)
    received = os.path.join(WORK, name + "-received")
    os.makedirs(shots, exist_ok=True)
    gadget = Gadget(name, "--save", received, "--delay", str(ANSWER_DELAY_MS))
    updater = make_updater(desktop, data, name)
    try:
        updater.start()
        done = drive_update(updater, shots, timeout=600)
        updater.click(RIGHT_BUTTON)
        program_status = updater.wait_exit(60)
    finally:
        keep_updater_output(updater, name, shots)
        device_status = gadget.end()

    print("".join(line for line in gadget.lines if line.startswith(("summary", "kvx-devsim"))), end="")
    if not done:
        failures.append("whole update: the updater showed no success")
    if program_status != 0:
        failures.append(f"whole update: the updater ended with status {program_status}")
    if device_status != 0:
        failures.append(f"whole update: kvx-devsim ended with status {device_status} (update incomplete)")
    for number in range(1, len(sizes) + 1):
        path = os.path.join(received, f"section-{number}.bin")
        got = open(path, "rb").read() if os.path.exists(path) else None
        expected = open(os.path.join(WORK, f"section{number}.bin"), "rb").read() if number in sent else None
        if got != expected:
            failures.append(f"whole update: section {number} did not arrive as packed")
    if not failures:
        print(f"whole update: sections {sent} arrived intact through hidraw")
    seconds, reports = gadget.data_report_time()
    if seconds is not None:
        print(f"{name}: {seconds * 1000:.1f} ms per data report over {reports} data reports "
              f"(the gadget answers {ANSWER_DELAY_MS} ms after each)")


def unplug_during_data(desktop, data, failures, make_updater=updater_at, name="unplug"):
    shots = os.path.join(OUT, name)
    os.makedirs(shots, exist_ok=True)
    # The header, section 1's start, then 100 data reports: the 103rd is not answered.
    gadget = Gadget(name, "--leave-after", "103")
    updater = make_updater(desktop, data, name)
    try:
        updater.start()
        done = drive_update(updater, shots, timeout=300)
        outcome_screen = updater.screen(os.path.join(shots, "outcome.png"))
        still_running = updater.alive()
    finally:
        keep_updater_output(updater, name, shots)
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


def arrival_on_not_found(desktop, data, failures, make_updater=updater_at, name="arrival"):
    shots = os.path.join(OUT, name)
    os.makedirs(shots, exist_ok=True)
    updater = make_updater(desktop, data, name)
    gadget = None
    try:
        updater.start()
        updater.wait_for_screen("selectLanguage", timeout=60)
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("warning", timeout=60, path=os.path.join(shots, "1-not-found.png"))
        gadget = Gadget(name)
        updater.wait_for_screen("readyToUpdate", timeout=60, path=os.path.join(shots, "2-ready.png"))
        print("arrival: the not-found screen turned into the ready screen")
    except AssertionError as problem:
        failures.append(f"arrival: {problem}")
    finally:
        keep_updater_output(updater, name, shots)
        if gadget is not None:
            gadget.end()


def stalled_controller(desktop, data, failures):
    """The controller stops reading its output endpoint at the second data report and stays
    plugged in. Once the endpoint's buffers are full, a write waits in the kernel for its
    USB time-out of 5 s: quitting then must not wait for it, and the controller stays."""
    shots = os.path.join(OUT, "stall")
    os.makedirs(shots, exist_ok=True)
    gadget = Gadget("stall", "--fault", "stall@data:2")
    updater = updater_at(desktop, data, "stall")
    filler_stop = threading.Event()
    filling = {"since": None, "taken": 0}
    try:
        updater.start()
        updater.wait_for_screen("selectLanguage", timeout=60)
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("readyToUpdate", timeout=60)
        updater.click(RIGHT_BUTTON)
        wait_until(lambda: gadget.said("stopped reading output reports"), 60,
                   "the controller to stop reading")

        # The updater now waits for an answer that does not come; the endpoint's few
        # buffers are filled from here, so that the updater's next write waits in the kernel.
        node = os.path.join("/dev", controllers_on_host()[0])

        def fill():
            with open(node, "wb", buffering=0) as out:
                while not filler_stop.is_set():
                    filling["since"] = time.monotonic()
                    try:
                        out.write(bytes(65))
                        filling["taken"] += 1
                    except OSError:
                        pass
                    filling["since"] = None

        def wedged():
            since = filling["since"]
            return since is not None and time.monotonic() - since > scaled(0.5)

        threading.Thread(target=fill, daemon=True).start()
        wait_until(wedged, 30, "a write to the controller to wait in the kernel")
        # The buffers stay full; the write waiting now ends with the kernel's time-out.
        filler_stop.set()
        updater.screenshot(os.path.join(shots, "1-updating.png"))

        # The quit as the user sees it: the window goes. The process itself may linger
        # until the kernel gives up on the write it holds; only then does it end.
        began = time.monotonic()
        updater.terminate()
        wait_until(lambda: not updater.window_shown(), 30, "the updater's window to close")
        quit_seconds = time.monotonic() - began
        program_status = updater.wait_exit(30)
        exit_seconds = time.monotonic() - began
    finally:
        filler_stop.set()
        keep_updater_output(updater, "stall", shots)

    # The controller is still there for the next start, which lists it.
    listed = False
    again = updater_at(desktop, data, "stall-again")
    try:
        again.start()
        again.wait_for_screen("selectLanguage", timeout=60)
        again.click(RIGHT_BUTTON)
        again.wait_for_screen("readyToUpdate", timeout=60, path=os.path.join(shots, "2-listed-again.png"))
        listed = True
    except AssertionError:
        pass
    finally:
        keep_updater_output(again, "stall-again", shots)
        device_status = gadget.end()

    print(f"stall: {filling['taken']} reports filled the endpoint; the window closed {quit_seconds:.2f} s"
          f" after the quit, the program ended after {exit_seconds:.2f} s")
    if quit_seconds > scaled(1):
        failures.append(f"stall: the quit took {quit_seconds:.2f} s while a write waited in the kernel")
    if program_status != 0:
        failures.append(f"stall: the updater ended with status {program_status}")
    if device_status != 1:
        failures.append(f"stall: kvx-devsim ended with status {device_status}, not 1 (update incomplete)")
    if not listed:
        failures.append("stall: the controller was not listed by the next start")


def run_case(case, failures, *arguments, **options):
    """One of the runs above, its failures added to `failures`, and its verdict printed."""
    before = len(failures)
    try:
        case(*arguments, failures, **options)
    except AssertionError as problem:
        failures.append(f"{case.__name__}: {problem}")
    if gadgets_left():
        failures.append(f"{case.__name__}: kvx-devsim left gadgets behind: {gadgets_left()}")
    print(f"{case.__name__}: {'passed' if len(failures) == before else 'FAILED'}")


def report(failures, who):
    shutil.rmtree(WORK, ignore_errors=True)
    for failure in failures:
        print(f"{who}: {failure}", file=sys.stderr)
    return 1 if failures else 0


CASES = (whole_update, unplug_during_data, arrival_on_not_found)
OTHER_CASES = (stalled_controller,)


def main(names):
    known = {case.__name__: case for case in CASES + OTHER_CASES}
    unknown = [name for name in names if name not in known]
    if unknown:
        print(f"usb-drive.py: no case '{unknown[0]}' (see --help)", file=sys.stderr)
        return 2
    cases = [known[name] for name in names] if names else CASES
    print(f"usb-drive: the updater and its library from {PROGRAM_DIR}")
    data = package()
    failures = []
    with Desktop() as desktop:
        for case in cases:
            run_case(case, failures, desktop, data)
    return report(failures, "usb-drive")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        sys.exit(0)
    sys.exit(main(sys.argv[1:]))
