// The updater against events that come at the worst moment for the transfer thread: an
// answer with the controller's removal right behind it, device events between Start and
// the screen's `updating`, Start pressed again, and quitting in each phase of the transfer.
// Each interleaving is brought about through the seams (the HidHandler events, the lock
// the transfer reads under, the moment a report reaches the controller), not by luck.

#include "AppTestSupport.h"

#include "update/ReportProtocol.h"

#include <chrono>

#include <sched.h>

using namespace appTest;
using namespace reportProtocol;

namespace
{
    // The test package goes out as H S1 D1 D1 S2 D2 Q: these are the indices of its reports.
    constexpr size_t headerReport = 0;
    constexpr size_t firstSectionStart = 1;
    constexpr size_t lastDataOfFirstSection = 3;
    constexpr size_t lastDataReport = 5;
    constexpr size_t statusReport = 6;

    // Well below the 10 s answer time-out: what ends sooner was not left to a time-out.
    constexpr int promptMs = 3000;

    // Waits for the `count`th report to reach the controller without running the message
    // loop, so that nothing the transfer has posted is applied meanwhile.
    bool waitForReportsUnapplied (Controller& controller, size_t count)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) waitMs;

        while (controller.received.size() < count)
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            controller.serve (false);
            juce::Thread::sleep (1);
        }

        return true;
    }

    // The calling thread, and every thread it starts meanwhile, on one processor: a thread it
    // wakes then mostly runs at once, ahead of the rest of the waking call, which is the worst
    // moment for anything that call does after the wake.
    class OneProcessor
    {
    public:
        OneProcessor()
        {
            pinned = ::sched_getaffinity (0, sizeof (saved), &saved) == 0;

            for (int cpu = 0; pinned && cpu < CPU_SETSIZE; ++cpu)
            {
                if (CPU_ISSET (cpu, &saved))
                {
                    cpu_set_t one;
                    CPU_ZERO (&one);
                    CPU_SET (cpu, &one);
                    pinned = ::sched_setaffinity (0, sizeof (one), &one) == 0;
                    break;
                }
            }
        }

        ~OneProcessor()
        {
            if (pinned)
                ::sched_setaffinity (0, sizeof (saved), &saved);
        }

    private:
        cpu_set_t saved;
        bool pinned = false;
    };

    class Races : public AppTest
    {
    protected:
        // A fresh updater with `device` plugged in, on the ready screen, Start pressed, and
        // the device answering every report before `answerBelow`; returns once report
        // `answerBelow` has reached it (the transfer is then at its wait for that answer).
        void startTransfer (Controller& device, size_t answerBelow)
        {
            screen.reset();
            screen = std::make_unique<Screen>();
            device.answerBelow = answerBelow;
            ASSERT_TRUE (device.connect (deviceVersion));
            ASSERT_TRUE (pumpUntil ([&] { return main().getDeviceVersion() == deviceVersion; }));

            main().buttonClicked (&main().getOkButton());
            ASSERT_EQ (main().getScreenState(), readyToUpdate);
            main().buttonClicked (&main().getOkButton());

            ASSERT_TRUE (pumpUntil ([&] { return device.received.size() > answerBelow; }, waitMs,
                                    [&] { device.serve (true); }));
        }
    };
}

// A controller answers and leaves in the same instant (as firmware does that reboots once it
// has written itself): the input report and the removal are both handled while the transfer
// is kept from taking the answer. The answer counts, and the removal is seen by the next
// wait at once: after `finished` the update is done; after the last `sectionEnd` the status
// query finds no controller and fails well before its time-out.
TEST_F (Races, AnAnswerIsTakenBeforeTheRemovalRightBehindIt)
{
    struct Case
    {
        const char* name;
        size_t at;
        uint8_t code;
        int outcome;
        int repetitions;
        const char* reason;
    };

    const Case cases[] = {
        { "finished, then the controller reboots", statusReport, finished, updateDone, 200, "" },
        { "the last sectionEnd, then the controller leaves", lastDataReport, sectionEnd, updateFailed, 50,
          "status query 1: answer 0x00 (noAnswer: a device change or a quit), expected working or finished" },
    };

    start();

    for (const auto& c : cases)
    {
        for (int repetition = 0; repetition < c.repetitions; ++repetition)
        {
            SCOPED_TRACE (std::string (c.name) + ", repetition " + std::to_string (repetition));
            Controller device;
            ASSERT_NO_FATAL_FAILURE (startTransfer (device, c.at));

            {
                const juce::ScopedLock transferKeptWaiting (main().getStateLock());
                ASSERT_TRUE (device.sendInput ({ c.code, 100 }));
                ASSERT_TRUE (pumpUntil ([&] { return main().getInputReport()[0] == c.code; }));
                device.leave();
                ASSERT_TRUE (pumpUntil ([&] { return main().getDeviceVersion() == -1; }));
            }

            ASSERT_TRUE (screen->waitForState (c.outcome, promptMs)) << "screen state " << main().getScreenState();
            ASSERT_TRUE (pumpUntil ([&] { return ! main().isThreadRunning(); }));
            ASSERT_EQ (main().getTransferOutcome().reason, c.reason);
        }
    }
}

// A device event between the Start click and the screen applying the transfer's `updating`
// only wakes the transfer: the screen follows the transfer and never shows Start again, and
// the woken header step fails.
class DeviceEventsAfterStart : public Races, public ::testing::WithParamInterface<bool> {};

TEST_P (DeviceEventsAfterStart, OnlyWakeTheTransferWhateverTheScreenShows)
{
    start();
    ASSERT_NO_FATAL_FAILURE (reach (readyToUpdate));

    main().buttonClicked (&main().getOkButton());

    // The transfer posts `updating` before it sends the header: with the header at the
    // controller and the message loop not yet run, `updating` waits to be applied.
    ASSERT_TRUE (waitForReportsUnapplied (controller, 1));
    ASSERT_EQ (main().getScreenState(), readyToUpdate);

    if (GetParam())
        main().deviceArrived();
    else
        main().deviceRemoved();

    ASSERT_TRUE (pumpUntil ([&] { return main().getScreenState() != readyToUpdate; }, promptMs))
        << "the screen shows Start while the transfer runs";
    ASSERT_TRUE (screen->waitForState (updateFailed, promptMs));
    EXPECT_FALSE (main().getOkButton().isVisible());

    ASSERT_TRUE (pumpUntil ([&] { return ! main().isThreadRunning(); }));
    controller.serve (false);
    EXPECT_EQ (controller.received.size(), 1u) << "the header of one transfer, and nothing after it";
}

INSTANTIATE_TEST_SUITE_P (Events, DeviceEventsAfterStart, ::testing::Bool(),
                          [] (const auto& info) { return info.param ? "arrival" : "removal"; });

// The transfer has ended before the screen applied any of its states, so Start is still on
// screen: pressing it again starts nothing, and the outcome is applied as it stands.
TEST_F (Races, StartStillOnScreenAfterTheTransferEndedStartsNoSecondOne)
{
    start();
    ASSERT_NO_FATAL_FAILURE (reach (readyToUpdate));

    main().buttonClicked (&main().getOkButton());
    ASSERT_TRUE (waitForReportsUnapplied (controller, 1));
    main().requestQuit();
    ASSERT_FALSE (main().isThreadRunning());
    ASSERT_EQ (main().getScreenState(), readyToUpdate);

    main().buttonClicked (&main().getOkButton());
    EXPECT_FALSE (main().isThreadRunning()) << "a second transfer started";

    ASSERT_TRUE (screen->waitForState (updateFailed));
    pump (50);
    controller.serve (false);
    EXPECT_EQ (controller.received.size(), 1u) << "the header of one transfer only";
}

// A quit while the transfer waits for each kind of answer returns once the transfer has
// ended, well before the answer's time-out, every time: the woken transfer, running ahead of
// the quit on the same processor, finds the stop request already set at its next wait.
TEST_F (Races, AQuitInEachPhaseReturnsPromptly)
{
    struct Phase
    {
        const char* name;
        size_t at;
        const char* reason;   // the woken wait reads the zeroed report
    };

    const Phase phases[] = {
        { "header", headerReport, "header: answer 0x00 (noAnswer: a device change or a quit), expected headerAccepted" },
        { "section start", firstSectionStart, "section 1 start: answer 0x00 (noAnswer: a device change or a quit), expected proceed" },
        { "last data report of a section", lastDataOfFirstSection,
          "section 1, data report 2: answer 0x00 (noAnswer: a device change or a quit), expected sectionEnd or sectionEndAlt" },
        { "status query", statusReport, "status query 1: answer 0x00 (noAnswer: a device change or a quit), expected working or finished" },
    };

    start();

    for (const auto& phase : phases)
    {
        for (int repetition = 0; repetition < 25; ++repetition)
        {
            SCOPED_TRACE (std::string (phase.name) + ", repetition " + std::to_string (repetition));
            Controller device;
            const OneProcessor transferBesideTheQuit;
            ASSERT_NO_FATAL_FAILURE (startTransfer (device, phase.at));

            const auto before = std::chrono::steady_clock::now();
            main().requestQuit();
            const auto took = std::chrono::steady_clock::now() - before;

            ASSERT_FALSE (main().isThreadRunning());
            ASSERT_LT (took, std::chrono::milliseconds (promptMs));
            ASSERT_EQ (main().getTransferOutcome().reason, phase.reason);
            ASSERT_TRUE (screen->waitForState (updateFailed));
        }
    }
}
