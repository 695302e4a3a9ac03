/*
 * Paints a push button whose bevelled body comes from a BtnLookAndFeel the button owns, while the
 * button draws the label itself. The constructor creates and installs that look, and the
 * destructor detaches it before freeing it. paintButton first asks the look for the background in
 * the colour matching the toggle state. It then draws the label inside labelBox at
 * labelFontHeight, in the stored font name and style, which take effect only at the next paint.
 */
#include "ui/AlineButton.h"

#include "ui/BtnLookAndFeel.h"
#include "ui/StyleColours.h"

namespace
{
    constexpr int labelMargin = 4;
    constexpr float labelHeightFactor = 0.8f;
    constexpr float maximumLabelHeight = 13.0f;
    constexpr int labelLines = 1;

    // A label too long for the box is squeezed to 70 % of its width before it is cut.
    constexpr float minimumLabelScale = 0.7f;
}

AlineButton::AlineButton (const juce::String& name)
    : juce::Button (name),
      fontName (juce::Font::getDefaultSansSerifFontName())
{
    // Each button creates its own look and keeps it for its whole life.
    lookAndFeel = std::make_unique<BtnLookAndFeel>();
    setLookAndFeel (lookAndFeel.get());

    setColour (juce::TextButton::buttonColourId, juce::Colours::black);
    setColour (juce::TextButton::buttonOnColourId, juce::Colours::black);

    // With every edge connected, BtnLookAndFeel uses its small inset on all sides and rounds no
    // corner.
    setConnectedEdges (ConnectedOnLeft | ConnectedOnRight | ConnectedOnTop | ConnectedOnBottom);
}

AlineButton::~AlineButton()
{
    // The component must let go of its look before the look is deleted.
    setLookAndFeel (nullptr);
    lookAndFeel.reset();
}

void AlineButton::setText (const juce::String& newText)
{
    // setButtonText repaints only when the text changes, so an equal label is repainted
    // explicitly.
    if (newText == getButtonText())
        repaint();
    else
        setButtonText (newText);
}

void AlineButton::setFontName (const juce::String& newFontName)
{
    fontName = newFontName;
}

void AlineButton::setFontStyle (int newFontStyle)
{
    fontStyle = newFontStyle;
}

juce::Rectangle<int> AlineButton::labelBox (int width, int height, bool down)
{
    // An 80 by 24 button gives (4, 4, 72, 16), or (5, 5, 72, 16) while held. The size stays the
    // same, so the label shifts without shrinking.
    const int origin = down ? labelMargin + 1 : labelMargin;
    return { origin, origin, width - 2 * labelMargin, height - 2 * labelMargin };
}

float AlineButton::labelFontHeight (int height)
{
    // A height of 12 gives 9.6; a height of 24 would give 19.2 and is capped at 13.
    return juce::jmin (labelHeightFactor * (float) height, maximumLabelHeight);
}

void AlineButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown)
{
    const auto bodyColour = findColour (getToggleState() ? juce::TextButton::buttonOnColourId
                                                         : juce::TextButton::buttonColourId);

    getLookAndFeel().drawButtonBackground (g, *this, bodyColour,
                                           shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    g.setFont (juce::Font (fontName, labelFontHeight (getHeight()), fontStyle));
    g.setColour (labelColour);
    // Draws the label on one line, squeezed down to 70 % of its width before it is cut.
    g.drawFittedText (getButtonText(), labelBox (getWidth(), getHeight(), shouldDrawButtonAsDown),
                      juce::Justification (justification), labelLines, minimumLabelScale);
}
