// formatText, through which every catalogue entry with arguments is shown: UTF-8 in and out,
// ints, and texts of any length.
#include "i18n/FormatText.h"

#include <gtest/gtest.h>

#include <string>

TEST (FormatText, FormatsUtf8StringsAndIntsAsPrintfDoes)
{
    struct Case
    {
        const char* name;
        juce::String result;
        const char* expected;
    };

    const std::string longName (5000, 'K');

    const Case cases[] = {
        { "device name", formatText ("Updating your %s firmware.", "KVX-70"), "Updating your KVX-70 firmware." },
        { "version with two-digit minor", formatText ("Ver. %d.%02d", 5 / 100, 5 % 100), "Ver. 0.05" },
        { "UTF-8 format and argument", formatText (u8"Обновление %s", u8"КВХ"), u8"Обновление КВХ" },
        { "space flag on a string", formatText ("do seu% s.", "KVX-70"), "do seuKVX-70." },
        { "no placeholder, argument unused", formatText ("A versão foi actualizada.", "KVX-70"),
          "A versão foi actualizada." },
        { "button names first", formatText ("[%s] [%s] %s", "SHIFT", "SYNC", "KVX-70"), "[SHIFT] [SYNC] KVX-70" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.result, juce::String::fromUTF8 (c.expected)) << c.name;

    // No fixed buffer: a long argument comes back whole.
    EXPECT_EQ (formatText ("<%s>", longName.c_str()), juce::String ("<" + longName + ">"));
}
