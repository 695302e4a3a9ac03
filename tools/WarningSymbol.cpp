#include "tools/WarningSymbol.h"

namespace
{
    const juce::Colour yellow { (juce::uint8) 255, (juce::uint8) 204, (juce::uint8) 0 };

    // The sign is a triangle with round corners that fills the picture: the corners' centres
    // lie `cornerRadius` inside the picture's edges, so that the apex touches the top, the
    // base the bottom and the base corners the sides, each on a whole pixel.
    constexpr float cornerRadius = 5.0f;
    constexpr float borderWidth = 5.0f;

    // The soft shading lies along the slanted sides only, just outside the black border.
    constexpr float shadingWidth = 0.5f;
    constexpr float shadingAlpha = 0.35f;

    // The exclamation mark, on whole pixels so that it stays crisp when the picture is
    // scaled: a bar over a dot, 4 pixels wide, with slightly rounded corners.
    constexpr float markLeft = 26.0f, markWidth = 4.0f;
    constexpr float barTop = 19.0f, barBottom = 36.0f;
    constexpr float dotTop = 40.0f, dotBottom = 44.0f;
    constexpr float markCornerRadius = 1.0f;

    juce::Path triangleThroughCornerCentres()
    {
        juce::Path triangle;
        triangle.addTriangle ((float) warningSymbol::width * 0.5f, cornerRadius,
                              (float) warningSymbol::width - cornerRadius, (float) warningSymbol::height - cornerRadius,
                              cornerRadius, (float) warningSymbol::height - cornerRadius);
        return triangle;
    }

    // The triangle through the corners' centres grown by `radius` in every direction.
    juce::Path grown (float radius)
    {
        const auto triangle = triangleThroughCornerCentres();
        juce::Path shape;

        if (radius > 0.0f)
            juce::PathStrokeType (2.0f * radius, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
                .createStrokedPath (shape, triangle);

        shape.addPath (triangle);
        shape.setUsingNonZeroWinding (true);
        return shape;
    }
}

namespace warningSymbol
{
    juce::Image draw()
    {
        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics g (image);

        g.setColour (juce::Colours::black.withAlpha (shadingAlpha));
        g.fillPath (grown (cornerRadius + shadingWidth));

        g.setColour (juce::Colours::black);
        g.fillPath (grown (cornerRadius));

        g.setColour (yellow);
        g.fillPath (grown (cornerRadius - borderWidth));

        g.setColour (juce::Colours::black);
        g.fillRoundedRectangle (markLeft, barTop, markWidth, barBottom - barTop, markCornerRadius);
        g.fillRoundedRectangle (markLeft, dotTop, markWidth, dotBottom - dotTop, markCornerRadius);

        return image;
    }

    juce::MemoryBlock drawPng()
    {
        juce::MemoryOutputStream png;

        if (! juce::PNGImageFormat().writeImageToStream (draw(), png))
            return {};

        return png.getMemoryBlock();
    }
}
