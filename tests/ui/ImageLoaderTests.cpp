/*
 * Tests the image store, a process-wide ImageLoader made by instance() or create() and removed by
 * deleteInstance(), whose image 0 is the warning symbol decoded from embedded PNG bytes. They also
 * test its static decoder for embedded entries. The fixture deletes the store and purges the image
 * cache after each test, so every test starts without a store whatever the order. Pixel tests pin
 * the symbol's size, colours, shading and alignment to whole pixels. One test compares the
 * committed picture with what warningSymbol::drawPng draws.
 */
#include "UiTestSupport.h"

#include "ui/BitmapFile.h"
#include "ui/ImageLoader.h"

#include "tools/WarningSymbol.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using uiTest::argb;

namespace
{
    class ImageLoaderTest : public ::testing::Test
    {
    protected:
        void TearDown() override
        {
            // Deleting the store first leaves its pictures held by the cache alone, so the release
            // below can drop them.
            ImageLoader::deleteInstance();

            // Test data lives on the heap, and the cache keys pictures by address: drop
            // what only the cache still holds, so that no later test finds a stale picture.
            juce::ImageCache::releaseUnusedImages();
        }
    };

    // Alpha alone, 0 fully transparent to 255 fully opaque.
    int alphaAt (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y).getAlpha();
    }
}

TEST_F (ImageLoaderTest, InstanceIsCreatedOnceAndDeletedOnce)
{
    // No store survives from an earlier test, because TearDown deletes it.
    EXPECT_EQ (ImageLoader::getInstanceWithoutCreating(), nullptr);

    auto* first = ImageLoader::instance();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (ImageLoader::instance(), first);

    ImageLoader::create();
    EXPECT_EQ (ImageLoader::getInstanceWithoutCreating(), first) << "create keeps the existing store";

    ImageLoader::deleteInstance();
    EXPECT_EQ (ImageLoader::getInstanceWithoutCreating(), nullptr);
    // A second delete with no store must be harmless and still leave null.
    ImageLoader::deleteInstance();
    EXPECT_EQ (ImageLoader::getInstanceWithoutCreating(), nullptr);
}

TEST_F (ImageLoaderTest, ImageZeroIsTheWarningSymbolAndNoOtherIndexHasOne)
{
    ImageLoader::create();
    const auto* loader = ImageLoader::instance();

    const auto symbol = loader->getImage (ImageLoader::warningSymbol);
    ASSERT_TRUE (symbol.isValid());
    EXPECT_EQ (symbol.getWidth(), 56);
    EXPECT_EQ (symbol.getHeight(), 55);
    EXPECT_TRUE (symbol.hasAlphaChannel());

    // Besides the neighbours of 0, the negative index and both int extremes must give a null
    // image, not a picture or a failure.
    for (int index : { 1, 2, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
        EXPECT_TRUE (loader->getImage (index).isNull()) << index;
}

TEST_F (ImageLoaderTest, TheSymbolIsDecodedOncePerStore)
{
    const auto first = ImageLoader::instance()->getImage (0);
    // Comparing pixel data addresses, not pixel values, proves both calls share one decoded buffer
    // rather than decoding twice.
    EXPECT_EQ (ImageLoader::instance()->getImage (0).getPixelData(), first.getPixelData());
}

TEST_F (ImageLoaderTest, EmbeddedSymbolIsAnEightBitRgbaPngOfFiftySixByFiftyFive)
{
    const auto* entry = ImageLoader::embeddedImage (0);
    ASSERT_NE (entry, nullptr);
    // 33 bytes cover the 8-byte signature plus an IHDR chunk of length 4, type 4, data 13 and CRC
    // 4. The reads below go up to byte 28, so this keeps them in bounds.
    ASSERT_GT (entry->size, 33);
    EXPECT_EQ (ImageLoader::embeddedImage (1), nullptr);

    const auto* png = static_cast<const uint8_t*> (entry->data);
    // PNG stores integers big-endian, so bytes 00 00 00 38 give 56.
    auto be32 = [png] (int at) { return (uint32_t) png[at] << 24 | (uint32_t) png[at + 1] << 16
                                      | (uint32_t) png[at + 2] << 8 | png[at + 3]; };

    EXPECT_EQ (std::memcmp (png, "\x89PNG\r\n\x1a\n", 8), 0);
    // After the 8-byte signature comes the IHDR chunk's length at 8 and its type at 12. Its data
    // starts at 16: width, height at 20, then bit depth 24, colour type 25, compression 26, filter
    // 27 and interlace 28.
    EXPECT_EQ (std::memcmp (png + 12, "IHDR", 4), 0);
    EXPECT_EQ (be32 (16), 56u) << "width";
    EXPECT_EQ (be32 (20), 55u) << "height";
    EXPECT_EQ (png[24], 8) << "bits per channel";
    EXPECT_EQ (png[25], 6) << "colour type RGBA";
    EXPECT_EQ (png[28], 0) << "not interlaced";
}

TEST_F (ImageLoaderTest, TheSymbolIsAYellowTriangleWithABlackBorderAndMarkOnTransparency)
{
    const auto symbol = ImageLoader::instance()->getImage (0);
    ASSERT_TRUE (symbol.isValid());

    // The four corners and two points beside the slanted sides at row 20 must be fully
    // transparent.
    for (auto [x, y] : { std::pair<int, int> { 0, 0 }, { 55, 0 }, { 0, 54 }, { 55, 54 }, { 8, 20 }, { 47, 20 } })
        EXPECT_EQ (alphaAt (symbol, x, y), 0) << "background " << x << "," << y;

    // getPixelAt compares the whole ARGB value, so every field and border point must also be fully
    // opaque.
    const juce::Colour yellow (255, 204, 0);

    for (auto [x, y] : { std::pair<int, int> { 18, 45 }, { 22, 30 }, { 34, 30 }, { 28, 14 }, { 40, 47 } })
        EXPECT_EQ (symbol.getPixelAt (x, y), yellow) << "field " << x << "," << y;

    for (auto [x, y] : { std::pair<int, int> { 28, 3 }, { 28, 52 }, { 5, 52 }, { 50, 52 }, { 13, 30 }, { 42, 30 } })
        EXPECT_EQ (symbol.getPixelAt (x, y), juce::Colours::black) << "border " << x << "," << y;

    // Three points down column 28 must fall on the black mark.
    for (auto [x, y] : { std::pair<int, int> { 28, 22 }, { 28, 32 }, { 28, 42 } })
        EXPECT_EQ (symbol.getPixelAt (x, y), juce::Colours::black) << "mark " << x << "," << y;
}

// About 1160 fully transparent and 1760 fully opaque pixels of 3080: a solid sign whose
// only partly transparent pixels are a thin dark shading just outside its border (within
// two pixels of it).
TEST_F (ImageLoaderTest, TheSymbolIsSolidWithItsShadingOnlyJustOutsideTheBorder)
{
    const auto symbol = ImageLoader::instance()->getImage (0);
    ASSERT_TRUE (symbol.isValid());

    // The symbol has 56 * 55 = 3080 pixels.
    int transparent = 0, opaque = 0;

    for (int y = 0; y < symbol.getHeight(); ++y)
    {
        for (int x = 0; x < symbol.getWidth(); ++x)
        {
            const int alpha = alphaAt (symbol, x, y);
            transparent += alpha == 0;
            opaque += alpha == 255;

            // Only partly transparent pixels count as shading and get the checks below.
            if (alpha == 0 || alpha == 255)
                continue;

            EXPECT_LT (symbol.getPixelAt (x, y).getBrightness(), 0.2f) << "shading is dark: " << x << "," << y;

            bool nextToOpaque = false;
            // A 5 x 5 window, clipped at the image edges, must hold a fully opaque pixel. That is,
            // the shading lies within two pixels of the solid sign.
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (juce::isPositiveAndBelow (x + dx, symbol.getWidth()) && juce::isPositiveAndBelow (y + dy, symbol.getHeight()))
                        nextToOpaque = nextToOpaque || alphaAt (symbol, x + dx, y + dy) == 255;

            EXPECT_TRUE (nextToOpaque) << "shading away from the border: " << x << "," << y;
        }
    }

    // The tolerances are 5% of each expected count: 58 of 1160 and 88 of 1760.
    EXPECT_NEAR (transparent, 1160, 58);
    EXPECT_NEAR (opaque, 1760, 88);
}

// Its straight edges lie on whole pixels, so that it stays crisp drawn at 64 x 64: the base
// fills the bottom row, and the mark's sides are sharp columns.
TEST_F (ImageLoaderTest, TheSymbolsStraightEdgesLieOnWholePixels)
{
    const auto symbol = ImageLoader::instance()->getImage (0);
    ASSERT_TRUE (symbol.isValid());

    // Row 54 is the last of 55, so the base must be opaque there from x = 6 to 49.
    for (int x = 6; x <= 49; ++x)
        EXPECT_EQ (alphaAt (symbol, x, 54), 255) << "base " << x;

    // Over rows 20 to 34 the mark is exactly columns 26 to 29, pure black, with pure field yellow
    // in columns 25 and 30. A half-covered column would break either check.
    for (int y = 20; y <= 34; ++y)
    {
        for (int x = 26; x <= 29; ++x)
            EXPECT_EQ (symbol.getPixelAt (x, y), juce::Colours::black) << "mark " << x << "," << y;

        EXPECT_EQ (symbol.getPixelAt (25, y), juce::Colour (255, 204, 0)) << "beside the mark " << y;
        EXPECT_EQ (symbol.getPixelAt (30, y), juce::Colour (255, 204, 0)) << "beside the mark " << y;
    }
}

// resources/images/warning.png is what kvx-draw-warning writes: the committed picture
// must match the drawing program pixel for pixel.
TEST_F (ImageLoaderTest, TheCommittedSymbolIsWhatTheDrawingProgramDraws)
{
    const auto png = warningSymbol::drawPng();
    ASSERT_FALSE (png.isEmpty());

    // Both pictures are decoded and compared pixel by pixel, so two PNG encodings of the same
    // picture still match.
    const auto drawn = juce::ImageFileFormat::loadFrom (png.getData(), png.getSize());
    const auto committed = juce::ImageFileFormat::loadFrom (BinaryData::warning_png,
                                                            (size_t) BinaryData::warning_pngSize);
    ASSERT_TRUE (drawn.isValid());
    ASSERT_TRUE (committed.isValid());
    EXPECT_TRUE (uiTest::samePixels (drawn, committed))
        << "differs in " << uiTest::differenceBounds (drawn, committed).toString()
        << "; run kvx-draw-warning resources/images/warning.png and commit the picture";
}

// bytes is called when the test runs. width and height are only checked when decodes is true.
struct EntryCase
{
    const char* what;
    std::function<std::vector<uint8_t>()> bytes;
    bool decodes;
    int width, height;
};

// Deriving from ImageLoaderTest gives each parameter the same TearDown.
class EmbeddedEntry : public ImageLoaderTest, public ::testing::WithParamInterface<EntryCase> {};

// The framework's readers come first; a Windows bitmap goes through our own decoder.
TEST_P (EmbeddedEntry, DecodesThroughTheFrameworkOrTheBitmapDecoder)
{
    const auto& c = GetParam();
    const auto bytes = c.bytes();
    // An entry is a data pointer and an int size.
    const auto image = ImageLoader::decodeEmbeddedImage ({ bytes.data(), (int) bytes.size() });

    ASSERT_EQ (image.isValid(), c.decodes) << c.what;

    if (c.decodes)
    {
        EXPECT_EQ (image.getWidth(), c.width) << c.what;
        EXPECT_EQ (image.getHeight(), c.height) << c.what;
    }
}

namespace
{
    std::vector<uint8_t> pngOf (const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return { static_cast<const uint8_t*> (out.getData()),
                 static_cast<const uint8_t*> (out.getData()) + out.getDataSize() };
    }

    // Fills every pixel row with mid-grey 0x80 bytes, sized by bitmapRowStride so the pixel array
    // matches the row length writeBitmap lays out; writeBitmap adds the headers.
    std::vector<uint8_t> bitmap24 (int width, int height)
    {
        const auto stride = (size_t) bitmapRowStride (24, width);
        return writeBitmap (width, height, 24, std::vector<uint8_t> (stride * (size_t) height, 0x80));
    }
}

// The PNG is read by the framework, and the 24- and 32-bit files by the bitmap decoder. The 8-bit
// case patches only the bits-per-pixel field of a valid 24-bit file, so that field alone must
// cause the refusal. Plain text and a four-byte "BM" stub must also fail.
INSTANTIATE_TEST_SUITE_P (ImageLoader, EmbeddedEntry, ::testing::Values (
    EntryCase { "PNG", [] { return pngOf (juce::Image (juce::Image::ARGB, 7, 4, true)); }, true, 7, 4 },
    EntryCase { "24-bit bitmap", [] { return bitmap24 (5, 3); }, true, 5, 3 },
    EntryCase { "32-bit bitmap", [] { return encodeBitmap (juce::Image (juce::Image::ARGB, 4, 6, true)); }, true, 4, 6 },
    EntryCase { "8-bit bitmap", [] { auto b = bitmap24 (4, 4); b[bitmapLayout::bitsPerPixelOffset] = 8; return b; },
                false, 0, 0 },
    EntryCase { "text", [] { const char* t = "not a picture at all"; return std::vector<uint8_t> (t, t + 20); },
                false, 0, 0 },
    EntryCase { "four bytes", [] { return std::vector<uint8_t> { 'B', 'M', 0, 0 }; }, false, 0, 0 }));

TEST_F (ImageLoaderTest, AnEntryWithoutBytesGivesNoImage)
{
    // Null data fails even with a size of 100, and so do zero and negative sizes with real data.
    EXPECT_TRUE (ImageLoader::decodeEmbeddedImage ({ nullptr, 100 }).isNull());
    const uint8_t byte = 0;
    EXPECT_TRUE (ImageLoader::decodeEmbeddedImage ({ &byte, 0 }).isNull());
    EXPECT_TRUE (ImageLoader::decodeEmbeddedImage ({ &byte, -1 }).isNull());
}
