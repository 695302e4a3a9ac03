#include "ui/MainComponent.h"

#include "i18n/CatalogueEntry.h"
#include "i18n/FontResolution.h"
#include "i18n/FormatText.h"
#include "i18n/Languages.h"
#include "i18n/TxtLoader.h"
#include "ui/AlineButton.h"
#include "ui/ImageLoader.h"
#include "ui/LangLookAndFeel.h"
#include "ui/ProgressLookAndFeel.h"
#include "ui/StyleColours.h"
#include "update/FirmwareTransfer.h"
#include "update/OutcomeLine.h"

#include <cstring>
#include <vector>

// A screen as data: what rebuildContent lays out for it.
namespace screenLayout
{
    // What fills a text block of a screen.
    enum class Fill
    {
        entry,                       // the catalogue entry as it stands
        entryWithName,               // the entry formatted with the device name
        versions,                    // the controller's and the package's version lines
        connectionSteps,             // addConnectionSteps without its heading
        connectionStepsWithHeading,  // addConnectionSteps with it
        updateModeStep,              // addUpdateModeStep
    };

    // One text block. Its box starts at (left, top), where top is counted from the top of
    // the component or, when belowLastLine, from the bottom of the line that holds the last
    // glyph laid out so far; it reaches to rightMargin from the right edge and to the bottom,
    // and holds as many lines of 13 as fit there. The instruction builders place their own
    // blocks from (left, top) and use neither the style nor the margin.
    struct TextBlock
    {
        Fill fill;
        CatalogueEntry entry;
        const char* lineFeeds;       // after the text
        int style;
        float left;
        float top;
        bool belowLastLine;
        float rightMargin;
    };

    enum class Place { hidden, right, left };

    struct ButtonSetting
    {
        Place place;
        CatalogueEntry caption;
    };

    // A screen: its text blocks in order, okButton and cancelButton, and whether the
    // warning symbol stands beside the texts (which then start at x = 105).
    struct ScreenLayout
    {
        std::vector<TextBlock> blocks;
        ButtonSetting ok, cancel;
        bool warningSymbol;
    };
}

namespace
{
    using namespace screenLayout;

    const juce::Colour progressBarColour { 61, 61, 61 };
    const juce::Colour progressWellColour { 8, 8, 8 };

    constexpr int controllerDeviceIndex = 1;
    constexpr int noDeviceIndex = 0;

    constexpr float fontHeight = 13.0f;
    constexpr float minimumHorizontalScale = 0.7f;
    constexpr int boldStyle = juce::Font::bold;
    constexpr int plainStyle = juce::Font::plain;

    constexpr const char* shiftButtonName = "SHIFT";
    constexpr const char* syncButtonName = "SYNC";

    // The current language's row; English for a number that is no language.
    const LanguageRow& rowOf (int language)
    {
        const auto* row = languageRow (language);
        return row != nullptr ? *row : languageTable[english];
    }

    const ButtonSetting hidden { Place::hidden, emptyEntry };

    //  fill                              entry             after   style       left    top    below  right
    //                                                                                         line   margin
    const ScreenLayout languageScreen {
        { { Fill::entry,                      languageHeading,  "\n\n", boldStyle,  20.0f,  20.0f, false, 20.0f },
          { Fill::entry,                      languagePrompt,   "",     plainStyle, 40.0f,   0.0f, true,  20.0f } },
        { Place::right, okCaption }, { Place::left, cancelCaption }, false };

    const ScreenLayout packageErrorScreen {
        { { Fill::entry,                      packageErrorText, "",     plainStyle, 105.0f, 20.0f, false, 20.0f } },
        hidden, { Place::right, okCaption }, true };

    const ScreenLayout notFoundScreen {
        { { Fill::connectionStepsWithHeading, emptyEntry,       "",     plainStyle, 105.0f, 20.0f, false, 0.0f } },
        hidden, { Place::right, closeCaption }, true };

    const ScreenLayout readyScreen {
        { { Fill::entryWithName,              readyHeading,     "\n\n", boldStyle,  20.0f,  20.0f, false, 20.0f },
          { Fill::updateModeStep,             emptyEntry,       "",     plainStyle, 40.0f,  36.0f, false, 0.0f },
          { Fill::versions,                   emptyEntry,       "",     plainStyle, 60.0f,   5.0f, true,  0.0f } },
        { Place::right, startCaption }, { Place::left, closeCaption }, false };

    const ScreenLayout updatingScreen {
        { { Fill::entryWithName,              updatingHeading,  "\n\n", boldStyle,  20.0f,  20.0f, false, 20.0f },
          { Fill::entry,                      updatingPrompt,   "",     plainStyle, 40.0f,   0.0f, true,  20.0f } },
        hidden, hidden, false };

    const ScreenLayout doneScreen {
        { { Fill::entryWithName,              updateDoneText,   "",     plainStyle, 20.0f,  20.0f, false, 20.0f } },
        hidden, { Place::right, okCaption }, false };

    const ScreenLayout failedScreen {
        { { Fill::entry,                      failureHeading,   "\n",   plainStyle, 105.0f, 20.0f, false, 20.0f },
          { Fill::connectionSteps,            emptyEntry,       "",     plainStyle, 105.0f, 20.0f, false, 0.0f } },
        hidden, { Place::right, okCaption }, true };

    // The layout of what the screen shows: the package error in place of every screen after
    // the first while the package is not valid. None for a state that does not exist.
    const ScreenLayout* layoutOf (int screenState, bool packageValid)
    {
        if (screenState == selectLanguage)
            return &languageScreen;

        if (! packageValid)
            return &packageErrorScreen;

        switch (screenState)
        {
            case deviceNotFound: return &notFoundScreen;
            case readyToUpdate:  return &readyScreen;
            case updating:       return &updatingScreen;
            case updateDone:     return &doneScreen;
            case updateFailed:   return &failedScreen;
            default:             return nullptr;
        }
    }

    // Texts run in lines of 13 pixels: a block whose box reaches the bottom holds as many as
    // fit there.
    constexpr int lineHeight = 13;

    // The instruction steps of the not-found, failure and ready screens. Each step's box
    // allows a taller line than the texts' (its last line may hang lower), but the next
    // step starts a text line per line of this one below it, and a gap lower. The heading
    // of the steps and a one-line step have a box of one step line.
    constexpr int stepLine = lineHeight;
    constexpr int stepBoxLine = 16;
    constexpr int stepGap = 3;

    // How far the texts' boxes end from the right edge: the connection steps' a little
    // nearer to it than the other texts'.
    constexpr float textInset = 20.0f;
    constexpr float connectionStepsInset = 15.0f;

    juce::Rectangle<int> buttonBounds (Place place, int width, int height)
    {
        return place == Place::left ? screenGeometry::leftButtonBox (width, height)
                                    : screenGeometry::rightButtonBox (width, height);
    }

    const juce::String& text (int entry)
    {
        return TxtLoader::instance()->getString (entry);
    }

    // The instructions that name the two buttons take the device name and the button names
    // in the order of their placeholders in the language.
    juce::String formatWithButtonNames (CatalogueEntry entry, int language, const char* nameText)
    {
        const auto* format = text (entry).toRawUTF8();

        return rowOf (language).buttonNamesFirst ? formatText (format, shiftButtonName, syncButtonName, nameText)
                                                 : formatText (format, nameText, shiftButtonName, syncButtonName);
    }

    int truncatedLines (float available)
    {
        return (int) (available / (float) lineHeight);
    }

    float stepBoxHeight (int lines)
    {
        return (float) (lines * stepBoxLine);
    }

    float stepAdvance (int lines)
    {
        return (float) (lines * stepLine + stepGap);
    }
}

// The transfer's view of this component: reports go out through the device link, answers
// come in through reportReceived, pendingAnswer and reportEvent, states through the
// asynchronous update. A stop request (quitting) is set before the transfer is woken: the
// woken wait reads the empty answer even when an answer had arrived, and every later wait
// ends at once, so the exchange still runs to its failure end, but promptly.
class MainComponent::HidTransferLink : public TransferLink
{
public:
    explicit HidTransferLink (MainComponent& ownerToUse) : owner (ownerToUse) {}

    void sendReport (const uint8_t* report, size_t length) override
    {
        owner.hidCtrl->sendReport (report, (int) length);
    }

    bool awaitAnswer (int timeoutMs, uint8_t& code, uint8_t& value) override
    {
        if (owner.threadShouldExit()
            || ! awaitReportAnswer (owner.reportEvent, owner.pendingAnswer, owner.stateLock, timeoutMs, code, value))
            return false;

        if (owner.threadShouldExit())
        {
            code = reportProtocol::noAnswer;
            value = 0;
        }

        return true;
    }

    void postState (int state) override   { owner.postState (state); }
    // The transfer sets the progress before every data report, but it changes only about a
    // hundred times in a whole update: only a change is worth a message to the bar.
    void setProgress (double value) override
    {
        if (owner.progress.exchange (value) != value)
            owner.triggerAsyncUpdate();
    }
    void pause (int ms) override          { owner.wait (ms); }

private:
    MainComponent& owner;
};

MainComponent::MainComponent()
    : juce::Thread ("MainComponent")
{
    TxtLoader::instance();
    ImageLoader::create();

    langLookAndFeel = std::make_unique<LangLookAndFeel>();

    languageBox = std::make_unique<juce::ComboBox> ("langs");
    addAndMakeVisible (*languageBox);
    languageBox->setLookAndFeel (langLookAndFeel.get());
    languageBox->addListener (this);
    languageBox->setWantsKeyboardFocus (false);

    auto* catalogue = TxtLoader::instance();

    for (int language = 0; language < languageCount; ++language)
        if (catalogue->languageAvailable[language])
            languageBox->addItem (catalogue->getLanguageName (language), language + 1);

    languageBox->setSelectedId (catalogue->currentLanguage + 1, juce::dontSendNotification);

    progressLookAndFeel = std::make_unique<ProgressLookAndFeel>();
    progressBar = std::make_unique<juce::ProgressBar> (progressShown);
    addAndMakeVisible (*progressBar);
    progressBar->setLookAndFeel (progressLookAndFeel.get());
    progressBar->setColour (juce::ProgressBar::foregroundColourId, progressBarColour);
    progressBar->setColour (juce::ProgressBar::backgroundColourId, progressWellColour);

    okButton = std::make_unique<AlineButton> ("OK");
    addAndMakeVisible (*okButton);
    okButton->addListener (this);
    okButton->setFontStyle (boldStyle);
    okButton->setColour (juce::TextButton::buttonColourId, backgroundColour);
    okButton->setColour (juce::TextButton::buttonOnColourId, backgroundColour);

    cancelButton = std::make_unique<AlineButton> ("Cancel");
    addAndMakeVisible (*cancelButton);
    cancelButton->addListener (this);
    cancelButton->setFontStyle (boldStyle);
    cancelButton->setColour (juce::TextButton::buttonColourId, backgroundColour);
    cancelButton->setColour (juce::TextButton::buttonOnColourId, backgroundColour);

    const auto packageFile = packageFileNextToExecutable (packageLayout::fileName);
    const auto check = readUpdatePackage (packageFile, packageLayout::signature);
    package = check.package;

    // The package error screen does not say which of its causes it was: the line does.
    if (! package.valid)
        outcomeLine::write (outcomeLine::packageRefused (packageFile.getFullPathName().toStdString(), check.reason));

    std::memset (inputReport, 0, sizeof (inputReport));

    hidCtrl = std::make_unique<HidCtrl>();
    hidCtrl->open (this, package.valid ? controllerDeviceIndex : noDeviceIndex);

    setSize (initialWidth, initialHeight);
}

MainComponent::~MainComponent()
{
    // When the system ends the program during an update, the framework quits without
    // requestQuit: end the transfer here, before anything it uses is released.
    stopTransfer();

    languageBox.reset();
    progressBar.reset();
    okButton.reset();
    cancelButton.reset();
    langLookAndFeel.reset();
    progressLookAndFeel.reset();

    hidCtrl->close();
    hidCtrl.reset();

    ImageLoader::deleteInstance();
    TxtLoader::deleteInstance();
}

void MainComponent::setScreenState (int newState)
{
    const bool packageErrorShown = screenState != selectLanguage && ! package.valid;
    const bool final = screenState == updateDone || screenState == updateFailed;

    if (packageErrorShown || final)
        return;

    screenState = newState;
    rebuildContent();
}

void MainComponent::postState (int state)
{
    const juce::ScopedLock lock (stateLock);
    pendingState = state;
    triggerAsyncUpdate();
}

void MainComponent::handleAsyncUpdate()
{
    progressShown = progress;

    if (screenState <= selectLanguage)
        return;

    const juce::ScopedLock lock (stateLock);

    if (pendingState != -1)
        setScreenState (pendingState);

    pendingState = -1;
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button == okButton.get())
    {
        if (screenState == selectLanguage)
        {
            if (hidCtrl->connectionState != HidCtrl::disconnected)
            {
                deviceVersion = hidCtrl->firmwareVersion;
                setScreenState (readyToUpdate);
            }
            else
            {
                deviceVersion = -1;
                setScreenState (deviceNotFound);
            }
        }
        else if (screenState == readyToUpdate && package.valid)
        {
            // A Start still on screen after the transfer has started (its `updating` not yet
            // applied) does nothing: one transfer per run, and its answers are not reset.
            if (! transferStarted)
            {
                {
                    const juce::ScopedLock lock (stateLock);
                    pendingAnswer.clear();
                }

                reportEvent.reset();
                transferStarted = true;
                versionAtStart = deviceVersion;
                startThread();
            }
        }
        else
        {
            requestQuit();
        }
    }
    else if (button == cancelButton.get())
    {
        requestQuit();
    }
}

void MainComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box != languageBox.get())
        return;

    const int language = languageBox->getSelectedId() - 1;

    // Ids come only from the chooser's own items; anything else must not reach setLanguage.
    if (language >= 0 && language < languageCount
        && language != TxtLoader::instance()->currentLanguage)
        TxtLoader::instance()->setLanguage (language);

    rebuildContent();
}

// A device change or a quit: the controller's last report is gone. An answer that arrived
// before it stays for the waiting step, and the change is read by the step after that.
void MainComponent::wakeTransfer()
{
    {
        const juce::ScopedLock lock (stateLock);
        std::memset (inputReport, 0, sizeof (inputReport));
        pendingAnswer.deviceChanged();
    }

    reportEvent.signal();
}

// The stop request first: a transfer woken before it could reach its next wait without
// seeing it, and hold the quit for that wait's whole time-out.
void MainComponent::stopTransfer()
{
    signalThreadShouldExit();
    wakeTransfer();
    stopThread (-1);
}

void MainComponent::deviceRemoved()
{
    deviceVersion = -1;

    // Once the transfer has started, a device change only wakes it: the step waiting for an
    // answer, or the next one, then fails.
    if (transferStarted)
        wakeTransfer();
    else
        postState (deviceNotFound);
}

void MainComponent::deviceArrived()
{
    deviceVersion = hidCtrl->firmwareVersion;

    if (transferStarted)
        wakeTransfer();
    else
        postState (readyToUpdate);
}

void MainComponent::reportReceived()
{
    const int length = juce::jmin (hidCtrl->lastReportLength, (int) sizeof (inputReport));

    // A notification with nothing to read answers nothing.
    if (length <= 0)
        return;

    {
        const juce::ScopedLock lock (stateLock);
        std::memcpy (inputReport, hidCtrl->lastReport, (size_t) length);

        if (transferStarted)
            pendingAnswer.answerArrived (inputReport);
    }

    if (transferStarted)
        reportEvent.signal();
}

void MainComponent::requestQuit()
{
    stopTransfer();
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

void MainComponent::run()
{
    HidTransferLink link (*this);
    transferOutcome = runFirmwareTransfer (package, packageFileNextToExecutable (packageLayout::fileName),
                                           link);
    outcomeLine::write (outcomeLine::updateEnded (transferOutcome, versionAtStart, package.version));
}

juce::String MainComponent::deviceName() const
{
    return text (package.valid ? modelName : productFamily);
}

void MainComponent::addBlock (const juce::String& blockText, const juce::String& typeface, int style,
                              float x, float y, float width, float height, int maximumLines)
{
    textLayout.addFittedText (juce::Font (typeface, fontHeight, style), blockText, x, y, width, height,
                              juce::Justification::topLeft, maximumLines, minimumHorizontalScale);
}

// Taken from the glyph's line (its baseline and the blocks' font height), not from its box: a
// heading ends in line feeds, and the framework's GDI typeface on Windows gives a line feed no
// glyph and no width, so that its box is empty and a union of boxes leaves it out. Wherever
// the box has a width, the value is the bottom of that box.
float MainComponent::bottomOfLastLine() const
{
    if (textLayout.getNumGlyphs() == 0)
        return 0.0f;

    return (textLayout.end() - 1)->getTop() + fontHeight;
}

void MainComponent::rebuildContent()
{
    auto* catalogue = TxtLoader::instance();
    const int language = catalogue->currentLanguage;
    const auto typeface = resolveFontName (catalogue->getCurrentFontName(), language);
    const auto* layout = layoutOf (screenState, package.valid);

    setLanguageFallback (typeface);

    if (auto* parent = getParentComponent())
        parent->setName (text (updaterTitle));

    textLayout.clear();

    if (layout != nullptr)
        for (const auto& block : layout->blocks)
            addScreenBlock (block, language, typeface);

    if (screenState == selectLanguage)
    {
        languageBox->setVisible (true);
        languageBox->setSelectedId (catalogue->currentLanguage + 1, juce::dontSendNotification);
        languageBox->resized();
    }
    else
    {
        languageBox->setVisible (false);
    }

    progressBar->setVisible (screenState == updating);

    okButton->setFontName (typeface);
    cancelButton->setFontName (typeface);

    if (layout != nullptr)
    {
        setButton (*okButton, layout->ok);
        setButton (*cancelButton, layout->cancel);
    }

    repaint();
}

void MainComponent::addScreenBlock (const screenLayout::TextBlock& block, int language, const juce::String& typeface)
{
    const auto top = block.belowLastLine ? bottomOfLastLine() + block.top : block.top;

    switch (block.fill)
    {
        case Fill::connectionSteps:
        case Fill::connectionStepsWithHeading:
            addConnectionSteps (block.left, top, language, typeface, block.fill == Fill::connectionStepsWithHeading);
            return;

        case Fill::updateModeStep:
            addUpdateModeStep (block.left, top + rowOf (language).readyHeadingExtra, language, typeface);
            return;

        case Fill::entry:
        case Fill::entryWithName:
        case Fill::versions:
            break;
    }

    juce::String blockText;

    if (block.fill == Fill::versions)
        blockText = formatText (text (currentVersionLine).toRawUTF8(), deviceVersion / 100, deviceVersion % 100)
                  + "\n"
                  + formatText (text (updateVersionLine).toRawUTF8(), package.version / 100, package.version % 100);
    else if (block.fill == Fill::entryWithName)
        blockText = formatText (text (block.entry).toRawUTF8(), deviceName().toRawUTF8());
    else
        blockText = text (block.entry);

    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    addBlock (blockText + block.lineFeeds, typeface, block.style, block.left, top,
              width - block.left - block.rightMargin, height - top, truncatedLines (height - top));
}

void MainComponent::setButton (AlineButton& button, const screenLayout::ButtonSetting& setting)
{
    if (setting.place == Place::hidden)
    {
        button.setVisible (false);
        return;
    }

    button.setVisible (true);
    button.setText (text (setting.caption));
    button.setBounds (buttonBounds (setting.place, getWidth(), getHeight()));
}

void MainComponent::addConnectionSteps (float x, float y, int language, const juce::String& typeface,
                                        bool heading)
{
    const auto name = deviceName();
    const auto* nameText = name.toRawUTF8();
    const float boxWidth = (float) getWidth() - x - connectionStepsInset;

    if (heading)
        addBlock (formatText (text (notFoundHeading).toRawUTF8(), nameText), typeface, boldStyle,
                  x, y, boxWidth, stepBoxHeight (1), 1);

    y += stepBoxHeight (1);

    const auto& row = rowOf (language);
    const int step1Lines = row.connectionStep1Lines;
    addBlock (formatText (text (connectionStep1).toRawUTF8(), nameText), typeface, plainStyle,
              x, y, boxWidth, stepBoxHeight (step1Lines), step1Lines);
    y += stepAdvance (step1Lines);

    const int step2Lines = row.connectionStep2Lines;
    addBlock (formatWithButtonNames (connectionStep2, language, nameText), typeface, plainStyle,
              x, y, boxWidth, stepBoxHeight (step2Lines), step2Lines);
    y += stepAdvance (step2Lines);

    addBlock (text (connectionStep3), typeface, plainStyle, x, y, boxWidth, stepBoxHeight (1), 1);
}

void MainComponent::addUpdateModeStep (float x, float y, int language, const juce::String& typeface)
{
    const auto name = deviceName();
    const auto* nameText = name.toRawUTF8();

    const int lines = rowOf (language).updateModeLines;
    addBlock (formatWithButtonNames (updateModeStep, language, nameText), typeface, plainStyle,
              x, y, (float) getWidth() - x - textInset, stepBoxHeight (lines), lines);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);

    const auto* layout = layoutOf (screenState, package.valid);

    if (layout != nullptr && layout->warningSymbol)
    {
        const auto image = ImageLoader::instance()->getImage (ImageLoader::warningSymbol);
        const auto box = screenGeometry::warningSymbolBox();

        if (image.isValid())
            g.drawImage (image, box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                         0, 0, image.getWidth(), image.getHeight());
    }

    g.setColour (juce::Colours::black);
    textLayout.draw (g);
}

void MainComponent::resized()
{
    rebuildContent();

    languageBox->setBounds (screenGeometry::barBox (getWidth(), getHeight()));
    progressBar->setBounds (screenGeometry::barBox (getWidth(), getHeight()));
}
