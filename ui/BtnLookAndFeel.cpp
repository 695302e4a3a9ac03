/*
 * Draws bevelled button bodies: a filled outline, then upper-left edges and lower-right edges in
 * black and white that swap colours while the button is down. drawButtonBackground insets the box
 * according to the button's connected edges and hands it to drawBevelledBox. drawBevelledBox
 * builds three paths from one set of corners made by cornersOf, clockwise from the top left.
 * addBoxOutline walks all four corners and closes the path; addUpperLeftEdges and
 * addLowerRightEdges use walkEdges to walk two corners each as open paths. A corner is rounded
 * only when neither of its edges is flat.
 */
#include "ui/BtnLookAndFeel.h"

#include <array>

namespace
{
    // A connected edge is inset 0.1 pixel and a free edge 1.25 pixels.
    constexpr float connectedInset = 0.1f;
    constexpr float freeInset = 1.25f;
    constexpr float bevelThickness = 2.5f;
    // A negative corner size asks drawBevelledBox for the largest radius, half the shorter side.
    constexpr float automaticCornerSize = -1.0f;

    // Arc angles run clockwise from twelve o'clock.
    constexpr float rightAngle = 1.5707964f;
    constexpr float bottomAngle = 3.1415927f;
    constexpr float leftAngle = 4.712389f;
    constexpr float fullTurn = 6.2831855f;

    // One corner of the box: its point, and where it is rounded, the arc that cuts it off,
    // from where the arc starts (walking clockwise) inside the square that holds its circle.
    struct Corner
    {
        bool rounded;
        juce::Point<float> point;
        juce::Point<float> arcStart;
        // The top-left point of the 2r by 2r square that bounds the corner's circle.
        juce::Point<float> square;
        float fromAngle, toAngle;
        float radius;

        // Where a path along the edge before this corner reaches it.
        juce::Point<float> reached() const { return rounded ? arcStart : point; }
    };

    // The names run clockwise, and cornerCount, 4, lets walkEdges wrap from bottomLeft back to
    // topLeft.
    enum CornerName { topLeft, topRight, bottomRight, bottomLeft, cornerCount };

    using Corners = std::array<Corner, cornerCount>;

    // The four corners, clockwise from the top left.
    Corners cornersOf (float x, float y, float w, float h, float r, BtnLookAndFeel::RoundedCorners rounded)
    {
        const float xr = x + w;
        const float yb = y + h;

        // With the top left rounded and r 5, the path reaches (x, y + 5) on the left edge. The arc
        // in the square at (x, y) then runs from nine to twelve o'clock and ends at (x + 5, y) on
        // the top edge.
        return { {
            { rounded.topLeft,     { x, y },   { x, y + r },   { x, y },                       leftAngle,   fullTurn,    r },
            { rounded.topRight,    { xr, y },  { xr - r, y },  { xr - 2.0f * r, y },           0.0f,        rightAngle,  r },
            { rounded.bottomRight, { xr, yb }, { xr, yb - r }, { xr - 2.0f * r, yb - 2.0f * r }, rightAngle, bottomAngle, r },
            { rounded.bottomLeft,  { x, yb },  { x + r, yb },  { x, yb - 2.0f * r },           bottomAngle, leftAngle,   r },
        } };
    }

    // Takes the path round a corner: to where it reaches the corner (as a new sub-path when
    // the walk starts there), then along its arc when it is rounded.
    void walkCorner (juce::Path& path, const Corner& corner, bool startsWalk)
    {
        const auto reached = corner.reached();

        if (startsWalk)
            path.startNewSubPath (reached);
        else
            path.lineTo (reached);

        // A square corner adds no arc. The final false continues the current sub-path instead of
        // starting a new one.
        if (corner.rounded)
            path.addArc (corner.square.x, corner.square.y, 2.0f * corner.radius, 2.0f * corner.radius,
                         corner.fromAngle, corner.toAngle, false);
    }

    // The open path from one corner round the next to the start of the one after.
    void walkEdges (juce::Path& path, const Corners& corners, CornerName first)
    {
        // Starting at bottomLeft, the path goes round the bottom-left arc, up the left edge and
        // round the top-left arc, then along the top to where the top-right corner begins.
        // Starting at topRight gives the right edge and bottom edge the same way.
        walkCorner (path, corners[(size_t) first], true);
        walkCorner (path, corners[(size_t) ((first + 1) % cornerCount)], false);
        path.lineTo (corners[(size_t) ((first + 2) % cornerCount)].reached());
    }
}

BtnLookAndFeel::~BtnLookAndFeel() = default;

BtnLookAndFeel::RoundedCorners BtnLookAndFeel::RoundedCorners::forFlatEdges (bool flatLeft, bool flatRight,
                                                                             bool flatTop, bool flatBottom)
{
    // With only flatLeft set, the two right corners stay rounded and the two left ones become
    // square.
    RoundedCorners corners;
    corners.topLeft = ! (flatLeft || flatTop);
    corners.topRight = ! (flatRight || flatTop);
    corners.bottomLeft = ! (flatLeft || flatBottom);
    corners.bottomRight = ! (flatRight || flatBottom);
    return corners;
}

void BtnLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                           const juce::Colour& bodyColour,
                                           bool /*isMouseOverButton*/, bool isButtonDown)
{
    // Connected edges are passed on as flat edges, so no corner touching them is rounded.
    const bool left = button.isConnectedOnLeft();
    const bool right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop();
    const bool bottom = button.isConnectedOnBottom();

    auto inset = [] (bool connected) { return connected ? connectedInset : freeInset; };

    const float x = inset (left);
    const float y = inset (top);
    // For an 80-pixel-wide button connected on both sides, x is 0.1 and w is 79.8; free on both
    // sides, x is 1.25 and w is 77.5.
    const float w = (float) button.getWidth() - inset (left) - inset (right);
    const float h = (float) button.getHeight() - inset (top) - inset (bottom);

    drawBevelledBox (g, x, y, w, h, bodyColour, bevelThickness, automaticCornerSize,
                     left, right, top, bottom, isButtonDown);
}

void BtnLookAndFeel::drawBevelledBox (juce::Graphics& g, float x, float y, float w, float h,
                                      juce::Colour colour, float thickness, float cornerSize,
                                      bool flatLeft, bool flatRight, bool flatTop, bool flatBottom,
                                      bool down)
{
    // A box no wider or taller than the bevel's thickness draws nothing at all.
    if (thickness >= w || thickness >= h)
        return;

    // With the automatic size, a 77.5 by 21.5 box gets a radius of 10.75, which only affects
    // corners that are rounded.
    const float radius = cornerSize >= 0.0f ? cornerSize : juce::jmin (w / 2.0f, h / 2.0f);
    const auto corners = RoundedCorners::forFlatEdges (flatLeft, flatRight, flatTop, flatBottom);
    // Mitered joins keep square corners sharp, and butt caps end the open bevel paths exactly at
    // their ends.
    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    juce::Path outline;
    addBoxOutline (outline, x, y, w, h, radius, corners);
    g.setColour (colour);
    // The body is filled first, so both bevel strokes lie on top of it.
    g.fillPath (outline);

    juce::Path upperLeft;
    addUpperLeftEdges (upperLeft, x, y, w, h, radius, corners);
    // Held down, the upper-left edges turn black and the lower-right ones white, which makes the
    // box look sunken.
    g.setColour (down ? juce::Colours::black : juce::Colours::white);
    g.strokePath (upperLeft, stroke);

    juce::Path lowerRight;
    addLowerRightEdges (lowerRight, x, y, w, h, radius, corners);
    g.setColour (down ? juce::Colours::white : juce::Colours::black);
    g.strokePath (lowerRight, stroke);
}

void BtnLookAndFeel::addBoxOutline (juce::Path& path, float x, float y, float w, float h, float r,
                                    RoundedCorners corners)
{
    const auto walk = cornersOf (x, y, w, h, r, corners);

    for (int corner = topLeft; corner < cornerCount; ++corner)
        walkCorner (path, walk[(size_t) corner], corner == topLeft);

    path.closeSubPath();
}

void BtnLookAndFeel::addUpperLeftEdges (juce::Path& path, float x, float y, float w, float h, float r,
                                        RoundedCorners corners)
{
    walkEdges (path, cornersOf (x, y, w, h, r, corners), bottomLeft);
}

void BtnLookAndFeel::addLowerRightEdges (juce::Path& path, float x, float y, float w, float h, float r,
                                         RoundedCorners corners)
{
    walkEdges (path, cornersOf (x, y, w, h, r, corners), topRight);
}
