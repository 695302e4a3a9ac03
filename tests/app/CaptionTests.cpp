#include "AppTestSupport.h"

#include "i18n/CatalogueEntry.h"
#include "i18n/Languages.h"
#include "i18n/TxtLoader.h"

using namespace appTest;

namespace
{
    const juce::Rectangle<int> right { 306, 136, 100, 20 };
    const juce::Rectangle<int> left { 196, 136, 100, 20 };

    // What each screen state shows of the controls: a caption is a catalogue entry,
    // emptyEntry for a hidden button.
    struct Controls
    {
        CatalogueEntry okEntry;
        CatalogueEntry cancelEntry;
        juce::Rectangle<int> cancelBounds;
        bool chooser;
        bool progressBar;
    };

    const Controls controlsOf[] = {
        /* selectLanguage */ { okCaption, cancelCaption, left, true, false },
        /* deviceNotFound */ { emptyEntry, closeCaption, right, false, false },
        /* readyToUpdate  */ { startCaption, closeCaption, left, false, false },
        /* updating       */ { emptyEntry, emptyEntry, {}, false, true },
        /* updateDone     */ { emptyEntry, okCaption, right, false, false },
        /* updateFailed   */ { emptyEntry, okCaption, right, false, false },
    };

    // The controls, the title and the buttons' typeface of the screen as it stands, in the
    // current language.
    void expectScreen (MainComponent& main, juce::Component& window, int state)
    {
        SCOPED_TRACE ("state " + std::to_string (state) + ", language "
                      + std::to_string (TxtLoader::instance()->currentLanguage));
        ASSERT_EQ (main.getScreenState(), state);
        const auto& expected = controlsOf[state];
        auto& ok = main.getOkButton();
        auto& cancel = main.getCancelButton();

        EXPECT_EQ (ok.isVisible(), expected.okEntry != emptyEntry);
        if (expected.okEntry != emptyEntry)
        {
            EXPECT_EQ (ok.getButtonText(), entry (expected.okEntry));
            EXPECT_EQ (ok.getBounds(), right);
        }

        EXPECT_EQ (cancel.isVisible(), expected.cancelEntry != emptyEntry);
        if (expected.cancelEntry != emptyEntry)
        {
            EXPECT_EQ (cancel.getButtonText(), entry (expected.cancelEntry));
            EXPECT_EQ (cancel.getBounds(), expected.cancelBounds);
        }

        EXPECT_EQ (main.getLanguageBox().isVisible(), expected.chooser);
        EXPECT_EQ (main.getProgressBar().isVisible(), expected.progressBar);
        EXPECT_EQ (window.getName(), entry (updaterTitle));
        EXPECT_EQ (ok.getFontName(), currentTypeface());
        EXPECT_EQ (cancel.getFontName(), currentTypeface());
        EXPECT_GT (main.getTextLayout().getNumGlyphs(), 0);
    }

    class Captions : public AppTest, public ::testing::WithParamInterface<int> {};
}

// A whole update in each language: language screen, no controller, the controller comes,
// Start, the transfer, done.
TEST_P (Captions, EveryStateOfAWholeUpdate)
{
    start (Package::valid, GetParam());
    ASSERT_EQ (TxtLoader::instance()->currentLanguage, GetParam());
    ASSERT_NO_FATAL_FAILURE (expectScreen (main(), screen->window(), selectLanguage));

    click (main().getOkButton());
    ASSERT_NO_FATAL_FAILURE (expectScreen (main(), screen->window(), deviceNotFound));

    ASSERT_NO_FATAL_FAILURE (plugIn());
    ASSERT_TRUE (screen->waitForState (readyToUpdate));
    ASSERT_NO_FATAL_FAILURE (expectScreen (main(), screen->window(), readyToUpdate));

    // Unanswered until the updating screen has been looked at.
    click (main().getOkButton());
    ASSERT_TRUE (screen->waitForState (updating));
    ASSERT_NO_FATAL_FAILURE (expectScreen (main(), screen->window(), updating));

    ASSERT_TRUE (screen->waitForState (updateDone, waitMs, [&] { controller.serve (true); }));
    ASSERT_NO_FATAL_FAILURE (expectScreen (main(), screen->window(), updateDone));
}

TEST_P (Captions, FailedUpdate)
{
    start (Package::valid, GetParam());
    ASSERT_NO_FATAL_FAILURE (reach (updateFailed));
    expectScreen (main(), screen->window(), updateFailed);
}

TEST_P (Captions, PackageError)
{
    start (Package::missing, GetParam());
    click (main().getOkButton());
    ASSERT_EQ (main().getScreenState(), deviceNotFound);

    EXPECT_FALSE (main().getOkButton().isVisible());
    EXPECT_EQ (main().getCancelButton().getButtonText(), entry (okCaption));
    EXPECT_EQ (main().getCancelButton().getBounds(), right);
    EXPECT_EQ (glyphText (main().getTextLayout()), entry (packageErrorText));
    EXPECT_EQ (screen->window().getName(), entry (updaterTitle));
}

// Choosing a language on the first screen: the catalogue loads it, both buttons are
// relabelled, the texts are laid out again in its typeface and the window is renamed.
TEST_P (Captions, ChoosingTheLanguageRelabelsAndRenames)
{
    const int language = GetParam();
    start (Package::valid, language == english ? french : english);

    main().getLanguageBox().setSelectedId (language + 1, juce::sendNotificationSync);

    EXPECT_EQ (TxtLoader::instance()->currentLanguage, language);
    EXPECT_EQ (main().getLanguageBox().getSelectedId(), language + 1);
    ASSERT_NO_FATAL_FAILURE (expectScreen (main(), screen->window(), selectLanguage));

    // The heading leads the texts, in bold in the language's typeface.
    const auto& layout = main().getTextLayout();
    const auto heading = entry (languageHeading);
    ASSERT_TRUE (glyphText (layout).startsWith (heading)) << glyphText (layout);
    const auto advance = glyphAt (layout, heading.length() - 1).getRight() - glyphAt (layout, 0).getLeft();
    EXPECT_NEAR (advance, juce::Font (currentTypeface(), 13.0f, juce::Font::bold).getStringWidthFloat (heading), 0.05f);

    // OK then carries on in that language.
    click (main().getOkButton());
    expectScreen (main(), screen->window(), deviceNotFound);
}

INSTANTIATE_TEST_SUITE_P (EveryLanguage, Captions, ::testing::Range (0, languageCount));

// The window's title stays the application's name until the component is first laid out
// inside it.
TEST_F (AppTest, TitleFollowsTheFirstLayoutInsideTheWindow)
{
    const PackageFile packageFile (Package::valid);
    prepareLanguages (german);

    juce::Component window ("KVXUpdateProgram");
    MainComponent main;
    EXPECT_EQ (main.getWidth(), MainComponent::initialWidth);
    EXPECT_EQ (main.getHeight(), MainComponent::initialHeight);

    window.addAndMakeVisible (main);
    EXPECT_EQ (window.getName(), "KVXUpdateProgram");

    main.setSize (screenGeometry::clientWidth, screenGeometry::clientHeight);
    EXPECT_EQ (window.getName(), entry (updaterTitle));
    EXPECT_NE (window.getName(), "Updater Program");
}
