/*
 * Tests language detection: POSIX locale names are mapped to Windows language identifiers, and
 * locale names are read from a glibc locale-archive image, from `locale -a` and from glibc's list
 * of supported locales. The user's choice comes from LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
 * languageSettingsFrom and readSystemLanguageSettings turn these into a list of installed primary
 * languages (the low byte of an identifier) plus the user's identifier. chooseLanguages turns that
 * into the languages offered and the one to start in. Two tests read the host system, and one
 * builds locales with localedef and is skipped when it cannot.
 */
#include "i18n/LanguageDetection.h"

#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
    // Primary languages of a system with a locale for each of the twelve languages.
    const std::vector<int> allTwelve = { 0x09, 0x0C, 0x07, 0x0A, 0x10, 0x13, 0x19, 0x16, 0x04, 0x12, 0x11 };

    // Packs the installed primary languages and the user's identifier into the settings value
    // chooseLanguages takes; the vector is moved in, so each call has its own list.
    LanguageChoice choose (std::vector<int> installed, int userDefault)
    {
        return chooseLanguages ({ std::move (installed), userDefault });
    }
}

TEST (ChooseLanguages, StartsInTheUsersLanguageWhenItIsInstalled)
{
    struct Case { int userDefault; int expected; const char* what; };
    // Most languages match by primary language alone, so every English, Spanish or Portuguese
    // region lands on one language. Chinese is split by the full identifier: 0x0804 starts in
    // Simplified and the five listed traditional identifiers start in Traditional, while 0x0004
    // and 0x4804 get English. Turkish is not among the twelve and gets English too.
    const Case cases[] = {
        { 0x0409, english,            "English (US)" },
        { 0x0809, english,            "English (UK)" },
        { 0x0C0C, french,             "French (Canada)" },
        { 0x0407, german,             "German" },
        { 0x0C0A, spanish,            "Spanish (modern sort)" },
        { 0x040A, spanish,            "Spanish (traditional sort)" },
        { 0x0810, italian,            "Italian (Switzerland)" },
        { 0x0813, dutch,              "Dutch (Belgium)" },
        { 0x0419, russian,            "Russian" },
        { 0x0416, portuguese,         "Portuguese (Brazil)" },
        { 0x0816, portuguese,         "Portuguese (Portugal)" },
        { 0x0804, simplifiedChinese,  "Chinese (PRC)" },
        { 0x0404, traditionalChinese, "Chinese (Taiwan)" },
        { 0x0C04, traditionalChinese, "Chinese (Hong Kong)" },
        { 0x1004, traditionalChinese, "Chinese (Singapore)" },
        { 0x1404, traditionalChinese, "Chinese (Macao)" },
        { 0x7C04, traditionalChinese, "Chinese (Traditional)" },
        { 0x0004, english,            "Chinese (Simplified, neutral): not one of the listed identifiers" },
        { 0x4804, english,            "another Chinese identifier" },
        { 0x0412, korean,             "Korean" },
        { 0x0411, japanese,           "Japanese" },
        { 0x041F, english,            "Turkish" },
        { 0x0000, english,            "neutral" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (choose (allTwelve, c.userDefault).startupLanguage, c.expected) << c.what;
}

TEST (ChooseLanguages, FallsBackToEnglishWhenTheUsersLanguageIsNotInstalled)
{
    // Nine primaries: Japanese (0x11) and the shared Chinese primary 0x04 are left out.
    const std::vector<int> noJapaneseNoChinese = { 0x09, 0x0C, 0x07, 0x0A, 0x10, 0x13, 0x19, 0x16, 0x12 };

    // Not the next language in the table.
    EXPECT_EQ (choose (noJapaneseNoChinese, 0x0411).startupLanguage, english);
    // Both Chinese identifiers fall back because their shared primary 0x04 is missing.
    EXPECT_EQ (choose (noJapaneseNoChinese, 0x0804).startupLanguage, english);
    EXPECT_EQ (choose (noJapaneseNoChinese, 0x0404).startupLanguage, english);
    // An empty installed list still gives English, even for a French user.
    EXPECT_EQ (choose ({}, 0x040C).startupLanguage, english);
}

TEST (ChooseLanguages, OffersTheLanguagesWithAnInstalledLocaleAndAlwaysEnglish)
{
    // With nothing installed, English is the only language offered.
    const auto none = choose ({}, 0x0409);
    EXPECT_TRUE (none.available[english]);
    for (int i = english + 1; i < languageCount; ++i)
        EXPECT_FALSE (none.available[i]) << i;

    // One Chinese locale offers both Chinese languages.
    const auto someLanguages = choose ({ 0x0C, 0x04, 0x04, 0x1F }, 0x0409);
    // The duplicated 0x04 counts once and Turkish 0x1F adds nothing, so only English, French and
    // the two Chinese languages are true.
    const bool expected[languageCount] = { true, true, false, false, false, false, false, false, true, true, false, false };
    for (int i = 0; i < languageCount; ++i)
        EXPECT_EQ (someLanguages.available[i], expected[i]) << i;

    // allTwelve holds eleven primaries yet covers all twelve languages, because 0x04 stands for
    // both Chinese ones.
    const auto all = choose (allTwelve, 0x0409);
    for (int i = 0; i < languageCount; ++i)
        EXPECT_TRUE (all.available[i]) << i;
}

TEST (PrimaryLanguageOfLocaleString, IsTheLastTwoHexDigitsInEitherCase)
{
    // Only the last two characters are read as hex, so "0000040C" gives 0x0C whatever precedes
    // them.
    EXPECT_EQ (primaryLanguageOfLocaleString ("0000040C"), 0x0C);
    EXPECT_EQ (primaryLanguageOfLocaleString ("0000040c"), 0x0C);
    EXPECT_EQ (primaryLanguageOfLocaleString ("00000411"), 0x11);
    // Two characters are enough.
    EXPECT_EQ (primaryLanguageOfLocaleString ("1f"), 0x1F);
    // Input that is too short, empty, not hex in its last two characters (as "g1" in "00000g1") or
    // null gives -1.
    EXPECT_EQ (primaryLanguageOfLocaleString ("C"), -1);
    EXPECT_EQ (primaryLanguageOfLocaleString (""), -1);
    EXPECT_EQ (primaryLanguageOfLocaleString ("00000g1"), -1);
    EXPECT_EQ (primaryLanguageOfLocaleString (nullptr), -1);

    // A French locale in upper-case digits marks French available.
    const auto choice = choose ({ primaryLanguageOfLocaleString ("0000040C") }, 0x040C);
    // Feeding the parsed byte into chooseLanguages shows that the upper-case form works from start
    // to end.
    EXPECT_TRUE (choice.available[french]);
    EXPECT_EQ (choice.startupLanguage, french);
}

TEST (LanguageIdForLocaleName, MapsPosixLocalesToWindowsIdentifiers)
{
    struct Case { const char* name; int id; };
    // A codeset after '.' and the @euro modifier are ignored, while sr_RS@latin maps to 0x081A.
    // The match ignores case, as FR_ca shows. A language without a region, or with a region the
    // table lacks (fr_XX), gives its main identifier. C, POSIX, their codeset forms and the empty
    // string give 0x0409, and anything else gives 0.
    const Case cases[] = {
        { "fr_CA",            0x0C0C }, { "fr_CA.UTF-8",     0x0C0C }, { "pt_BR.UTF-8", 0x0416 },
        { "pt_PT",            0x0816 }, { "es_ES.UTF-8",     0x0C0A }, { "es_ES@euro",  0x0C0A },
        { "es_MX",            0x080A }, { "zh_CN.UTF-8",     0x0804 }, { "zh_TW.UTF-8", 0x0404 },
        { "zh_HK",            0x0C04 }, { "zh_SG.GBK",       0x1004 }, { "zh_MO",       0x1404 },
        { "en_US.UTF-8",      0x0409 }, { "en_GB",           0x0809 }, { "de_AT.utf8",  0x0C07 },
        { "de_DE@euro",       0x0407 }, { "it_IT",           0x0410 }, { "nl_BE",       0x0813 },
        { "ru_RU.KOI8-R",     0x0419 }, { "ko_KR.EUC-KR",    0x0412 }, { "ja_JP.eucJP", 0x0411 },
        { "tr_TR.UTF-8",      0x041F }, { "sr_RS@latin",     0x081A },
        // A language without a region, or with one the table does not know: its main identifier.
        { "de",               0x0407 }, { "fr.UTF-8",        0x040C }, { "pt",          0x0816 },
        { "zh",               0x0804 }, { "ja",              0x0411 }, { "fr_XX",       0x040C },
        { "FR_ca",            0x0C0C },
        // The C library's own locales count as English.
        { "C",                0x0409 }, { "POSIX",           0x0409 }, { "C.UTF-8",     0x0409 },
        { "C.utf8",           0x0409 }, { "",                0x0409 },
        // Languages the table does not know, and names that are no locale.
        { "xx_YY",            0 },      { "/usr/lib/locale/x", 0 },   { "e",          0 },
        { "en1_US",           0 },      { "_US",             0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (languageIdForLocaleName (c.name), c.id) << c.name;
}

namespace
{
    // A glibc locale archive laid out as locale-archive is: header (struct locarhead), name
    // hash table of (hash, name offset, record offset), string table.
    std::vector<uint8_t> makeArchive (const std::vector<std::string>& names, bool withFreeSlot = true)
    {
        // Header bytes before the name table; only the magic and the fields at 8, 12, 16 and 20
        // are written, and the rest stay zero.
        const uint32_t headerSize = 56;
        // One spare slot when asked, so the reader must skip unused entries; three names give four
        // slots.
        const uint32_t slots = (uint32_t) names.size() + (withFreeSlot ? 1 : 0);
        const uint32_t tableOffset = headerSize;
        // Each slot is three 32-bit words (hash, name offset, record offset); with four slots the
        // strings begin at 56 + 48 = 104.
        const uint32_t stringOffset = tableOffset + slots * 12;

        // Zero-filled up to the string table, so every hash and the free slot's offsets are 0.
        std::vector<uint8_t> archive (stringOffset);
        auto put32 = [&archive] (size_t at, uint32_t value) { std::memcpy (&archive[at], &value, 4); };

        // Magic value the reader checks; flipping one bit of it must make the archive unreadable.
        put32 (0, 0xde020109);
        put32 (8, tableOffset);
        // Used count at 12, slot count at 16, string table offset at 20.
        put32 (12, (uint32_t) names.size());
        put32 (16, slots);
        put32 (20, stringOffset);

        uint32_t slot = 0;
        for (const auto& name : names)
        {
            // Slot 1 is skipped, so the used slots are not contiguous.
            if (withFreeSlot && slot == 1)
                ++slot;    // left free: record offset 0

            // The name offset is the archive's current end, where the name's bytes and its zero
            // are appended next.
            put32 (tableOffset + slot * 12 + 4, (uint32_t) archive.size());
            // A non-zero record offset; the free slot keeps 0.
            put32 (tableOffset + slot * 12 + 8, 1000 + slot);
            archive.insert (archive.end(), name.begin(), name.end());
            archive.push_back (0);
            ++slot;
        }

        return archive;
    }
}

TEST (LocaleArchiveNames, ListsTheNamesOfTheUsedSlots)
{
    // With the spare slot, the names sit in slots 0, 2 and 3 and come back in slot order.
    const auto archive = makeArchive ({ "de_DE.utf8", "fr_CA.utf8", "ja_JP.utf8" });
    EXPECT_EQ (localeArchiveNames (archive.data(), archive.size()),
               (std::vector<std::string> { "de_DE.utf8", "fr_CA.utf8", "ja_JP.utf8" }));
}

TEST (LocaleArchiveNames, GivesNothingForWhatIsNoWellFormedArchive)
{
    auto archive = makeArchive ({ "de_DE.utf8", "fr_CA.utf8" });

    EXPECT_TRUE (localeArchiveNames (nullptr, 0).empty());
    // 20 bytes is shorter than the 56-byte header.
    EXPECT_TRUE (localeArchiveNames (archive.data(), 20).empty());

    auto wrongMagic = archive;
    wrongMagic[0] ^= 1;
    EXPECT_TRUE (localeArchiveNames (wrongMagic.data(), wrongMagic.size()).empty());

    // A table that runs past the end.
    auto tooManySlots = archive;
    const uint32_t huge = 0x7fffffff;
    // A slot count whose table cannot fit in the buffer.
    std::memcpy (&tooManySlots[16], &huge, 4);
    EXPECT_TRUE (localeArchiveNames (tooManySlots.data(), tooManySlots.size()).empty());

    // A name offset past the end, and a name without its zero, are skipped.
    auto badName = archive;
    const uint32_t pastEnd = (uint32_t) badName.size() + 5;
    // Slot 0 holds de_DE, so pointing its name past the end drops it. Removing the last byte
    // leaves fr_CA in slot 2 without its zero, so it is dropped as well and nothing is left.
    std::memcpy (&badName[56 + 4], &pastEnd, 4);
    badName.pop_back();
    EXPECT_TRUE (localeArchiveNames (badName.data(), badName.size()).empty());
}

TEST (LocaleArchiveNames, ReadsAnArchiveMadeByLocaledef)
{
    // The process id keeps parallel runs from sharing a folder.
    const auto folder = testing::TempDir() + "kvx-locale-archive-" + std::to_string (::getpid());
    const auto archivePath = folder + "/usr/lib/locale/locale-archive";
    // --prefix makes localedef write the archive under the temporary folder rather than the system
    // one.
    const auto command = "mkdir -p " + folder + "/usr/lib/locale && localedef --prefix=" + folder
                         + " -i fr_CA -f UTF-8 fr_CA.UTF-8 >/dev/null 2>&1"
                         + " && localedef --prefix=" + folder + " -i ja_JP -f UTF-8 ja_JP.UTF-8 >/dev/null 2>&1";

    // Without a working localedef or the locale sources, the folder is removed and the test is
    // skipped rather than failed.
    if (std::system (command.c_str()) != 0)
    {
        std::system (("rm -rf " + folder).c_str());
        GTEST_SKIP() << "localedef cannot build locales here (Debian package locales)";
    }

    std::ifstream file (archivePath, std::ios::binary);
    const std::vector<uint8_t> archive ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    // The folder is removed as soon as its bytes are in memory.
    std::system (("rm -rf " + folder).c_str());

    auto names = localeArchiveNames (archive.data(), archive.size());
    // Slot order is not fixed by this test, so the names are sorted before comparing; the expected
    // names carry the codeset as utf8.
    std::sort (names.begin(), names.end());
    EXPECT_EQ (names, (std::vector<std::string> { "fr_CA.utf8", "ja_JP.utf8" }));
}

TEST (ReadSystemLanguageSettings, TakesTheUsersLanguageFromLanguageThenLcAllThenLcMessagesThenLang)
{
    struct Case { const char* language; const char* lcAll; const char* lcMessages; const char* lang; int id; };
    // The first entry of LANGUAGE's colon list beats every other variable. An empty first entry,
    // as in ":de", or an empty variable passes on to the next variable. A "C" in LC_ALL yields
    // 0x0409 and stops there, and with nothing set the result is 0x0409.
    const Case cases[] = {
        { "ja_JP:en",  "fr_CA.UTF-8", "de_DE.UTF-8", "ko_KR.UTF-8", 0x0411 },
        { "zh_TW",     nullptr,       nullptr,       nullptr,       0x0404 },
        { ":de",       "fr_CA.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8", 0x0C0C },
        { nullptr,     "fr_CA.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8", 0x0C0C },
        { nullptr,     nullptr,       "de_DE.UTF-8", "ja_JP.UTF-8", 0x0407 },
        { "",          "",            "",            "ja_JP.UTF-8", 0x0411 },
        { nullptr,     nullptr,       nullptr,       "zh_HK.UTF-8", 0x0C04 },
        { nullptr,     nullptr,       nullptr,       nullptr,       0x0409 },
        { nullptr,     "C",           "de_DE.UTF-8", nullptr,       0x0409 },
    };

    for (const auto& c : cases)
    {
        const ScopedEnvironment language ("LANGUAGE", c.language);
        const ScopedEnvironment all ("LC_ALL", c.lcAll);
        const ScopedEnvironment messages ("LC_MESSAGES", c.lcMessages);
        const ScopedEnvironment lang ("LANG", c.lang);

        EXPECT_EQ (readSystemLanguageSettings().userDefaultLanguageId, c.id)
            << (c.language ? c.language : "-") << " " << (c.lcAll ? c.lcAll : "-") << " "
            << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST (ReadSystemLanguageSettings, FindsTheLocalesTheCLibraryHasCompiledAndAllTwelveInItsSupportedList)
{
    // What `locale -a` lists, reduced to the primary languages of the twelve.
    std::vector<int> compiled;
    // The expectation is built from `locale -a` itself, so it holds for whatever the host has
    // compiled.
    if (FILE* list = ::popen ("locale -a 2>/dev/null", "r"))
    {
        char line[256];
        while (std::fgets (line, sizeof line, list) != nullptr)
        {
            line[std::strcspn (line, "\n")] = 0;
            // The low byte is the primary language: ja_JP.utf8 gives 0x0411 and so 0x11. Names the
            // table does not know give 0 and are dropped, and each primary is kept once.
            const int primary = languageIdForLocaleName (line) & 0xff;
            if (primary != 0 && std::find (compiled.begin(), compiled.end(), primary) == compiled.end())
                compiled.push_back (primary);
        }
        ::pclose (list);
    }

    // C and POSIX map to English, so a host that lists either of them yields at least 0x09.
    ASSERT_FALSE (compiled.empty());

    // Each compiled primary must appear; extra entries that come from the supported list are
    // allowed.
    const auto found = readSystemLanguageSettings().installedPrimaryLanguages;
    for (int primary : compiled)
        EXPECT_NE (std::find (found.begin(), found.end(), primary), found.end()) << "compiled locale of " << primary;

    // glibc supports all twelve (Debian package locales), compiled or not.
    const auto choice = chooseLanguages ({ found, 0x0409 });
    // This depends on the host's supported list naming a locale for each of the twelve languages.
    for (int i = 0; i < languageCount; ++i)
        EXPECT_TRUE (choice.available[i]) << "no supported locale for language " << i << " (Debian package locales)";
}

TEST (SupportedLocaleNames, TakesTheFirstWordOfEachLineAndSkipsCommentsAndBlankLines)
{
    // Leading spaces are skipped and a CR before LF is dropped. Lines starting with # and lines of
    // only spaces give nothing, and the last line needs no line end.
    const auto names = supportedLocaleNames ("# glibc's list\n\naa_DJ.UTF-8 UTF-8\r\n  ja_JP.UTF-8 UTF-8\n"
                                             "ja_JP.EUC-JP EUC-JP\nsr_RS@latin UTF-8\n   \nzh_TW BIG5");
    EXPECT_EQ (names, (std::vector<std::string> { "aa_DJ.UTF-8", "ja_JP.UTF-8", "ja_JP.EUC-JP", "sr_RS@latin", "zh_TW" }));
    EXPECT_TRUE (supportedLocaleNames ("").empty());
}

// On Windows every locale is installed. A Linux machine has usually compiled only a few
// (here: only C.UTF-8), but the C library supports all twelve languages: all are offered,
// and a Japanese setting starts in Japanese although ja_JP has not been compiled.
TEST (LanguageSettingsFrom, AMachineWithOnlyCUtf8CompiledOffersAllTwelveAndStartsInTheUsersLanguage)
{
    // The supported list names one locale per language, while the compiled list holds only C.utf8.
    const auto supported = supportedLocaleNames ("en_US.UTF-8 UTF-8\nfr_FR.UTF-8 UTF-8\nde_DE.UTF-8 UTF-8\n"
                                                 "es_ES.UTF-8 UTF-8\nit_IT.UTF-8 UTF-8\nnl_NL.UTF-8 UTF-8\n"
                                                 "ru_RU.UTF-8 UTF-8\npt_BR.UTF-8 UTF-8\nzh_CN.UTF-8 UTF-8\n"
                                                 "zh_TW.UTF-8 UTF-8\nko_KR.UTF-8 UTF-8\nja_JP.UTF-8 UTF-8\n");
    const std::vector<std::string> onlyC { "C.utf8" };

    // The variables are given as LANGUAGE, LC_ALL, LC_MESSAGES, LANG; in the third case zh_TW in
    // LC_MESSAGES beats en_US in LANG.
    struct Case { UserLocaleVariables user; int startupLanguage; };
    const Case cases[] = {
        { { "ja", "", "", "" },                    japanese },
        { { "", "", "", "ja_JP.UTF-8" },           japanese },
        { { "", "", "zh_TW.UTF-8", "en_US" },      traditionalChinese },
        { { "ko_KR:en_US", "de_DE.UTF-8", "", "" }, korean },
        { { "", "", "", "" },                      english },
    };

    for (const auto& c : cases)
    {
        // Every language is offered because each has a supported locale, although only C is
        // compiled.
        const auto choice = chooseLanguages (languageSettingsFrom (supported, onlyC, c.user));

        for (int i = 0; i < languageCount; ++i)
            EXPECT_TRUE (choice.available[i]) << "language " << i;

        EXPECT_EQ (choice.startupLanguage, c.startupLanguage) << c.user.language << "|" << c.user.lang;
    }

    // Without the list, only what has been compiled counts, and English always.
    const auto bare = chooseLanguages (languageSettingsFrom ({}, onlyC, { "ja", "", "", "" }));
    // Without a supported list, C.utf8 alone offers only English, and a Japanese user starts in
    // English.
    EXPECT_TRUE (bare.available[english]);
    for (int i = english + 1; i < languageCount; ++i)
        EXPECT_FALSE (bare.available[i]) << "language " << i;
    EXPECT_EQ (bare.startupLanguage, english);

    // Once ja_JP.utf8 is compiled, Japanese is offered and chosen without any supported list.
    const auto compiledJapanese = chooseLanguages (languageSettingsFrom ({}, { "C.utf8", "ja_JP.utf8" }, { "ja", "", "", "" }));
    EXPECT_TRUE (compiledJapanese.available[japanese]);
    EXPECT_EQ (compiledJapanese.startupLanguage, japanese);
}
