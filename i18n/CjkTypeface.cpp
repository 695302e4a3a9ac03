#include "i18n/CjkTypeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace
{
    // One FreeType library for the process: FreeType wants its faces opened, closed and
    // read under one lock per library.
    juce::CriticalSection& freeTypeLock()
    {
        static juce::CriticalSection lock;
        return lock;
    }

    FT_Library freeTypeLibrary()
    {
        static FT_Library library = []
        {
            FT_Library created = nullptr;
            return FT_Init_FreeType (&created) == 0 ? created : nullptr;
        }();

        return library;
    }

    // An outline in font units, y up, into a path in font heights, y down.
    struct OutlineToPath
    {
        juce::Path& path;
        float scale;
        bool open = false;

        juce::Point<float> at (const FT_Vector* v) const
        {
            return { (float) v->x * scale, -(float) v->y * scale };
        }

        static int moveTo (const FT_Vector* to, void* user)
        {
            auto& self = *static_cast<OutlineToPath*> (user);
            if (self.open)
                self.path.closeSubPath();
            self.path.startNewSubPath (self.at (to));
            self.open = true;
            return 0;
        }

        static int lineTo (const FT_Vector* to, void* user)
        {
            auto& self = *static_cast<OutlineToPath*> (user);
            self.path.lineTo (self.at (to));
            return 0;
        }

        static int conicTo (const FT_Vector* control, const FT_Vector* to, void* user)
        {
            auto& self = *static_cast<OutlineToPath*> (user);
            self.path.quadraticTo (self.at (control), self.at (to));
            return 0;
        }

        static int cubicTo (const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user)
        {
            auto& self = *static_cast<OutlineToPath*> (user);
            self.path.cubicTo (self.at (control1), self.at (control2), self.at (to));
            return 0;
        }
    };

    // Synthetic bold widens each stroke by an em / 24, as FreeType's own emboldening does.
    constexpr FT_Pos syntheticBoldDivisor = 24;

    constexpr FT_Int32 unscaledOutline = FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM
                                       | FT_LOAD_NO_HINTING;

    // Height of the capital H above the baseline, in font units; 0 without one.
    float capitalHeightUnits (FT_Face face)
    {
        const auto glyph = FT_Get_Char_Index (face, 'H');

        if (glyph == 0 || FT_Load_Glyph (face, glyph, unscaledOutline) != 0)
            return 0.0f;

        return (float) face->glyph->metrics.horiBearingY;
    }
}

bool isCjkCharacter (juce::juce_wchar c)
{
    return (c >= 0x1100 && c <= 0x11ff)       // Hangul Jamo
        || (c >= 0x2e80 && c <= 0x9fff)       // CJK radicals, symbols and punctuation, Kana, Han
        || (c >= 0xa960 && c <= 0xa97f)       // Hangul Jamo extended
        || (c >= 0xac00 && c <= 0xd7ff)       // Hangul syllables and Jamo
        || (c >= 0xf900 && c <= 0xfaff)       // CJK compatibility ideographs
        || (c >= 0xfe30 && c <= 0xfe4f)       // CJK compatibility forms
        || (c >= 0xff00 && c <= 0xffef)       // full-width and half-width forms
        || (c >= 0x20000 && c <= 0x3ffff);    // further Han
}

juce::Typeface::Ptr CjkTypeface::open (const juce::String& family, bool bold, const juce::String& file,
                                       int faceIndex, WindowsLine line, float latinCapitalShare)
{
    const juce::ScopedLock locked (freeTypeLock());
    auto* library = freeTypeLibrary();
    FT_Face face = nullptr;

    if (library == nullptr || line.lineEms <= 0.0f
        || FT_New_Face (library, file.toRawUTF8(), faceIndex, &face) != 0)
        return nullptr;

    if ((face->face_flags & FT_FACE_FLAG_SCALABLE) == 0 || face->units_per_EM == 0)
    {
        FT_Done_Face (face);
        return nullptr;
    }

    auto* typeface = new CjkTypeface (face, family, bold, line, latinCapitalShare);

    // A family without a bold face (IPAPGothic, MS UI Gothic) is made bold as Windows
    // makes it: each outline widened.
    typeface->syntheticBold = bold && (face->style_flags & FT_STYLE_FLAG_BOLD) == 0;
    return typeface;
}

CjkTypeface::CjkTypeface (void* openFace, const juce::String& family, bool bold, WindowsLine line,
                          float latinCapitalShare)
    : face (openFace)
{
    auto* ftFace = static_cast<FT_Face> (face);
    unitsPerEm = (float) ftFace->units_per_EM;
    cjkEmShare = 1.0f / line.lineEms;

    const float capitalEms = capitalHeightUnits (ftFace) / unitsPerEm;
    latinEmShare = (latinCapitalShare > 0.0f && capitalEms > 0.0f) ? latinCapitalShare / capitalEms
                                                                    : cjkEmShare;

    setCharacteristics (family, bold ? "Bold" : "Regular", line.ascentEms / line.lineEms, L' ');
}

CjkTypeface::~CjkTypeface()
{
    const juce::ScopedLock locked (freeTypeLock());
    FT_Done_Face (static_cast<FT_Face> (face));
}

bool CjkTypeface::loadGlyphIfPossible (juce::juce_wchar character)
{
    const juce::ScopedLock locked (freeTypeLock());
    auto* ftFace = static_cast<FT_Face> (face);
    // A character the face lacks gets the face's missing-glyph shape, as JUCE's own faces
    // give it: a line feed, too, must stay a glyph of its own, or the characters of a
    // text and its glyphs no longer pair up.
    const auto glyph = FT_Get_Char_Index (ftFace, (FT_ULong) character);

    if (FT_Load_Glyph (ftFace, glyph, unscaledOutline) != 0
        || ftFace->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;

    const float scale = (isCjkCharacter (character) ? cjkEmShare : latinEmShare) / unitsPerEm;
    auto advance = ftFace->glyph->metrics.horiAdvance;

    if (syntheticBold)
    {
        const auto strength = (FT_Pos) ftFace->units_per_EM / syntheticBoldDivisor;
        FT_Outline_Embolden (&ftFace->glyph->outline, strength);
        advance += strength;
    }

    juce::Path shape;
    OutlineToPath converter { shape, scale };
    FT_Outline_Funcs functions {};
    functions.move_to = OutlineToPath::moveTo;
    functions.line_to = OutlineToPath::lineTo;
    functions.conic_to = OutlineToPath::conicTo;
    functions.cubic_to = OutlineToPath::cubicTo;

    if (FT_Outline_Decompose (&ftFace->glyph->outline, &functions, &converter) != 0)
        return false;

    if (converter.open)
        shape.closeSubPath();

    addGlyph (character, shape, (float) advance * scale);
    return true;
}
