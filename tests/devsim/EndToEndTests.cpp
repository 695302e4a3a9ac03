// A whole update between kvx-devsim and the updater's own report exchange: the transfer
// (runFirmwareTransfer) on a thread of its own, HidCtrl on the real libdevhid, notifications
// through the JUCE message thread, answers handed over as the updater hands them over.

#include "DevsimProcess.h"
#include "UpdateScript.h"

#include "device/HidCtrl.h"
#include "tools/devsim/VirtualController.h"
#include "update/FirmwareTransfer.h"
#include "update/PendingAnswer.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

using namespace reportProtocol;
using namespace updateScript;

namespace
{
    // The updater's side in miniature: the client of HidCtrl copies each input report and
    // wakes the exchange while it runs (an answer is taken before a device change behind it),
    // a device change wakes it with a zeroed report, and a
    // quit makes every remaining wait end at once, as the MainComponent does.
    class Updater : public HidHandler, public TransferLink
    {
    public:
        void deviceRemoved() override { note ("removed"); wake(); }
        void deviceArrived() override { note ("arrived " + std::to_string (ctrl.firmwareVersion)); wake(); }

        void reportReceived() override
        {
            const int length = std::min (ctrl.lastReportLength, (int) sizeof (inputReport));
            if (length <= 0)
                return;
            {
                const juce::ScopedLock lock (inputLock);
                std::memcpy (inputReport, ctrl.lastReport, (size_t) length);
                if (exchanging)
                    pendingAnswer.answerArrived (inputReport);
            }
            if (exchanging)
                reportEvent.signal();
        }

        // Runs on the exchange's thread; done when it posted updateDone, else the reason.
        TransferOutcome run (const juce::File& packageFile, const UpdatePackage& package)
        {
            return runFirmwareTransfer (package, packageFile, *this, timeouts);
        }

        // The user's Cancel during the update.
        void quit()
        {
            quitting = true;
            wake();
        }

        std::vector<std::string> events;   // message thread
        std::vector<int> states;           // transfer thread, read after it ended
        HidCtrl ctrl;
        std::atomic<int> statusWorking { 0 };
        int quitAfterWorking = 0;          // > 0: the user quits after this many `working`

        // Short enough that a missing answer costs the test seconds, not minutes.
        TransferTimeouts timeouts { 3000, 3000, 20 };

    private:
        void sendReport (const uint8_t* report, size_t size) override
        {
            lastCommand = report[0];
            ctrl.sendReport (report, (int) size);
        }

        bool awaitAnswer (int timeoutMs, uint8_t& code, uint8_t& value) override
        {
            if (quitting)
            {
                code = value = 0;
                return true;
            }

            if (! awaitReportAnswer (reportEvent, pendingAnswer, inputLock, timeoutMs, code, value))
                return false;

            if (lastCommand == statusQuery && code == working
                && ++statusWorking == quitAfterWorking)
                quitting = true;

            return true;
        }

        void postState (int state) override
        {
            states.push_back (state);
            exchanging = state == ::updating;
        }

        void setProgress (double) override {}

        void pause (int milliseconds) override
        {
            if (! quitting)
                std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
        }

        void note (const std::string& event) { events.push_back (event); }

        void wake()
        {
            if (exchanging)
            {
                {
                    const juce::ScopedLock lock (inputLock);
                    std::memset (inputReport, 0, sizeof (inputReport));
                    pendingAnswer.deviceChanged();
                }
                reportEvent.signal();
            }
        }

        std::atomic<bool> exchanging { false };
        std::atomic<bool> quitting { false };
        uint8_t lastCommand = 0;
        AutoResetEvent reportEvent;
        juce::CriticalSection inputLock;
        uint8_t inputReport[HID_REPORT_CAPACITY] = {};
        PendingAnswer pendingAnswer;
    };

    enum class Outcome
    {
        done,
        failed,
        doneOnlyIfConfirmed,   // either, depending on how the reports meet the waits; done
                               // only when the controller itself found the update complete
    };

    struct FaultRow
    {
        const char* what;
        std::vector<std::string> options;
        Outcome outcome;
        int devsimExit;             // 0 complete and correct, 1 not; ignored for doneOnlyIfConfirmed
        const char* reason = "";    // the reason a failed update gives; nullptr when it
                                    // depends on bytes the test does not choose
        int quitAfterWorking = 0;   // the user quits after this many `working` answers
    };

    class EndToEnd : public ::testing::Test
    {
    protected:
        // Runs one row: a fresh controller and a fresh updater, the exchange to its end.
        void runFaultRow (const Fixture& fixture, const FaultRow& row)
        {
            SCOPED_TRACE (row.what);
            DevsimProcess process;
            Updater rowUpdater;
            rowUpdater.quitAfterWorking = row.quitAfterWorking;

            ASSERT_TRUE (rowUpdater.ctrl.open (&rowUpdater, 1));
            auto options = row.options;
            options.insert (options.begin(), { "--timeout", "60" });
            ASSERT_TRUE (process.start (options));
            ASSERT_TRUE (dispatchUntil ([&] { return rowUpdater.ctrl.connectionState != HidCtrl::disconnected; }))
                << process.output();

            const auto outcome = transfer (rowUpdater, fixture);
            const bool done = outcome.done;
            EXPECT_EQ (rowUpdater.states.size(), 2u);

            rowUpdater.ctrl.close();
            const int exit = process.wait (20000, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); });

            switch (row.outcome)
            {
                case Outcome::done:   EXPECT_TRUE (done) << outcome.reason << "\n" << process.output(); EXPECT_EQ (exit, row.devsimExit) << process.output(); break;
                case Outcome::failed: EXPECT_FALSE (done) << process.output(); EXPECT_EQ (exit, row.devsimExit) << process.output(); break;
                case Outcome::doneOnlyIfConfirmed:
                    EXPECT_TRUE (exit == 0 || exit == 1) << process.output();
                    if (done)
                        EXPECT_EQ (exit, 0) << "updateDone for an update the controller did not confirm\n" << process.output();
                    break;
            }

            // A done update has no reason; a failed one names the step that failed first.
            if (done)
                EXPECT_EQ (outcome.reason, "");
            else if (row.reason != nullptr && row.outcome != Outcome::doneOnlyIfConfirmed)
                EXPECT_EQ (outcome.reason, row.reason) << process.output();
            else
                EXPECT_NE (outcome.reason, "");

            if (done && row.outcome != Outcome::done)
                EXPECT_TRUE (process.printed ("status: finished 100%")) << process.output();
        }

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

        // Writes the fixture's package file and runs the updater's exchange on its own thread
        // while the message thread dispatches. Done when it posted updateDone, else the reason.
        TransferOutcome transfer (Updater& exchanger, const Fixture& fixture)
        {
            const auto bytes = writeUpdatePackage (fixture.version, fixture.sources);
            EXPECT_TRUE (packageFile.getFile().replaceWithData (bytes.data(), bytes.size()));

            std::atomic<bool> done { false };
            TransferOutcome result;
            std::thread exchange ([&] { result = exchanger.run (packageFile.getFile(), fixture.package); done = true; });
            dispatchUntil ([&] { return done.load(); }, 120000);
            exchange.join();

            EXPECT_FALSE (exchanger.states.empty());
            if (! exchanger.states.empty())
            {
                EXPECT_EQ (exchanger.states.front(), updating);
                EXPECT_EQ (exchanger.states.back(), result.done ? updateDone : updateFailed);
            }
            return result;
        }

        TransferOutcome transfer (const Fixture& fixture)   { return transfer (updater, fixture); }

        void TearDown() override
        {
            saveFolder.getFile().deleteRecursively();
            packageFile.getFile().deleteFile();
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
    // It stays a moment after `finished` before it reboots: this test is about the data and
    // the reboot; leaving at once has a test of its own.
    const auto fixture = makeFixture ({ 62, 63, 0, 2000, 300, 1 }, { 5 }, 123);
    connect ({ "--reboot", "--reboot-pause", "500" });
    EXPECT_EQ (updater.ctrl.firmwareVersion, 100);
    EXPECT_EQ (updater.events, (std::vector<std::string> { "arrived 100" }));

    const auto outcome = transfer (fixture);
    EXPECT_TRUE (outcome.done) << outcome.reason << "\n" << devsim.output();
    EXPECT_EQ (updater.ctrl.connectionState, HidCtrl::inUse);
    EXPECT_EQ (updater.statusWorking, 3);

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
    EXPECT_EQ (outcome.reason, "section 2, data report 2: answer 0xFD (rejected), expected proceed");
    EXPECT_EQ (finish(), 1) << devsim.output();
    EXPECT_EQ (saved (1), sectionBytes (fixture, 1));
    EXPECT_TRUE (devsim.printed ("status: rejected, section 2 unfinished")) << devsim.output();
}

TEST_F (EndToEnd, AControllerThatLeavesUnansweredMidwayFailsTheUpdate)
{
    const auto fixture = makeFixture ({ 620 });
    connect ({ "--leave-after", "5" });

    // With the controller gone the status query is written nowhere and runs into its time-out.
    const auto outcome = transfer (fixture);
    EXPECT_FALSE (outcome.done);
    EXPECT_EQ (outcome.reason, "section 1, data report 3: answer 0x00 (noAnswer: a device change or a quit), expected proceed");
    EXPECT_EQ (updater.ctrl.connectionState, HidCtrl::disconnected);
    EXPECT_EQ (updater.events.back(), "removed");
    EXPECT_EQ (finish(), 1) << devsim.output();
}

// What the updater makes of each way a controller misbehaves: it ends in updateDone or
// updateFailed as it must, and never in updateDone unless the controller answered `finished`
// to an update it received whole. Two sections of 100 and 200 bytes: data reports 1, 2 | 3 to 6.
TEST_F (EndToEnd, EachFaultOfTheControllerEndsAsItMust)
{
    const auto fixture = makeFixture ({ 100, 200 });

    const FaultRow rows[] = {
        { "a controller that behaves", {}, Outcome::done, 0 },
        { "sectionEndAlt at every section's end", { "--end-alt", "all" }, Outcome::done, 0 },
        { "sectionEndAlt at one section's end", { "--end-alt", "2" }, Outcome::done, 0 },
        { "sectionEnd where proceed is due", { "--fault", "answer=0xFE@data:1" }, Outcome::failed, 1,
          "section 1, data report 1: answer 0xFE (sectionEnd), expected proceed" },
        { "rejected where proceed is due", { "--fault", "wrong@data:4" }, Outcome::failed, 1,
          "section 2, data report 2: answer 0xFD (rejected), expected proceed" },
        { "proceed where the section's end is due", { "--fault", "answer=0xF9@data:2" }, Outcome::failed, 1,
          "section 1, data report 2: answer 0xF9 (proceed), expected sectionEnd or sectionEndAlt" },
        { "finished in the middle of the data", { "--fault", "answer=0xFC@data:3" }, Outcome::failed, 1,
          "section 2, data report 1: answer 0xFC (finished), expected proceed" },
        { "headerAccepted to the status query", { "--fault", "answer=0xF8@status" }, Outcome::failed, 1,
          "status query 1: answer 0xF8 (headerAccepted), expected working or finished" },
        { "a zeroed answer to a section start", { "--fault", "answer=0x00@section:2" }, Outcome::failed, 1,
          "section 2 start: answer 0x00 (noAnswer: a device change or a quit), expected proceed" },
        // The controller declines section 1 itself and still finishes: the updater believes it.
        { "a section start declined", { "--fault", "answer=0xF8@section:1" }, Outcome::done, 1 },
        { "no answer to a data report", { "--fault", "silent@data:2" }, Outcome::failed, 1,
          "section 1, data report 2: no answer within 3000 ms" },
        { "no answer to the status query", { "--fault", "silent@status" }, Outcome::failed, 1,
          "status query 1: no answer within 3000 ms" },
        { "an answer late but within the time-out", { "--fault", "late=300@data:2" }, Outcome::done, 0 },
        { "an answer after the time-out", { "--fault", "late=4500@data:2" }, Outcome::failed, 1,
          "section 1, data report 2: no answer within 3000 ms" },
        { "answering, then leaving, in the data", { "--fault", "leave@data:3" }, Outcome::failed, 1,
          "section 2, data report 2: answer 0x00 (noAnswer: a device change or a quit), expected proceed" },
        { "an answer sent twice", { "--fault", "duplicate@data:1" }, Outcome::doneOnlyIfConfirmed, 0 },
        { "garbage for an answer", { "--fault", "garbage@data:2" }, Outcome::failed, 1, nullptr },
        { "a flood before an answer", { "--fault", "flood=1000@data:3" }, Outcome::doneOnlyIfConfirmed, 0 },
        { "a control report after an answer", { "--fault", "unsolicited@data:1" }, Outcome::doneOnlyIfConfirmed, 0 },
        { "the second status query rejected", { "--fault", "wrong@status:2" }, Outcome::failed, 1,
          "status query 2: answer 0xFD (rejected), expected working or finished" },
        { "working for ever, until the user quits", { "--working", "endless" }, Outcome::failed, 1,
          "status query 11: answer 0x00 (noAnswer: a device change or a quit), expected working or finished", 10 },
    };

    for (const auto& row : rows)
        runFaultRow (fixture, row);
}

// A controller that answers `finished` and leaves the bus at once, as it does to reboot into
// its new firmware: the answer it announced before it left still counts. Needs the library
// to keep an announced report readable after its device has gone.
TEST_F (EndToEnd, AControllerThatAnswersFinishedAndLeavesAtOnceIsDone)
{
    runFaultRow (makeFixture ({ 100, 200 }),
                 { "answering finished, then leaving at once", { "--working", "0", "--fault", "leave@status" }, Outcome::done, 0 });
}
