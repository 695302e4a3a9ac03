#pragma once

#include "i18n/CjkTypeface.h"

#include <juce_graphics/juce_graphics.h>

#include <initializer_list>

// Which installed family stands in on Linux for a Windows family of the text resources: the
// tables of stand-ins by preference, and the choice for a name and a language that
// resolveFontName makes (FontResolution.h says what it promises). Message thread.
namespace fontStandIns
{
    // A Windows family of the text resources, with how it lays out a line: the size the
    // screens were drawn at.
    struct WindowsFamily
    {
        const char* name;
        WindowsLine line;
    };

    // The installed families that stand in for a CJK Windows family in one language, by
    // preference.
    struct CjkStandIn
    {
        int language;
        const WindowsFamily& windowsFamily;
        std::initializer_list<const char*> families;
    };

    // The CJK stand-in whose families include `family`; null for any other family.
    const CjkStandIn* standInOfFamily (const juce::String& family);

    // The installed family for `fontName` in `language`.
    juce::String chooseFamily (const juce::String& fontName, int language);

    // Starts JUCE's font list with the folder of the first installed Latin stand-in.
    void startJuceFontListWithLatinStandIn();

    // The capital height of the Latin stand-in per font height; 0 when none is installed.
    float latinCapitalShare();

    // Forgets the Latin stand-in and its capital height, found again with JUCE's new list.
    void forgetLatinStandIn();

    // The framework's placeholder names for its default typefaces ("<Sans-Serif>" ...).
    bool isPlaceholder (const juce::String& name);
}
