"""The screen checks of screens.py on saved pictures, without a display: pictures of real
screens reduced to their text's ink (black) and the rest (white), in pictures/.

Run by CTest (see CMakeLists.txt here).
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import screens  # noqa: E402

# Step 1 and step 2 lines of the languages pictured, as kvx-languages prints them.
JAPANESE = {"step 1 lines": "2", "step 2 lines": "2"}
FRENCH = {"step 1 lines": "2", "step 2 lines": "4"}


def problems(picture, name, language):
    with screens.Image.open(os.path.join(HERE, "pictures", picture)) as image:
        return screens.layout_problems(image, name, language)


class ConnectionSteps(unittest.TestCase):
    # Under Wine without MS UI Gothic, GDI drew Japanese in a wider face: step 2 took four
    # lines where the screen has room for two, its third over step 3 and its fourth below.
    def test_a_step_that_takes_more_lines_than_its_language_has_runs_into_the_next(self):
        self.assertEqual(problems("not-found-ja-wine-wider-face.png", "2-device-not-found", JAPANESE),
                         ["step 2 runs into step 3 (text at y = 92, in the rows above the step)",
                          "text at y = 107, below the last step's line"])

    # The same screen on Linux, and a Latin one whose lines reach down to their descenders,
    # with step 2 in four lines: the steps stand apart.
    def test_steps_in_their_lines_pass(self):
        for picture, name, language in [("not-found-ja.png", "2-device-not-found", JAPANESE),
                                        ("failed-fr.png", "5-update-failed", FRENCH)]:
            with self.subTest(picture):
                self.assertEqual(problems(picture, name, language), [])


if __name__ == "__main__":
    unittest.main()
