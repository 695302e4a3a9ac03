"""Drives the real updater on a virtual X display, as a person would.

A Desktop is an Xvfb display with openbox, so that always-on-top, the title and Alt+F4
behave as on a desktop. An Updater is the real program started from a folder of its own
that holds hard links to the built program and its library, and the package file under
test; a WineUpdater is the Windows program under Wine. drive_update walks either through a
whole update. Screens are told apart by what is drawn at the places where the controls
stand. A Devsim is kvx-devsim, the virtual controller, and a UsbGadget the same as a USB
gadget. Every driver (the end-to-end tests, scripts/*-drive.py) works through these.
"""

import atexit
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from PIL import Image

BIN = os.environ.get("KVX_BIN") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bin")
BIN = os.path.abspath(BIN)
# Where the updater and its library are taken from: the build's bin/ unless KVX_PROGRAM_DIR
# names another folder, such as the unpacked Linux folder (the tools stay in BIN).
PROGRAM_DIR = os.path.abspath(os.environ.get("KVX_PROGRAM_DIR") or BIN)

# Every run has a virtual HID bus of its own, a socket in a fresh private directory: the
# updater's library and kvx-devsim, started from here, find it through DEVHID_BUS. So runs on
# one machine (two test runs, a demo beside them) never meet on a bus.
BUS_FOLDER = tempfile.mkdtemp(prefix="kvx-bus-")
os.environ["DEVHID_BUS"] = os.path.join(BUS_FOLDER, "bus")
atexit.register(shutil.rmtree, BUS_FOLDER, True)

# Sanitizer builds run the program several times slower: KVX_E2E_TIME_SCALE stretches every
# wait and time limit of these tests (never the program's own time-outs).
TIME_SCALE = float(os.environ.get("KVX_E2E_TIME_SCALE") or 1)


def scaled(seconds):
    return seconds * TIME_SCALE


def language_table():
    """The updater's languages in the chooser's order, as kvx-languages prints them: a dict
    per language, keyed by the heading's column names ("name", "locale", ...)."""
    printed = subprocess.run([os.path.join(BIN, "kvx-languages")], check=True,
                             capture_output=True, text=True).stdout
    heading, *rows = printed.splitlines()
    return [dict(zip(heading.split("\t"), row.split("\t"))) for row in rows]


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def layout_boxes():
    """Where the program places its controls, as kvx-layout prints them: (x, y, width, height)
    in the window's client area by name ("window" for the client area itself, "right button",
    "left button", "chooser", "progress bar", "warning symbol")."""
    tool = os.path.join(BIN, "kvx-layout")
    if not os.access(tool, os.X_OK):
        sys.exit(f"harness.py: no kvx-layout in {BIN} (build first, or set KVX_BIN to the build's bin/)")
    _, *rows = run([tool]).splitlines()
    return {name: tuple(int(value) for value in values) for name, *values in (row.split("\t") for row in rows)}


def centre(box):
    x, y, width, height = box
    return (x + width // 2, y + height // 2)


# Where the tests click: the middle of each control.
LAYOUT = layout_boxes()
RIGHT_BUTTON = centre(LAYOUT["right button"])
LEFT_BUTTON = centre(LAYOUT["left button"])
CHOOSER = centre(LAYOUT["chooser"])


def wait_until(predicate, timeout, what, interval=0.05):
    timeout = scaled(timeout)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class Desktop:
    def __init__(self):
        self.display = f":{random.randint(200, 900)}"
        self.processes = []
        self.openbox = None

    def __enter__(self):
        for attempt in range(5):
            xvfb = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.3)
            if xvfb.poll() is None:
                break
            self.display = f":{random.randint(200, 900)}"
        else:
            raise RuntimeError("Xvfb did not start")
        self.processes.append(xvfb)
        # The updater's single-instance lock lives in the runtime folder: one of this
        # desktop's own, so that no other test run's updater is taken for a running instance.
        self.runtime = tempfile.mkdtemp(prefix="kvx-e2e-runtime-")
        self.env = dict(os.environ, DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime)
        try:
            wait_until(lambda: subprocess.run(["xdpyinfo"], env=self.env, capture_output=True).returncode == 0,
                       10, "the X display")
            # A window mapped before openbox manages the display is never decorated or raised
            # by it: wait until openbox has announced itself on the root window.
            wait_until(self._openbox_manages_display, 30, "openbox to manage the display", interval=0.2)
        except BaseException:
            self.__exit__()
            raise
        return self

    def _openbox_manages_display(self):
        """Whether openbox has announced itself on the root window; starts it when it is not
        running (again, saying what it printed, should it have ended before that)."""
        shown = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                               capture_output=True, text=True).stdout
        if "window id" in shown:
            return True
        if self.openbox is None or self.openbox.poll() is not None:
            log_path = os.path.join(self.runtime, "openbox.log")
            if self.openbox is not None:
                with open(log_path) as log:
                    print(f"openbox ended with {self.openbox.returncode} before managing {self.display}: "
                          f"{log.read().strip()[-300:]}; starting it again", file=sys.stderr)
            with open(log_path, "w") as log:
                self.openbox = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=log)
            self.processes.append(self.openbox)
        return False

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def xdotool(self, *arguments):
        return run(["xdotool", *map(str, arguments)], env=self.env)


class Updater:
    """The updater in a folder of its own, with `package` (bytes or None) next to it.

    How it is started (command, launch) and how its window is found (windows: by the
    process id here, by the title under Wine) are what a subclass changes; the rest (clicks,
    screens, screenshots) is the same for every program the drivers drive."""

    # How long the first window may take to show, and how long it is then given to settle.
    first_window_seconds = 20
    settle_seconds = 0.8
    # How long a screen may take to show by default, and how often it is looked at meanwhile.
    screen_seconds = 15
    screen_interval = 0.05

    def __init__(self, desktop, package=None, locale="en_US.UTF-8", folder=None):
        self.desktop = desktop
        self.folder = folder or tempfile.mkdtemp(prefix="kvx-e2e-")
        self.owns_folder = folder is None
        for name in ("KVXUpdateProgram", "libdevhid.so"):
            link(os.path.join(PROGRAM_DIR, name), os.path.join(self.folder, name))
        fonts = os.path.join(BIN, "fonts")
        if os.path.isdir(fonts) and not os.path.exists(os.path.join(self.folder, "fonts")):
            shutil.copytree(fonts, os.path.join(self.folder, "fonts"), symlinks=True)
        if package is not None:
            with open(os.path.join(self.folder, "KVX-70_UP.upd"), "wb") as out:
                out.write(package)
        self.env = dict(desktop.env)
        for variable in ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"):
            self.env.pop(variable, None)
        self.env["LANG"] = locale
        # Under ASan: the framework loads the X11 libraries itself and unloads them at the end,
        # before the leak check, which then sees their allocations without a module to name.
        # Leak checking of the program's own code is left to the unit tests.
        if "ASAN_OPTIONS" in self.env:
            self.env["ASAN_OPTIONS"] += ":detect_leaks=0"
        self.process = None
        self.window = None
        self.output_path = None

    def command(self):
        return [os.path.join(self.folder, "KVXUpdateProgram")]

    def start(self, command=None):
        """Starts the program (through `command`, which must end in the program's own process
        for the window to be found by its process id, else through command()) and takes its
        window once it stays."""
        self.launch(command)
        wait_until(self.first_window, self.first_window_seconds, "the updater's window")
        return self.settle()

    def launch(self, command=None):
        # What the program writes (its outcome line among it) goes to a file, read at any
        # time by output and outcome_lines.
        descriptor, self.output_path = tempfile.mkstemp(prefix="kvx-e2e-output-", suffix=".txt")
        with os.fdopen(descriptor, "wb") as output:
            self.process = subprocess.Popen(command or self.command(), env=self.env, cwd=tempfile.gettempdir(),
                                            stdout=output, stderr=output)

    def first_window(self):
        """The window once the program shows one; a start that can tell it never will may
        raise AssertionError instead of waiting out the time."""
        return self.last_window()

    def settle(self):
        """Takes the window once it stays: setAlwaysOnTop and the native title bar recreate
        the X window, and Wine replaces its windows as it sets them up."""
        time.sleep(scaled(self.settle_seconds))
        self.window = wait_until(self.last_window, 10, "the updater's window")
        return self

    def windows(self):
        """The program's windows on screen, found by its process id."""
        return visible_windows(self.env, "--pid", str(self.process.pid))

    def last_window(self):
        ids = self.windows()
        return ids[-1] if ids else None

    def output(self):
        with open(self.output_path, errors="replace") as output:
            return output.read()

    def outcome_lines(self):
        """The program's lines that say how its run went (package error, update failed or
        done), in the order written."""
        return [line for line in self.output().splitlines() if line.startswith("KVXUpdateProgram: ")]

    def wait_for_outcome_line(self, timeout=10):
        """The one outcome line; the transfer writes it just after it posts the outcome."""
        lines = wait_until(self.outcome_lines, timeout, "the program's outcome line")
        if len(lines) != 1:
            raise AssertionError(f"one outcome line expected, the program wrote: {lines}")
        return lines[0]

    def properties(self):
        return run(["xprop", "-id", self.window], env=self.env)

    def title(self):
        return self.desktop.xdotool("getwindowname", self.window).strip()

    def click(self, position):
        self.desktop.xdotool("mousemove", "--window", self.window, position[0], position[1], "click", "1")
        time.sleep(0.3)

    def key(self, keys):
        self.desktop.xdotool("key", "--window", self.window, keys)
        time.sleep(0.3)

    def screenshot(self, path=None):
        path = path or os.path.join(self.folder, "shot.png")
        run(["import", "-window", self.window, path], env=self.env)
        return Image.open(path).convert("RGB")

    def geometry(self):
        info = run(["xwininfo", "-id", self.window], env=self.env)
        values = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        return int(values["Width"]), int(values["Height"])

    def screen(self, path=None):
        """Which screen is showing, judged from the pixels where the controls stand."""
        image = self.screenshot(path)
        return classify(image)

    def wait_for_screen(self, expected, timeout=None, path=None):
        """Waits until the screen is `expected` (a name, or a tuple of names) and saves it in `path`."""
        expected = expected if isinstance(expected, tuple) else (expected,)
        wait_until(lambda: self.screen() in expected, timeout or self.screen_seconds, f"screen {expected}",
                   interval=self.screen_interval)
        if path:
            self.screenshot(path)

    def window_shown(self):
        """Whether the updater still shows a window."""
        return bool(self.windows())

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def wait_exit(self, timeout=20):
        return self.process.wait(scaled(timeout))

    def terminate(self):
        self.process.send_signal(signal.SIGTERM)

    def close(self):
        if self.alive():
            self.process.kill()
            self.process.wait()
        if self.output_path:
            os.unlink(self.output_path)
            self.output_path = None
        if self.owns_folder:
            shutil.rmtree(self.folder, ignore_errors=True)


def wine_env(desktop, prefix, **extra):
    """The desktop's environment for Windows programs in the Wine prefix `prefix`, in English,
    with Wine's own messages off and no installer asked for .NET or a browser engine."""
    env = dict(desktop.env, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    for variable in ("LC_ALL", "LC_MESSAGES", "LANGUAGE"):
        env.pop(variable, None)
    env["LANG"] = "en_US.UTF-8"
    env.update(extra)
    return env


class WineUpdater(Updater):
    """The Windows program under Wine: `program` (a Windows or a Unix path, as wine takes it)
    started in `folder` with `env` (see wine_env). Its windows belong to no process of ours,
    so its window is found by `title`, the English catalogue's. Its output goes to `log`."""

    first_window_seconds = 60
    settle_seconds = 1.0

    def __init__(self, desktop, program, folder, env, title="Updater Program", log=None):
        self.desktop = desktop
        self.program = program
        self.folder = folder
        self.owns_folder = False
        self.output_path = None   # its output goes to `log`, not to a file of the harness
        self.env = env
        self.window_title = title
        self.log = log
        self.process = None
        self.window = None

    def command(self):
        return ["wine", self.program]

    def launch(self, command=None):
        output = open(self.log, "ab") if self.log else subprocess.DEVNULL
        try:
            self.process = subprocess.Popen(command or self.command(), cwd=self.folder, env=self.env,
                                            stdout=output, stderr=subprocess.STDOUT)
        finally:
            if self.log:
                output.close()

    def windows(self):
        """The program's windows on screen: by the English title, else (a title in another
        language) by the X class that Wine names after the program."""
        def wine_class(window):
            return subprocess.run(["xprop", "-id", window, "WM_CLASS"], env=self.env,
                                  capture_output=True, text=True).stdout.lower()
        return visible_windows(self.env, "--name", "^" + self.window_title + "$") \
            or [window for window in visible_windows(self.env, "--name", ".")
                if "kvxupdateprogram.exe" in wine_class(window)]


def visible_windows(env, *arguments):
    """The ids of the windows on the display of `env` that xdotool search finds with `arguments`."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", *arguments],
                          env=env, capture_output=True, text=True).stdout.split()


def drive_update(updater, shots, timeout, between=None):
    """Walks `updater` (an Updater) from the language screen through Start to the outcome,
    with a screenshot of each screen in `shots`, and says each screen as it is reached.
    `between(screen)`, when given, is called on each screen before the walk goes on from it
    (updating included): it may look around, and when it has itself led on to the next
    screen (the not-found screen, say, and then the controller's arrival) it returns True
    and the walk leaves out its click. True when the update was done."""
    steps = [("1-select-language", "selectLanguage", None),
             ("2-ready-to-update", "readyToUpdate", RIGHT_BUTTON),
             ("3-updating", "updating", RIGHT_BUTTON)]
    led_on = False
    for name, screen, click in steps:
        if click and not led_on:
            updater.click(click)
        updater.wait_for_screen(screen, path=os.path.join(shots, name + ".png"))
        print(f"screen: {screen}")
        led_on = bool(between and between(screen))
    updater.wait_for_screen(("updateDone", "warning"), timeout=timeout)
    done = updater.screen(os.path.join(shots, "4-outcome.png")) == "updateDone"
    print(f"screen: {'updateDone' if done else 'updateFailed'}")
    return done


class Devsim:
    """kvx-devsim, the virtual controller, started with `arguments`; what it says is gathered
    as it comes (`lines`, with the time each came in `times`)."""

    def __init__(self, *arguments):
        self.lines = []
        self.times = []
        self.process = subprocess.Popen([os.path.join(BIN, "kvx-devsim"), *arguments],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.times.append(time.monotonic())
            self.lines.append(line)

    def output(self):
        return "".join(self.lines)

    def said(self, text):
        return any(text in line for line in self.lines)

    def finish(self, timeout=30):
        """Its status and all it said, once it has ended by itself (killed after `timeout`)."""
        try:
            self.process.wait(scaled(timeout))
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join(10)
        if self.process.returncode != 0:
            # The controller's own account of a failed update, beside the updater's outcome line.
            print(f"kvx-devsim exited with {self.process.returncode}:\n{self.output()}", end="", flush=True)
        return self.process.returncode, self.output()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def controllers_on_host():
    """The hidraw nodes this machine's USB host has for a "KVX-70", as sysfs shows them."""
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


class UsbGadget(Devsim):
    """kvx-devsim as a USB gadget on this machine's UDC (dummy_hcd in scripts/test-usb's guest),
    called `name` in what is printed; `log` keeps what it said once it has ended.

    Unbinding a gadget and binding the next to the same UDC is an unplug and a plug-in
    milliseconds apart, and the host takes both in its own time. A gadget is made only once
    the host has dropped the previous one, and counts as plugged in only once the host has
    its hidraw node: an updater started earlier could take the old device, which then goes.
    """

    def __init__(self, name, *arguments, log=None):
        if controllers_on_host():
            began = time.monotonic()
            wait_until(lambda: not controllers_on_host(), 60, "the host to drop the previous controller")
            print(f"{name}: the host dropped the previous controller {time.monotonic() - began:.2f} s late")
        self.log = log
        super().__init__("--gadget", "--version", "1.23", "--timeout", "900", *arguments)
        wait_until(lambda: self.said("bound to") or self.process.poll() is not None, 60, "the gadget to be bound")
        if self.process.poll() is not None:
            self.reader.join(5)
            raise AssertionError("kvx-devsim --gadget ended: " + self.output())
        wait_until(lambda: controllers_on_host() or self.process.poll() is not None, 60,
                   "the host to see the controller")

    def end(self):
        """SIGTERM, as a user's Ctrl+C would: it removes the gadget and ends with its verdict."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(60)
        self.reader.join(10)
        if self.log:
            with open(self.log, "w") as out:
                out.write(self.output())
        wait_until(lambda: not controllers_on_host(), 60, "the host to drop the controller")
        return status


def link(source, target):
    if os.path.exists(target):
        return
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def is_button(image, centre):
    """A bevelled button: a white line along its top edge and a black one along its bottom."""
    x, y = centre
    top = image.getpixel((x, y - 10))
    bottom = image.getpixel((x, y + 9))
    return min(top) > 200 and max(bottom) < 60


def has_warning(image):
    """The yellow of the warning symbol in the square (20, 15, 64, 64)."""
    for y in range(20, 79, 2):
        for x in range(25, 80, 2):
            r, g, b = image.getpixel((x, y))
            if r > 200 and g > 150 and b < 100:
                return True
    return False


def has_progress_well(image):
    return max(image.getpixel((22, 80))) < 20 or max(image.getpixel((CHOOSER[0], 96))) < 20


def has_chooser(image):
    """The chooser's white face (text of a screen may well cross its middle)."""
    return all(image.getpixel(point) == (255, 255, 255) for point in ((40, 80), (213, 80), (380, 80), (380, 95)))


def classify(image):
    right = is_button(image, RIGHT_BUTTON)
    left = is_button(image, LEFT_BUTTON)
    warning = has_warning(image)
    chooser = has_chooser(image) and not has_progress_well(image)
    if left and right and chooser:
        return "selectLanguage"
    if left and right:
        return "readyToUpdate"
    if not left and not right and has_progress_well(image):
        return "updating"
    if right and not left and warning:
        return "warning"            # package error, not found or failure: tell them by context
    if right and not left:
        return "updateDone"
    return "unknown"
