/*
 * Tests a loader that turns per-language text resources into a string catalogue and also reports
 * font and language names by index. A test builds the loader in one of two ways: with its built-in
 * resources, or with the common resource plus a TestResources table whose text it can rewrite
 * between calls. Strings come from getString only after setLanguage has loaded a catalogue; before
 * that, currentLanguage is -1 and lookups give empty text. The singleton test sets LANGUAGE and
 * LC_ALL through ScopedEnvironment and checks the language the first instance() starts in.
 */
#include "i18n/TxtLoader.h"

#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
    // Decodes the bytes as UTF-8, so expected non-ASCII names compare as characters rather than as
    // plain char data.
    juce::String utf8 (const char* text)      { return juce::String (juce::CharPointer_UTF8 (text)); }

    // Language resources held in strings that a test may change.
    struct TestResources
    {
        // Owns each language's resource text. table points into these strings, so refresh must run
        // after any change here, because a reassigned string may have moved its buffer.
        std::vector<std::string> texts;
        // One pointer and byte length per language, rebuilt by refresh from texts.
        TextResource table[languageCount];

        TestResources()
        {
            // Each resource is a ':STR' block with CRLF line ends. Entry 0 is empty, entry 1 is
            // "language N" and entry 2 is "second", so getString (1) shows which language the
            // loader read.
            for (int language = 0; language < languageCount; ++language)
                texts.push_back (":STR\r\n\"\"\r\n\"language " + std::to_string (language) + "\"\r\n\"second\"\r\n");

            // Builds table only after every string is in texts, so no pointer is taken before the
            // vector stops growing.
            refresh();
        }

        void refresh()
        {
            for (int language = 0; language < languageCount; ++language)
                table[language] = { texts[(size_t) language].c_str(), (int) texts[(size_t) language].size() };
        }
    };
}

TEST (TxtLoader, ReadsTheFontAndLanguageNamesOfTheCommonResource)
{
    TxtLoader loader;

    const char* const fonts[] = { "Arial", "Arial", "Arial", "Arial", "Arial", "Arial", "Arial", "Arial",
                                  "Microsoft YaHei", "Microsoft YaHei", "Malgun Gothic", "MS UI Gothic" };
    const char* const names[] = { "English", "Fran\xC3\xA7" "ais", "Deutsch", "Espa\xC3\xB1ol", "Italiano",
                                  "Nederlands", "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9",
                                  "Portugu\xC3\xAAs", "\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87",
                                  "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
                                  "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E" };

    // Both arrays are in language index order, and the names stay readable before any setLanguage
    // call.
    for (int language = 0; language < languageCount; ++language)
    {
        EXPECT_EQ (loader.getFontName (language), fonts[language]);
        EXPECT_EQ (loader.getLanguageName (language), utf8 (names[language]));
    }
}

TEST (TxtLoader, OutOfRangeIndicesYieldTheEmptyText)
{
    TxtLoader loader;
    loader.setLanguage (english);

    // catalogueEntryCount is one past the last entry, so it is out of range like -1.
    EXPECT_EQ (loader.getString (catalogueEntryCount), "");
    EXPECT_EQ (loader.getString (-1), "");
    EXPECT_EQ (loader.getLanguageName (languageCount), "");
    EXPECT_EQ (loader.getLanguageName (-1), "");
    EXPECT_EQ (loader.getFontName (-1), "");
    EXPECT_EQ (loader.getFontName (languageCount), "");
    // A valid index still answers after the bad ones, so the bad lookups changed no state.
    EXPECT_EQ (loader.getString (modelName), "KVX-70");
}

TEST (TxtLoader, BeforeTheFirstLanguageTheCurrentFontIsEmptyAndNoStringIsLoaded)
{
    TxtLoader loader;

    // -1 marks that no catalogue has been loaded yet.
    EXPECT_EQ (loader.currentLanguage, -1);
    EXPECT_EQ (loader.getCurrentFontName(), "");
    EXPECT_EQ (loader.getString (updaterTitle), "");
}

TEST (TxtLoader, SetLanguageLoadsTheCatalogueAndTheCurrentFont)
{
    TxtLoader loader;

    loader.setLanguage (japanese);
    EXPECT_EQ (loader.currentLanguage, japanese);
    EXPECT_EQ (loader.getCurrentFontName(), "MS UI Gothic");
    EXPECT_EQ (loader.getString (cancelCaption), utf8 ("\xE3\x82\xAD\xE3\x83\xA3\xE3\x83\xB3\xE3\x82\xBB\xE3\x83\xAB"));

    loader.setLanguage (english);
    EXPECT_EQ (loader.getCurrentFontName(), "Arial");
    EXPECT_EQ (loader.getString (updaterTitle), "Updater Program");
    EXPECT_EQ (loader.getString (connectionStep1), "1. Connect the USB-A terminal on your %s and \nyour computer using a USB cable.");
    EXPECT_EQ (loader.getString (emptyEntry), "");
}

TEST (TxtLoader, SetLanguageWithTheCurrentLanguageDoesNotReadTheResourceAgain)
{
    TestResources resources;
    TxtLoader loader (textResources::common(), resources.table);

    loader.setLanguage (3);
    EXPECT_EQ (loader.getString (1), "language 3");

    // The new text has only entry 1, so a reread would show "changed".
    resources.texts[3] = ":STR\r\n\"\"\r\n\"changed\"\r\n";
    resources.refresh();
    // Same language as now: the loader keeps its catalogue and does not reread the resource.
    loader.setLanguage (3);
    EXPECT_EQ (loader.getString (1), "language 3");

    loader.setLanguage (4);
    // Switching away and back makes the loader reread language 3's current text.
    loader.setLanguage (3);
    EXPECT_EQ (loader.getString (1), "changed");
}

TEST (TxtLoader, EntriesMissingFromANewLanguageKeepThePreviousLanguagesStrings)
{
    TestResources resources;
    resources.texts[5] = ":STR\r\n\"\"\r\n\"only one\"\r\n";
    resources.refresh();
    TxtLoader loader (textResources::common(), resources.table);

    loader.setLanguage (2);
    loader.setLanguage (5);

    EXPECT_EQ (loader.getString (1), "only one");
    // Language 5 lacks entry 2, so the "second" loaded for language 2 stays in place.
    EXPECT_EQ (loader.getString (2), "second");
}

TEST (TxtLoader, LanguagesOutsideTheTableAreIgnored)
{
    TxtLoader loader;
    loader.setLanguage (french);

    // Both calls are out of range, so French stays loaded.
    loader.setLanguage (languageCount);
    loader.setLanguage (-1);

    EXPECT_EQ (loader.currentLanguage, french);
    EXPECT_EQ (loader.getString (cancelCaption), "Annuler");
}

TEST (TxtLoader, InstanceStartsInTheUsersLanguageAndDeleteInstanceForgetsIt)
{
    // LANGUAGE is unset so that only LC_ALL decides the language.
    const ScopedEnvironment noList ("LANGUAGE", nullptr);
    const ScopedEnvironment all ("LC_ALL", "de_DE.UTF-8");
    // Drops any instance left by earlier tests, so instance() builds a new one under these
    // variables.
    TxtLoader::deleteInstance();

    auto* loader = TxtLoader::instance();
    EXPECT_EQ (TxtLoader::instance(), loader);
    EXPECT_TRUE (loader->languageAvailable[english]);
    // languageAvailable[german] depends on the machine having a German locale; without it the rest
    // cannot hold, so the test stops with a hint.
    ASSERT_TRUE (loader->languageAvailable[german]) << "no German locale installed (Debian package locales-all)";
    EXPECT_EQ (loader->currentLanguage, german);
    EXPECT_EQ (loader->getString (cancelCaption), "Abbrechen");

    TxtLoader::deleteInstance();
    // The next instance() reads the environment afresh. A Turkish locale has no catalogue, so the
    // loader starts in English.
    const ScopedEnvironment other ("LC_ALL", "tr_TR.UTF-8");
    EXPECT_EQ (TxtLoader::instance()->currentLanguage, english);
    // Leaves no instance behind for later tests.
    TxtLoader::deleteInstance();
}
