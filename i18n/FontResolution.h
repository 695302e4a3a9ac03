#pragma once

#include <juce_graphics/juce_graphics.h>

// The text resources name each language's typeface by its Windows family: "Arial",
// "Microsoft YaHei", "Malgun Gothic", "MS UI Gothic" (TxtLoader::getFontName). The names
// stay as they are; wherever one is handed to JUCE — a Font's typeface, the process-wide
// fallback, a button's font name — hand over resolveFontName (name, language) instead.
//
// On Windows the result is the name itself. On Linux those families are not installed,
// and JUCE 7 there draws nothing at all for a family it does not know, and a missing-glyph
// box for a character its font lacks (there is no per-glyph fallback). So there the result
// is an installed family that covers the language together with the Latin letters inside
// its sentences ("KVX-70", "SHIFT", "SYNC"): the name itself if installed, otherwise, with
// the project's font packages, "Arial" -> Liberation Sans, "Microsoft YaHei" -> Noto Sans
// CJK SC, or Noto Sans CJK TC for Traditional Chinese (the language index decides between
// the two, which share the Windows family), "Malgun Gothic" -> Noto Sans CJK KR,
// "MS UI Gothic" -> IPAPGothic. Any other name that is not installed, the empty one
// included, resolves to a family that draws all twelve languages.
//
// The CJK families are drawn at the size their Windows family has at the same font height
// (CjkTypeface.h), and only the one face that a text needs is opened. JUCE itself reads
// the folder of the Latin stand-in alone at start (prepareFonts); any other installed
// family is read when a font or resolveFontName first asks for it.
// Only answers: it changes neither the look-and-feel nor any typeface (prepareFonts and
// setLanguageFallback do). Cheap after the first call (the answers are kept until the next
// prepareFonts). Message thread.
juce::String resolveFontName (const juce::String& fontName, int language = -1);

// Call once after JUCE is initialised (and after any LookAndFeel::setDefaultLookAndFeel),
// before the first font is resolved or text drawn; again after every new initialisation of
// JUCE in the same process: nothing else does it. On Linux it makes the look-and-feel that
// supplies the CJK faces the default one, starts JUCE's font list with the Latin stand-in's
// folder alone, forgets the answers of resolveFontName, and gives the default sans-serif
// typeface back to JUCE's own choice. Without it the CJK stand-ins draw nothing on Linux.
void prepareFonts();

// Makes `family` (a resolved name) the process-wide fallback typeface, as the screen does
// for its current language. On Windows that is all: the system takes from the fallback
// every glyph the default sans-serif typeface (the language chooser's face) lacks. Linux
// has no such fallback, so there the default sans-serif typeface becomes `family` as well
// when `family` is a CJK one, and is JUCE's own choice otherwise.
void setLanguageFallback (const juce::String& family);

// The font in which `text` shows as the system's glyph fallback would show it: on Windows
// `font` itself. On Linux, for a text with Han, Kana or Hangul characters, `font` in the
// current fallback typeface, scaled to the same size of letters, when that is a CJK
// family; otherwise `font`.
juce::Font withFallbackForText (const juce::Font& font, const juce::String& text);
