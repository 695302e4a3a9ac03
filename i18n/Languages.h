#pragma once

#include <cstdint>
#include <iterator>

// The twelve languages by name: each is the language's index, its place in the chooser and
// in the common text resource's FONT_WIN and LANG sections.
enum Language : int
{
    english, french, german, spanish, italian, dutch, russian, portuguese,
    simplifiedChinese, traditionalChinese, korean, japanese
};

// Everything the program and its tests know of one language.
struct LanguageRow
{
    Language language;
    const char* name;               // in English, plain ASCII: for tools and test names
    const char* textResource;       // the file of its catalogue in resources/text/
    uint16_t windowsLanguageId;     // the identifier it is listed under; the low byte is
                                    // the primary language

    // How the screens lay out its texts at their 13 px: the lines of the not-found screen's
    // connection steps 1 and 2 and of the ready screen's update-mode step, and how much
    // lower that step starts because the ready heading takes a second line.
    int connectionStep1Lines;
    int connectionStep2Lines;
    int updateModeLines;
    float readyHeadingExtra;

    // Entries 22 and 24 (connectionStep2, updateModeStep) take the two button names before
    // the device name.
    bool buttonNamesFirst;

    const char* testLocale;         // the locale the end-to-end tests start it in
};

//  language            name                  text resource      id      step 1 step 2 mode  heading buttons  locale
//                                                                       lines  lines  lines extra   first
inline constexpr LanguageRow languageTable[] = {
    { english,            "English",            "lang_en.txt",    0x0409, 2,     3,     2,    0.0f,   false,  "en_US" },
    { french,             "French",             "lang_fr.txt",    0x040C, 2,     4,     3,    0.0f,   false,  "fr_FR" },
    { german,             "German",             "lang_de.txt",    0x0407, 2,     4,     3,    0.0f,   false,  "de_DE" },
    { spanish,            "Spanish",            "lang_es.txt",    0x040A, 2,     3,     3,    0.0f,   false,  "es_ES" },
    { italian,            "Italian",            "lang_it.txt",    0x0410, 2,     4,     3,    0.0f,   false,  "it_IT" },
    { dutch,              "Dutch",              "lang_nl.txt",    0x0413, 2,     3,     3,    0.0f,   false,  "nl_NL" },
    { russian,            "Russian",            "lang_ru.txt",    0x0419, 2,     4,     3,    15.0f,  false,  "ru_RU" },
    { portuguese,         "Portuguese",         "lang_pt.txt",    0x0816, 2,     3,     3,    0.0f,   false,  "pt_PT" },
    { simplifiedChinese,  "SimplifiedChinese",  "lang_zh_cn.txt", 0x0804, 1,     2,     1,    0.0f,   true,   "zh_CN" },
    { traditionalChinese, "TraditionalChinese", "lang_zh_tw.txt", 0x0404, 1,     2,     1,    0.0f,   true,   "zh_TW" },
    { korean,             "Korean",             "lang_ko.txt",    0x0412, 1,     2,     2,    0.0f,   true,   "ko_KR" },
    { japanese,           "Japanese",           "lang_ja.txt",    0x0411, 2,     2,     2,    0.0f,   true,   "ja_JP" },
};

inline constexpr int languageCount = (int) std::size (languageTable);

constexpr bool rowsInLanguageOrder()
{
    for (int i = 0; i < languageCount; ++i)
        if (languageTable[i].language != i)
            return false;

    return true;
}

static_assert (rowsInLanguageOrder(), "each row sits at its language's index");

// The row of a language index; nullptr for any other number.
constexpr const LanguageRow* languageRow (int language)
{
    return language >= 0 && language < languageCount ? &languageTable[language] : nullptr;
}
