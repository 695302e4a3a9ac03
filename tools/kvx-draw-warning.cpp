// kvx-draw-warning: draws the updater's warning symbol and writes it as a PNG file.

#include "tools/ToolSupport.h"
#include "tools/WarningSymbol.h"

#include <iostream>
#include <string>

namespace
{
    const char* const help =
        "Usage: kvx-draw-warning OUTPUT.png\n"
        "\n"
        "Draws the updater's warning symbol (56 x 55 pixels, RGBA) and writes it as a PNG\n"
        "file. resources/images/warning.png is its output; run it again after changing the\n"
        "drawing and commit both.\n"
        "\n"
        "  -h, --help  show this help\n";
}

int main (int argc, char* argv[])
{
    // Accepts exactly one argument. When frontDoor returns a value, main ends with it as the exit
    // status.
    if (const auto end = toolSupport::frontDoor ({ "kvx-draw-warning", help, 1, 1, "one argument, the output file" }, argc, argv))
        return *end;

    const auto png = warningSymbol::drawPng();
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    // An empty PNG means the symbol could not be drawn or encoded. It is reported as a write
    // failure without touching the output file.
    if (png.isEmpty() || ! output.replaceWithData (png.getData(), png.getSize()))
    {
        std::cerr << "kvx-draw-warning: cannot write " << output.getFullPathName() << '\n';
        return toolSupport::exitFailure;
    }

    return toolSupport::exitSuccess;
}
