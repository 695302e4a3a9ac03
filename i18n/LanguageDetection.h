#pragma once

#include "i18n/Languages.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Which of the languages may be offered, and which one the updater starts in.
// The decision is a pure function of what the system reports (LanguageSettings); the
// system is asked in one place, readSystemLanguageSettings.

struct LanguageSettings
{
    // Primary language (low byte of the Windows language identifier) of every installed
    // locale; repeats do no harm.
    std::vector<int> installedPrimaryLanguages;

    // The user's default language identifier, in the Windows form.
    int userDefaultLanguageId = 0x0409;
};

struct LanguageChoice
{
    int startupLanguage = 0;
    bool available[languageCount] {};
};

// Language i is available when an installed locale has its primary language (so one Chinese
// locale makes both Chinese languages available); English always is. The start-up language
// is that of the user's default when it is available, else English; for Chinese the full
// identifier decides: 0x0804 Simplified, 0x0404/0x0C04/0x1004/0x1404/0x7C04 Traditional,
// any other English.
LanguageChoice chooseLanguages (const LanguageSettings& settings);

// What the detection needs of the running system (the platform seam):
// Windows: EnumSystemLocalesA (LCID_INSTALLED) and GetUserDefaultLangID.
// Linux: languageSettingsFrom over the system's files and environment.
LanguageSettings readSystemLanguageSettings();

// The user's language settings as the environment holds them; empty is unset.
struct UserLocaleVariables
{
    std::string language;       // LANGUAGE: a colon-separated list, the first entry counts
    std::string lcAll, lcMessages, lang;
};

// The Linux detection, from its inputs. A language is installed when the C library
// supports a locale of it (`supportedLocales`, the names of glibc's list of supported
// locales, /usr/share/i18n/SUPPORTED), whether or not that locale has been compiled, or
// when it has been compiled (`compiledLocales`, what `locale -a` lists). Windows installs
// every locale, and a user who reads Japanese should not be offered only English because
// ja_JP has not been generated. The user's language is the first entry of LANGUAGE, else
// LC_ALL, LC_MESSAGES, LANG, the first that is set, mapped to a Windows identifier.
LanguageSettings languageSettingsFrom (const std::vector<std::string>& supportedLocales,
                                       const std::vector<std::string>& compiledLocales,
                                       const UserLocaleVariables& user);

// The locale names of glibc's list of supported locales: the first word of each line
// ("ja_JP.UTF-8 UTF-8"); blank lines and '#' comments are skipped.
std::vector<std::string> supportedLocaleNames (std::string_view listText);

// The primary language in a locale identifier as EnumSystemLocalesA hands it (hexadecimal
// digits, e.g. "0000040C"): its last two digits, in either case. -1 when the string is
// shorter or they are not hexadecimal.
int primaryLanguageOfLocaleString (const char* localeIdentifier);

// The Windows language identifier of a POSIX locale name ("fr_CA.UTF-8", "zh_TW",
// "de_DE@euro"): the language and region's identifier; a language without a known region
// gets its main identifier; "C", "POSIX" and an empty name count as US English (0x0409);
// a language the table does not know gives 0.
int languageIdForLocaleName (std::string_view localeName);

// The locale names in the bytes of a glibc locale archive (/usr/lib/locale/locale-archive),
// as `locale -a` lists them. Anything that is not a well-formed archive gives no names;
// nothing outside [data, data + size) is read.
std::vector<std::string> localeArchiveNames (const uint8_t* data, size_t size);
