#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The updater's application icon, drawn from its description: the controller from above, a
// dark rounded body with a platter at each side, and between the platters a green arrow
// that points up, for a firmware going onto it; on a transparent background. Drawn anew
// at each size rather than scaled, so that the small sizes stay sharp.
namespace appIcon
{
    // The sizes the icon file holds, in pixels square.
    inline const std::vector<int> sizes { 16, 24, 32, 48, 64, 128, 256 };

    juce::Image draw (int size);

    // One Windows icon file (.ico) of the drawing at every size in `sizes`: 32-bit
    // images with alpha, the 256-pixel one PNG-compressed as Windows Vista and later
    // read it. Empty if encoding failed.
    juce::MemoryBlock iconFile();
}
