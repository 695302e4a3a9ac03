/*
 * Tests LangLookAndFeel by drawing single popup-menu items into images and comparing their pixels
 * with pictures drawn by hand using the same font, colour and layout calls. While it draws an item
 * whose text is a language name, the look puts that language's font in place as the global
 * fallback typeface and restores the previous one afterwards; RecordingLook records the fallback
 * at the moment getPopupMenuFont is called, to check this. The fixture sets a known fallback
 * before each test, then clears it and deletes the TxtLoader store afterwards, so no test leaks
 * fonts into the next. Further tests pin item heights, the tick, arrow, shortcut, separator and
 * inactive drawing, and the combo box's face after a change of language.
 */
#include "i18n/FontResolution.h"
#include "i18n/TxtLoader.h"
#include "ui/LangLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // Every item is drawn over this colour, and inkOf counts any other colour as ink.
    const juce::Colour background (0xffdddddd);
    const juce::Colour navy (0xff000040);
    // A made-up family name, so that a fallback the look restores can be told apart from one it
    // left in place.
    const juce::String fallbackBefore ("KVX screen fallback");

    // Remembers the fallback typeface at the moment the item asks for its font, which it
    // does once the item's language font has been put in place.
    struct RecordingLook : public LangLookAndFeel
    {
        juce::Font getPopupMenuFont() override
        {
            fallbackWhileDrawing.add (juce::Font::getFallbackFontName());
            return LangLookAndFeel::getPopupMenuFont();
        }

        // One entry per getPopupMenuFont call; tests clear it before each drawing they check.
        juce::StringArray fallbackWhileDrawing;
    };

    struct ItemFlags
    {
        // The defaults make a plain, active item. The brace form { false, true, true } sets
        // separator, active and highlighted, in declaration order.
        bool separator = false, active = true, highlighted = false, ticked = false, subMenu = false;
        juce::String shortcut;
    };

    struct InkBounds
    {
        // Starts inverted, so the first ink pixel sets all four sides. right stays -1 when nothing
        // differs from the background, which is what any() tests.
        int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
        bool any() const { return right >= 0; }
    };

    class LangLook : public testing::Test
    {
    protected:
        LangLook()
        {
            prepareFonts();
            juce::Font::setFallbackFontName (fallbackBefore);
        }

        ~LangLook() override
        {
            // Clearing the fallback and deleting the TxtLoader store keeps this test's fonts and
            // language data out of the next test.
            juce::Font::setFallbackFontName ({});
            TxtLoader::deleteInstance();
        }

        // Passes no icon and no text colour, so the look picks its own colours.
        static juce::Image drawItem (juce::LookAndFeel_V2& look, int width, int height,
                                     const juce::String& text, const ItemFlags& flags = {})
        {
            juce::Image image (juce::Image::ARGB, width, height, true);
            juce::Graphics g (image);
            g.fillAll (background);
            look.drawPopupMenuItem (g, { 0, 0, width, height }, flags.separator, flags.active, flags.highlighted,
                                    flags.ticked, flags.subMenu, text, flags.shortcut, nullptr, nullptr);
            return image;
        }

        // Inclusive bounds of every pixel that is not exactly the background colour.
        static InkBounds inkOf (const juce::Image& image)
        {
            InkBounds bounds;

            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    if (image.getPixelAt (x, y) != background)
                    {
                        bounds.left = std::min (bounds.left, x);
                        bounds.right = std::max (bounds.right, x);
                        bounds.top = std::min (bounds.top, y);
                        bounds.bottom = std::max (bounds.bottom, y);
                    }

            return bounds;
        }

        // Walks a's size and compares each pixel with the same position in b; the two images are
        // meant to be the same size.
        static bool sameImages (const juce::Image& a, const juce::Image& b)
        {
            for (int y = 0; y < a.getHeight(); ++y)
                for (int x = 0; x < a.getWidth(); ++x)
                    if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                        return false;

            return true;
        }

        // Lowest HSB brightness of any pixel, or 1 for an empty image.
        static float darkest (const juce::Image& image)
        {
            float value = 1.0f;

            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    value = std::min (value, image.getPixelAt (x, y).getBrightness());

            return value;
        }

        // As a member it is set up before the constructor's body runs, so prepareFonts and the
        // fallback calls happen with the GUI system ready. It is torn down only after the
        // destructor's body.
        juce::ScopedJuceInitialiser_GUI juce;
    };
}

TEST_F (LangLook, AHighlightedItemIsFilledNavyInsideAOnePixelBorderWithWhiteText)
{
    LangLookAndFeel look;
    const auto image = drawItem (look, 386, 20, "English", { false, true, true });

    // The outer ring of pixels stays background, and the navy fill covers (1,1) to (384,18) inside
    // it.
    EXPECT_EQ (image.getPixelAt (0, 0), background);
    EXPECT_EQ (image.getPixelAt (385, 19), background);
    EXPECT_EQ (image.getPixelAt (200, 0), background);
    EXPECT_EQ (image.getPixelAt (0, 10), background);
    EXPECT_EQ (image.getPixelAt (1, 1), navy);
    EXPECT_EQ (image.getPixelAt (384, 18), navy);
    EXPECT_EQ (image.getPixelAt (384, 1), navy);
    EXPECT_EQ (image.getPixelAt (1, 18), navy);

    int white = 0;
    for (int y = 1; y < 19; ++y)
        for (int x = 25; x < 120; ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            white += pixel == juce::Colours::white;
            // Blue at least red holds for navy, white and blends of the two, but fails for any
            // warmer colour. The count requires at least six pure white pixels.
            EXPECT_GE (pixel.getBlue(), pixel.getRed()) << x << "," << y;   // navy to white, nothing else
        }

    EXPECT_GT (white, 5);
}

TEST_F (LangLook, AnItemThatIsNotHighlightedHasBlackTextAndNoFill)
{
    LangLookAndFeel look;
    const auto image = drawItem (look, 386, 20, "English");

    // With no fill the corner pixels stay background, and black text gives a brightness below 0.1.
    EXPECT_EQ (image.getPixelAt (1, 1), background);
    EXPECT_EQ (image.getPixelAt (384, 18), background);
    EXPECT_LT (darkest (image), 0.1f);
}

TEST_F (LangLook, EachLanguageNameIsDrawnWhileItsOwnFontIsTheFallbackWhichIsRestoredAfterwards)
{
    RecordingLook look;
    auto* loader = TxtLoader::instance();

    for (int language = 0; language < languageCount; ++language)
    {
        look.fallbackWhileDrawing.clear();
        drawItem (look, 386, 20, loader->getLanguageName (language));

        // getPopupMenuFont must be asked exactly once per item, and by then the language's font
        // must already be the fallback.
        ASSERT_EQ (look.fallbackWhileDrawing.size(), 1);
        EXPECT_EQ (look.fallbackWhileDrawing[0], resolveFontName (loader->getFontName (language), language))
            << loader->getLanguageName (language);
        EXPECT_EQ (juce::Font::getFallbackFontName(), fallbackBefore);
    }

    // After the loop only the last language's entry remains, and it must resolve from "MS UI
    // Gothic".
    EXPECT_EQ (look.fallbackWhileDrawing[0], resolveFontName ("MS UI Gothic"));

    // 简体中文 and 繁體中文 share their Windows family but not their glyph forms.
    look.fallbackWhileDrawing.clear();
    // Both items are recorded without clearing in between, so entries 0 and 1 belong to the two
    // Chinese names.
    drawItem (look, 386, 20, loader->getLanguageName (simplifiedChinese));
    drawItem (look, 386, 20, loader->getLanguageName (traditionalChinese));
    EXPECT_NE (look.fallbackWhileDrawing[0], look.fallbackWhileDrawing[1]);
}

TEST_F (LangLook, OnlyTheCaseOfAToZIsIgnoredWhenMatchingLanguageNames)
{
    RecordingLook look;

    struct Case { const char* text; const char* fontWhileDrawn; };
    // Mixed-case Latin names still match and draw with Arial. A non-ASCII capital, a name in
    // another script, a trailing space, an unknown name and an empty one do not match, so the
    // fixture's fallback stays in place.
    const Case cases[] = {
        { "ENGLISH",   "Arial" },
        { "deutsch",   "Arial" },
        { "NeDeRlAnDs", "Arial" },
        { "FRAN\xC3\x87" "AIS", nullptr },                               // upper-case C cedilla: not A to Z
        { "\xD1\x80\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9", nullptr },   // lower-case Cyrillic
        { "Klingon", nullptr },
        { "English ", nullptr },
        { "", nullptr },
    };

    for (const auto& c : cases)
    {
        look.fallbackWhileDrawing.clear();
        // The case texts are UTF-8 bytes, so they are read as UTF-8 rather than as single-byte
        // characters.
        const auto text = juce::String (juce::CharPointer_UTF8 (c.text));
        drawItem (look, 386, 20, text);

        ASSERT_EQ (look.fallbackWhileDrawing.size(), 1);
        EXPECT_EQ (look.fallbackWhileDrawing[0], c.fontWhileDrawn != nullptr ? resolveFontName (c.fontWhileDrawn)
                                                                             : fallbackBefore) << c.text;
        EXPECT_EQ (juce::Font::getFallbackFontName(), fallbackBefore);
    }
}

TEST_F (LangLook, TheLanguagesFallbackDrawsItsNameWhereTheMenuFontIsMissing)
{
    LangLookAndFeel look;
    const auto japaneseName = TxtLoader::instance()->getLanguageName (japanese);
    // With the menu's own typeface present, a name with no language font still draws.
    EXPECT_TRUE (inkOf (drawItem (look, 386, 20, "Klingon")).any());

    // A menu typeface that does not exist draws nothing by itself.
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("KVX test: no such family");

    // The Japanese name draws through its language's fallback, while "Klingon" has no language
    // font and now draws nothing.
    EXPECT_TRUE (inkOf (drawItem (look, 386, 20, japaneseName)).any());
    EXPECT_FALSE (inkOf (drawItem (look, 386, 20, "Klingon")).any());
}

// The menu font (JUCE's default sans-serif, Latin only here while the screen's language is
// not a CJK one) lacks the Han, Kana and Hangul of four names. Their items are drawn in
// their own language's font, with glyphs as large as the Latin names' (the CJK families'
// lines are much taller for the same em).
TEST_F (LangLook, ACjkNameIsDrawnInItsLanguagesFontAsLargeAsTheLatinNames)
{
    LangLookAndFeel look;
    auto* loader = TxtLoader::instance();
    // The expected font is 17 capped at item height / 1.3; for height 20 that is about 15.38.
    const auto menuFont = juce::Font (17.0f).withHeight (20.0f / 1.3f);
    // A name without descenders, so its ink height is the Latin glyphs' height above the baseline.
    const auto latin = inkOf (drawItem (look, 386, 20, "Deutsch"));   // no descender

    for (int language : { simplifiedChinese, traditionalChinese, korean, japanese })
    {
        const auto name = loader->getLanguageName (language);
        const auto drawn = drawItem (look, 386, 20, name);

        juce::Image inItsFont (juce::Image::ARGB, 386, 20, true);
        {
            juce::Graphics g (inItsFont);
            g.fillAll (background);
            g.setColour (juce::Colours::black);
            // The same steps the look takes: put the language's font in place, build the font for
            // this text, restore the fallback, then draw. The text area is the 25-pixel left
            // border to 4 pixels short of the right edge, 386 - 29 wide.
            juce::Font::setFallbackFontName (resolveFontName (loader->getFontName (language), language));
            g.setFont (withFallbackForText (menuFont, name));
            juce::Font::setFallbackFontName (fallbackBefore);
            g.drawFittedText (name, 25, 0, 386 - 29, 20, juce::Justification::centredLeft, 1, 0.7f);
        }

        EXPECT_TRUE (sameImages (drawn, inItsFont)) << name;

        const auto ink = inkOf (drawn);
        // Glyph height is measured from the ink, so a CJK name drawn smaller than "Deutsch" fails
        // even when the pixels match the hand-drawn picture.
        EXPECT_GE (ink.bottom - ink.top, latin.bottom - latin.top) << name;
    }
}

TEST_F (LangLook, FontSizeAndLeftBorderFollowTheItemHeight)
{
    LangLookAndFeel look;

    struct Case { int height; float fontHeight; int leftBorder; };
    // The font height is min(17, h / 1.3) and the left border is h * 5 / 4. So h = 20 gives 15.38
    // and 25, h = 24 gives 18.46 capped to 17 and 30, and h = 12 gives 9.23 and 15.
    const Case cases[] = {
        { 20, 20.0f / 1.3f, 25 },
        { 24, 17.0f,        30 },
        { 12, 12.0f / 1.3f, 15 },
    };

    for (const auto& c : cases)
    {
        const int width = 200;
        const auto item = drawItem (look, width, c.height, "Hallo");

        juce::Image expected (juce::Image::ARGB, width, c.height, true);
        {
            juce::Graphics g (expected);
            g.fillAll (background);
            g.setColour (juce::Colours::black);
            g.setFont (juce::Font (c.fontHeight));
            // One line, centred left, squeezed horizontally to no less than 0.7.
            g.drawFittedText ("Hallo", c.leftBorder, 0, width - c.leftBorder - 4, c.height,
                              juce::Justification::centredLeft, 1, 0.7f);
        }

        EXPECT_TRUE (sameImages (item, expected)) << "item height " << c.height;
        EXPECT_GE (inkOf (item).left, c.leftBorder) << "item height " << c.height;
    }
}

TEST_F (LangLook, TheTickOfTheSelectedItemFitsTheLeftBorderAndTheFontsAscent)
{
    LangLookAndFeel look;
    ItemFlags ticked;
    ticked.ticked = true;

    for (int height : { 12, 20, 24 })
    {
        // Integer border as the look computes it: 12 gives 15, 20 gives 25, 24 gives 30. The
        // tick's box is one ascent high, centred vertically in the item.
        const int leftBorder = (height * 5) / 4;
        const float ascent = juce::Font (std::min (17.0f, (float) height / 1.3f)).getAscent();
        const float top = (float) height * 0.5f - ascent * 0.5f;
        const auto ink = inkOf (drawItem (look, 200, height, "", ticked));

        ASSERT_TRUE (ink.any());
        EXPECT_GE (ink.left, 1);
        EXPECT_LE (ink.right, leftBorder - 2);
        // The top is checked one pixel above the box and the bottom up to the box's rounded-up
        // lower edge, so anti-aliasing may spill by a pixel.
        EXPECT_GE (ink.top, (int) std::floor (top) - 1);
        EXPECT_LE (ink.bottom, (int) std::ceil (top + ascent));

        // Scaled up until it meets the box on one side.
        const bool fillsHeight = (float) (ink.bottom - ink.top + 1) >= ascent - 1.5f;
        const bool fillsWidth = ink.right - ink.left + 1 >= leftBorder - 4 - 1;
        EXPECT_TRUE (fillsHeight || fillsWidth) << "item height " << height;
    }
}

TEST_F (LangLook, AnInactiveItemIsDrawnAt30PercentOpacity)
{
    LangLookAndFeel look;
    ItemFlags inactive;
    inactive.active = false;

    const auto active = darkest (drawItem (look, 200, 20, "Hallo"));
    const auto faded = darkest (drawItem (look, 200, 20, "Hallo", inactive));
    const auto backgroundBrightness = background.getBrightness();

    EXPECT_LT (active, 0.1f);
    // Black at 30% opacity over the background scales each channel by 0.7, and brightness with it:
    // 0xdd is about 0.867, giving about 0.607.
    EXPECT_NEAR (faded, backgroundBrightness * 0.7f, 0.05f);
}

TEST_F (LangLook, ASeparatorIsTwoThinLinesAndLeavesTheFallbackAlone)
{
    RecordingLook look;
    ItemFlags separator;
    separator.separator = true;

    const auto image = drawItem (look, 200, 20, "English", separator);
    const auto ink = inkOf (image);

    // A separator never asks for the menu font, so no language fallback is put in place.
    EXPECT_TRUE (look.fallbackWhileDrawing.isEmpty());
    EXPECT_EQ (juce::Font::getFallbackFontName(), fallbackBefore);
    ASSERT_TRUE (ink.any());
    EXPECT_GE (ink.left, 5);
    EXPECT_LE (ink.right, 194);
    // On a 20-pixel item the lines sit in rows 9 to 11, with a darker one at row 9 and a lighter
    // one at row 11, inset at least 5 pixels from each side.
    EXPECT_GE (ink.top, 9);
    EXPECT_LE (ink.bottom, 11);
    EXPECT_LT (image.getPixelAt (100, 9).getBrightness(), background.getBrightness());
    EXPECT_GT (image.getPixelAt (100, 11).getBrightness(), background.getBrightness());
}

TEST_F (LangLook, SubMenuArrowAndShortcutSitAtTheRight)
{
    LangLookAndFeel look;
    ItemFlags subMenu;
    subMenu.subMenu = true;

    // The arrow is 0.6 of the 17-pixel font's ascent high. It starts 12 pixels from the right, and
    // its width is 0.6 of that height.
    const float arrowH = 0.6f * juce::Font (17.0f).getAscent();
    const auto arrow = inkOf (drawItem (look, 200, 20, "", subMenu));
    ASSERT_TRUE (arrow.any());
    EXPECT_NEAR (arrow.left, 200 - 12, 1);
    EXPECT_NEAR (arrow.right, 200 - 12 + arrowH * 0.6f, 1.5);

    ItemFlags shortcut;
    shortcut.shortcut = "Ctrl+L";
    const auto text = inkOf (drawItem (look, 200, 20, "", shortcut));
    ASSERT_TRUE (text.any());
    // The shortcut text is drawn in the right half and ends at least 8 pixels from the right edge.
    EXPECT_LE (text.right, 200 - 8);
    EXPECT_GT (text.left, 100);
}

// The chooser's menu asks for items as high as the chooser, 12..24 pixels, and the
// framework's measuring then makes them that high.
TEST_F (LangLook, MenuItemsAreAsHighAsTheChooserWithinTwelveToTwentyFour)
{
    LangLookAndFeel look;

    // The chooser's height is clamped to 12..24: 30 gives 24, 10 gives 12, and 16 and 20 stay as
    // they are.
    for (auto [chooserHeight, itemHeight] : { std::pair<int, int> { 20, 20 }, { 30, 24 }, { 10, 12 }, { 16, 16 } })
    {
        juce::ComboBox chooser ("langs");
        chooser.setLookAndFeel (&look);
        chooser.setBounds (0, 0, 386, chooserHeight);
        // The chooser's first child is the label showing its text, which the popup options are
        // built from.
        auto* field = dynamic_cast<juce::Label*> (chooser.getChildComponent (0));
        ASSERT_NE (field, nullptr);

        const auto options = look.getOptionsForComboBoxPopupMenu (chooser, *field);
        EXPECT_EQ (options.getStandardItemHeight(), itemHeight) << chooserHeight;

        int width = 0, height = 0;
        look.getIdealPopupMenuItemSizeWithOptions ("English", false, options.getStandardItemHeight(), width, height, options);
        EXPECT_EQ (height, itemHeight) << chooserHeight;
        chooser.setLookAndFeel (nullptr);
    }
}

// A change of language changes the typeface behind the chooser's font but neither its name
// nor its size, and the chosen name shows in the face before the language changes. After
// the change the face must show the name in the new language's typeface, as that family
// draws it, and not as it was laid out a moment before in the old one.
TEST_F (LangLook, AfterAChangeOfLanguageTheFaceShowsTheNameInTheNewLanguagesTypeface)
{
    LangLookAndFeel look;
    auto* loader = TxtLoader::instance();
    juce::ComboBox chooser ("langs");
    chooser.setLookAndFeel (&look);
    chooser.setBounds (0, 0, 386, 20);

    // Item ids are language + 1, because a combo box id of 0 means nothing is selected.
    for (int language = 0; language < languageCount; ++language)
        chooser.addItem (loader->getLanguageName (language), language + 1);

    // The chooser makes its face anew at every change of look.
    const auto faceOf = [&chooser] { return dynamic_cast<juce::Label*> (chooser.getChildComponent (0)); };

    const auto drawnFace = [&faceOf]
    {
        auto* face = faceOf();
        juce::Image image (juce::Image::ARGB, face->getWidth(), face->getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (background);
        face->paintEntireComponent (g, false);
        return image;
    };

    for (int language : { simplifiedChinese, traditionalChinese, korean, japanese })
    {
        const auto name = loader->getLanguageName (language);
        // English's font is put in place first and the look refreshed, then the language is
        // selected and the face painted once. This way the face has already shown the name in the
        // old typeface.
        setLanguageFallback (resolveFontName (loader->getFontName (english), english));
        chooser.sendLookAndFeelChange();
        chooser.setSelectedId (language + 1, juce::dontSendNotification);
        ASSERT_NE (faceOf(), nullptr);
        drawnFace();

        const auto family = resolveFontName (loader->getFontName (language), language);
        // Switching the fallback to the language's family and refreshing the look makes the
        // chooser build its face anew.
        setLanguageFallback (family);
        chooser.sendLookAndFeelChange();
        auto* face = faceOf();
        ASSERT_NE (face, nullptr);

        juce::Image inItsFamily (juce::Image::ARGB, face->getWidth(), face->getHeight(), true);
        {
            juce::Graphics g (inItsFamily);
            g.fillAll (background);
            g.setColour (face->findColour (juce::Label::textColourId));
            // The expected picture uses the face's own colour, border, justification and minimum
            // scale, but names the family explicitly at the face's height. It matches only if the
            // face really draws in that family.
            g.setFont (juce::Font (family, face->getFont().getHeight(), juce::Font::plain));
            g.drawFittedText (name, face->getBorderSize().subtractedFrom (face->getLocalBounds()),
                              face->getJustificationType(), 1, face->getMinimumHorizontalScale());
        }

        const auto shown = drawnFace();
        EXPECT_TRUE (inkOf (shown).any()) << name;
        EXPECT_TRUE (sameImages (shown, inItsFamily)) << name;
    }

    // The look is removed from the chooser before both go out of scope.
    chooser.setLookAndFeel (nullptr);
}
