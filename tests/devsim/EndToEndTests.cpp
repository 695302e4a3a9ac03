// A whole update between kvx-devsim and the device link: HidCtrl on the real libdevhid,
// notifications through the JUCE message thread, the report exchange on a thread of its own,
// as the updater runs it.

#include "DevsimProcess.h"
#include "UpdateScript.h"

#include "device/HidCtrl.h"
#include "tools/VirtualController.h"
#include "update/AutoResetEvent.h"
#include "update/FirmwareTransfer.h"
#include "update/PackageWriter.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace reportProtocol;
using namespace updateScript;

namespace
{
    // The updater's side: the client of HidCtrl hands each input report to the waiting
    // transfer, and the transfer is the updater's own runFirmwareTransfer.
    class Updater : public HidHandler, public TransferLink
    {
    public:
        void deviceRemoved() override { note ("removed"); wake(); }
        void deviceArrived() override { note ("arrived " + std::to_string (ctrl.firmwareVersion)); wake(); }

        void reportReceived() override
        {
            if (! updating)
                return;

            {
                const juce::ScopedLock lock (inputLock);
                std::memcpy (inputReport, ctrl.lastReport, sizeof (inputReport));
                pending.answerArrived (inputReport);
            }

            reportEvent.signal();
        }

        // Runs on the exchange's thread.
        TransferOutcome run (const UpdatePackage& package, const juce::File& packageFile)
        {
            updating = true;
            return runFirmwareTransfer (package, packageFile, *this, { commandTimeout, dataTimeoutMs, statusPauseMs });
        }

        void sendReport (const uint8_t* report, size_t size) override { ctrl.sendReport (report, (int) size); }

        bool awaitAnswer (int timeoutMs, uint8_t& code, uint8_t& value) override
        {
            const bool arrived = awaitReportAnswer (reportEvent, pending, inputLock, timeoutMs, code, value);

            if (arrived && code == working)
                ++workingAnswers;

            return arrived;
        }

        void postState (int) override    {}
        void setProgress (double) override {}
        void pause (int milliseconds) override { juce::Thread::sleep (milliseconds); }

        std::vector<std::string> events;   // message thread
        HidCtrl ctrl;
        int workingAnswers = 0;

        // The updater's 10 s; shortened where a test waits for it to run out.
        int commandTimeout = commandTimeoutMs;

    private:
        void note (const std::string& event) { events.push_back (event); }

        // A device change during the exchange reads as answer 0x00, which no step accepts.
        void wake()
        {
            if (! updating)
                return;

            {
                const juce::ScopedLock lock (inputLock);
                std::memset (inputReport, 0, sizeof (inputReport));
                pending.deviceChanged();
            }

            reportEvent.signal();
        }

        std::atomic<bool> updating { false };
        AutoResetEvent reportEvent;
        juce::CriticalSection inputLock;
        PendingAnswer pending;
        uint8_t inputReport[HidCtrl::reportCapacity] = {};
    };

    class EndToEnd : public ::testing::Test
    {
    protected:
        template <typename Condition>
        bool dispatchUntil (Condition&& condition, int limitMs = 20000)
        {
            for (int waited = 0; waited < limitMs && ! condition(); waited += 5)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            return condition();
        }

        // Opens the link, starts kvx-devsim and waits until HidCtrl has it.
        void connect (std::vector<std::string> options)
        {
            ASSERT_TRUE (updater.ctrl.open (&updater, 1));
            ASSERT_EQ (updater.ctrl.connectionState, HidCtrl::disconnected);

            options.insert (options.begin(), { "--timeout", "60", "--save", saveFolder.getFile().getFullPathName().toStdString() });
            ASSERT_TRUE (devsim.start (options));
            ASSERT_TRUE (dispatchUntil ([this] { return updater.ctrl.connectionState != HidCtrl::disconnected; }))
                << devsim.output();
        }

        // Writes the fixture's package file and runs the transfer on its own thread while the
        // message thread dispatches. The reason of a failure is printed with the test's
        // expectations.
        TransferOutcome transfer (const Fixture& fixture)
        {
            const auto bytes = writeUpdatePackage (fixture.package.version, fixture.sources);
            EXPECT_TRUE (packageFile.getFile().replaceWithData (bytes.data(), bytes.size()));

            std::atomic<bool> done { false };
            TransferOutcome result;
            std::thread exchange ([&] { result = updater.run (fixture.package, packageFile.getFile()); done = true; });
            dispatchUntil ([&] { return done.load(); }, 120000);
            exchange.join();
            return result;
        }

        void TearDown() override
        {
            saveFolder.getFile().deleteRecursively();
        }

        int finish()
        {
            updater.ctrl.close();
            return devsim.wait (20000, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); });
        }

        std::vector<uint8_t> saved (int number)
        {
            juce::MemoryBlock data;
            saveFolder.getFile().getChildFile ("section-" + juce::String (number) + ".bin").loadFileAsData (data);
            const auto* bytes = static_cast<const uint8_t*> (data.getData());
            return std::vector<uint8_t> (bytes, bytes + data.getSize());
        }

        juce::ScopedJuceInitialiser_GUI juce;
        juce::TemporaryFile saveFolder;
        juce::TemporaryFile packageFile { ".upd" };
        Updater updater;
        DevsimProcess devsim;
    };
}

TEST_F (EndToEnd, AWholeUpdateReachesTheVirtualControllerIntactAndItRebootsIntoTheNewVersion)
{
    // Lengths around the report size, an empty section, a section left out, and a larger one.
    const auto fixture = makeFixture ({ 62, 63, 0, 2000, 300, 1 }, { 5 }, 123);
    connect ({ "--reboot" });
    EXPECT_EQ (updater.ctrl.firmwareVersion, 100);
    EXPECT_EQ (updater.events, (std::vector<std::string> { "arrived 100" }));

    const auto outcome = transfer (fixture);
    EXPECT_TRUE (outcome.done) << outcome.reason << "\n" << devsim.output();
    EXPECT_EQ (updater.ctrl.connectionState, HidCtrl::inUse);
    EXPECT_EQ (updater.workingAnswers, 3);

    // It leaves and comes back with the firmware it was sent: the written link reports the
    // removal, and the controller is taken on again at its arrival.
    EXPECT_TRUE (dispatchUntil ([this] { return updater.events.size() >= 3; })) << devsim.output();
    EXPECT_EQ (updater.events, (std::vector<std::string> { "arrived 100", "removed", "arrived 123" }));
    EXPECT_EQ (updater.ctrl.connectionState, HidCtrl::connected);

    EXPECT_EQ (finish(), 0) << devsim.output();
    for (const int number : { 1, 2, 3, 4, 6 })
        EXPECT_EQ (saved (number), sectionBytes (fixture, number)) << "section " << number;
    EXPECT_FALSE (saveFolder.getFile().getChildFile ("section-5.bin").exists()) << "section 5 is not sent";
    EXPECT_TRUE (devsim.printed ("summary: update 1.23 complete and correct: 5 sections, 2126 bytes")) << devsim.output();
}

TEST_F (EndToEnd, AWrongAnswerInTheDataFailsTheUpdateOnBothSides)
{
    const auto fixture = makeFixture ({ 620, 620 });
    connect ({ "--wrong-at", "data:12" });

    const auto outcome = transfer (fixture);
    EXPECT_FALSE (outcome.done);
    EXPECT_EQ (outcome.reason, "section 2, data report 2: answer 0xFD, expected proceed");
    EXPECT_EQ (finish(), 1) << devsim.output();
    EXPECT_EQ (saved (1), sectionBytes (fixture, 1));
    EXPECT_TRUE (devsim.printed ("status: rejected, section 2 unfinished")) << devsim.output();
}

TEST_F (EndToEnd, AControllerThatLeavesMidwayFailsTheUpdate)
{
    const auto fixture = makeFixture ({ 620 });
    connect ({ "--leave-after", "5" });

    // With the controller gone the status query is written nowhere and runs into its time-out.
    updater.commandTimeout = 500;

    const auto outcome = transfer (fixture);
    EXPECT_FALSE (outcome.done);
    EXPECT_EQ (outcome.reason, "section 1, data report 3: answer 0x00 (a device change or a quit), expected proceed");
    EXPECT_EQ (updater.ctrl.connectionState, HidCtrl::disconnected);
    EXPECT_EQ (updater.events.back(), "removed");
    EXPECT_EQ (finish(), 1) << devsim.output();
}
