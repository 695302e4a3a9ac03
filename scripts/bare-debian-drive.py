"""The unpacked Linux folder run inside a bare Debian 12, on this machine's Xvfb.

scripts/test-bare-debian calls it with KVX_BARE_ROOT (the bare system), KVX_BARE_FOLDER (the
unpacked folder as the bare system sees it) and KVX_HOST_FOLDER (the same folder unpacked on
this machine). Each start in English and in Japanese is made twice, on this machine and in
the bare system, and must reach the language screen with the same title and the same pixels:
a font or a library the bare system lacks shows as another picture, or as no window at all.
Screens land in KVX_E2E_SHOTS. Exit status 0 only when both languages hold.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from frontdoor import front_door  # noqa: E402
from harness import LEFT_BUTTON, Desktop, Updater  # noqa: E402
from PIL import ImageChops  # noqa: E402

ROOT = os.environ.get("KVX_BARE_ROOT", "")
BARE_FOLDER = os.environ.get("KVX_BARE_FOLDER", "")
HOST_FOLDER = os.environ.get("KVX_HOST_FOLDER", "")
SHOTS = os.environ.get("KVX_E2E_SHOTS") or "."
LOCALES = ["en_US.UTF-8", "ja_JP.UTF-8"]


def in_bare_system(updater):
    """The command that starts the program in the bare system: a mount namespace of its own
    binds /tmp (the X socket, the runtime folder), /proc, /dev and /sys into it; the program
    gets a clean environment with only the display, the language and the runtime folder."""
    env = updater.env
    script = (f"mount --rbind /tmp '{ROOT}/tmp' && mount -t proc proc '{ROOT}/proc' && "
              f"mount --rbind /dev '{ROOT}/dev' && mount --rbind /sys '{ROOT}/sys' && "
              f"exec chroot '{ROOT}' /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp "
              f"DISPLAY='{env['DISPLAY']}' LANG='{env['LANG']}' XDG_RUNTIME_DIR='{env['XDG_RUNTIME_DIR']}' "
              f"'{BARE_FOLDER}/KVXUpdateProgram'")
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script]


def language_screen(desktop, locale, where):
    """Title and picture of the language screen, started `where` ("host" or "bare")."""
    folder = HOST_FOLDER if where == "host" else ROOT + BARE_FOLDER
    updater = Updater(desktop, None, locale, folder=folder)
    try:
        updater.start(command=in_bare_system(updater) if where == "bare" else None)
        path = os.path.join(SHOTS, f"{where}-{locale.split('.')[0]}.png")
        updater.wait_for_screen("selectLanguage", timeout=30, path=path)
        title = updater.title()
        picture = updater.screenshot(path)
        updater.click(LEFT_BUTTON)
        status = updater.wait_exit()
        if status != 0:
            raise AssertionError(f"{where} {locale}: the program ended with {status}: {updater.output()}")
        return title, picture
    except AssertionError:
        print(f"{where} {locale}: the program wrote:\n{updater.output() if updater.output_path else ''}",
              file=sys.stderr)
        raise
    finally:
        updater.close()


def main():
    os.makedirs(SHOTS, exist_ok=True)
    failures = []
    titles = {}
    with Desktop() as desktop:
        for locale in LOCALES:
            try:
                host_title, host_picture = language_screen(desktop, locale, "host")
                bare_title, bare_picture = language_screen(desktop, locale, "bare")
            except AssertionError as problem:
                failures.append(f"{locale}: {problem}")
                continue
            titles[locale] = bare_title
            differing = sum(1 for value in ImageChops.difference(host_picture, bare_picture).convert("L").getdata()
                            if value > 100)
            print(f"{locale}: title '{bare_title}' (here '{host_title}'), {differing} pixels differ from here")
            if bare_title != host_title:
                failures.append(f"{locale}: the title is '{bare_title}' in the bare system, '{host_title}' here")
            if differing > 40:
                failures.append(f"{locale}: the language screen differs from here in {differing} pixels "
                                f"(a font missing?); see {SHOTS}")
    if len(set(titles.values())) != len(LOCALES) and not failures:
        failures.append(f"the titles do not differ between the languages: {titles}")
    for failure in failures:
        print(f"bare-debian-drive: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    front_door(__file__, __doc__, sys.argv[1:], needs=("KVX_BARE_ROOT", "KVX_BARE_FOLDER", "KVX_HOST_FOLDER"),
               run_by="scripts/test-bare-debian")
    sys.exit(main())
