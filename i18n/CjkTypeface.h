#pragma once

#include <juce_graphics/juce_graphics.h>

// A Chinese, Korean or Japanese face of an installed font, laid out as the Windows
// family it stands in for lays out a line. JUCE sizes a font by its line (ascent plus
// descent), and lines differ a lot between the families: Noto Sans CJK's is 1.45 em,
// MS UI Gothic's 1.0 em, Microsoft YaHei's and Malgun Gothic's about 1.3 em. So at the
// screens' height 13 the Noto faces as they come draw ideographs 9 pixels tall where
// Windows draws Japanese at 13 and Chinese and Korean at 10. This face takes the line
// of the Windows family instead, and draws Han, Kana and Hangul at the em that follows
// from it; Latin letters, digits and Cyrillic ("KVX-70", "OK") keep the capital height
// of the Latin languages' face at the same font height, so they are as legible there.
//
// Linux only: it reads the face with FreeType, which JUCE's own scanner would do only for
// every face of every collection at once (20 faces, a large part of a start).

// How a Windows family lays out a line, in ems of its own.
struct WindowsLine
{
    float lineEms;      // ascent plus descent
    float ascentEms;
};

// Han, Kana, Hangul, CJK punctuation and full-width forms.
bool isCjkCharacter (juce::juce_wchar c);

class CjkTypeface : public juce::CustomTypeface
{
public:
    // The face of `family` in the file and collection index given, null when FreeType
    // cannot open it as a scalable face. `latinCapitalShare` is the capital height of the
    // Latin languages' face per font height (0: Latin letters keep the CJK em).
    static juce::Typeface::Ptr open (const juce::String& family, bool bold, const juce::String& file,
                                     int faceIndex, WindowsLine line, float latinCapitalShare);

    ~CjkTypeface() override;

    // Ems per font height: of Han, Kana and Hangul, and of everything else.
    float getCjkEmShare() const noexcept     { return cjkEmShare; }
    float getLatinEmShare() const noexcept   { return latinEmShare; }

protected:
    bool loadGlyphIfPossible (juce::juce_wchar character) override;

private:
    CjkTypeface (void* face, const juce::String& family, bool bold, WindowsLine line, float latinCapitalShare);

    void* face;                 // FT_Face
    float unitsPerEm;
    float cjkEmShare;
    float latinEmShare;
    bool syntheticBold = false;

    JUCE_DECLARE_NON_COPYABLE (CjkTypeface)
};
