// kvx-languages: prints the updater's language table, one language per line.

#include "i18n/Languages.h"
#include "tools/ToolSupport.h"

#include <cstdio>
#include <string>

namespace
{
    const char* const help =
        "Usage: kvx-languages\n"
        "\n"
        "Prints the updater's languages in the chooser's order, one per line, as tab-separated\n"
        "columns after a heading line: index, name, the locale the end-to-end tests start it\n"
        "in, its Windows language identifier, its text resource, and the lines the screens\n"
        "give connection steps 1 and 2 and the update-mode step. The end-to-end tests read\n"
        "their locales from here.\n"
        "\n"
        "  -h, --help  show this help\n";
}

int main (int argc, char* argv[])
{
    // No arguments are accepted. A value returned by frontDoor becomes the exit status.
    if (const auto end = toolSupport::frontDoor ({ "kvx-languages", help, 0, 0, "no arguments" }, argc, argv))
        return *end;

    // The heading's columns match the row format below one for one. The end-to-end tests read
    // these tab-separated columns, so their order matters.
    std::printf ("index\tname\tlocale\twindows id\ttext resource\tstep 1 lines\tstep 2 lines\tupdate-mode lines\n");

    // Prints one line per languageTable row, in table order. The language prints as its integer
    // value and the Windows identifier as four hex digits, so 9 prints as 0x0009.
    for (const auto& row : languageTable)
        std::printf ("%d\t%s\t%s\t0x%04X\t%s\t%d\t%d\t%d\n", (int) row.language, row.name, row.testLocale,
                     (unsigned) row.windowsLanguageId, row.textResource, row.connectionStep1Lines,
                     row.connectionStep2Lines, row.updateModeLines);

    return toolSupport::exitSuccess;
}
