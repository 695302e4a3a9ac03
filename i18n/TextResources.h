#pragma once

// A text resource compiled into the program: `size` bytes of UTF-8 text, and one zero byte
// stored directly after them, which the reader uses as an end mark when it looks for line ends.
struct TextResource
{
    const char* data = nullptr;
    int size = 0;
};

namespace textResources
{
    // The common text resource: the sections FONT_WIN, FONT_MAC and LANG.
    TextResource common();

    // The language text resource (one STR section) of a language index (Languages.h); an
    // empty resource for any other number.
    TextResource language (int languageIndex);

    // All of them, indexed by language index.
    const TextResource* languages();
}
