// kvx-layout: prints where the updater's window places its controls, one box per line.

#include "tools/ToolSupport.h"
#include "ui/ScreenGeometry.h"

#include <cstdio>
#include <string>

namespace
{
    const char* const help =
        "Usage: kvx-layout\n"
        "\n"
        "Prints the size of the updater window's client area and the boxes of what stands in\n"
        "it at that size, one per line, as tab-separated columns after a heading line: name,\n"
        "x, y, width, height, in pixels of the client area. The end-to-end tests click and\n"
        "look at the places printed here.\n"
        "\n"
        "  -h, --help  show this help\n";

    // Pairs the name printed in the first column with its box, in client-area pixels.
    struct NamedBox
    {
        const char* name;
        juce::Rectangle<int> box;
    };
}

int main (int argc, char* argv[])
{
    if (const auto end = toolSupport::frontDoor ({ "kvx-layout", help, 0, 0, "no arguments" }, argc, argv))
        return *end;

    using namespace screenGeometry;

    // Every box is computed for the fixed clientWidth by clientHeight, so the printout describes
    // the window only at that size. The chooser and the progress bar both come from barBox, so
    // their lines print the same box.
    const NamedBox boxes[] = {
        { "window",          { 0, 0, clientWidth, clientHeight } },
        { "right button",    rightButtonBox (clientWidth, clientHeight) },
        { "left button",     leftButtonBox (clientWidth, clientHeight) },
        { "chooser",         barBox (clientWidth, clientHeight) },
        { "progress bar",    barBox (clientWidth, clientHeight) },
        { "warning symbol",  warningSymbolBox() },
    };

    std::printf ("name\tx\ty\twidth\theight\n");

    // Prints one tab-separated line per box, in the array's order, under the heading above.
    for (const auto& named : boxes)
        std::printf ("%s\t%d\t%d\t%d\t%d\n", named.name, named.box.getX(), named.box.getY(),
                     named.box.getWidth(), named.box.getHeight());

    return toolSupport::exitSuccess;
}
