// Text in all twelve languages must come out as real glyphs on this system: each language in
// the typeface its Windows font name resolves to, the language chooser in the default
// sans-serif typeface. JUCE on Linux draws nothing for a family it does not know and a
// missing-glyph box for a character the font lacks, so both are looked for.
#include "i18n/CatalogueEntry.h"
#include "i18n/FontResolution.h"
#include "i18n/Languages.h"
#include "i18n/TxtLoader.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <set>

namespace
{
    constexpr juce::juce_wchar surelyMissing = 0x10FFFD;     // private use, in no font

    class Fonts : public testing::Test
    {
    protected:
        Fonts()
        {
            prepareFonts();
            previousFallback = juce::Font::getFallbackFontName();
            // Nothing may be borrowed from a fallback: a glyph the font lacks must show.
            juce::Font::setFallbackFontName ("KVX test: no such family");
        }

        ~Fonts() override
        {
            juce::Font::setFallbackFontName (previousFallback);
        }

        static juce::Path outlineOf (const juce::Font& font, juce::juce_wchar c)
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, juce::String::charToString (c), 0.0f, 0.0f);

            juce::Path path;
            if (glyphs.getNumGlyphs() > 0)
                glyphs.getGlyph (0).createPath (path);

            return path;
        }

        static int inkOf (const juce::Font& font, juce::juce_wchar c)
        {
            const int size = (int) font.getHeight() * 3;
            juce::Image image (juce::Image::RGB, size, size, true);
            {
                juce::Graphics g (image);
                g.fillAll (juce::Colours::white);
                g.setColour (juce::Colours::black);
                g.setFont (font);
                g.drawSingleLineText (juce::String::charToString (c), size / 3, size * 2 / 3);
            }

            int ink = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    ink += image.getPixelAt (x, y).getBrightness() < 0.9f;   // a thin stroke is only grey

            return ink;
        }

        static bool isBlank (juce::juce_wchar c)
        {
            return c == ' ' || c == '\n' || c == 0x3000;
        }

        // The characters of `text` that the font does not draw as real glyphs: no ink, or the
        // shape it draws for a character it lacks.
        static juce::String missingCharacters (const juce::Font& font, const juce::String& text)
        {
            const auto box = outlineOf (font, surelyMissing).toString();
            std::set<juce::juce_wchar> seen;
            juce::String missing;

            for (auto p = text.getCharPointer(); ! p.isEmpty();)
            {
                const auto c = p.getAndAdvance();

                if (isBlank (c) || ! seen.insert (c).second)
                    continue;

                const auto outline = outlineOf (font, c);

                if (outline.isEmpty() || outline.toString() == box || inkOf (font, c) == 0)
                    missing << juce::String::charToString (c);
            }

            return missing;
        }

        // The texts as the screens show them.
        static juce::String shown (const juce::String& entry, int language)
        {
            char buffer[1024];
            const auto format = entry.toStdString();

            if (languageTable[language].buttonNamesFirst)
                std::snprintf (buffer, sizeof buffer, format.c_str(), "SHIFT", "SYNC", "KVX-70");
            else
                std::snprintf (buffer, sizeof buffer, format.c_str(), "KVX-70", "SHIFT", "SYNC");

            return juce::String (juce::CharPointer_UTF8 (buffer));
        }

        juce::ScopedJuceInitialiser_GUI juce;
        juce::String previousFallback;
    };

    class LanguageFont : public Fonts, public testing::WithParamInterface<int> {};
}

TEST_F (Fonts, EveryWindowsFontNameResolvesToAFamilyThatJuceDrawsUnderThatName)
{
    TxtLoader loader;

    for (int language = 0; language < languageCount; ++language)
    {
        const auto resolved = resolveFontName (loader.getFontName (language), language);
        const juce::Font font (resolved, 13.0f, juce::Font::plain);
        ASSERT_NE (font.getTypefacePtr(), nullptr);
        EXPECT_EQ (font.getTypefacePtr()->getName(), resolved) << loader.getFontName (language);
        RecordProperty (loader.getFontName (language).toStdString() + "/" + std::to_string (language), resolved.toStdString());
    }

    EXPECT_EQ (loader.getFontName (0), "Arial");   // the resource keeps its names
}

TEST_F (Fonts, TheCheckSeesMissingGlyphBoxesAndMissingFamilies)
{
    const juce::Font latinOnly (resolveFontName ("Arial"), 13.0f, juce::Font::plain);
    EXPECT_EQ (missingCharacters (latinOnly, "SYNC"), "");
    EXPECT_EQ (missingCharacters (latinOnly, juce::String (juce::CharPointer_UTF8 ("\xE6\x97\xA5 a"))),
               juce::String (juce::CharPointer_UTF8 ("\xE6\x97\xA5")));

    const juce::Font notInstalled ("Microsoft YaHei KVX", 13.0f, juce::Font::plain);
    EXPECT_EQ (missingCharacters (notInstalled, "ab"), "ab");
}

TEST_P (LanguageFont, DrawsTheLanguageNameAndEveryEntryWithRealGlyphs)
{
    const int language = GetParam();
    TxtLoader loader;
    loader.setLanguage (language);
    const auto family = resolveFontName (loader.getFontName (language), language);

    for (auto style : { juce::Font::plain, juce::Font::bold })
    {
        const juce::Font font (family, 13.0f, style);
        SCOPED_TRACE (family + (style == juce::Font::bold ? " bold" : " plain"));

        EXPECT_EQ (missingCharacters (font, loader.getLanguageName (language)), "");

        for (int entry = 1; entry < TxtLoader::catalogueSize; ++entry)
            EXPECT_EQ (missingCharacters (font, shown (loader.getString (entry), language)), "")
                << "entry " << entry << ": " << loader.getString (entry);
    }
}

INSTANTIATE_TEST_SUITE_P (AllLanguages, LanguageFont, testing::Range (0, languageCount),
                          [] (const testing::TestParamInfo<int>& info) { return std::string (languageTable[info.param].name); });

// The chooser's face shows the current language's name in the default sans-serif typeface
// while the screen has made that language's font the fallback; each item of its list is
// drawn while the item's own language font is the fallback (LangLookAndFeel). Every name
// must come out as real glyphs both ways, whichever language is current.
TEST_F (Fonts, TheChooserShowsEveryLanguageNameInItsFaceAndInItsList)
{
    TxtLoader loader;

    for (int current = 0; current < languageCount; ++current)
    {
        setLanguageFallback (resolveFontName (loader.getFontName (current), current));
        EXPECT_EQ (missingCharacters (juce::Font (15.0f), loader.getLanguageName (current)), "")
            << "face with " << loader.getLanguageName (current) << " current";

        for (int item = 0; item < languageCount; ++item)
        {
            const auto screenFallback = juce::Font::getFallbackFontName();
            juce::Font::setFallbackFontName (resolveFontName (loader.getFontName (item), item));
            const auto itemFont = withFallbackForText (juce::Font (20.0f / 1.3f), loader.getLanguageName (item));
            juce::Font::setFallbackFontName (screenFallback);

            EXPECT_EQ (missingCharacters (itemFont, loader.getLanguageName (item)), "")
                << "item " << loader.getLanguageName (item) << " with " << loader.getLanguageName (current) << " current";
        }
    }
}

namespace
{
    // The ink of `text` drawn black on white at (4, 30) in a 200 x 48 image.
    juce::Image drawn (const juce::Font& font, const juce::String& text)
    {
        juce::Image image (juce::Image::RGB, 200, 48, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        g.setColour (juce::Colours::black);
        g.setFont (font);
        g.drawSingleLineText (text, 4, 30);
        return image;
    }

    bool isInk (juce::Colour c)   { return c.getBrightness() < 0.5f; }

    int leftmostInk (const juce::Image& image)
    {
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (isInk (image.getPixelAt (x, y)))
                    return x;

        return -1;
    }

    // The em of the ideograph 国 as drawn: where the tenth of a row of ten starts (its
    // ink where the row of nine has none) minus where the first starts, over nine.
    float renderedEm (const juce::Font& font)
    {
        const juce::String one (juce::CharPointer_UTF8 ("\xE5\x9B\xBD"));
        juce::String nine, ten;
        for (int i = 0; i < 9; ++i)
            nine << one;
        ten = nine + one;

        const auto rowOfNine = drawn (font, nine);
        const auto rowOfTen = drawn (font, ten);
        juce::Image tenth (juce::Image::RGB, 200, 48, true);
        tenth.clear (tenth.getBounds(), juce::Colours::white);

        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 200; ++x)
                if (isInk (rowOfTen.getPixelAt (x, y)) && ! isInk (rowOfNine.getPixelAt (x, y)))
                    tenth.setPixelAt (x, y, juce::Colours::black);

        return (float) (leftmostInk (tenth) - leftmostInk (rowOfTen)) / 9.0f;
    }

    int inkHeight (const juce::Image& image)
    {
        int top = image.getHeight(), bottom = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (isInk (image.getPixelAt (x, y)))
                {
                    top = std::min (top, y);
                    bottom = std::max (bottom, y);
                }

        return bottom - top + 1;
    }
}

// At the screens' height 13, the ideographs are as large as the Windows family of the
// language draws them (Microsoft YaHei and Malgun Gothic: their line is about 1.3 em; MS UI
// Gothic's 1.0 em). Noto Sans CJK as JUCE sizes it gave 9.0 for all.
// The Latin letters inside these texts keep the capital height of the Latin languages.
TEST_F (Fonts, CjkTextIsDrawnAtTheEmOfItsWindowsFamilyWithLatinLettersAsLargeAsTheLatinLanguages)
{
    TxtLoader loader;
    const juce::Font latin (resolveFontName ("Arial", english), 13.0f, juce::Font::plain);
    const int latinCapitals = inkHeight (drawn (latin, "KVXHE"));

    struct Case { int language; float em; };
    for (const auto& c : { Case { simplifiedChinese, 13.0f / 1.32f }, Case { traditionalChinese, 13.0f / 1.32f },
                           Case { korean, 13.0f / 1.33f }, Case { japanese, 13.0f } })
    {
        const juce::Font font (resolveFontName (loader.getFontName (c.language), c.language), 13.0f, juce::Font::plain);
        const float em = renderedEm (font);
        EXPECT_NEAR (em, c.em, 0.1f * c.em) << loader.getLanguageName (c.language);
        EXPECT_GE (inkHeight (drawn (font, "KVXHE")), latinCapitals) << loader.getLanguageName (c.language);
        RecordProperty ("em/" + std::to_string (c.language), juce::String (em, 2).toStdString());
    }
}

// Each Chinese, Korean and Japanese text is drawn in a face of its own region: the same
// Windows family stands for both Chinese languages, but 骨 and 說 have Simplified and
// Traditional forms that must differ.
TEST_F (Fonts, EachCjkLanguageIsDrawnInAFaceOfItsOwnRegion)
{
    TxtLoader loader;
    struct Case { int language; const char* faceNameHas; };

    for (const auto& c : { Case { simplifiedChinese, "SC" }, Case { traditionalChinese, "TC" },
                           Case { korean, "KR" }, Case { japanese, "P" } })
        EXPECT_TRUE (resolveFontName (loader.getFontName (c.language), c.language).contains (c.faceNameHas))
            << loader.getLanguageName (c.language) << ": " << resolveFontName (loader.getFontName (c.language), c.language);

    const juce::String forms (juce::CharPointer_UTF8 ("\xE9\xAA\xA8\xE8\xAA\xAA"));
    const auto simplified = drawn (juce::Font (resolveFontName ("Microsoft YaHei", simplifiedChinese), 30.0f, juce::Font::plain), forms);
    const auto traditional = drawn (juce::Font (resolveFontName ("Microsoft YaHei", traditionalChinese), 30.0f, juce::Font::plain), forms);

    int differing = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 200; ++x)
            differing += isInk (simplified.getPixelAt (x, y)) != isInk (traditional.getPixelAt (x, y));

    EXPECT_GT (differing, 20) << "Simplified and Traditional Chinese draw the same glyph forms";
}

TEST_F (Fonts, NamesThatAreNotInstalledResolveToATypefaceThatDrawsEveryLanguage)
{
    TxtLoader loader;

    for (const char* name : { "", "Tahoma", "Hiragino Maru Gothic Pro W4" })
    {
        const juce::Font font (resolveFontName (name), 13.0f, juce::Font::plain);

        for (int language = 0; language < languageCount; ++language)
            EXPECT_EQ (missingCharacters (font, loader.getLanguageName (language)), "") << "'" << name << "'";
    }
}

TEST_F (Fonts, ResolvedNamesAreInstalledFamiliesThatStayTheSame)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    ASSERT_TRUE (installed.contains ("Liberation Sans"));
    EXPECT_EQ (resolveFontName ("Liberation Sans"), "Liberation Sans");
    EXPECT_EQ (resolveFontName ("MS UI Gothic"), resolveFontName ("MS UI Gothic"));
    EXPECT_EQ (resolveFontName ("Microsoft YaHei", traditionalChinese), resolveFontName ("Microsoft YaHei", traditionalChinese));
    EXPECT_EQ (resolveFontName (juce::Font::getDefaultSansSerifFontName()), juce::Font::getDefaultSansSerifFontName());
}

// Resolving a name only answers: the default look-and-feel stays whichever the program
// made it, prepareFonts' or another.
TEST_F (Fonts, ResolvingANameLeavesTheDefaultLookAndFeelAlone)
{
    juce::LookAndFeel_V4 own;
    juce::LookAndFeel::setDefaultLookAndFeel (&own);

    for (auto* name : { "Arial", "MS UI Gothic", "Microsoft YaHei", "Malgun Gothic", "" })
        resolveFontName (name, traditionalChinese);

    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &own);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

// JUCE reads the Latin stand-in's folder alone at start (reading every font folder was most
// of the start); a family elsewhere is read when it is first asked for, by a font or by
// resolveFontName, and draws.
TEST_F (Fonts, AnInstalledFamilyOutsideTheFolderReadAtStartDrawsWhenAskedFor)
{
    const auto readAtStart = juce::Font::findAllTypefaceNames();
    ASSERT_TRUE (readAtStart.contains ("Liberation Sans"));
    ASSERT_FALSE (readAtStart.contains ("DejaVu Sans"));
    ASSERT_FALSE (readAtStart.contains ("IPAGothic"));

    EXPECT_GT (inkOf (juce::Font ("DejaVu Sans", 13.0f, juce::Font::plain), 'A'), 0);
    EXPECT_EQ (resolveFontName ("IPAGothic"), "IPAGothic");
    EXPECT_GT (inkOf (juce::Font ("IPAGothic", 13.0f, juce::Font::plain), 'A'), 0);
}

namespace
{
    // Lines that addFittedText makes of a text, as the screens lay it out: the distinct
    // baselines of its visible glyphs. `complete` tells whether every visible character
    // was kept (no text cut off).
    struct Layout { int lines; bool complete; juce::String splitWord; };

    // A word broken at its hyphen across two lines: "KVX-" at one line's end, "70" below.
    juce::String splitWordIn (juce::GlyphArrangement& glyphs)
    {
        for (const juce::String word : { "KVX-70", "USB-A" })
        {
            for (int start = 0; start + word.length() <= glyphs.getNumGlyphs(); ++start)
            {
                bool matches = true;
                for (int k = 0; k < word.length() && matches; ++k)
                    matches = glyphs.getGlyph (start + k).getCharacter() == word[k];

                if (matches && glyphs.getGlyph (start).getBaselineY() != glyphs.getGlyph (start + word.length() - 1).getBaselineY())
                    return word;
            }
        }

        return {};
    }

    Layout layOut (const juce::Font& font, const juce::String& text, float width, int maximumLines)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText (font, text, 0.0f, 0.0f, width, (float) maximumLines * 16.0f,
                              juce::Justification::topLeft, maximumLines, 0.7f);

        std::set<int> baselines;
        int visible = 0;

        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        {
            const auto& glyph = glyphs.getGlyph (i);

            if (! glyph.isWhitespace())
            {
                baselines.insert (juce::roundToInt (glyph.getBaselineY()));
                ++visible;
            }
        }

        int characters = 0;
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            characters += ! juce::CharacterFunctions::isWhitespace (p.getAndAdvance());

        return { (int) baselines.size(), visible == characters, splitWordIn (glyphs) };
    }
}

TEST_P (LanguageFont, InstructionsFitTheLinesTheScreensGiveThem)
{
    const int language = GetParam();
    TxtLoader loader;
    loader.setLanguage (language);
    const juce::Font font (resolveFontName (loader.getFontName (language), language), 13.0f, juce::Font::plain);

    // Connection steps: box width 306; update-mode step: 366.
    const auto& row = languageTable[language];

    struct Block { int entry; float width; int lines; };
    for (const auto& block : { Block { connectionStep1, 306.0f, row.connectionStep1Lines },
                               Block { connectionStep2, 306.0f, row.connectionStep2Lines },
                               Block { connectionStep3, 306.0f, 1 },
                               Block { updateModeStep,  366.0f, row.updateModeLines } })
    {
        const auto text = shown (loader.getString (block.entry), language);
        const auto layout = layOut (font, text, block.width, block.lines);

        EXPECT_LE (layout.lines, block.lines) << "entry " << block.entry << ": " << text;
        EXPECT_TRUE (layout.complete) << "entry " << block.entry << " is cut: " << text;
        EXPECT_TRUE (layout.splitWord.isEmpty()) << "entry " << block.entry << " breaks " << layout.splitWord << " at its hyphen: " << text;
    }
}

TEST_P (LanguageFont, HeadingsTakeOneLineAndOnlyTheRussianReadyHeadingTwo)
{
    const int language = GetParam();
    TxtLoader loader;
    loader.setLanguage (language);
    const juce::Font bold (resolveFontName (loader.getFontName (language), language), 13.0f, juce::Font::bold);

    // The ready screen's heading: box width 386, followed by two line feeds.
    EXPECT_EQ (layOut (bold, shown (loader.getString (readyHeading), language) + "\n\n", 386.0f, 12).lines,
               languageTable[language].readyHeadingExtra > 0.0f ? 2 : 1);

    EXPECT_EQ (layOut (bold, loader.getString (languageHeading) + "\n\n", 386.0f, 12).lines, 1);
    EXPECT_EQ (layOut (bold, shown (loader.getString (updatingHeading), language) + "\n\n", 386.0f, 12).lines, 1);
    EXPECT_EQ (layOut (bold, shown (loader.getString (notFoundHeading), language), 306.0f, 1).lines, 1);
}

// The screens place a block below the heading at the bottom of the heading's last glyph,
// its trailing line feed (13-pixel lines in every language). Each character of a text must
// stay a glyph of its own, line feeds included, in every language's face.
TEST_P (LanguageFont, LineFeedsAreGlyphsOfTheirOwnSoThatTheNextBlockStartsBelowTheHeading)
{
    const int language = GetParam();
    TxtLoader loader;
    loader.setLanguage (language);

    auto bottomOfHeading = [] (const juce::Font& font, const juce::String& heading)
    {
        juce::GlyphArrangement glyphs;
        const auto text = heading + "\n\n";
        glyphs.addFittedText (font, text, 20.0f, 20.0f, 386.0f, 156.0f, juce::Justification::topLeft, 12, 0.7f);
        EXPECT_EQ (glyphs.getNumGlyphs(), text.length()) << heading;
        return glyphs.getNumGlyphs() == 0 ? 0.0f : glyphs.getBoundingBox (glyphs.getNumGlyphs() - 1, 1, true).getBottom();
    };

    const juce::Font font (resolveFontName (loader.getFontName (language), language), 13.0f, juce::Font::bold);
    const juce::Font latin (resolveFontName ("Arial", english), 13.0f, juce::Font::bold);

    EXPECT_NEAR (bottomOfHeading (font, loader.getString (languageHeading)), bottomOfHeading (latin, "Language Selections"), 0.5f);
}
