"""The Windows program from its zip under Wine against the controller as a USB gadget, inside
scripts/test-usb's guest.

Wine's HID bus (winebus) finds the guest's hidraw nodes itself, so the program's devhid.dll
reaches kvx-devsim --gadget through Windows' HID API, Wine, hidraw, usbhid and dummy_hcd.
The same three runs as usb-drive.py, driven on Xvfb: a whole update that must reach the
controller byte for byte, an unplug in the middle of the data that must end in updateFailed,
and a controller plugged in while the not-found screen shows, which must turn into the ready
screen. Each run unpacks the zip afresh into a tmpfs folder and starts the program from there.

What Wine needs here (measured, see the project's notes on Wine and USB): a udev daemon, or
Wine never sees a device go or come; the prefix made on the host with winebus's settings (a
writable layer over it on tmpfs); one Wine session kept up for all runs, since starting
Wine's services costs up to a minute under emulation; the program on a local file system.
Set by scripts/usb-guest: KVX_WINDOWS_ZIP, KVX_WINE_PREFIX (made by scripts/wine-prefix.sh),
KVX_UDEV_ROOT (Debian's udev package unpacked), KVX_WINE_KEEPER (tests/windows/wine-desktop-keeper's
exe, which holds Wine's desktop for the session), KVX_BIN, KVX_USB_OUT.
Exit status 0 only when all three hold.
"""

import importlib.util
import os
import shutil
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from frontdoor import front_door  # noqa: E402
from harness import Desktop, WineUpdater, wait_until, wine_env  # noqa: E402

_spec = importlib.util.spec_from_file_location("usb_drive", os.path.join(HERE, "usb-drive.py"))
usb = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(usb)

# About 440 data reports: a round trip under Wine here takes 10 to 25 ms, so the updating
# screen shows for several seconds, and the unplug at report 103 falls inside section 1.
SIZES = [24000, 900, 3000]
OFF = [2]

ROOT = "/tmp/kvx-wine"
PREFIX = os.path.join(ROOT, "prefix")
# How often a Wine session is started before the run gives up on it.
WINE_STARTS = 2
# How often the session's start is looked at: reading every process's command line takes the
# one emulated processor from Wine's start, which takes most of a minute anyway.
LOOK_EVERY = 1.0


def since(start):
    return f"{time.monotonic() - start:.1f} s"


def wine_processes():
    """The running Windows programs (services, drivers): their names by process id, from
    their command lines."""
    names = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                first = cmdline.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if first.lower().endswith(".exe"):
            names[int(pid)] = first.replace("\\", "/").rsplit("/", 1)[-1].lower()
    return names


class SessionUpdater(WineUpdater):
    """The program in the session. When Wine's desktop process is not there for it, the program
    says so on its stderr at once ("The explorer process failed to start") and can make no
    window: that is told as it is, without waiting out the time the window may take."""

    NO_DESKTOP = "The explorer process failed to start"

    def launch(self, command=None):
        self.log_offset = os.path.getsize(self.log) if os.path.exists(self.log) else 0
        super().launch(command)

    def first_window(self):
        with open(self.log, errors="replace") as log:
            log.seek(self.log_offset)
            if self.NO_DESKTOP in log.read():
                raise AssertionError("the program found no Wine desktop process to make its window with "
                                     f"({', '.join(sorted(set(wine_processes().values())))} running)")
        return self.last_window()


def hid_devices_seen():
    """The HID devices in the registry the session left (its changes lie in the upper layer):
    Wine's PnP manager keeps a key for each device winebus reported, also after it left."""
    try:
        with open(os.path.join(ROOT, "upper", "system.reg"), errors="replace") as registry:
            lines = registry.read().splitlines()
    except OSError:
        return []
    found = set()
    for line in lines:
        if line.startswith("[System\\\\CurrentControlSet\\\\Enum\\\\HID\\\\"):
            found.add(line.split("\\\\")[4].rstrip("]").split("]")[0])
    return sorted(found)


class WineSession:
    """A udev daemon, the prefix with a writable layer, and one Wine session with its services
    (winebus, plugplay) up before any program starts: RegisterDeviceNotification delivers
    nothing to a program that registered before plugplay ran."""

    # What has been brought up so far, for __exit__ to take down: none of it yet.
    udevd = None
    mounted = False
    env = None
    holder = None

    def __init__(self, desktop):
        self.desktop = desktop

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start(self):
        for folder in ("home", "prefix"):
            os.makedirs(os.path.join(ROOT, folder), exist_ok=True)

        began = time.monotonic()
        # udevadm is multi-call: under this name it is the daemon.
        daemon = os.path.join(ROOT, "systemd-udevd")
        if not os.path.exists(daemon):
            os.symlink(os.path.join(os.environ["KVX_UDEV_ROOT"], "bin", "udevadm"), daemon)
        with open(os.path.join(usb.OUT, "udevd.log"), "w") as log:
            self.udevd = subprocess.Popen([daemon], stdout=log, stderr=subprocess.STDOUT)
        wait_until(lambda: os.path.exists("/run/udev/control") or self.udevd.poll() is not None, 30,
                   "systemd-udevd's control socket")
        if self.udevd.poll() is not None:
            raise AssertionError(f"systemd-udevd ended with {self.udevd.returncode} (see udevd.log)")
        print(f"wine session: systemd-udevd up in {since(began)}")

        # The drivers and services take WINEDEBUG and stderr from the session's first program.
        self.env = wine_env(self.desktop, PREFIX, HOME=os.path.join(ROOT, "home"),
                            WINEDEBUG="fixme-all", DEVHID_DEBUG="1")
        # Under emulation Wine's start now and then does not finish: once the desktop process
        # never loaded its display driver in 8 minutes, while the next start took 50 s (Wine
        # then also says now and then that a process waits for its loader's lock). A start that
        # has not come up in time is ended and made again on a fresh layer.
        for attempt in range(1, WINE_STARTS + 1):
            problem = self._start_wine(attempt)
            if problem is None:
                return
            print(f"wine session: start {attempt} of {WINE_STARTS} failed: {problem}", file=sys.stderr)
            self._stop_wine()
        raise AssertionError(f"Wine's session did not come up in {WINE_STARTS} starts (see wine-session-*.log)")

    def _start_wine(self, attempt):
        """Mounts a fresh writable layer over the prefix and starts the session's services and
        its desktop; None once they are up, else what was missing."""
        for folder in ("upper", "work"):
            shutil.rmtree(os.path.join(ROOT, folder), ignore_errors=True)
            os.makedirs(os.path.join(ROOT, folder))
        began = time.monotonic()
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir={os.environ['KVX_WINE_PREFIX']},upperdir={ROOT}/upper,workdir={ROOT}/work",
                        PREFIX], check=True, capture_output=True, text=True)
        self.mounted = True
        print(f"wine session: prefix overlaid in {since(began)}")

        began = time.monotonic()
        subprocess.run(["wineserver", "-p"], env=self.env, check=True, timeout=60)
        # The session's first program is the desktop keeper: it holds Wine's desktop for the
        # whole session. Wine ends its desktop process (explorer.exe) soon after the last
        # program using the desktop, and a program that starts it again waits only 10 s for it
        # to load its display driver, too short under emulation: the program's window then
        # cannot be made ("The explorer process failed to start"). The keeper needs no driver
        # for its message-only window, so it waits out the slow start, and says when the
        # desktop is ready; a command prompt does not use the desktop and keeps nothing.
        keeper = os.path.join(ROOT, "home", "wine-desktop-keeper.exe")
        shutil.copy(os.environ["KVX_WINE_KEEPER"], keeper)
        keeper_log = os.path.join(usb.OUT, f"wine-session-{attempt}.log")
        with open(keeper_log, "w") as log:
            self.holder = subprocess.Popen(["wine", keeper], env=self.env, stdout=log, stderr=subprocess.STDOUT)

        def services_up():
            return {"plugplay.exe", "winedevice.exe"} <= set(wine_processes().values()) or self.holder.poll() is not None

        def desktop_ready():
            if self.holder.poll() is not None:
                return "ended"
            with open(keeper_log, errors="replace") as log:
                return "ready" if "wine-desktop-keeper: desktop ready" in log.read() else None
        try:
            wait_until(services_up, 120, "Wine's plugplay and driver services", interval=LOOK_EVERY)
            if wait_until(desktop_ready, 60, "Wine's desktop process to load its display driver",
                          interval=LOOK_EVERY) == "ended":
                return f"the desktop keeper ended with {self.holder.returncode}"
        except AssertionError as timeout:
            running = ", ".join(sorted(set(wine_processes().values()))) or "none"
            with open(keeper_log, errors="replace") as log:
                said = log.read().strip().splitlines()[-5:]
            return f"{timeout} ({running} running; the session's last words: {' | '.join(said) or 'none'})"
        print(f"wine session: wineserver, services and desktop up in {since(began)} "
              f"({', '.join(sorted(set(wine_processes().values())))})")
        return None

    def _stop_wine(self):
        if self.holder is not None and self.holder.poll() is None:
            self.holder.kill()
        self.holder = None
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        try:
            subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            print("wine session: wineserver did not end within 60 s", file=sys.stderr)
        if self.mounted:
            subprocess.run(["umount", "-l", PREFIX], capture_output=True)
            self.mounted = False

    def __exit__(self, *exc):
        if self.env is not None:
            self._stop_wine()
            print(f"wine session: HID devices Wine's PnP manager had seen: {', '.join(hid_devices_seen()) or 'none'}")
        if self.udevd is not None and self.udevd.poll() is None:
            self.udevd.terminate()
            try:
                self.udevd.wait(10)
            except subprocess.TimeoutExpired:
                self.udevd.kill()

    def updater_at(self, desktop, data, name):
        """The program unpacked from the zip into a folder of its own, the package beside it."""
        folder = os.path.join(ROOT, "run-" + name)
        with zipfile.ZipFile(os.environ["KVX_WINDOWS_ZIP"]) as archive:
            archive.extractall(folder)
        program_folder = os.path.join(folder, "KVXUpdateProgram")
        with open(os.path.join(program_folder, "KVX-70_UP.upd"), "wb") as out:
            out.write(data)
        return SessionUpdater(desktop, os.path.join(program_folder, "KVXUpdateProgram.exe"), program_folder,
                           self.env, log=os.path.join(usb.OUT, f"updater-{name}.log"))


def main():
    os.makedirs(usb.OUT, exist_ok=True)
    package = usb.make_package(SIZES, OFF)
    failures = []
    began = time.monotonic()
    with Desktop() as desktop, WineSession(desktop) as session:
        for case, name in ((usb.whole_update, "wine-update"),
                           (usb.unplug_during_data, "wine-unplug"),
                           (usb.arrival_on_not_found, "wine-arrival")):
            case_began = time.monotonic()
            usb.run_case(case, failures, desktop, package, make_updater=session.updater_at, name=name)
            print(f"{name}: {since(case_began)}")
    print(f"usb-wine-drive: {since(began)} in all")
    return usb.report(failures, "usb-wine-drive")


if __name__ == "__main__":
    front_door(__file__, __doc__, sys.argv[1:],
               needs=("KVX_WINDOWS_ZIP", "KVX_WINE_PREFIX", "KVX_UDEV_ROOT", "KVX_WINE_KEEPER"),
               run_by="scripts/test-usb --windows")
    sys.exit(main())
