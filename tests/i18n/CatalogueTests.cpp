// The twelve string catalogues against the rules every translation keeps: 25 entries, the
// placeholders of each entry in order, the argument order of the update-mode instructions,
// the line feeds per entry and language, and the rows that are meant to differ.
#include "i18n/CatalogueEntry.h"
#include "i18n/Languages.h"
#include "i18n/TextResources.h"
#include "i18n/TxtLoader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
    // Taken from the loader, so the size assertions below follow the loader's own catalogue size;
    // each test asserts the size before it indexes entries 0 to entryCount - 1.
    constexpr int entryCount = TxtLoader::catalogueSize;

    // JUCE's toStdString yields UTF-8, which is why the expected rows further down are written as
    // UTF-8 byte escapes.
    std::string utf8Of (const juce::String& s)     { return s.toStdString(); }

    bool endsWith (const std::string& text, const std::string& end)
    {
        // The size test comes first so the subtraction cannot wrap; for example, text "ab" with
        // end "abc" returns false without comparing.
        return text.size() >= end.size() && text.compare (text.size() - end.size(), end.size(), end) == 0;
    }

    // Every entry of the STR section, however many there are.
    std::vector<std::string> entriesOf (int language)
    {
        // There are more slots than the 25 expected. A catalogue with surplus entries therefore
        // comes back longer and fails the size assertion instead of being cut to fit.
        constexpr int room = 64;
        // Every slot starts as a marker that no entry equals. A slot still holding it was never
        // written, so entry 0, which is legitimately empty, is still kept.
        const juce::String unset ("\x01unset");
        std::vector<juce::String> destination (room, unset);

        const auto resource = textResources::language (language);
        TxtLoader::parseResource (resource.data, resource.size, "STR", destination.data(), room);

        std::vector<std::string> entries;
        // Written slots are kept in slot order. An unwritten slot between two written ones would
        // shift every later entry down one index.
        for (const auto& s : destination)
            if (s != unset)
                entries.push_back (utf8Of (s));

        return entries;
    }

    // The printf conversions of a format, as written ("%s", "%02d", "% s"); "%%" is none.
    std::vector<std::string> conversionsOf (const std::string& format)
    {
        std::vector<std::string> conversions;

        // Conversions are collected left to right, so comparing the whole vector checks their
        // count and their order. For "Ver. %d.%02d" this yields "%d", then "%02d": the flag loop
        // takes '0', the digit loop takes '2', and the conversion letter at j is included.
        for (size_t i = 0; i < format.size(); ++i)
        {
            if (format[i] != '%')
                continue;

            size_t j = i + 1;
            if (j < format.size() && format[j] == '%')
            {
                // A "%%" pair is skipped whole, so its second '%' is never read as the start of a
                // conversion.
                i = j;
                continue;
            }

            while (j < format.size() && std::string ("-+ #0").find (format[j]) != std::string::npos) ++j;
            while (j < format.size() && (std::isdigit ((unsigned char) format[j]) || format[j] == '.')) ++j;
            while (j < format.size() && std::string ("hlLqjzt").find (format[j]) != std::string::npos) ++j;

            // The conversion character at j is included. A lone '%' at the end of the format gives
            // "%", because substr stops at the end of the string.
            conversions.push_back (format.substr (i, j - i + 1));
            i = j;
        }

        return conversions;
    }

    // The per-language exceptions are tested before the switch. Portuguese writes its heading's
    // placeholder with the space flag, and the Portuguese and Korean done texts have no
    // placeholder at all. Any entry the switch does not list must contain no conversion, so a
    // stray '%' anywhere fails.
    std::vector<std::string> expectedConversions (int language, int entry)
    {
        using V = std::vector<std::string>;

        if (language == portuguese && entry == updatingHeading)   return V { "% s" };
        if ((language == portuguese || language == korean) && entry == updateDoneText)   return V {};

        switch (entry)
        {
            case notConnectedText: case readyHeading: case updatingHeading: case updateDoneText:
            case notFoundHeading: case connectionStep1:
                return V { "%s" };
            case currentVersionLine: case updateVersionLine:
                return V { "%d", "%02d" };
            case connectionStep2: case updateModeStep:
                return V { "%s", "%s", "%s" };
            default:
                return V {};
        }
    }

    // Counting bytes is exact for UTF-8 text, because no byte of a multi-byte sequence equals the
    // line feed byte.
    int lineFeedsIn (const std::string& text)
    {
        int count = 0;
        for (auto c : text)
            count += c == '\n';
        return count;
    }

    // Line feeds of connectionStep1, connectionStep2 and updateModeStep, by language.
    const int expectedLineFeeds[languageCount][3] = {
        { 1, 0, 0 }, { 0, 2, 0 }, { 1, 2, 0 }, { 1, 2, 0 }, { 1, 1, 0 }, { 0, 1, 0 },
        { 0, 2, 2 }, { 1, 2, 0 }, { 0, 1, 0 }, { 0, 1, 0 }, { 0, 0, 0 }, { 1, 1, 1 },
    };

    // This relies on the language enumeration order. Every language up to portuguese gets the
    // word-and-blank check on line feeds, so reordering the languages changes which catalogues are
    // checked.
    bool isAlphabetic (int language)     { return language <= portuguese; }

    // The arguments are three C strings. A pattern with fewer conversions leaves the extra
    // arguments unread. Output longer than the buffer is cut, and snprintf still ends it with a
    // terminator.
    std::string format (const std::string& pattern, const char* a, const char* b, const char* c)
    {
        char buffer[1024];
        std::snprintf (buffer, sizeof buffer, pattern.c_str(), a, b, c);
        return buffer;
    }

    // For example, "%d.%02d" with 0 and 7 gives "0.07".
    std::string formatVersion (const std::string& pattern, int major, int minor)
    {
        char buffer[256];
        std::snprintf (buffer, sizeof buffer, pattern.c_str(), major, minor);
        return buffer;
    }

    class Catalogue : public testing::TestWithParam<int>
    {
    protected:
        // Members are initialised in declaration order, so language must stay above entries, which
        // is built from it.
        int language = GetParam();
        std::vector<std::string> entries = entriesOf (language);
    };
}

TEST_P (Catalogue, HasExactly25EntriesAndTheFirstThreeUnchanged)
{
    // The ASSERT stops the test before the indexing below can read past a shorter vector.
    ASSERT_EQ (entries.size(), (size_t) entryCount);
    EXPECT_EQ (entries[emptyEntry], "");
    EXPECT_EQ (entries[productFamily], "KVX");
    EXPECT_EQ (entries[modelName], "KVX-70");

    // Entries from 3 upward must hold text in every language; only entry 0 may be empty.
    for (int entry = 3; entry < entryCount; ++entry)
        EXPECT_FALSE (entries[(size_t) entry].empty()) << "entry " << entry;
}

TEST_P (Catalogue, KeepsThePlaceholdersOfEachEntryInOrder)
{
    ASSERT_EQ (entries.size(), (size_t) entryCount);

    for (int entry = 0; entry < entryCount; ++entry)
        EXPECT_EQ (conversionsOf (entries[(size_t) entry]), expectedConversions (language, entry))
            << "entry " << entry << ": " << entries[(size_t) entry];
}

TEST_P (Catalogue, TakesTheUpdateModeArgumentsInItsLanguagesOrder)
{
    ASSERT_EQ (entries.size(), (size_t) entryCount);
    // The arguments are passed in the order the language's pattern takes them: the two button
    // names then the product, or the product then the buttons.
    const bool buttonsFirst = languageTable[language].buttonNamesFirst;

    for (int entry : { connectionStep2, updateModeStep })
    {
        const auto text = buttonsFirst ? format (entries[(size_t) entry], "SHIFT", "SYNC", "KVX-70")
                                       : format (entries[(size_t) entry], "KVX-70", "SHIFT", "SYNC");

        EXPECT_NE (text.find ("[SHIFT]"), std::string::npos) << text;
        EXPECT_NE (text.find ("[SYNC]"), std::string::npos) << text;
        EXPECT_LT (text.find ("[SHIFT]"), text.find ("[SYNC]")) << text;
        EXPECT_NE (text.find ("KVX-70"), std::string::npos) << text;
        // Passing the arguments in the wrong order would put the product inside brackets; for
        // example, "[%s]" filled with the product gives "[KVX-70]".
        EXPECT_EQ (text.find ("[KVX-70]"), std::string::npos) << text;
        // Whether the first bracket comes before the product name must agree with the table's
        // flag, so a translation and its table row cannot drift apart.
        EXPECT_EQ (text.find ('[') < text.find ("KVX-70"), buttonsFirst) << text;
    }
}

TEST_P (Catalogue, ShowsVersionsAsMajorDotTwoDigitMinor)
{
    ASSERT_EQ (entries.size(), (size_t) entryCount);

    for (int entry : { currentVersionLine, updateVersionLine })
    {
        // find is used so that text around the number is allowed. The 0 and 7 case checks that the
        // minor is padded to two digits.
        EXPECT_NE (formatVersion (entries[(size_t) entry], 1, 23).find ("1.23"), std::string::npos);
        EXPECT_NE (formatVersion (entries[(size_t) entry], 0, 7).find ("0.07"), std::string::npos);
    }
}

TEST_P (Catalogue, HasTheLineFeedsOfItsLanguageAndNoOtherEscapes)
{
    ASSERT_EQ (entries.size(), (size_t) entryCount);
    const int withLineFeeds[] = { connectionStep1, connectionStep2, updateModeStep };

    for (int entry = 0; entry < entryCount; ++entry)
    {
        const auto& text = entries[(size_t) entry];
        // Entries outside the three with line feeds expect none. For those three, k selects the
        // column of the language's row in expectedLineFeeds.
        int expected = 0;

        for (int k = 0; k < 3; ++k)
            if (withLineFeeds[k] == entry)
                expected = expectedLineFeeds[language][k];

        EXPECT_EQ (lineFeedsIn (text), expected) << "entry " << entry << ": " << text;
        // The loaded text must hold no carriage return, tab, double quote or backslash, only real
        // line feeds.
        EXPECT_EQ (text.find_first_of ("\r\t\"\\"), std::string::npos) << "entry " << entry << ": " << text;

        if (! isAlphabetic (language))
            continue;

        // A line feed stands after a word and its following blank.
        for (size_t at = text.find ('\n'); at != std::string::npos; at = text.find ('\n', at + 1))
        {
            // The guard keeps text[at - 2] in range. A line feed must follow a non-blank character
            // and then one blank, as in "and \nyour".
            ASSERT_GE (at, 2u) << "entry " << entry;
            EXPECT_EQ (text[at - 1], ' ') << "entry " << entry << ": " << text;
            EXPECT_NE (text[at - 2], ' ') << "entry " << entry << ": " << text;
            // A line feed may not end an entry, and the next character must not be a blank.
            ASSERT_LT (at + 1, text.size()) << "entry " << entry;
            EXPECT_NE (text[at + 1], ' ') << "entry " << entry << ": " << text;
        }
    }
}

// Each instance is named by the table's language name, which gtest needs to be a distinct
// identifier.
INSTANTIATE_TEST_SUITE_P (AllLanguages, Catalogue, testing::Range (0, languageCount),
                          [] (const testing::TestParamInfo<int>& info) { return std::string (languageTable[info.param].name); });

TEST (CatalogueRows, TheEnglishCatalogueIsTheDocumentedOne)
{
    const std::vector<std::string> expected = {
        "", "KVX", "KVX-70", "Updater Program", "OK", "Start", "Cancel", "Close",
        "Language Selections", "Please select a language.", "There is an error in the update file.",
        "Your %s is not connected.", "Updates the version of your %s firmware.",
        "Current Version: Ver. %d.%02d", "Update Version: Ver. %d.%02d", "Updating your %s firmware.",
        "Please wait for a few moments until the update process is complete.",
        "The update of your version of the %s firmware is now complete.", "An error has occurred.",
        "It was not possible to update the program.", "Your %s is not recognized.",
        "1. Connect the USB-A terminal on your %s and \nyour computer using a USB cable.",
        "2. Start your %s in update mode by pressing the power button while pressing the [%s] button and the [%s] button on the left deck.",
        "3. Restart this program.",
        "Start your %s in update mode by pressing the power button while pressing the [%s] button and the [%s] button on the left deck.",
    };

    // The whole English catalogue is pinned, so any edit to its text must be mirrored in this
    // list.
    EXPECT_EQ (entriesOf (english), expected);
}

TEST (CatalogueRows, TheRowsThatDifferOnPurposeAreAsGiven)
{
    const auto pt = entriesOf (portuguese);
    const auto ko = entriesOf (korean);
    const auto it = entriesOf (italian);
    const auto zhTw = entriesOf (traditionalChinese);
    const auto ja = entriesOf (japanese);
    const auto zhCn = entriesOf (simplifiedChinese);
    const auto ru = entriesOf (russian);
    // Every size is asserted before the fixed entries are indexed.
    ASSERT_EQ (pt.size(), (size_t) catalogueEntryCount);
    ASSERT_EQ (ko.size(), (size_t) catalogueEntryCount);
    ASSERT_EQ (it.size(), (size_t) catalogueEntryCount);
    ASSERT_EQ (zhTw.size(), (size_t) catalogueEntryCount);
    ASSERT_EQ (ja.size(), (size_t) catalogueEntryCount);
    ASSERT_EQ (zhCn.size(), (size_t) catalogueEntryCount);
    ASSERT_EQ (ru.size(), (size_t) catalogueEntryCount);

    // The space flag formats a string like "%s": the name follows "seu" without a blank.
    EXPECT_EQ (pt[updatingHeading], "Atualizando o firmware do seu% s.");
    // The two empty strings fill format's other arguments, which the one-conversion pattern never
    // reads.
    EXPECT_EQ (format (pt[updatingHeading], "KVX-70", "", ""), "Atualizando o firmware do seuKVX-70.");

    // These two are the done texts that expectedConversions lists without a placeholder, so they
    // are pinned in full.
    EXPECT_EQ (pt[updateDoneText], "A vers\xC3\xA3o foi actualizada.");
    EXPECT_EQ (ko[updateDoneText], "\xEB\xB2\x84\xEC\xA0\x84 \xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8 "
                       "\xEB\x90\x98\xEC\x97\x88\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4.");

    EXPECT_EQ (it[currentVersionLine], "Versione attualmente installata: %d.%02d");
    // The Italian update line keeps only the shared tail; only the current-version line is pinned
    // whole.
    EXPECT_EQ (it[updateVersionLine].find ("Ver."), std::string::npos);
    EXPECT_TRUE (endsWith (it[updateVersionLine], ": %d.%02d")) << it[updateVersionLine];

    EXPECT_EQ (zhTw[currentVersionLine], "\xE7\x9B\xAE\xE5\x89\x8D\xE7\x89\x88\xE6\x9C\xAC\xEF\xBC\x9A %d.%02d\xE7\x89\x88");
    // The update line shares the current line's tail, so only its ending is checked.
    EXPECT_TRUE (endsWith (zhTw[updateVersionLine], "\xEF\xBC\x9A %d.%02d\xE7\x89\x88")) << zhTw[updateVersionLine];

    const std::string fullWidthColonAndVer = "\xE3\x80\x80\xEF\xBC\x9A\xE3\x80\x80Ver%d.%02d";
    EXPECT_EQ (ja[currentVersionLine], "\xE7\x8F\xBE\xE5\x9C\xA8\xE3\x81\xAE\xE3\x83\x90\xE3\x83\xBC\xE3\x82\xB8\xE3\x83\xA7\xE3\x83\xB3"
                       + fullWidthColonAndVer);
    EXPECT_TRUE (endsWith (ja[updateVersionLine], fullWidthColonAndVer)) << ja[updateVersionLine];

    // Apart from the "2. " prefix and the line feed between the two bracketed buttons, this row
    // matches the update-mode step on the next check.
    EXPECT_EQ (zhCn[connectionStep2], "2. \xE9\x80\x9A\xE8\xBF\x87\xE6\x8C\x89\xE7\x94\xB5\xE6\xBA\x90\xE6\x8C\x89\xE9\x92\xAE\xEF\xBC\x8C"
                         "\xE5\x90\x8C\xE6\x97\xB6\xE6\x8C\x89\xE5\xB7\xA6\xE5\x8D\xA1\xE5\xBA\xA7\xE4\xB8\x8A\xE7\x9A\x84"
                         "[%s]\xE6\x8C\x89\xE9\x92\xAE\n\xE5\x92\x8C[%s]\xE6\x8C\x89\xE9\x92\xAE\xEF\xBC\x8C"
                         "\xE4\xBB\xA5\xE6\x9B\xB4\xE6\x96\xB0\xE6\xA8\xA1\xE5\xBC\x8F\xE5\x90\xAF\xE5\x8A\xA8%s\xE3\x80\x82");
    EXPECT_EQ (zhCn[updateModeStep], "\xE9\x80\x9A\xE8\xBF\x87\xE6\x8C\x89\xE7\x94\xB5\xE6\xBA\x90\xE6\x8C\x89\xE9\x92\xAE\xEF\xBC\x8C"
                         "\xE5\x90\x8C\xE6\x97\xB6\xE6\x8C\x89\xE5\xB7\xA6\xE5\x8D\xA1\xE5\xBA\xA7\xE4\xB8\x8A\xE7\x9A\x84"
                         "[%s]\xE6\x8C\x89\xE9\x92\xAE\xE5\x92\x8C[%s]\xE6\x8C\x89\xE9\x92\xAE\xEF\xBC\x8C"
                         "\xE4\xBB\xA5\xE6\x9B\xB4\xE6\x96\xB0\xE6\xA8\xA1\xE5\xBC\x8F\xE5\x90\xAF\xE5\x8A\xA8%s\xE3\x80\x82");

    // Cyrillic O and K, not the Latin "OK" of seven other languages.
    EXPECT_EQ (ru[okCaption], "\xD0\x9E\xD0\x9A");
    // Every catalogue is parsed again to count exact Latin "OK" captions. A language switching to
    // or from that caption changes the count of seven.
    int latinOk = 0;
    for (int language = 0; language < languageCount; ++language)
        latinOk += entriesOf (language)[okCaption] == "OK";
    EXPECT_EQ (latinOk, 7);
}
