#pragma once

#include <juce_graphics/juce_graphics.h>

// Where the window's controls and the warning symbol stand, in pixels of the content, as
// functions of the content's width and height: MainComponent places them from here, and
// kvx-layout prints them for the end-to-end tests, which click and look there.
namespace screenGeometry
{
    // MainComponent is made at the initial size; the window measures it plus the framework's
    // frame on each side, and once the native title bar replaces that frame the content
    // fills the whole client area, the size every screen is laid out for (426 × 176).
    constexpr int initialWidth = 420;
    constexpr int initialHeight = 170;
    constexpr int windowFrame = 3;
    constexpr int clientWidth = initialWidth + 2 * windowFrame;
    constexpr int clientHeight = initialHeight + 2 * windowFrame;

    // The two buttons, side by side near the bottom right corner: the right one is okButton
    // where both show, and the one button of the screens that show only one.
    constexpr int buttonWidth = 100;
    constexpr int buttonHeight = 20;
    constexpr int buttonTopFromBottom = 40;
    constexpr int rightButtonFromRight = 120;
    constexpr int leftButtonFromRight = 230;

    inline juce::Rectangle<int> rightButtonBox (int width, int height)
    {
        return { width - rightButtonFromRight, height - buttonTopFromBottom, buttonWidth, buttonHeight };
    }

    inline juce::Rectangle<int> leftButtonBox (int width, int height)
    {
        return { width - leftButtonFromRight, height - buttonTopFromBottom, buttonWidth, buttonHeight };
    }

    // The language chooser and the progress bar share one bar across the middle, inset from
    // the side edges as the texts are from the left one.
    constexpr int barInset = 20;
    constexpr int barHeight = 20;

    inline juce::Rectangle<int> barBox (int width, int height)
    {
        return { barInset, (height - barHeight) / 2, width - 2 * barInset, barHeight };
    }

    // The square the warning symbol is scaled into, left of the texts of the screens that
    // show it.
    inline juce::Rectangle<int> warningSymbolBox()
    {
        return { 20, 15, 64, 64 };
    }
}
