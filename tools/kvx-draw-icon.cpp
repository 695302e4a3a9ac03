// kvx-draw-icon: draws the updater's application icon and writes it as a Windows icon file.

#include "tools/AppIcon.h"
#include "tools/ToolSupport.h"

#include <iostream>
#include <string>

namespace
{
    const char* const help =
        "Usage: kvx-draw-icon OUTPUT.ico [--png FOLDER]\n"
        "\n"
        "Draws the updater's application icon at 16, 24, 32, 48, 64, 128 and 256 pixels and\n"
        "writes them as one Windows icon file (the 256-pixel image PNG-compressed). The\n"
        "Windows build runs it to make the program's icon.\n"
        "\n"
        "  --png FOLDER  also writes each size as FOLDER/icon-<size>.png, to look at\n"
        "  -h, --help    show this help\n";

    // Replaces the file with data. An empty block counts as a failure and leaves the file
    // untouched, because replaceWithData is never reached. An icon or image that failed to encode
    // is therefore reported rather than written as an empty file.
    bool write (const juce::File& file, const juce::MemoryBlock& data)
    {
        return ! data.isEmpty() && file.replaceWithData (data.getData(), data.getSize());
    }
}

int main (int argc, char* argv[])
{
    // Help is looked for before any argument is checked. A returned value is used as the exit
    // status.
    if (const auto helped = toolSupport::answerHelp (help, argc, argv))
        return *helped;

    // The PNG form needs exactly three arguments with --png second: "kvx-draw-icon app.ico --png
    // out" gives argc 4.
    const bool withPngs = argc == 4 && std::string (argv[2]) == "--png";

    // Refuses a count that fits neither form, an output name that is empty or starts with '-', and
    // an empty folder name.
    if ((argc != 2 && ! withPngs) || argv[1][0] == '-' || argv[1][0] == '\0' || (withPngs && argv[3][0] == '\0'))
        return toolSupport::usageError ("kvx-draw-icon", "expected the output file and optionally --png FOLDER (see --help)");

    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto output = here.getChildFile (argv[1]);

    // The icon is written first, so a failure here stops the tool before any PNG is drawn.
    if (! write (output, appIcon::iconFile()))
    {
        std::cerr << "kvx-draw-icon: cannot write " << output.getFullPathName() << '\n';
        return toolSupport::exitFailure;
    }

    if (withPngs)
    {
        const auto folder = here.getChildFile (argv[3]);
        folder.createDirectory();

        // Writes one PNG per entry of appIcon::sizes, for example icon-48.png. The first failure
        // ends the tool with exitFailure and leaves the PNGs already written in place.
        for (const int size : appIcon::sizes)
        {
            juce::MemoryOutputStream png;
            const auto file = folder.getChildFile ("icon-" + juce::String (size) + ".png");

            if (! juce::PNGImageFormat().writeImageToStream (appIcon::draw (size), png)
                || ! write (file, png.getMemoryBlock()))
            {
                std::cerr << "kvx-draw-icon: cannot write " << file.getFullPathName() << '\n';
                return toolSupport::exitFailure;
            }
        }
    }

    return toolSupport::exitSuccess;
}
