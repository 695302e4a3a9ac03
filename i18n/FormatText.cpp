/*
 * Formats in two passes: vsnprintf on a copy of the arguments measures the length, then a buffer
 * one byte longer takes the text and its terminator. A negative length means the format failed,
 * and the result stays empty.
 */
#include "i18n/FormatText.h"

#include <cstdarg>
#include <cstdio>

juce::String formatText (const char* format, ...)
{
    va_list arguments;
    va_start (arguments, format);
    va_list measuring;
    va_copy (measuring, arguments);
    const int length = std::vsnprintf (nullptr, 0, format, measuring);
    va_end (measuring);

    juce::String result;

    if (length >= 0)
    {
        juce::HeapBlock<char> buffer ((size_t) length + 1);
        std::vsnprintf (buffer, (size_t) length + 1, format, arguments);
        result = juce::String::fromUTF8 (buffer, length);
    }

    va_end (arguments);
    return result;
}
