"""Runs the Windows program under Wine from the zip a user gets, beside kvx-devsim on the TCP bus.

The zip (scripts/package-windows) is unpacked into a fresh Wine prefix, set up to stand in
for a Windows machine (scripts/wine-windows.reg), with a demo package next to the program, and the program is driven on Xvfb: a second start hands over to the
first window, Alt+F4 leaves the window open (on the language screen and during the update),
peers that cannot prove they know the bus key are closed and never become a device, and a
whole update with kvx-devsim, which reads the port and key from the prefix, ends in success.
Each screen is saved in build-windows/screens/, and the sections the virtual controller
received are compared with the ones packed. Then every screen of every language is saved in
build-windows/screens/<locale>/, checked as the Linux end-to-end test checks them (no text
outside the window or in a button's box, the heading the topmost text with its next block
in place, no connection step over the next) and put together in
build-windows/screens/all-languages-windows.png. Exit status 0 only when all of it holds.

Run by scripts/test-windows, which sets KVX_BIN (the Linux build's bin/), KVX_WINDOWS
(build-windows/) and KVX_OTHER_CONVENTION_DLL (a devhid.dll of the other calling convention).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from frontdoor import front_door  # noqa: E402

if __name__ == "__main__":
    front_door(__file__, __doc__, sys.argv[1:], needs=("KVX_WINDOWS",), run_by="scripts/test-windows")

import getpass  # noqa: E402
import glob  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402
import zipfile  # noqa: E402

import harness  # noqa: E402
from harness import (RIGHT_BUTTON, Desktop, Devsim, drive_update, language_table, visible_windows,  # noqa: E402
                     wait_until)
from packages import delivery_problems, write_package  # noqa: E402
import screens  # noqa: E402

WINDOWS = os.path.abspath(os.environ["KVX_WINDOWS"])
SHOTS = os.path.join(WINDOWS, "screens")
RECEIVED = os.path.join(WINDOWS, "received")
SECTIONS = os.path.join(WINDOWS, "sections")
PREFIX = os.path.join(WINDOWS, "wineprefix")
PROGRAM_FOLDER = os.path.join(PREFIX, "drive_c", "KVXUpdateProgram")
PREFIX_SETTINGS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine-windows.reg")

# The English catalogue's window title.
TITLE = "Updater Program"


def wine_user():
    return os.environ.get("USER") or getpass.getuser()


BUS_FILE = os.path.join(PREFIX, "drive_c", "users", wine_user(), "AppData", "Local", "devhid", "bus")


def wine_env(desktop):
    return harness.wine_env(desktop, PREFIX)


def the_zip():
    found = sorted(glob.glob(os.path.join(WINDOWS, "KVXUpdateProgram-*-win32.zip")))
    if not found:
        sys.exit("test-windows: no zip in build-windows/ (scripts/package-windows makes it)")
    return found[-1]


def clear_outputs():
    shutil.rmtree(RECEIVED, ignore_errors=True)
    shutil.rmtree(SHOTS, ignore_errors=True)
    os.makedirs(SHOTS, exist_ok=True)


def prefix_settings_missing():
    """The values of PREFIX_SETTINGS (all under HKEY_CURRENT_USER) that the prefix's user
    registry does not hold, as "key\\name" texts. Wine's registry files double each
    backslash of a key's name."""
    wanted, key = [], None
    for line in open(PREFIX_SETTINGS, encoding="utf-8").read().splitlines():
        if line.startswith("["):
            user = line.startswith("[HKEY_CURRENT_USER\\")
            key = line[len("[HKEY_CURRENT_USER\\"):line.index("]")] if user else None
        elif line.startswith('"') and key is not None:
            wanted.append((key, line))
    sections, section = {}, None
    for line in open(os.path.join(PREFIX, "user.reg"), encoding="utf-8", errors="replace").read().splitlines():
        if line.startswith("["):
            section = sections.setdefault(line[1:line.index("]")].replace("\\\\", "\\").lower(), set())
        elif section is not None:
            section.add(line)
    return [f"{key}\\{value.split('=')[0]}" for key, value in wanted if value not in sections.get(key.lower(), ())]


def fresh_prefix(env):
    """A new Wine prefix, the zip unpacked into C:\\KVXUpdateProgram, the demo package beside
    it; returns that package (a packages.Package)."""
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    shutil.rmtree(PREFIX, ignore_errors=True)
    print("Making a fresh Wine prefix...")
    subprocess.run(["wine", "wineboot", "--init"], env=env, capture_output=True, timeout=300)
    # The settings that make the prefix stand in for a Windows machine (Direct3D without 3D,
    # the Windows font families), in one import.
    subprocess.run(["wine", "regedit", "/S", "Z:" + PREFIX_SETTINGS.replace("/", "\\")],
                   env=env, capture_output=True, timeout=120)
    subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=300)
    # regedit says nothing about what it could not take: look for the settings in the registry.
    missing = prefix_settings_missing()
    if missing:
        sys.exit(f"test-windows: the new prefix's registry lacks {', '.join(missing)} of {PREFIX_SETTINGS}")
    with zipfile.ZipFile(the_zip()) as archive:
        archive.extractall(os.path.join(PREFIX, "drive_c"))
    # The demo package, its sections also left in SECTIONS to compare with what arrives.
    return write_package(os.path.join(PROGRAM_FOLDER, "KVX-70_UP.upd"), SECTIONS)


class WineUpdater(harness.WineUpdater):
    """The program under Wine; `locale` picks its language, as the user's locale does."""

    screen_seconds = 30
    screen_interval = 0.2

    def __init__(self, desktop, locale="en_US"):
        env = wine_env(desktop)
        env["LANG"] = locale + ".UTF-8"
        super().__init__(desktop, "C:\\KVXUpdateProgram\\KVXUpdateProgram.exe", PROGRAM_FOLDER,
                         env, title=TITLE)

    def second_start(self):
        """A second start hands over to the running instance and ends at once with 0."""
        status = subprocess.run(self.command(), cwd=PROGRAM_FOLDER, env=self.env,
                                capture_output=True, timeout=60).returncode
        time.sleep(1.0)
        return status, len(self.windows())

    def alt_f4(self):
        self.desktop.xdotool("key", "--window", self.window, "alt+F4")
        time.sleep(1.0)

    def screen(self, path=None):
        return super().screen(path or os.path.join(SHOTS, "current.png"))

    def close(self, end_wine=True):
        super().close()
        if end_wine:
            subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)


def intruder(proof):
    """kvx-devsim --proof plays a peer that tries to become a device with `proof` (none,
    wrong-key or replayed) on the program's bus; None when the library closed the connection
    without taking it, else what happened instead (its last line)."""
    result = subprocess.run([os.path.join(harness.BIN, "kvx-devsim"), "--tcp", "--bus-file", BUS_FILE, "--proof", proof,
                             "--timeout", "30"], capture_output=True, text=True, timeout=180)
    said = (result.stdout + result.stderr).strip().splitlines()
    last = said[-1] if said else f"kvx-devsim said nothing (status {result.returncode})"
    print(f"intruder with {proof}: {last}")
    return None if result.returncode == 0 else last


def refuse_intruders(updater):
    """Peers without the key are closed and never become a device."""
    failures = []
    for proof in ("none", "wrong-key", "replayed"):
        problem = intruder(proof)
        if problem is not None:
            failures.append(f"a peer with proof {proof}: {problem}")
    if updater.screen() != "warning":
        failures.append("a peer without the key became a device")
    return failures


def other_convention_refused(env):
    """The program beside a devhid.dll of the other calling convention says so in a message
    box and ends with status 3, without opening its window."""
    dll = os.environ.get("KVX_OTHER_CONVENTION_DLL")
    if not dll:
        return []
    folder = os.path.join(PREFIX, "drive_c", "OtherConvention")
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(os.path.join(PROGRAM_FOLDER, "KVXUpdateProgram.exe"), folder)
    shutil.copy2(os.path.join(PROGRAM_FOLDER, "KVX-70_UP.upd"), folder)
    shutil.copy2(dll, folder)
    process = subprocess.Popen(["wine", "C:\\OtherConvention\\KVXUpdateProgram.exe"], cwd=folder, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = []
    try:
        def message_box():
            ids = visible_windows(env, "--name", "^KVXUpdateProgram$")
            return ids[-1] if ids else None
        wait_until(message_box, 60, "the message box about the calling convention")
        time.sleep(1.0)
        box = wait_until(message_box, 10, "the message box about the calling convention")
        subprocess.run(["import", "-window", box, os.path.join(SHOTS, "other-convention.png")],
                       env=env, capture_output=True)
        if visible_windows(env, "--name", "^" + TITLE + "$"):
            failures.append("the program opened its window beside a DLL of the other convention")

        # Wine may give the box a new X window while it settles: press OK on whichever is
        # there until the program has ended.
        def dismissed():
            box = message_box()
            if box:
                subprocess.run(["xdotool", "windowactivate", "--sync", box], env=env, capture_output=True, timeout=10)
                subprocess.run(["xdotool", "key", "--window", box, "Return"], env=env, capture_output=True, timeout=10)
            try:
                process.wait(1)
                return True
            except subprocess.TimeoutExpired:
                return False
        wait_until(dismissed, 60, "the program to end after its message box")
        status = process.returncode
        print(f"other calling convention: message box, status {status}")
        if status != 3:
            failures.append(f"beside a DLL of the other convention the program ended with status {status}, not 3")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=60)
    return failures


def devsim(*arguments, timeout=120):
    """kvx-devsim on the TCP bus, with the port and key the library wrote in the prefix."""
    return Devsim("--tcp", "--bus-file", BUS_FILE, "--version", "1.23", "--timeout", str(timeout), *arguments)


def sweep_language(desktop, language, folder, damaged):
    """Saves the seven screens of one language (a row of language_table()) in `folder`,
    from three starts of the program in its locale: one walks from the language screen
    through a controller that arrives late and leaves during the update, one ends in
    success, one (with the damaged package) shows the package error. Returns what went
    wrong, as texts."""
    shot = lambda name: os.path.join(folder, name + ".png")  # noqa: E731
    package = os.path.join(PROGRAM_FOLDER, "KVX-70_UP.upd")
    good = open(package, "rb").read()
    devices = []

    def start():
        updater = WineUpdater(desktop, locale).start()
        updater.wait_for_screen("selectLanguage")
        return updater

    def finish(updater):
        updater.click(RIGHT_BUTTON)
        status = updater.process.wait(30)
        return [] if status == 0 else [f"the program ended with status {status}"]

    locale = language["locale"]
    failures = []
    updater = None
    try:
        updater = start()
        updater.screenshot(shot("1-select-language"))
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("warning", path=shot("2-device-not-found"))
        devices.append(devsim("--leave-after", "150", "--delay", "10"))
        updater.wait_for_screen("readyToUpdate", path=shot("3-ready-to-update"))
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("updating", path=shot("4-updating"))
        updater.wait_for_screen("warning", timeout=60, path=shot("5-update-failed"))
        failures += finish(updater)

        devices.append(devsim())
        updater = start()
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("readyToUpdate")
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("updateDone", timeout=60, path=shot("6-update-done"))
        failures += finish(updater)

        with open(package, "wb") as out:
            out.write(damaged)
        updater = start()
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("warning", path=shot("7-package-error"))
        failures += finish(updater)
    finally:
        with open(package, "wb") as out:
            out.write(good)
        for device in devices:
            device.stop()
        if updater is not None:
            updater.close(end_wine=False)

    for name in screens.SWEEP_SCREENS:
        with screens.Image.open(shot(name)) as image:
            failures += [f"{name}: {problem}" for problem in screens.layout_problems(image, name, language)]
    return [f"{locale}: {failure}" for failure in failures]


def sweep_languages(desktop):
    """Every screen of every language, checked; the montage in SHOTS. Returns the failures."""
    started = time.monotonic()
    package = os.path.join(PROGRAM_FOLDER, "KVX-70_UP.upd")
    # A small package, 250 reports: long enough to see the bar, short for twelve updates.
    write_package(package, os.path.join(WINDOWS, "sweep-sections"), sizes=(16000,), off=())
    damaged = bytearray(open(package, "rb").read())
    damaged[36 + 36 + 10] ^= 0xFF
    languages = language_table()
    locales = [language["locale"] for language in languages]
    failures = []
    for language in languages:
        locale = language["locale"]
        folder = os.path.join(SHOTS, locale)
        os.makedirs(folder, exist_ok=True)
        try:
            problems = sweep_language(desktop, language, folder, bytes(damaged))
        except (AssertionError, subprocess.TimeoutExpired) as error:
            problems = [f"{locale}: {error}"]
        print(f"{locale}: {'every screen in place' if not problems else '; '.join(problems)}")
        failures += problems
    # The montage shows what was reached, a screen not reached as an empty place.
    empty = os.path.join(SHOTS, "not-reached.png")
    screens.Image.new("RGB", (screens.WIDTH, screens.HEIGHT), (255, 255, 255)).save(empty)
    shot = lambda locale, name: os.path.join(SHOTS, locale, name + ".png")  # noqa: E731
    sheet = screens.contact_sheet([[shot(locale, name) if os.path.exists(shot(locale, name)) else empty
                                    for name in screens.SWEEP_SCREENS] for locale in locales],
                                  os.path.join(SHOTS, "all-languages-windows.png"))
    os.remove(empty)
    print(f"every screen of {len(locales)} languages under Wine in {time.monotonic() - started:.0f} s: {sheet}")
    return failures


def main():
    clear_outputs()
    failures = []
    with Desktop() as desktop:
        env = wine_env(desktop)
        demo = fresh_prefix(env)
        failures += other_convention_refused(env)
        updater = WineUpdater(desktop)
        device = None

        def between(screen):
            """On the language screen: a second start and Alt+F4 leave the one window, and no
            controller yet is the not-found screen, where intruders are refused until
            kvx-devsim arrives. During the update: Alt+F4 leaves the window."""
            nonlocal device
            if screen == "selectLanguage":
                second_status, window_count = updater.second_start()
                print(f"second start: status {second_status}, {window_count} window(s) on screen")
                if second_status != 0 or window_count != 1:
                    failures.append("a second start did not leave exactly the one running window")

                updater.alt_f4()
                if not updater.alive() or updater.screen() != "selectLanguage":
                    failures.append("Alt+F4 on the language screen closed the window")

                # No controller yet: the program asks for it (a screen with the warning symbol).
                updater.click(RIGHT_BUTTON)
                updater.wait_for_screen("warning", path=os.path.join(SHOTS, "device-not-found.png"))
                print("screen: deviceNotFound")

                failures.extend(refuse_intruders(updater))

                device = devsim("--delay", "1", "--save", RECEIVED, timeout=600)
                return True
            if screen == "updating":
                updater.alt_f4()
                if not updater.alive():
                    failures.append("Alt+F4 during the update closed the window")
            return False

        try:
            updater.start()
            if not drive_update(updater, SHOTS, timeout=300, between=between):
                failures.append("the program showed no success")
            updater.click(RIGHT_BUTTON)
            program_status = updater.process.wait(30)
            if program_status != 0:
                failures.append(f"the program ended with status {program_status}")
            # Its account of the update; of a failed one, finish has already printed it.
            device_status, output = device.finish(timeout=30)
            if device_status != 0:
                failures.append(f"kvx-devsim ended with status {device_status}")
            else:
                print(output, end="")
        finally:
            if device is not None:
                device.stop()
            # Wine's server stays for the languages' starts, unless this run ends here.
            updater.close(end_wine=sys.exc_info()[0] is not None)
            # The last screen looked at stays as failed.png when the run went wrong.
            current = os.path.join(SHOTS, "current.png")
            if os.path.exists(current):
                if failures or sys.exc_info()[0] is not None:
                    os.replace(current, os.path.join(SHOTS, "failed.png"))
                else:
                    os.remove(current)
        try:
            failures += sweep_languages(desktop)
        finally:
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True)

    failures += delivery_problems(demo, RECEIVED)

    if failures:
        for failure in failures:
            print(f"test-windows: {failure}", file=sys.stderr)
        return 1
    print(f"test-windows: a whole update under Wine from {os.path.basename(the_zip())}; sections {demo.sent()} "
          f"arrived intact; intruders refused; Alt+F4 and a second start left the one window; screens in {SHOTS}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
