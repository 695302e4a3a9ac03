// Every screen in every language, reached the way a user reaches it and painted with all
// its controls. Laying a screen out again must give the same pixels: nothing of one layout
// may stay behind in the next. And no text may run into another: a text that needs more
// lines than its screen gives it is drawn over the text below it. With KVX_SCREENS_DIR
// set, each picture is also written there as <language>-<screen>.png, with the window
// titles in titles.txt, so that two builds can be compared picture by picture
// (scripts/compare-screens).

#include "AppTestSupport.h"

#include "i18n/TxtLoader.h"
#include "ui/UiTestSupport.h"

#include <cstdlib>

using namespace appTest;

namespace
{
    struct ScreenCase
    {
        const char* name;
        Package package;
        int state;
    };

    const ScreenCase screens[] = {
        { "select-language",  Package::valid,   selectLanguage },
        { "device-not-found", Package::valid,   deviceNotFound },
        { "ready-to-update",  Package::valid,   readyToUpdate },
        { "updating",         Package::valid,   updating },
        { "update-done",      Package::valid,   updateDone },
        { "update-failed",    Package::valid,   updateFailed },
        { "package-error",    Package::invalid, deviceNotFound },
    };

    class ScreenSweep : public AppTest
    {
    protected:
        void show (const ScreenCase& screenCase, int language)
        {
            start (screenCase.package, language);

            if (screenCase.package == Package::invalid)
                click (main().getOkButton());
            else
                ASSERT_NO_FATAL_FAILURE (reach (screenCase.state));

            ASSERT_EQ (main().getScreenState(), screenCase.state);
        }
    };

    // The first pair of visible glyphs whose cells overlap, as "a|b", or "" when none do.
    // A glyph's cell is its advance wide and its line high; cells of neighbouring glyphs and
    // lines touch, so a pixel of overlap is allowed.
    juce::String overlappingGlyphs (const juce::GlyphArrangement& layout)
    {
        juce::Array<juce::PositionedGlyph> visible;

        for (const auto& glyph : layout)
            if (! glyph.isWhitespace())
                visible.add (glyph);

        for (int i = 0; i < visible.size(); ++i)
            for (int j = i + 1; j < visible.size(); ++j)
                if (visible[i].getBounds().reduced (0.5f).intersects (visible[j].getBounds().reduced (0.5f)))
                    return juce::String::charToString (visible[i].getCharacter()) + "|"
                         + juce::String::charToString (visible[j].getCharacter());

        return {};
    }
}

TEST_F (ScreenSweep, NoTextOfAnyScreenInAnyLanguageRunsIntoAnother)
{
    for (int language = 0; language < languageCount; ++language)
    {
        for (const auto& screenCase : screens)
        {
            SCOPED_TRACE (juce::String (language) + "-" + screenCase.name);
            ASSERT_NO_FATAL_FAILURE (show (screenCase, language));
            EXPECT_EQ (overlappingGlyphs (main().getTextLayout()), "") << glyphText (main().getTextLayout());
            TearDown();
        }
    }
}

TEST_F (ScreenSweep, EveryScreenInEveryLanguageLaysOutTheSameAgain)
{
    const auto* folderName = std::getenv ("KVX_SCREENS_DIR");
    const juce::File folder = folderName != nullptr ? juce::File (juce::String::fromUTF8 (folderName))
                                                    : juce::File();
    juce::StringArray titles;

    if (folder != juce::File())
        ASSERT_TRUE (folder.createDirectory());

    for (int language = 0; language < languageCount; ++language)
    {
        for (const auto& screenCase : screens)
        {
            const auto name = juce::String (language) + "-" + screenCase.name;
            SCOPED_TRACE (name.toStdString());

            ASSERT_NO_FATAL_FAILURE (show (screenCase, language));
            const auto picture = uiTest::render (main());

            // Through another size and back: laid out twice more from scratch.
            main().setSize (MainComponent::initialWidth, MainComponent::initialHeight);
            main().setSize (screenGeometry::clientWidth, screenGeometry::clientHeight);
            EXPECT_TRUE (uiTest::samePixels (uiTest::render (main()), picture));

            if (folder != juce::File())
            {
                juce::PNGImageFormat png;
                juce::FileOutputStream out (folder.getChildFile (name + ".png"));
                out.setPosition (0);
                out.truncate();
                ASSERT_TRUE (out.openedOk() && png.writeImageToStream (picture, out));
                titles.add (name + ": " + screen->window().getName());
            }

            TearDown();
        }
    }

    if (folder != juce::File())
        ASSERT_TRUE (folder.getChildFile ("titles.txt").replaceWithText (titles.joinIntoString ("\n") + "\n"));
}
