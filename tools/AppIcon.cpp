/*
 * Draws an icon with juce::Graphics on a square, transparent image and packs the images into one
 * Windows .ico held in memory. The drawing works in a square of side 1: draw scales the graphics
 * context by the size, so every constant below is a fraction of the side. iconFile draws each size
 * in appIcon::sizes in turn and encodes it as a bitmap entry, or as a PNG at 256 pixels and above.
 * It then writes the directory (6 bytes, then 16 per entry) followed by the images in the same
 * order, each entry holding its image's offset from the start of the file.
 */
#include "tools/AppIcon.h"

namespace
{
    // A juce::Colour made from three uint8 values has full alpha, so all five colours are opaque.
    const juce::Colour bodyColour { (juce::uint8) 45, (juce::uint8) 48, (juce::uint8) 54 };
    const juce::Colour bodyEdgeColour { (juce::uint8) 16, (juce::uint8) 16, (juce::uint8) 16 };
    const juce::Colour platterColour { (juce::uint8) 150, (juce::uint8) 156, (juce::uint8) 166 };
    const juce::Colour platterCentreColour { (juce::uint8) 70, (juce::uint8) 74, (juce::uint8) 82 };
    const juce::Colour arrowColour { (juce::uint8) 70, (juce::uint8) 200, (juce::uint8) 90 };

    // The drawing in a square of side 1: the body fills the width and the lower three
    // quarters; the arrow rises from the body's bottom half above its top edge.
    constexpr float bodyTop = 0.26f, bodyBottom = 0.94f, bodyInset = 0.04f, bodyCorner = 0.12f;
    // The platters are centred at x 0.23 and 0.77 and y 0.64, with radius 0.17. They span x 0.06
    // to 0.40 and 0.60 to 0.94, and y 0.47 to 0.81, all inside the body's 0.04 to 0.96 by 0.26 to
    // 0.94.
    constexpr float platterRadius = 0.17f, platterCentreY = 0.64f, platterCentreX = 0.23f;
    // The tip at 0.06 stands 0.20 above the body's top. The head is 0.34 wide and ends at 0.40,
    // above the platters' tops at 0.47. The shaft runs from x 0.43 to 0.57, between the platters'
    // inner edges, down to 0.86.
    constexpr float arrowTop = 0.06f, arrowBottom = 0.86f, arrowHalfWidth = 0.17f;
    constexpr float arrowHeadBottom = 0.40f, arrowShaftHalfWidth = 0.07f;

    // The outline runs clockwise from the tip: down the head's right side, in to the shaft, down
    // the shaft, across its foot, back up, and out to the head's left corner; closeSubPath draws
    // the head's left side back to the tip.
    juce::Path arrow()
    {
        juce::Path path;
        path.startNewSubPath (0.5f, arrowTop);
        path.lineTo (0.5f + arrowHalfWidth, arrowHeadBottom);
        path.lineTo (0.5f + arrowShaftHalfWidth, arrowHeadBottom);
        path.lineTo (0.5f + arrowShaftHalfWidth, arrowBottom);
        path.lineTo (0.5f - arrowShaftHalfWidth, arrowBottom);
        path.lineTo (0.5f - arrowShaftHalfWidth, arrowHeadBottom);
        path.lineTo (0.5f - arrowHalfWidth, arrowHeadBottom);
        path.closeSubPath();
        return path;
    }

    // Writes the low `bytes` bytes of value, least significant first, so 0x0120 in 2 bytes gives
    // 0x20 then 0x01; any higher bytes are dropped.
    void writeLittleEndian (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.writeByte ((char) ((value >> (8 * i)) & 0xff));
    }

    // An icon image as Windows' icon resources hold it below 256 pixels: a bitmap info
    // header whose height counts the colour rows and the mask rows, the colour rows bottom
    // up as blue, green, red and straight (not premultiplied) alpha, then a 1-bit mask,
    // all clear, since the alpha says what is transparent.
    juce::MemoryBlock bitmapEntry (const juce::Image& image)
    {
        // Square images only: the width serves as the height too.
        const int size = image.getWidth();
        // Each mask row holds one bit per pixel, padded to a multiple of 4 bytes: 16 pixels give 4
        // bytes, 48 give (48 + 31) / 32 × 4 = 8.
        const int maskRowBytes = ((size + 31) / 32) * 4;
        juce::MemoryOutputStream out;

        writeLittleEndian (out, 40, 4);                        // header size
        writeLittleEndian (out, (juce::uint32) size, 4);
        // Twice the height, because the colour rows and the mask rows count together.
        writeLittleEndian (out, (juce::uint32) (2 * size), 4);
        writeLittleEndian (out, 1, 2);                         // planes
        writeLittleEndian (out, 32, 2);                        // bits per pixel
        writeLittleEndian (out, 0, 4);                         // no compression
        // The image size in bytes: at 16 pixels, 16 × 16 × 4 = 1024 colour bytes plus 4 × 16 = 64
        // mask bytes, 1088 in all.
        writeLittleEndian (out, (juce::uint32) (size * size * 4 + maskRowBytes * size), 4);
        for (int i = 0; i < 4; ++i)
            writeLittleEndian (out, 0, 4);                     // resolution, palette

        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

        // y runs from size - 1 down to 0, so the image's bottom row is written first.
        for (int y = size; --y >= 0;)
        {
            for (int x = 0; x < size; ++x)
            {
                const auto colour = pixels.getPixelColour (x, y);
                out.writeByte ((char) colour.getBlue());
                out.writeByte ((char) colour.getGreen());
                out.writeByte ((char) colour.getRed());
                out.writeByte ((char) colour.getAlpha());
            }
        }

        out.writeRepeatedByte (0, (size_t) (maskRowBytes * size));
        return out.getMemoryBlock();
    }

    // On failure of JUCE's PNG encoder this returns an empty block, which makes iconFile give up
    // on the whole file.
    juce::MemoryBlock pngEntry (const juce::Image& image)
    {
        juce::MemoryOutputStream png;

        if (! juce::PNGImageFormat().writeImageToStream (image, png))
            return {};

        return png.getMemoryBlock();
    }
}

namespace appIcon
{
    juce::Image draw (int size)
    {
        // The `true` clears the image to transparent; a software image lets BitmapData read its
        // pixels back in bitmapEntry.
        juce::Image image (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        // From here on, one unit is the whole side: at size 32 the body's top at 0.26 lands at y
        // 8.32.
        g.addTransform (juce::AffineTransform::scale ((float) size));

        const juce::Rectangle<float> body { bodyInset, bodyTop, 1.0f - 2.0f * bodyInset, bodyBottom - bodyTop };
        g.setColour (bodyColour);
        g.fillRoundedRectangle (body, bodyCorner);
        g.setColour (bodyEdgeColour);
        // The edge is one pixel wide (1 / size units) and its outline is inset by half a pixel, so
        // the stroke lies just inside the filled body instead of straddling its border.
        g.drawRoundedRectangle (body.reduced (0.5f / (float) size), bodyCorner, 1.0f / (float) size);

        // The left platter, then its mirror image about the middle.
        for (const auto centreX : { platterCentreX, 1.0f - platterCentreX })
        {
            g.setColour (platterColour);
            g.fillEllipse (centreX - platterRadius, platterCentreY - platterRadius,
                           2.0f * platterRadius, 2.0f * platterRadius);

            // The centre dot is 0.102 of the side across, under 3 pixels at 24, so sizes below 32
            // get plain platters.
            if (size >= 32)
            {
                g.setColour (platterCentreColour);
                const float centreRadius = platterRadius * 0.3f;
                g.fillEllipse (centreX - centreRadius, platterCentreY - centreRadius,
                               2.0f * centreRadius, 2.0f * centreRadius);
            }
        }

        // A dark edge around the arrow keeps it apart from the platters at small sizes.
        const auto arrowPath = arrow();
        g.setColour (bodyEdgeColour);
        // The stroke is 1 pixel wide up to 32 pixels and size / 32 pixels above that (4 at 128),
        // divided by size to get units. Mitered joins keep the head's corners pointed. The fill
        // drawn next covers the stroke's inner half, so half its width shows.
        g.strokePath (arrowPath, juce::PathStrokeType (juce::jmax (1.0f, (float) size / 32.0f) / (float) size,
                                                       juce::PathStrokeType::mitered));
        g.setColour (arrowColour);
        g.fillPath (arrowPath);

        return image;
    }

    juce::MemoryBlock iconFile()
    {
        std::vector<juce::MemoryBlock> entries;

        for (const int size : sizes)
        {
            const auto image = draw (size);
            // Sizes of 256 and more go in as PNG, smaller ones as bitmap entries.
            entries.push_back (size >= 256 ? pngEntry (image) : bitmapEntry (image));

            // Only a PNG entry can come back empty, and then the whole result is the empty block.
            if (entries.back().isEmpty())
                return {};
        }

        constexpr int directorySize = 6;
        constexpr int entrySize = 16;
        juce::MemoryOutputStream out;
        writeLittleEndian (out, 0, 2);                         // reserved
        writeLittleEndian (out, 1, 2);                         // an icon, not a cursor
        writeLittleEndian (out, (juce::uint32) entries.size(), 2);

        // The first image starts after the directory and every entry: with seven sizes, 6 + 16 × 7
        // = 118.
        auto offset = (juce::uint32) (directorySize + entrySize * (int) entries.size());

        for (size_t i = 0; i < entries.size(); ++i)
        {
            // sizes[i] belongs to entries[i], because the first loop pushed one entry per size, in
            // order.
            const int size = sizes[i];
            out.writeByte ((char) (size >= 256 ? 0 : size));  // 0 stands for 256
            out.writeByte ((char) (size >= 256 ? 0 : size));
            out.writeByte (0);                                 // no palette
            out.writeByte (0);
            writeLittleEndian (out, 1, 2);                     // planes
            writeLittleEndian (out, 32, 2);                    // bits per pixel
            writeLittleEndian (out, (juce::uint32) entries[i].getSize(), 4);
            writeLittleEndian (out, offset, 4);
            // Each image follows the one before it, in the order the last loop writes them.
            offset += (juce::uint32) entries[i].getSize();
        }

        for (const auto& entry : entries)
            out.write (entry.getData(), entry.getSize());

        return out.getMemoryBlock();
    }
}
