"""What a person would look for on a screenshot of the updater's window: text that runs
outside the window or into a button's box, a heading that is not the topmost text or has
its next block too close under it, and the height of the open language list's items. Also
puts the screenshots of every language together into one picture.

The screens draw all their texts in black on the background (234, 234, 234), from y = 20
down, at most up to 15 pixels from the right edge (the widest text box ends at W - 15), above the bottom rows
and never under a button (the buttons are painted over the texts, so a text that runs
into one shows only where it leaves the box again, just around it).
"""

from PIL import Image

WIDTH, HEIGHT = 426, 176
BUTTONS = {"right": (306, 136, 100, 20), "left": (196, 136, 100, 20)}
WARNING_SQUARE = (20, 15, 64, 64)
CHOOSER_BOX = (20, 78, 386, 20)
RIGHT_MARGIN = 14           # columns W - 14 .. W - 1 lie right of every text box
TOP_MARGIN = 14             # rows 0 .. 13 lie above every text box (they start at y = 20)
BOTTOM_MARGIN = 3           # rows H - 3 .. H - 1: a text there runs out of the window
AROUND_BUTTON = 2           # the ring around a button's box that a text must leave free
HEADING_TOP = 18            # a heading's box starts at y = 20; no text stands above its line
BLOCK_GAP = 6               # blank rows between the lines of one block are fewer (13-pixel
                            # lines); an empty line leaves more
MENU_HIGHLIGHT = (0, 0, 64)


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


# Every screen of the sweep in every language, in the order a person meets them: its file
# name, the buttons it shows, the boxes of its other controls (the warning symbol's square
# where it shows), and whether its next block stands one empty line below its heading.
SWEEP = [
    ("1-select-language", ("right", "left"), (CHOOSER_BOX,), True),
    ("2-device-not-found", ("right",), (WARNING_SQUARE,), False),
    ("3-ready-to-update", ("right", "left"), (), False),
    ("4-updating", (), (CHOOSER_BOX,), True),
    ("5-update-failed", ("right",), (WARNING_SQUARE,), False),
    ("6-update-done", ("right",), (), False),
    ("7-package-error", ("right",), (WARNING_SQUARE,), False),
]
SWEEP_SCREENS = [name for name, *_ in SWEEP]


def layout_problems(image, name):
    """What a person would see wrong on the sweep's screen `name`: the texts outside the
    window or in a button's box (the first five places) and a heading out of its place."""
    _, buttons, controls, empty_line_below = next(screen for screen in SWEEP if screen[0] == name)
    places = overflow(image, buttons, controls)[:5]
    return [f"{what} at ({x}, {y})" for what, x, y in places] + heading_problems(image, empty_line_below, controls)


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
