/*
 * Helpers shared by the updater's end-to-end tests. They pump the JUCE message loop until a
 * condition holds, write the update package beside the test program, and play a controller on the
 * virtual HID bus. They also host MainComponent in a parent sized as the window's client area and
 * read laid-out glyphs back as text. prepareLanguages must run before a Screen is built, and a
 * Screen's destruction pumps once more so the device link settles before the next test.
 */
#include "AppTestSupport.h"

#include "devhid/devhid.h"

#include "i18n/FontResolution.h"
#include "i18n/TxtLoader.h"
#include "update/PackageWriter.h"
#include "update/ReportProtocol.h"

namespace appTest
{
    void pump (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs, const std::function<void()>& each)
    {
        // The condition is tested before each 5 ms slice, so one that already holds returns true
        // without pumping; the deadline is only consulted when it does not.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            if (each)
                each();

            pump (5);
        }

        return true;
    }

    juce::File PackageFile::location()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                   .getSiblingFile (packageLayout::fileName);
    }

    PackageFile::PackageFile (Package kind, int version)
    {
        // Deleting first means Package::missing leaves no file from an earlier test behind.
        location().deleteFile();

        if (kind == Package::missing)
            return;

        // Two sections of 100 and 62 bytes: two data reports, then one.
        std::vector<uint8_t> first (100), second (62);
        // The two sections hold different bytes: the first 0x00..0x63, the second 0xA0..0xDD (0xA0
        // + 61).
        for (size_t i = 0; i < first.size(); ++i)
            first[i] = (uint8_t) i;
        for (size_t i = 0; i < second.size(); ++i)
            second[i] = (uint8_t) (0xA0 + i);

        // The package is always built with `version` in its header; the invalid kind then
        // overwrites these bytes below.
        auto bytes = writeUpdatePackage (version, { { first, true }, { second, true } });

        // Not a package at all: the reader finds no header.
        if (kind == Package::invalid)
            bytes.assign (64, (uint8_t) 'x');

        location().replaceWithData (bytes.data(), bytes.size());
    }

    PackageFile::~PackageFile()
    {
        location().deleteFile();
    }

    bool Controller::connect (int version, int type)
    {
        devhid::bus::Hello hello;
        hello.deviceType = type;
        hello.firmwareVersion = version;
        hello.productName = "KVX-70";

        VirtualControllerOptions options;
        options.workingAnswers = 0;
        // emplace destroys any previous model, so every connection starts a fresh virtual
        // controller whose message callback discards what it gets.
        model.emplace (options, [] (const std::string&) {});
        return device.connect (hello);
    }

    void Controller::leave()
    {
        device.disconnect();
    }

    bool Controller::sendInput (const std::vector<uint8_t>& report)
    {
        return device.sendInput (report.data(), report.size());
    }

    void Controller::serve (bool answer)
    {
        std::vector<uint8_t> report;

        // Drains every waiting output report, stopping when none is left or the device has gone.
        while (device.isConnected() && device.receiveOutput (report, 0) == devhid::bus::BusDevice::Received::report)
        {
            received.push_back (report);

            // Each report is recorded before this check, and the size already counts it. With
            // answerBelow = 3, the report at index 2 makes the size 3 and is answered, while index
            // 3 makes it 4 > 3 and is skipped.
            if (! answer || ! model || received.size() > answerBelow)
                continue;

            const auto reply = model->handle (report.data(), report.size());

            if (reply.send)
                sendInput ({ reply.code, reply.value });
        }
    }

    Screen::Screen()
    {
        component = std::make_unique<MainComponent>();
        parent.addAndMakeVisible (*component);
        parent.setSize (screenGeometry::clientWidth, screenGeometry::clientHeight);
        component->setSize (screenGeometry::clientWidth, screenGeometry::clientHeight);
    }

    Screen::~Screen()
    {
        component.reset();
        pump (20);   // let the device link's last messages go before the next test
    }

    bool Screen::waitForState (int state, int timeoutMs, const std::function<void()>& each)
    {
        return pumpUntil ([&] { return component->getScreenState() == state; }, timeoutMs, each);
    }

    bool busIsOurs()
    {
        constexpr int probeType = 99;
        devhid::bus::BusDevice probe;
        devhid::bus::Hello hello;
        hello.deviceType = probeType;

        if (! probe.connect (hello))
            return false;

        // The probe stays connected until this returns. The wait succeeds as soon as the library's
        // device list holds a device of type 99, and gives up after 2000 ms.
        return pumpUntil ([]
        {
            int32_t numbers[HID_LIST_CAPACITY];
            const int count = (int) HID_EnumHIDno (numbers);
            for (int i = 0; i < count; ++i)
                if (HID_GetDeviceType (numbers[i]) == probeType)
                    return true;
            return false;
        }, 2000);
    }

    void prepareLanguages (int language)
    {
        // Static across the whole test process: fonts are prepared once, while availability and
        // the language are set on every call.
        static bool fontsPrepared = false;

        if (! fontsPrepared)
        {
            prepareFonts();
            fontsPrepared = true;
        }

        auto* catalogue = TxtLoader::instance();

        // Overrides the system detection, so the chooser offers every language whatever locales
        // the test machine has.
        for (auto& available : catalogue->languageAvailable)
            available = true;

        catalogue->setLanguage (language);
    }

    juce::String glyphText (const juce::GlyphArrangement& layout)
    {
        juce::String text;

        // getGlyph is not const in this framework version; reading changes nothing.
        auto& glyphs = const_cast<juce::GlyphArrangement&> (layout);

        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            text += juce::String::charToString (glyphs.getGlyph (i).getCharacter());

        return text;
    }

    int findGlyph (const juce::GlyphArrangement& layout, const juce::String& text, int from)
    {
        // Searches the glyph text from character index `from`; glyph and character indices agree
        // because glyphText yields one character per glyph.
        return glyphText (layout).indexOf (from, text);
    }

    juce::String entry (int index)
    {
        return TxtLoader::instance()->getString (index);
    }

    juce::String currentTypeface()
    {
        return resolveFontName (TxtLoader::instance()->getCurrentFontName(), TxtLoader::instance()->currentLanguage);
    }

    std::string styleOf (const juce::GlyphArrangement& layout, int index, int count, const juce::String& typeface)
    {
        // The run must lie inside the arrangement: index 5 with count 3 needs at least 8 glyphs.
        if (index < 0 || count <= 0 || index + count > layout.getNumGlyphs())
            return "neither";

        const auto run = glyphText (layout).substring (index, index + count);
        // How far the run advances: from the first glyph's left edge to the last glyph's right
        // edge.
        const auto advance = glyphAt (layout, index + count - 1).getRight() - glyphAt (layout, index).getLeft();
        const auto matches = [&] (int style)
        {
            return std::abs (juce::Font (typeface, 13.0f, style).getStringWidthFloat (run) - advance) < 0.05f;
        };
        const bool bold = matches (juce::Font::bold);
        const bool plain = matches (juce::Font::plain);

        // Both styles matching (equal widths) and neither matching both give "neither".
        return bold == plain ? "neither" : bold ? "bold" : "plain";
    }

    juce::PositionedGlyph glyphAt (const juce::GlyphArrangement& layout, int index)
    {
        return const_cast<juce::GlyphArrangement&> (layout).getGlyph (index);
    }
}
