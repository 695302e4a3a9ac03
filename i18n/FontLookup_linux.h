#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

// Where the installed families are on Linux, as two sources know them: fontconfig, which
// names the file and collection index of one face of a family, and JUCE's own list of the
// families it can draw, which it makes by opening every font file of a folder. Reading all
// the system's folders is most of a start with a usual desktop's fonts, so the list starts
// with one folder and takes in another only when a family there is asked for.
// Message thread.
namespace fontLookup
{
    struct FaceLocation
    {
        juce::String file;
        int index = 0;
    };

    // Where fontconfig has the face of exactly this family in that weight; nothing when it
    // has not. The answers are kept for the whole process.
    std::optional<FaceLocation> locateFace (const juce::String& family, bool bold);

    // Starts JUCE's list with the one folder in which fontconfig has `family`; false (and
    // nothing read) when fontconfig has no such family. Folders the user has chosen for
    // JUCE (JUCE_FONT_PATH) are left to it: then nothing is read and the answer is true.
    bool startJuceFontListWith (const juce::String& family);

    // Whether JUCE can draw `family`: after reading the folder in which fontconfig has it,
    // if JUCE has not read that yet. With no list started, JUCE reads all its folders first.
    bool knownToJuce (const juce::String& family);

    // Forgets the list, as a new initialisation of JUCE must (its list is made anew).
    void forgetJuceFontList();
}
