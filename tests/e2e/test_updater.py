"""The real updater under Xvfb with openbox, driven by clicks at the controls' places.

Run by CTest (see CMakeLists.txt here); screenshots land in build/e2e/.
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import ImageChops

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (BIN, CHOOSER, LAYOUT, LEFT_BUTTON, RIGHT_BUTTON, Desktop, Devsim, Updater,  # noqa: E402
                     language_table, scaled, wait_until)
from packages import delivery_problems, write_package  # noqa: E402
import screens  # noqa: E402

SHOTS = os.environ.get("KVX_E2E_SHOTS") or os.path.join(BIN, "..", "e2e")
os.makedirs(SHOTS, exist_ok=True)

LANGUAGES = language_table()
LOCALES = [language["locale"] for language in LANGUAGES]
JAPANESE = next(language["locale"] for language in LANGUAGES if language["name"] == "Japanese")


def shot(name):
    return os.path.join(SHOTS, name + ".png")


def make_package(folder, sizes=(3000, 700, 1250), off=(2,), version="1.24", allow_invalid=False):
    """A package written by kvx-package (see packages.Package)."""
    return write_package(os.path.join(folder, "p.upd"), folder, sizes, off, version, allow_invalid)


class UpdaterTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kvx-e2e-data-")
        self.desktop = Desktop().__enter__()
        self.cleanups = []

    def tearDown(self):
        for cleanup in reversed(self.cleanups):
            cleanup()
        self.desktop.__exit__(None, None, None)

    def start(self, package, locale="en_US.UTF-8"):
        updater = Updater(self.desktop, package, locale)
        self.cleanups.append(updater.close)
        return updater.start()

    def devsim(self, *arguments):
        device = Devsim(*arguments)
        self.cleanups.append(device.stop)
        return device


class Screens(UpdaterTest):
    def test_language_screen_not_found_then_ready_when_the_controller_arrives(self):
        package = make_package(self.folder).data
        updater = self.start(package)

        self.assertEqual(updater.geometry(), LAYOUT["window"][2:])
        self.assertEqual(updater.title(), "Updater Program")
        self.assertIn("_NET_WM_STATE_ABOVE", updater.properties(), "the window stays on top")
        updater.wait_for_screen("selectLanguage", path=shot("1-select-language"))

        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("warning", path=shot("2-device-not-found"))

        device = self.devsim("--version", "1.23")
        updater.wait_for_screen("readyToUpdate", path=shot("3-ready-to-update"))

        # Alt+F4 is ignored, on any screen.
        updater.key("alt+F4")
        time.sleep(scaled(0.5))
        self.assertTrue(updater.alive())

        # Close quits.
        updater.click(LEFT_BUTTON)
        self.assertEqual(updater.wait_exit(), 0)
        device.stop()

    def test_package_error_shows_after_the_language_screen_and_its_button_quits(self):
        package = make_package(self.folder).data
        damaged = bytearray(package)
        damaged[36 + 36 + 10] ^= 0xFF
        updater = self.start(bytes(damaged))
        self.devsim()

        updater.wait_for_screen("selectLanguage")
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("warning", path=shot("package-error"))
        # The screen says only that the package is unusable; the line says why, and where.
        self.assertRegex(updater.wait_for_outcome_line(),
                         "^KVXUpdateProgram: package error: " + re.escape(updater.folder + "/KVX-70_UP.upd")
                         + r": section 1: CRC mismatch \(stored 0x[0-9A-F]{4}, computed 0x[0-9A-F]{4}\)$")
        updater.click(RIGHT_BUTTON)
        self.assertEqual(updater.wait_exit(), 0)

    def test_cancel_on_the_language_screen_quits(self):
        updater = self.start(None)
        updater.wait_for_screen("selectLanguage")
        updater.click(LEFT_BUTTON)
        self.assertEqual(updater.wait_exit(), 0)
        self.assertEqual(updater.outcome_lines(),
                         [f"KVXUpdateProgram: package error: {updater.folder}/KVX-70_UP.upd: file not found"])

    def test_a_second_start_exits_and_leaves_the_first_window(self):
        package = make_package(self.folder).data
        first = self.start(package)
        first.wait_for_screen("selectLanguage")

        second = Updater(self.desktop, None, folder=first.folder)
        second.process = subprocess.Popen([os.path.join(first.folder, "KVXUpdateProgram")], env=second.env)
        self.assertEqual(second.process.wait(10), 0)
        self.assertTrue(first.alive())
        self.assertEqual(first.screen(), "selectLanguage")
        first.click(LEFT_BUTTON)
        self.assertEqual(first.wait_exit(), 0)

    # An English start has not loaded the fonts of Chinese, Korean and Japanese: opening the
    # list and picking 日本語 (the last item) must still show the names and then the
    # Japanese screen.
    def test_picking_japanese_in_the_open_list_switches_to_the_japanese_screen(self):
        package = make_package(self.folder).data
        japanese = self.start(package, JAPANESE + ".UTF-8")
        japanese.wait_for_screen("selectLanguage")
        japanese_title = japanese.title()
        started_in_japanese = japanese.screenshot()
        japanese.click(LEFT_BUTTON)
        self.assertEqual(japanese.wait_exit(), 0)

        updater = self.start(package)
        updater.wait_for_screen("selectLanguage")
        self.assertNotEqual(updater.title(), japanese_title)
        updater.click(CHOOSER)
        time.sleep(scaled(1.0))
        # The list is a window of its own, below the chooser.
        subprocess.run(["import", "-window", "root", shot("language-list-open")],
                       env=updater.env, check=True)
        updater.desktop.xdotool("key", "Up", "Return")
        wait_until(lambda: updater.title() == japanese_title, 10, "the Japanese title")
        updater.wait_for_screen("selectLanguage")

        # The chooser's face as a start in Japanese shows it (it showed the name as boxes
        # once, in the typeface it had found for English, and, when the name was painted
        # before the language changed, as it had been laid out in that typeface). The face
        # is repainted after the title changes, so it is given a moment; the glyphs' edges
        # may come out a shade apart (a dozen pixels), other faces differ in over a hundred.
        face = (22, 80, 200, 97)
        expected = started_in_japanese.convert("L").crop(face)

        def differing_pixels():
            shown = updater.screenshot().convert("L").crop(face)
            return sum(1 for value in ImageChops.difference(shown, expected).getdata() if value > 100)

        try:
            wait_until(lambda: differing_pixels() < 40, 15,
                       "the chooser's face to show the name as a start in Japanese does")
        finally:
            updater.screenshot(shot("language-picked-" + JAPANESE))

# Every screen of every language, as a person would look at them: the language screen,
# controller not found, ready, updating, update failed, update done and the package error,
# saved as build/e2e/<locale>/<screen>.png and put together in build/e2e/all-languages.png.
# Three starts per language: one walks from the language screen through a controller that
# arrives late and leaves during the update, one ends in success, one has a damaged package.


class Languages(UpdaterTest):
    def sweep_shot(self, locale, name):
        folder = os.path.join(SHOTS, locale)
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, name + ".png")

    def check(self, locale, name):
        language = next(language for language in LANGUAGES if language["locale"] == locale)
        with screens.Image.open(self.sweep_shot(locale, name)) as image:
            problems = screens.layout_problems(image, name, language)
        self.assertEqual(problems, [], f"{locale} {name}: text outside the window, in a button's box, "
                                       "above its heading or over another")

    def walk_one_language(self, locale, package, damaged):
        shot = lambda name: self.sweep_shot(locale, name)  # noqa: E731

        # Language screen, not found, ready, updating, failed.
        updater = self.start(package, locale + ".UTF-8")
        updater.wait_for_screen("selectLanguage", path=shot("1-select-language"))
        title = updater.title()
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("warning", path=shot("2-device-not-found"))
        device = self.devsim("--version", "1.23", "--leave-after", "300", "--delay", "5")
        updater.wait_for_screen("readyToUpdate", path=shot("3-ready-to-update"))
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("updating", path=shot("4-updating"))
        updater.wait_for_screen("warning", timeout=60, path=shot("5-update-failed"))
        self.assertNotEqual(device.finish()[0], 0)
        updater.click(RIGHT_BUTTON)
        self.assertEqual(updater.wait_exit(), 0)

        # Done.
        updater = self.start(package, locale + ".UTF-8")
        device = self.devsim("--version", "1.23")
        updater.wait_for_screen("selectLanguage")
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("readyToUpdate")
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("updateDone", timeout=60, path=shot("6-update-done"))
        updater.click(RIGHT_BUTTON)
        self.assertEqual(updater.wait_exit(), 0)
        self.assertEqual(device.finish()[0], 0)

        # The package error.
        updater = self.start(damaged, locale + ".UTF-8")
        updater.wait_for_screen("selectLanguage")
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("warning", path=shot("7-package-error"))
        updater.click(RIGHT_BUTTON)
        self.assertEqual(updater.wait_exit(), 0)

        for name in screens.SWEEP_SCREENS:
            self.check(locale, name)
        return title

    def test_every_screen_of_every_language_keeps_its_texts_inside_the_window_and_off_the_buttons(self):
        package = make_package(self.folder, sizes=(30000, 700, 1250), off=()).data
        damaged = bytearray(package)
        damaged[36 + 36 + 10] ^= 0xFF
        titles = set()
        for locale in LOCALES:
            titles.add(self.walk_one_language(locale, package, bytes(damaged)))
        self.assertEqual(len(titles), len(LOCALES), titles)
        sheet = screens.contact_sheet([[self.sweep_shot(locale, name) for name in screens.SWEEP_SCREENS]
                                       for locale in LOCALES], os.path.join(SHOTS, "all-languages.png"))
        print(f"all screens of all languages: {sheet}")

    # The list opens over the chooser with the current language's item under the pointer:
    # that item is highlighted, and its highlight is one pixel inside the item all round.
    def test_the_open_language_list_has_items_as_high_as_the_chooser(self):
        updater = self.start(None)
        updater.wait_for_screen("selectLanguage")
        updater.click(CHOOSER)
        path = os.path.join(SHOTS, "language-list-items.png")

        def height():
            subprocess.run(["import", "-window", "root", path], env=updater.env, check=True)
            with screens.Image.open(path) as image:
                return screens.highlighted_item_height(image)
        wait_until(height, 10, "the open list with a highlighted item")
        self.assertEqual(height(), 20)


class Update(UpdaterTest):
    def go_to_ready(self, package, *devsim_arguments):
        updater = self.start(package)
        device = self.devsim(*devsim_arguments)
        updater.wait_for_screen("selectLanguage")
        time.sleep(scaled(0.5))
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("readyToUpdate")
        return updater, device

    def test_a_complete_update_delivers_every_enabled_section_intact(self):
        # Section 5 is enabled and empty: only its start is sent, which kvx-package writes
        # only when asked.
        package = make_package(self.folder, sizes=(40000, 62, 63, 5000, 0), off=(3,), allow_invalid=True)
        saved = os.path.join(self.folder, "saved")
        os.makedirs(saved)
        updater, device = self.go_to_ready(package.data, "--save", saved, "--delay", "2", "--version", "1.23")

        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("updating", path=shot("4-updating"))
        updater.wait_for_screen("updateDone", timeout=60, path=shot("5-update-done"))

        updater.click(RIGHT_BUTTON)
        self.assertEqual(updater.wait_exit(), 0)
        self.assertEqual(updater.outcome_lines(), ["KVXUpdateProgram: update done: firmware 1.23 -> 1.24"])
        status, output = device.finish()
        self.assertEqual(status, 0, output)
        self.assertEqual(delivery_problems(package, saved), [])

    def test_an_unplug_in_the_middle_fails(self):
        package = make_package(self.folder, sizes=(30000,), off=()).data
        updater, device = self.go_to_ready(package, "--leave-after", "200", "--delay", "2")
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("warning", timeout=60, path=shot("6-update-failed"))
        # The controller left while a data report was on its way: the step waiting for its
        # answer read the zeroed report.
        self.assertRegex(updater.wait_for_outcome_line(),
                         r"^KVXUpdateProgram: update failed: section 1, data report \d+: "
                         r"answer 0x00 \(noAnswer: a device change or a quit\), expected proceed$")
        self.assertNotEqual(device.finish()[0], 0)
        updater.click(RIGHT_BUTTON)
        self.assertEqual(updater.wait_exit(), 0)

    def test_a_wrong_answer_fails(self):
        package = make_package(self.folder).data
        updater, device = self.go_to_ready(package, "--wrong-at", "data:10")
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("warning", timeout=60, path=shot("update-failed-wrong-answer"))
        self.assertEqual(updater.wait_for_outcome_line(),
                         "KVXUpdateProgram: update failed: section 1, data report 10: "
                         "answer 0xFD (rejected), expected proceed")
        self.assertNotEqual(device.finish()[0], 0)

    def test_a_quit_request_from_the_system_during_the_update_ends_cleanly(self):
        package = make_package(self.folder, sizes=(200000,), off=()).data
        updater, device = self.go_to_ready(package, "--delay", "5")
        updater.click(RIGHT_BUTTON)
        updater.wait_for_screen("updating")
        time.sleep(scaled(1.0))
        started = time.monotonic()
        updater.terminate()
        self.assertEqual(updater.wait_exit(timeout=20), 0)
        self.assertLess(time.monotonic() - started, scaled(15))
        self.assertNotEqual(device.finish()[0], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
