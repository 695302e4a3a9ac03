#pragma once

#include <juce_core/juce_core.h>

// printf-style formatting of a UTF-8 format (a catalogue entry) with int and UTF-8 string
// arguments. The result is as long as the formatting needs; a format that cannot be
// formatted gives an empty string.
juce::String formatText (const char* format, ...);
