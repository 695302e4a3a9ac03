// kvx-bitmap-seeds: writes the seed files of the bitmap decoder's fuzz target.

#include "tools/ToolSupport.h"
#include "ui/BitmapFile.h"

#include <juce_core/juce_core.h>

#include <iostream>
#include <string>
#include <vector>

namespace
{
    // Shown by frontDoor on -h or --help; the two rejected seeds it names are the last two entries
    // of seeds().
    const char* const help =
        "Usage: kvx-bitmap-seeds DIR\n"
        "\n"
        "Writes small Windows bitmaps into DIR, the seeds of fuzz_bitmap\n"
        "(fuzz/corpus/bitmap/): 24- and 32-bit pixels, padded rows, a last row without\n"
        "padding, and two the decoder rejects (top-down rows, rows past the end).\n"
        "\n"
        "  -h, --help  show this help\n";

    // Fields are in blue, green, red, alpha order, the order in which pixelArray writes a pixel's
    // bytes.
    struct Pixel { uint8_t b, g, r, a; };

    const Pixel red { 0, 0, 255, 255 };
    const Pixel green { 0, 255, 0, 255 };
    const Pixel blue { 255, 0, 0, 255 };
    // Alpha 0. Only the 32-bit seed stores alpha, so this is the only way a seed gets a
    // transparent pixel next to opaque ones.
    const Pixel clear { 0, 0, 0, 0 };

    // Rows in stored order (bottom row first), each padded to the bitmap's stride; the
    // last row is left unpadded when asked.
    std::vector<uint8_t> pixelArray (int bitsPerPixel, const std::vector<std::vector<Pixel>>& rows,
                                     bool padLastRow = true)
    {
        std::vector<uint8_t> bytes;

        for (size_t i = 0; i < rows.size(); ++i)
        {
            const auto start = bytes.size();

            for (const auto& p : rows[i])
            {
                // A pixel takes 3 bytes at 24 bits. At 32 bits its alpha follows as a fourth byte.
                bytes.insert (bytes.end(), { p.b, p.g, p.r });

                if (bitsPerPixel == 32)
                    bytes.push_back (p.a);
            }

            // resize appends zero bytes up to the stride bitmapRowStride gives for this row's
            // width. With padLastRow false the last row ends right after its pixel bytes, so the
            // array is shorter than stride times rows.
            if (padLastRow || i + 1 < rows.size())
                bytes.resize (start + (size_t) bitmapRowStride (bitsPerPixel, (int64_t) rows[i].size()), 0);
        }

        return bytes;
    }

    struct Seed
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };

    std::vector<Seed> seeds()
    {
        const std::vector<std::vector<Pixel>> twoByTwo { { red, red }, { blue, blue } };
        const std::vector<std::vector<Pixel>> threeByThree { { red, green, blue }, { green, blue, red },
                                                             { blue, red, green } };
        // top-down-2x2 passes a negative height. rows-past-end declares 3 rows but carries pixel
        // bytes for only 2.
        return {
            { "rgb-2x2.bmp", writeBitmap (2, 2, 24, pixelArray (24, twoByTwo)) },
            { "rgb-3x3-padded.bmp", writeBitmap (3, 3, 24, pixelArray (24, threeByThree)) },
            { "rgb-3x3-last-row-unpadded.bmp", writeBitmap (3, 3, 24, pixelArray (24, threeByThree, false)) },
            { "argb-3x2.bmp", writeBitmap (3, 2, 32, pixelArray (32, { { red, clear, blue }, { green, green, clear } })) },
            { "top-down-2x2.bmp", writeBitmap (2, -2, 24, pixelArray (24, twoByTwo)) },
            { "rows-past-end.bmp", writeBitmap (2, 3, 24, pixelArray (24, twoByTwo)) },
        };
    }
}

int main (int argc, char* argv[])
{
    // Exactly one argument is accepted. When frontDoor returns a value (help shown or a wrong
    // argument count), main ends with it as the exit code.
    if (const auto end = toolSupport::frontDoor ({ "kvx-bitmap-seeds", help, 1, 1, "one argument, the folder to write into" }, argc, argv))
        return *end;

    // A relative DIR is taken from the current working directory.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    // A folder that already exists counts as created, so running the tool again reuses it.
    if (! folder.createDirectory())
    {
        std::cerr << "kvx-bitmap-seeds: cannot create " << folder.getFullPathName() << '\n';
        return toolSupport::exitFailure;
    }

    for (const auto& seed : seeds())
    {
        const auto file = folder.getChildFile (seed.name);

        // Existing files are overwritten. The first failure stops the run, and the seeds written
        // before it stay on disk.
        if (! file.replaceWithData (seed.bytes.data(), seed.bytes.size()))
        {
            std::cerr << "kvx-bitmap-seeds: cannot write " << file.getFullPathName() << '\n';
            return toolSupport::exitFailure;
        }
    }

    return toolSupport::exitSuccess;
}
