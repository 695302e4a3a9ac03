/*
 * Draws the language chooser's face and its popup items, following the framework's drawing but
 * laying out every text anew on each paint. A menu item is matched against the catalogue's
 * language names; when it names one, that language's resolved typeface becomes the process-wide
 * fallback while the item is drawn and the previous fallback is put back at the end. The helpers
 * below do the ASCII-only case folding for that match and the uncached text layout that both
 * drawLabel and drawPopupMenuItem use.
 */
#include "ui/LangLookAndFeel.h"

#include "i18n/FontResolution.h"
#include "i18n/TxtLoader.h"

namespace
{
    constexpr juce::uint32 separatorShadow = 0x33000000;
    constexpr juce::uint32 separatorLight = 0x66ffffff;
    constexpr float inactiveOpacity = 0.3f;
    constexpr float fontHeightDivisor = 1.3f;
    constexpr float minimumHorizontalScale = 0.7f;
    constexpr int centredOnlyReduced = juce::RectanglePlacement::centred
                                     | juce::RectanglePlacement::onlyReduceInSize;   // 292

    // Only A to Z are folded, so 'E' becomes 'e' while accented or non-Latin letters stay as they
    // are.
    juce::juce_wchar asciiLower (juce::juce_wchar c)
    {
        return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    }

    // Graphics::drawFittedText, laid out at every call. The framework keeps the texts it
    // has laid out, told apart by the font's name and size only; a change of language
    // changes the typeface behind the chooser's font and leaves both as they were, so a
    // text laid out before the change would go on showing in the old typeface.
    void drawFittedTextAfresh (juce::Graphics& g, const juce::Font& font, const juce::String& text,
                               juce::Rectangle<int> area, juce::Justification justification,
                               int maximumLines, float minimumHorizontalScale)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText (font, text, (float) area.getX(), (float) area.getY(),
                              (float) area.getWidth(), (float) area.getHeight(),
                              justification, maximumLines, minimumHorizontalScale);
        // The glyphs take the colour and opacity already set on g, so callers set those first.
        glyphs.draw (g);
    }

    bool equalIgnoringAsciiCase (const juce::String& a, const juce::String& b)
    {
        auto p = a.getCharPointer();
        auto q = b.getCharPointer();

        for (;;)
        {
            const auto c = p.getAndAdvance();
            const auto d = q.getAndAdvance();

            // The comparison comes before the end test, so strings of different length differ at
            // the shorter one's terminator: "Eng" against "English" compares 0 with 'l' and
            // returns false.
            if (asciiLower (c) != asciiLower (d))
                return false;

            // Reached only when both characters fold alike, and nothing folds to 0, so both
            // strings end here together.
            if (c == 0)
                return true;
        }
    }
}

LangLookAndFeel::~LangLookAndFeel() = default;

juce::PopupMenu::Options LangLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // The item height follows the chooser but is clamped: a 30 pixel box gives 24, an 8 pixel box
    // gives 12, a 20 pixel box keeps 20.
    return LookAndFeel_V2::getOptionsForComboBoxPopupMenu (box, label)
               .withStandardItemHeight (juce::jlimit (minimumItemHeight, maximumItemHeight, box.getHeight()));
}

void LangLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);
        const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());

        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        // As many lines as whole font heights fit, never fewer than one: a 40 pixel area with a 15
        // pixel font allows 2.
        drawFittedTextAfresh (g, font, label.getText(), area, label.getJustificationType(),
                              juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                              label.getMinimumHorizontalScale());
        // Set after the text so that the frame drawn below takes the outline colour at the same
        // dimmed alpha.
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}

int LangLookAndFeel::languageOfItemText (const juce::String& text)
{
    auto* loader = TxtLoader::instance();

    // Every language is tried, available or not, and the first match wins.
    for (int language = 0; language < languageCount; ++language)
        if (equalIgnoringAsciiCase (text, loader->getLanguageName (language)))
            return language;

    return -1;
}

void LangLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                         bool isSeparator, bool isActive, bool isHighlighted,
                                         bool isTicked, bool hasSubMenu,
                                         const juce::String& text, const juce::String& shortcutKeyText,
                                         const juce::Drawable* icon, const juce::Colour* textColour)
{
    // Restores origin, colour, opacity and font on every return, including the separator's early
    // one.
    const juce::Graphics::ScopedSaveState savedState (g);
    g.setOrigin (area.getPosition());

    const int width = area.getWidth();
    const int height = area.getHeight();
    const float halfH = (float) height * 0.5f;

    if (isSeparator)
    {
        g.setColour (juce::Colour (separatorShadow));
        g.drawLine (5.5f, halfH, (float) width - 5.5f, halfH);
        g.setColour (juce::Colour (separatorLight));
        g.drawLine (5.5f, halfH + 1.0f, (float) width - 5.5f, halfH + 1.0f);
        return;
    }

    auto colour = findColour (juce::PopupMenu::textColourId);

    if (textColour != nullptr)
        colour = *textColour;

    if (isHighlighted)
    {
        g.setColour (juce::Colour (menuHighlightColour));
        g.fillRect (1, 1, width - 2, height - 2);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (colour);
    }

    // Applied after the colour is chosen, so both the highlighted and the plain text are dimmed.
    if (! isActive)
        g.setOpacity (inactiveOpacity);

    // Drawn while the language's own typeface is the fallback, so that a menu font without
    // its script still shows the name in it.
    const auto previousFallback = juce::Font::getFallbackFontName();

    // Only an item whose text names a language changes the fallback; the separator returned before
    // this point, so every changed fallback reaches the restore at the end.
    if (const int language = languageOfItemText (text); language >= 0)
        juce::Font::setFallbackFontName (resolveFontName (TxtLoader::instance()->getFontName (language), language));

    auto font = getPopupMenuFont();
    // Keeps the font below the row height: a 24 pixel row allows about 18.5 pixels.
    const float maximumFontHeight = (float) height / fontHeightDivisor;

    if (font.getHeight() > maximumFontHeight)
        font.setHeight (maximumFontHeight);

    g.setFont (font);

    // Integer arithmetic: a 20 pixel row leaves a 25 pixel left border for the icon or tick.
    const int leftBorder = (height * 5) / 4;

    if (icon != nullptr)
    {
        icon->drawWithin (g, juce::Rectangle<float> (2.0f, 1.0f, (float) (leftBorder - 4), (float) (height - 2)),
                          juce::RectanglePlacement (centredOnlyReduced), 1.0f);
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        // The tick is as tall as the font's ascent and centred on the row's middle.
        const float tickHeight = font.getAscent();
        const float tickTop = halfH - tickHeight * 0.5f;
        g.fillPath (tick, tick.getTransformToScaleToFit (2.0f, tickTop, (float) (leftBorder - 4), tickHeight, true));
    }

    g.setFont (withFallbackForText (font, text));
    // g's current font is used here so that the font returned by withFallbackForText is the one
    // laid out.
    drawFittedTextAfresh (g, g.getCurrentFont(), text, { leftBorder, 0, width - leftBorder - 4, height },
                          juce::Justification::centredLeft, 1, minimumHorizontalScale);

    if (shortcutKeyText.isNotEmpty())
    {
        auto shortcutFont = g.getCurrentFont();
        shortcutFont.setHeight (shortcutFont.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText, leftBorder, 0, width - leftBorder - 8, height,
                    juce::Justification::centredRight, true);
    }

    if (hasSubMenu)
    {
        // Sized from the unclamped menu font; with a width of 200 and a height of 20 the arrow
        // starts at x = 188.
        const float arrowH = 0.6f * getPopupMenuFont().getAscent();
        const float x = (float) width - (float) height * 0.6f;

        juce::Path arrow;
        arrow.addTriangle (x, halfH - arrowH * 0.5f, x, halfH + arrowH * 0.5f, x + arrowH * 0.6f, halfH);
        g.fillPath (arrow);
    }

    // Runs on every path that reached the fallback change, so later drawing sees the previous
    // fallback again.
    juce::Font::setFallbackFontName (previousFallback);
}
