"""What a person would look for on a screenshot of the updater's window: text that runs
outside the window or into a button's box, a heading that is not the topmost text or has
its next block too close under it, a connection step that runs into the next, and the
height of the open language list's items. Also
puts the screenshots of every language together into one picture.

The screens draw all their texts in black on the background (234, 234, 234), from y = 20
down, at most up to 15 pixels from the right edge (the widest text box ends at W - 15), above the bottom rows
and never under a button (the buttons are painted over the texts, so a text that runs
into one shows only where it leaves the box again, just around it).
"""

from PIL import Image

from harness import LAYOUT

_, _, WIDTH, HEIGHT = LAYOUT["window"]
BUTTONS = {"right": LAYOUT["right button"], "left": LAYOUT["left button"]}
WARNING_SQUARE = LAYOUT["warning symbol"]
CHOOSER_BOX = LAYOUT["chooser"]
RIGHT_MARGIN = 14           # columns W - 14 .. W - 1 lie right of every text box
TOP_MARGIN = 14             # rows 0 .. 13 lie above every text box (they start at y = 20)
BOTTOM_MARGIN = 3           # rows H - 3 .. H - 1: a text there runs out of the window
AROUND_BUTTON = 2           # the ring around a button's box that a text must leave free
HEADING_TOP = 18            # a heading's box starts at y = 20; no text stands above its line
BLOCK_GAP = 6               # blank rows between the lines of one block are fewer (13-pixel
                            # lines); an empty line leaves more
MENU_HIGHLIGHT = (0, 0, 64)
STEPS_TOP = 36              # the connection steps' first line; each step's lines are
STEP_LINE = 13              # 13 pixels apart, and the next step starts 3 pixels lower
STEP_GAP = 3                # than its line after them


def is_text(pixel):
    return max(pixel[:3]) < 110


def inside(x, y, box, grow=0):
    left, top, width, height = box
    return left - grow <= x < left + width + grow and top - grow <= y < top + height + grow


def overflow(image, buttons, controls_boxes=()):
    """Where texts run outside the window or into a visible button's box, as a list of
    (what, x, y); empty when there is none. `buttons` names the visible buttons
    ("right", "left"); `controls_boxes` are other boxes whose own drawing is not text."""
    image = image.convert("RGB")
    assert image.size == (WIDTH, HEIGHT), image.size
    problems = []
    boxes = [BUTTONS[name] for name in buttons]
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if any(inside(x, y, box) for box in boxes) or any(inside(x, y, box) for box in controls_boxes) \
                    or inside(x, y, WARNING_SQUARE):
                continue
            if not is_text(image.getpixel((x, y))):
                continue
            if x >= WIDTH - RIGHT_MARGIN:
                problems.append(("right edge", x, y))
            elif y < TOP_MARGIN:
                problems.append(("top edge", x, y))
            elif y >= HEIGHT - BOTTOM_MARGIN:
                problems.append(("bottom edge", x, y))
            elif any(inside(x, y, box, AROUND_BUTTON) for box in boxes):
                problems.append(("button", x, y))
    return problems


def text_rows(image, controls_boxes=()):
    """The rows that hold text, outside the buttons and `controls_boxes` (with the warning
    symbol's square on the screens that show it)."""
    image = image.convert("RGB")
    boxes = [*BUTTONS.values(), *controls_boxes]
    return [y for y in range(HEIGHT)
            if any(is_text(image.getpixel((x, y))) and not any(inside(x, y, box, AROUND_BUTTON) for box in boxes)
                   for x in range(WIDTH))]


def bands(rows):
    """The rows grouped into blocks of text: rows less than an empty line apart belong to one."""
    groups = []
    for y in rows:
        if groups and y - groups[-1][1] <= BLOCK_GAP:
            groups[-1][1] = y
        else:
            groups.append([y, y])
    return [tuple(group) for group in groups]


def heading_problems(image, empty_line_below, controls_boxes=()):
    """What is wrong with where the heading stands, as a list of texts; empty when nothing
    is. The heading is the topmost text, on the line its box starts at; with
    `empty_line_below` the next block stands one empty line below it (above the controls)."""
    found = bands(text_rows(image, controls_boxes))
    if not found:
        return ["no text"]
    problems = []
    if found[0][0] < HEADING_TOP:
        problems.append(f"text at y = {found[0][0]}, above the heading's line")
    if empty_line_below and len(found) < 2:
        problems.append("no block one empty line below the heading")
    return problems


def connection_step_problems(image, step_lines, controls_boxes=()):
    """Where a text of the connection steps runs into the next, as a list of texts; empty
    when none does. `step_lines` are the lines of steps 1 and 2 in the screen's language
    (step 3 has one). The steps stand at fixed places under the heading's line: step 1 at
    y = 36, each next one its predecessor's lines of 13 pixels lower and 3 pixels more. Every
    face leaves those 3 rows above a step free when the text before it keeps to its lines;
    a text that takes a line more draws it 3 pixels above the next step, over it, and the
    ink of the two fills those rows (or, from the last step, lies below its line)."""
    rows = set(text_rows(image, controls_boxes))
    tops = [STEPS_TOP]
    for lines in step_lines:
        tops.append(tops[-1] + lines * STEP_LINE + STEP_GAP)
    before = ["the heading"] + [f"step {number}" for number in range(1, len(tops))]
    problems = []
    for number, top in enumerate(tops, start=1):
        inked = [y for y in range(top - STEP_GAP, top) if y in rows]
        if inked:
            problems.append(f"{before[number - 1]} runs into step {number} (text at y = {inked[0]}, "
                            f"in the rows above the step)")
    below = [y for y in sorted(rows) if y >= tops[-1] + STEP_LINE]
    if below:
        problems.append(f"text at y = {below[0]}, below the last step's line")
    return problems


# Every screen of the sweep in every language, in the order a person meets them: its file
# name, the buttons it shows, the boxes of its other controls (the warning symbol's square
# where it shows), whether its next block stands one empty line below its heading, and
# whether it shows the connection steps.
SWEEP = [
    ("1-select-language", ("right", "left"), (CHOOSER_BOX,), True, False),
    ("2-device-not-found", ("right",), (WARNING_SQUARE,), False, True),
    ("3-ready-to-update", ("right", "left"), (), False, False),
    ("4-updating", (), (CHOOSER_BOX,), True, False),
    ("5-update-failed", ("right",), (WARNING_SQUARE,), False, True),
    ("6-update-done", ("right",), (), False, False),
    ("7-package-error", ("right",), (WARNING_SQUARE,), False, False),
]
SWEEP_SCREENS = [name for name, *_ in SWEEP]


def layout_problems(image, name, language):
    """What a person would see wrong on the sweep's screen `name` in `language` (a row of
    harness.language_table()): the texts outside the window or in a button's box (the
    first five places), a heading out of its place and a connection step that runs into
    the next."""
    _, buttons, controls, empty_line_below, steps = next(screen for screen in SWEEP if screen[0] == name)
    places = overflow(image, buttons, controls)[:5]
    step_lines = (int(language["step 1 lines"]), int(language["step 2 lines"]))
    return [f"{what} at ({x}, {y})" for what, x, y in places] + heading_problems(image, empty_line_below, controls) \
        + (connection_step_problems(image, step_lines, controls) if steps else [])


def highlighted_item_height(image):
    """The height of the open list's highlighted item: its highlight is filled one pixel
    inside the item on every side. None when no highlight shows."""
    image = image.convert("RGB")
    rows = [y for y in range(image.height)
            if sum(1 for x in range(0, image.width, 2) if image.getpixel((x, y)) == MENU_HIGHLIGHT) > 20]
    if not rows:
        return None
    return rows[-1] - rows[0] + 1 + 2


def contact_sheet(rows, path, scale=1.0):
    """One picture of screenshots: `rows` is a list of lists of image paths, one row per
    language, drawn side by side with a small gap."""
    gap = 6
    width = max(len(row) for row in rows) * (WIDTH + gap) + gap
    height = len(rows) * (HEIGHT + gap) + gap
    sheet = Image.new("RGB", (width, height), (255, 255, 255))
    for r, row in enumerate(rows):
        for c, shot in enumerate(row):
            with Image.open(shot) as image:
                sheet.paste(image.convert("RGB").crop((0, 0, WIDTH, HEIGHT)),
                            (gap + c * (WIDTH + gap), gap + r * (HEIGHT + gap)))
    if scale != 1.0:
        sheet = sheet.resize((int(width * scale), int(height * scale)), Image.LANCZOS)
    sheet.save(path, optimize=True)
    return path
