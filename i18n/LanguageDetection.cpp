/*
 * Turns locale information into a choice of languages. Locale names come from a list text and from
 * a glibc locale archive. Each name maps by language code and region to a Windows-style
 * identifier, whose low byte is its primary language. languageSettingsFrom gathers those primaries
 * and the user's identifier. chooseLanguages then marks which languageTable entries are available
 * and picks the one to start in, falling back to English.
 */
#include "i18n/LanguageDetection.h"

#include <algorithm>
#include <cstring>

namespace
{
    // The low byte names the language and the bits above it name the region. Example: 0x0C0A (es,
    // ES in the table) gives 0x0A, the same as 0x080A (es, MX).
    constexpr int primaryLanguage (int languageId)      { return languageId & 0xff; }

    constexpr int chinese = 0x04;

    // language must be a valid index into languageTable.
    int primaryLanguageOf (int language)  { return primaryLanguage (languageTable[language].windowsLanguageId); }

    bool isTraditionalChinese (int languageId)
    {
        switch (languageId)
        {
            case 0x0404: case 0x0C04: case 0x1004: case 0x1404: case 0x7C04: return true;
            default: return false;
        }
    }

    // Gives -1 for any other character, which primaryLanguageOfLocaleString rejects.
    int hexDigitValue (char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Main identifier per language: for the twelve languages the one the updater lists
    // them under, for others the language with its default region.
    struct LanguageEntry { const char* code; uint16_t mainId; };

    // Searched only after regions, so a known code gives its main identifier for any region not
    // listed; "no" and "nb" share one identifier.
    constexpr LanguageEntry languages[] = {
        { "en", 0x0409 }, { "fr", 0x040C }, { "de", 0x0407 }, { "es", 0x0C0A }, { "it", 0x0410 },
        { "nl", 0x0413 }, { "ru", 0x0419 }, { "pt", 0x0816 }, { "zh", 0x0804 }, { "ko", 0x0412 },
        { "ja", 0x0411 },
        { "af", 0x0436 }, { "ar", 0x0401 }, { "az", 0x042C }, { "be", 0x0423 }, { "bg", 0x0402 },
        { "bn", 0x0445 }, { "bs", 0x141A }, { "ca", 0x0403 }, { "cs", 0x0405 }, { "cy", 0x0452 },
        { "da", 0x0406 }, { "el", 0x0408 }, { "et", 0x0425 }, { "eu", 0x042D }, { "fa", 0x0429 },
        { "fi", 0x040B }, { "fo", 0x0438 }, { "ga", 0x083C }, { "gl", 0x0456 }, { "he", 0x040D },
        { "hi", 0x0439 }, { "hr", 0x041A }, { "hu", 0x040E }, { "hy", 0x042B }, { "id", 0x0421 },
        { "is", 0x040F }, { "ka", 0x0437 }, { "kk", 0x043F }, { "lt", 0x0427 }, { "lv", 0x0426 },
        { "mk", 0x042F }, { "ms", 0x043E }, { "nb", 0x0414 }, { "nn", 0x0814 }, { "no", 0x0414 },
        { "pl", 0x0415 }, { "ro", 0x0418 }, { "sk", 0x041B }, { "sl", 0x0424 }, { "sq", 0x041C },
        { "sr", 0x081A }, { "sv", 0x041D }, { "sw", 0x0441 }, { "th", 0x041E }, { "tr", 0x041F },
        { "uk", 0x0422 }, { "ur", 0x0420 }, { "uz", 0x0443 }, { "vi", 0x042A },
    };

    // Regions of the twelve languages with an identifier of their own.
    struct RegionEntry { const char* code; const char* region; uint16_t id; };

    // Matched on both code and region before languages; for example zh_TW gives 0x0404, which
    // isTraditionalChinese accepts.
    constexpr RegionEntry regions[] = {
        { "en", "US", 0x0409 }, { "en", "GB", 0x0809 }, { "en", "AU", 0x0C09 }, { "en", "CA", 0x1009 },
        { "en", "NZ", 0x1409 }, { "en", "IE", 0x1809 }, { "en", "ZA", 0x1C09 }, { "en", "JM", 0x2009 },
        { "en", "BZ", 0x2809 }, { "en", "TT", 0x2C09 }, { "en", "ZW", 0x3009 }, { "en", "PH", 0x3409 },
        { "en", "IN", 0x4009 }, { "en", "MY", 0x4409 }, { "en", "SG", 0x4809 },
        { "fr", "FR", 0x040C }, { "fr", "BE", 0x080C }, { "fr", "CA", 0x0C0C }, { "fr", "CH", 0x100C },
        { "fr", "LU", 0x140C }, { "fr", "MC", 0x180C },
        { "de", "DE", 0x0407 }, { "de", "CH", 0x0807 }, { "de", "AT", 0x0C07 }, { "de", "LU", 0x1007 },
        { "de", "LI", 0x1407 },
        { "es", "ES", 0x0C0A }, { "es", "MX", 0x080A }, { "es", "GT", 0x100A }, { "es", "CR", 0x140A },
        { "es", "PA", 0x180A }, { "es", "DO", 0x1C0A }, { "es", "VE", 0x200A }, { "es", "CO", 0x240A },
        { "es", "PE", 0x280A }, { "es", "AR", 0x2C0A }, { "es", "EC", 0x300A }, { "es", "CL", 0x340A },
        { "es", "UY", 0x380A }, { "es", "PY", 0x3C0A }, { "es", "BO", 0x400A }, { "es", "SV", 0x440A },
        { "es", "HN", 0x480A }, { "es", "NI", 0x4C0A }, { "es", "PR", 0x500A }, { "es", "US", 0x540A },
        { "it", "IT", 0x0410 }, { "it", "CH", 0x0810 },
        { "nl", "NL", 0x0413 }, { "nl", "BE", 0x0813 },
        { "ru", "RU", 0x0419 }, { "ru", "MD", 0x0819 },
        { "pt", "BR", 0x0416 }, { "pt", "PT", 0x0816 },
        { "zh", "TW", 0x0404 }, { "zh", "CN", 0x0804 }, { "zh", "HK", 0x0C04 }, { "zh", "SG", 0x1004 },
        { "zh", "MO", 0x1404 },
        { "ko", "KR", 0x0412 },
        { "ja", "JP", 0x0411 },
    };

    // ASCII only, so the result does not depend on the current C locale.
    bool isAsciiLetter (char c)   { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    char asciiLower (char c)      { return (c >= 'A' && c <= 'Z') ? (char) (c - 'A' + 'a') : c; }
    char asciiUpper (char c)      { return (c >= 'a' && c <= 'z') ? (char) (c - 'a' + 'A') : c; }

    // Header of a glibc locale archive (struct locarhead), in the byte order of the machine
    // that wrote it, followed somewhere by the name hash table of 12-byte entries
    // (hash value, name offset, locale record offset; a record offset of 0 marks a free slot).
    namespace localeArchive
    {
        constexpr uint32_t magic = 0xde020109;
        // Field offsets are byte positions in the 56-byte header or a 12-byte entry: the table's
        // offset is the third 32-bit field and its entry count the fifth.
        constexpr size_t headerSize = 14 * 4;
        constexpr size_t namehashOffsetField = 2 * 4;
        constexpr size_t namehashSizeField = 4 * 4;
        constexpr size_t entrySize = 3 * 4;
        constexpr size_t nameOffsetField = 4;
        constexpr size_t recordOffsetField = 8;
    }

    // memcpy allows unaligned positions; there is no byte swapping, so an archive written in the
    // other byte order fails the magic check.
    uint32_t readNative32 (const uint8_t* p)
    {
        uint32_t value;
        std::memcpy (&value, p, sizeof value);
        return value;
    }
}

LanguageChoice chooseLanguages (const LanguageSettings& settings)
{
    LanguageChoice choice;
    // English is always available; another language becomes available when its primary language is
    // among the installed ones.
    choice.available[english] = true;

    for (auto primary : settings.installedPrimaryLanguages)
        for (int i = english + 1; i < languageCount; ++i)
            if (primaryLanguageOf (i) == primary)
                choice.available[i] = true;

    // Only the low 16 bits form the identifier; higher bits are ignored.
    const int id = settings.userDefaultLanguageId & 0xffff;

    // For Chinese the full identifier decides, not its primary language. Example: 0x0804 starts in
    // Simplified Chinese if available, 0x0404 in Traditional, and any other Chinese identifier in
    // English.
    if (primaryLanguage (id) == chinese)
    {
        if (id == 0x0804)
            choice.startupLanguage = choice.available[simplifiedChinese] ? simplifiedChinese : english;
        else if (isTraditionalChinese (id))
            choice.startupLanguage = choice.available[traditionalChinese] ? traditionalChinese : english;
        else
            choice.startupLanguage = english;

        return choice;
    }

    // The first language with that primary language decides, available or not.
    for (int i = 0; i < languageCount; ++i)
    {
        // The loop starts at 0, so an English identifier matches English itself.
        if (primaryLanguageOf (i) == primaryLanguage (id))
        {
            choice.startupLanguage = choice.available[i] ? i : english;
            return choice;
        }
    }

    // A primary language that no entry has gets English.
    choice.startupLanguage = english;
    return choice;
}

// Example: "0x0411" or "0411" ends in "11" and gives 0x11; a string shorter than two characters,
// or one whose last two are not hex, gives -1.
int primaryLanguageOfLocaleString (const char* localeIdentifier)
{
    if (localeIdentifier == nullptr)
        return -1;

    const auto length = std::strlen (localeIdentifier);

    if (length < 2)
        return -1;

    const int high = hexDigitValue (localeIdentifier[length - 2]);
    const int low = hexDigitValue (localeIdentifier[length - 1]);

    if (high < 0 || low < 0)
        return -1;

    return high * 16 + low;
}

// Returns 0 when the name yields no identifier.
int languageIdForLocaleName (std::string_view localeName)
{
    constexpr int usEnglish = 0x0409;

    // The C library's own locales: "C", "POSIX", "C.UTF-8", "C.utf8".
    const auto base = localeName.substr (0, localeName.find_first_of (".@"));

    // Example: "C.UTF-8" has base "C" and gives 0x0409, as does the empty name.
    if (localeName.empty() || base == "C" || base == "POSIX")
        return usEnglish;

    // language[_REGION][.codeset][@modifier]
    const auto languageEnd = localeName.find_first_of ("_.@");
    const auto language = localeName.substr (0, languageEnd);

    // A language code has two or three letters, so "e" or "engl" give 0.
    if (language.size() < 2 || language.size() > 3)
        return 0;

    std::string code;
    for (auto c : language)
    {
        if (! isAsciiLetter (c))
            return 0;

        code += asciiLower (c);
    }

    std::string region;
    // A region only follows '_'; "de.UTF-8" has none and falls through to the languages table.
    if (languageEnd != std::string_view::npos && localeName[languageEnd] == '_')
    {
        // Example: "pt_br.utf8@euro" gives code "pt" and region "BR", hence 0x0416.
        const auto rest = localeName.substr (languageEnd + 1);
        for (auto c : rest.substr (0, rest.find_first_of (".@")))
            region += asciiUpper (c);
    }

    for (const auto& entry : regions)
        if (code == entry.code && region == entry.region)
            return entry.id;

    for (const auto& entry : languages)
        if (code == entry.code)
            return entry.mainId;

    return 0;
}

// Each offset read from the data is checked against size before use. A name is left out when it is
// empty or has no terminator before the end.
std::vector<std::string> localeArchiveNames (const uint8_t* data, size_t size)
{
    using namespace localeArchive;
    std::vector<std::string> names;

    if (data == nullptr || size < headerSize || readNative32 (data) != magic)
        return names;

    const uint64_t tableOffset = readNative32 (data + namehashOffsetField);
    const uint64_t tableEntries = readNative32 (data + namehashSizeField);

    // Dividing rather than multiplying keeps the count check from overflowing, and tableOffset <=
    // size keeps the subtraction from wrapping.
    if (tableOffset > size || tableEntries > (size - tableOffset) / entrySize)
        return names;

    for (uint64_t i = 0; i < tableEntries; ++i)
    {
        const uint8_t* entry = data + tableOffset + i * entrySize;

        if (readNative32 (entry + recordOffsetField) == 0)
            continue;

        const uint64_t nameOffset = readNative32 (entry + nameOffsetField);

        if (nameOffset >= size)
            continue;

        const auto* name = reinterpret_cast<const char*> (data + nameOffset);
        // The search is bounded by the bytes left after the name's offset.
        const auto* end = static_cast<const char*> (std::memchr (name, 0, size - nameOffset));

        if (end != nullptr && end != name)
            names.emplace_back (name, end);
    }

    return names;
}

// One name per line, taken as the first word after leading blanks; for example "en_US.UTF-8 UTF-8"
// gives "en_US.UTF-8". Blank lines and lines starting with '#' are skipped, and a last line
// without a newline still counts.
std::vector<std::string> supportedLocaleNames (std::string_view listText)
{
    std::vector<std::string> names;

    while (! listText.empty())
    {
        const auto end = listText.find ('\n');
        auto line = listText.substr (0, end);
        listText = end == std::string_view::npos ? std::string_view() : listText.substr (end + 1);

        const auto start = line.find_first_not_of (" \t\r");

        if (start == std::string_view::npos || line[start] == '#')
            continue;

        line = line.substr (start);
        names.emplace_back (line.substr (0, line.find_first_of (" \t\r")));
    }

    return names;
}

// Each primary language is kept once, in the order first seen; a name that yields no identifier
// adds nothing.
LanguageSettings languageSettingsFrom (const std::vector<std::string>& supportedLocales,
                                       const std::vector<std::string>& compiledLocales,
                                       const UserLocaleVariables& user)
{
    LanguageSettings settings;
    auto& primaries = settings.installedPrimaryLanguages;

    auto add = [&primaries] (std::string_view localeName)
    {
        const int id = languageIdForLocaleName (localeName);

        if (id != 0 && std::find (primaries.begin(), primaries.end(), id & 0xff) == primaries.end())
            primaries.push_back (id & 0xff);
    };

    add ("C");      // "C" and "POSIX" are always there

    for (const auto& name : supportedLocales)
        add (name);

    for (const auto& name : compiledLocales)
        add (name);

    // Only the first entry of a colon-separated list counts; for example "fr:en" gives "fr".
    const auto firstLanguage = std::string_view (user.language).substr (0, user.language.find (':'));
    std::string_view userLocale;

    // The first non-empty candidate wins; with none, the empty name gives US English.
    for (std::string_view candidate : { firstLanguage, std::string_view (user.lcAll),
                                        std::string_view (user.lcMessages), std::string_view (user.lang) })
    {
        if (! candidate.empty())
        {
            userLocale = candidate;
            break;
        }
    }

    settings.userDefaultLanguageId = languageIdForLocaleName (userLocale);
    return settings;
}
