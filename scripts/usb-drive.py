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

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from frontdoor import front_door  # noqa: E402
from harness import (PROGRAM_DIR, RIGHT_BUTTON, Desktop, Updater, UsbGadget, controllers_on_host,  # noqa: E402
                     drive_update, scaled, wait_until)
from packages import delivery_problems, write_package  # noqa: E402

# Screens and logs (the caller's folder), and this run's own files (gone when it ends).
OUT = os.environ.get("KVX_USB_OUT") or os.path.join(tempfile.gettempdir(), "kvx-usb-out")
WORK = tempfile.mkdtemp(prefix="kvx-usb-run-")
atexit.register(shutil.rmtree, WORK, True)
# About 2,400 data reports, answered after 3 ms each: long enough to see the updating screen.
SIZES = [120000, 9000, 30000]
ANSWER_DELAY_MS = 3
OFF = [2]
# The section bytes one data report carries.
DATA_BYTES_PER_REPORT = 62


def make_package(sizes=SIZES, off=OFF):
    """A package of generated sections of `sizes`, those numbered in `off` switched off; the
    sections stay in WORK to compare with what arrives (see packages.Package)."""
    return write_package(os.path.join(WORK, "KVX-70_UP.upd"), WORK, sizes, off, version="1.24")


class Gadget(UsbGadget):
    """The controller of one run, called `name`; what it said lands in devsim-NAME.log."""

    def __init__(self, name, *arguments):
        super().__init__(name, *arguments, log=os.path.join(OUT, f"devsim-{name}.log"))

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
# default, for `package` (a packages.Package), and keeps its screens and logs under its name.

def whole_update(desktop, package, failures, make_updater=updater_at, name="update"):
    shots = os.path.join(OUT, name)
    received = os.path.join(WORK, name + "-received")
    os.makedirs(shots, exist_ok=True)
    gadget = Gadget(name, "--save", received, "--delay", str(ANSWER_DELAY_MS))
    updater = make_updater(desktop, package.data, name)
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
    failures += [f"whole update: {problem}" for problem in delivery_problems(package, received)]
    if not failures:
        print(f"whole update: sections {package.sent()} arrived intact through hidraw")
    seconds, reports = gadget.data_report_time()
    if seconds is not None:
        print(f"{name}: {seconds * 1000:.1f} ms per data report over {reports} data reports "
              f"(the gadget answers {ANSWER_DELAY_MS} ms after each)")


def unplug_during_data(desktop, package, failures, make_updater=updater_at, name="unplug"):
    shots = os.path.join(OUT, name)
    os.makedirs(shots, exist_ok=True)
    # The header, section 1's start, then 100 data reports: the 103rd is not answered.
    gadget = Gadget(name, "--leave-after", "103")
    updater = make_updater(desktop, package.data, name)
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


def arrival_on_not_found(desktop, package, failures, make_updater=updater_at, name="arrival"):
    shots = os.path.join(OUT, name)
    os.makedirs(shots, exist_ok=True)
    updater = make_updater(desktop, package.data, name)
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


def stalled_controller(desktop, package, failures):
    """The controller stops reading its output endpoint at the second data report and stays
    plugged in. Once the endpoint's buffers are full, a write waits in the kernel for its
    USB time-out of 5 s: quitting then must not wait for it, and the controller stays."""
    shots = os.path.join(OUT, "stall")
    os.makedirs(shots, exist_ok=True)
    gadget = Gadget("stall", "--fault", "stall@data:2")
    updater = updater_at(desktop, package.data, "stall")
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
    again = updater_at(desktop, package.data, "stall-again")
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
    for failure in failures:
        print(f"{who}: {failure}", file=sys.stderr)
    return 1 if failures else 0


CASES = (whole_update, unplug_during_data, arrival_on_not_found)
OTHER_CASES = (stalled_controller,)


KNOWN_CASES = {case.__name__: case for case in CASES + OTHER_CASES}


def main(names):
    cases = [KNOWN_CASES[name] for name in names] if names else CASES
    print(f"usb-drive: the updater and its library from {PROGRAM_DIR}")
    os.makedirs(OUT, exist_ok=True)
    package = make_package()
    failures = []
    with Desktop() as desktop:
        for case in cases:
            run_case(case, failures, desktop, package)
    return report(failures, "usb-drive")


if __name__ == "__main__":
    sys.exit(main(front_door(__file__, __doc__, sys.argv[1:], accepted=tuple(KNOWN_CASES))))
