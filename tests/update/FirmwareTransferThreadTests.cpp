// The exchange on its own thread against a device on another, joined as in the program:
// the answering side leaves each answer (or a device change) in a PendingAnswer under the
// lock and then signals the auto-reset `reportEvent`; the transfer waits with
// awaitReportAnswer.

#include "TransferTestDevice.h"

#include "update/FirmwareTransfer.h"
#include "update/PendingAnswer.h"
#include "update/ScreenState.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

using namespace reportProtocol;
using namespace transferTest;

namespace
{
    // Short time-outs: a missing answer costs milliseconds here, never the real 10 s.
    const TransferTimeouts shortTimeouts { 50, 50, 1 };

    class EventLink : public TransferLink
    {
    public:
        Controller controller;

        // Report index from which the controller is unplugged: the answering side then
        // leaves a device change and signals once, as a device removal does, and answers
        // nothing more.
        size_t unplugAt = SIZE_MAX;

        // Report index that the controller answers and then leaves at once: the answer and
        // the device change are both handled before the transfer can take the answer.
        size_t answerAndLeaveAt = SIZE_MAX;

        std::vector<int> states;
        std::atomic<int> reportsSent { 0 };

        // What each wait read: the answer code, or -1 for a time-out.
        std::vector<int> waits;

        EventLink()   { answering = std::thread ([this] { answerReports(); }); }

        ~EventLink() override
        {
            {
                std::lock_guard<std::mutex> lock (queueLock);
                stopping = true;
            }

            queueChanged.notify_one();
            answering.join();
        }

        void sendReport (const uint8_t* report, size_t size) override
        {
            OutputReport copy {};
            std::memcpy (copy.data(), report, std::min (size, reportSize));

            {
                std::lock_guard<std::mutex> lock (queueLock);
                queue.push_back (copy);
            }

            ++reportsSent;
            queueChanged.notify_one();
        }

        bool awaitAnswer (int timeoutMs, uint8_t& code, uint8_t& value) override
        {
            const bool arrived = awaitReportAnswer (reportEvent, pending, inputLock, timeoutMs, code, value);
            waits.push_back (arrived ? code : -1);
            return arrived;
        }

        void postState (int screenState) override   { states.push_back (screenState); }
        void setProgress (double) override           {}
        void pause (int milliseconds) override       { wakeUp.wait (milliseconds); }

    private:
        AutoResetEvent reportEvent;
        juce::CriticalSection inputLock;
        juce::WaitableEvent wakeUp;
        uint8_t inputReport[HID_REPORT_CAPACITY] {};
        PendingAnswer pending;

        std::thread answering;
        std::mutex queueLock;
        std::condition_variable queueChanged;
        std::deque<OutputReport> queue;
        bool stopping = false;
        size_t answered = 0;

        void answerReports()
        {
            for (;;)
            {
                OutputReport report;

                {
                    std::unique_lock<std::mutex> lock (queueLock);
                    queueChanged.wait (lock, [this] { return stopping || ! queue.empty(); });

                    if (stopping)
                        return;

                    report = queue.front();
                    queue.pop_front();
                }

                const auto index = answered++;

                if (index > unplugAt || index > answerAndLeaveAt)
                    continue;

                // As the message thread handles the input report and then the removal, one
                // after the other, with the transfer kept from reading until both are done.
                {
                    const juce::ScopedLock lock (inputLock);

                    if (index != unplugAt)
                    {
                        const auto reply = controller.answer (report);
                        inputReport[answerCodeOffset] = reply.code;
                        inputReport[answerValueOffset] = reply.value;
                        pending.answerArrived (inputReport);
                        reportEvent.signal();
                    }

                    if (index == unplugAt || index == answerAndLeaveAt)
                    {
                        std::memset (inputReport, 0, sizeof (inputReport));
                        pending.deviceChanged();
                        reportEvent.signal();
                    }
                }
            }
        }
    };
}

TEST (FirmwareTransferThreads, AHealthyControllerOnAnotherThreadCompletesTheUpdate)
{
    PackageOnDisk disk ({ { pattern (300, 1), true }, { pattern (62, 2), false }, { pattern (63, 3), true } });
    EventLink link;
    link.controller.options.workingPercents = { 30, 70 };

    EXPECT_TRUE (runFirmwareTransfer (disk.package, disk.file, link, shortTimeouts).done);
    EXPECT_EQ (link.states, (std::vector<int> { updating, updateDone }));
    EXPECT_EQ (link.reportsSent.load(), 1 + 1 + 5 + 1 + 2 + 3);
}

TEST (FirmwareTransferThreads, AControllerThatNeverAnswersTheHeaderTimesOut)
{
    PackageOnDisk disk ({ { pattern (100, 1), true } });

    // Nothing ever signals the event: the wait must end by its time-out alone.
    class Silent : public TransferLink
    {
    public:
        AutoResetEvent reportEvent;
        juce::CriticalSection inputLock;
        PendingAnswer pending;
        std::vector<int> states;
        int reportsSent = 0;

        void sendReport (const uint8_t*, size_t) override   { ++reportsSent; }
        bool awaitAnswer (int timeoutMs, uint8_t& code, uint8_t& value) override
        {
            return awaitReportAnswer (reportEvent, pending, inputLock, timeoutMs, code, value);
        }
        void postState (int screenState) override   { states.push_back (screenState); }
        void setProgress (double) override           {}
        void pause (int) override                    {}
    } silent;

    const auto outcome = runFirmwareTransfer (disk.package, disk.file, silent, shortTimeouts);
    EXPECT_FALSE (outcome.done);
    EXPECT_EQ (outcome.reason, "header: no answer within 50 ms");
    EXPECT_EQ (silent.reportsSent, 1);
    EXPECT_EQ (silent.states, (std::vector<int> { updating, updateFailed }));
}

TEST (FirmwareTransferThreads, UnpluggingDuringTheDataFailsAfterTheStatusTimeOut)
{
    PackageOnDisk disk ({ { pattern (300, 1), true } });
    EventLink link;
    link.unplugAt = 4;   // H S1 D1 D1 [D1]: the third data report reads as zeroed

    const auto outcome = runFirmwareTransfer (disk.package, disk.file, link, shortTimeouts);
    EXPECT_FALSE (outcome.done);
    EXPECT_EQ (outcome.reason, "section 1, data report 3: answer 0x00 (noAnswer: a device change or a quit), expected proceed");
    EXPECT_EQ (link.states, (std::vector<int> { updating, updateFailed }));
    EXPECT_EQ (link.reportsSent.load(), 6);   // ... and one statusQuery, never answered
}

// A controller that answers and goes away at once, with both events handled before the
// transfer can read: the answer is taken, and the device change is read by the next wait at
// once (not by its time-out). After `finished` (the firmware reboots once written) there is
// no next wait: the update is done. After the last data report's `sectionEnd` the status
// query finds no controller: failed.
TEST (FirmwareTransferThreads, AnAnswerIsTakenBeforeTheDeviceChangeRightBehindIt)
{
    struct Case
    {
        const char* name;
        size_t leaveAt;            // H S1 D1 D1 Q
        bool done;
        std::vector<int> waits;
        const char* reason;
    };

    const Case cases[] = {
        { "finished, then gone", 4, true, { headerAccepted, proceed, proceed, sectionEnd, finished }, "" },
        { "sectionEnd, then gone", 3, false, { headerAccepted, proceed, proceed, sectionEnd, noAnswer },
          "status query 1: answer 0x00 (noAnswer: a device change or a quit), expected working or finished" },
    };

    // Long enough that a wait ended by its time-out would show as one, not as a slow answer.
    const TransferTimeouts timeouts { 5000, 5000, 1 };
    PackageOnDisk disk ({ { pattern (100, 1), true } });

    for (const auto& c : cases)
    {
        for (int repetition = 0; repetition < 300; ++repetition)
        {
            EventLink link;
            link.answerAndLeaveAt = c.leaveAt;

            const auto outcome = runFirmwareTransfer (disk.package, disk.file, link, timeouts);

            ASSERT_EQ (outcome.done, c.done) << c.name << ", repetition " << repetition;
            ASSERT_EQ (outcome.reason, c.reason) << c.name << ", repetition " << repetition;
            ASSERT_EQ (link.states, (std::vector<int> { updating, c.done ? updateDone : updateFailed }))
                << c.name << ", repetition " << repetition;
            ASSERT_EQ (link.waits, c.waits) << c.name << ", repetition " << repetition;
        }
    }
}

// What the waits take, in order, after the message thread has handled a run of events before
// any of them: answers (a later one replacing an earlier one) before a device change, and
// nothing that came behind a change no wait has seen.
TEST (FirmwareTransferThreads, PendingAnswersAreTakenAnswerFirstAndNothingBehindAChange)
{
    struct Case
    {
        const char* events;            // 'A', 'B': answers with those codes; 'x': device change
        std::vector<int> takes;        // codes taken until nothing is left
    };

    const Case cases[] = {
        { "A",   { 'A' } },
        { "AB",  { 'B' } },
        { "Ax",  { 'A', noAnswer } },
        { "ABx", { 'B', noAnswer } },
        { "xB",  { noAnswer } },
        { "AxB", { 'A', noAnswer } },
        { "xx",  { noAnswer } },
        { "",    {} },
    };

    for (const auto& c : cases)
    {
        PendingAnswer pending;
        pending.answerArrived (reinterpret_cast<const uint8_t*> ("Zz"));
        pending.clear();

        for (const char* event = c.events; *event != 0; ++event)
        {
            if (*event == 'x')
            {
                pending.deviceChanged();
            }
            else
            {
                const uint8_t report[2] = { (uint8_t) *event, 7 };
                pending.answerArrived (report);
            }
        }

        std::vector<int> takes;
        uint8_t code = 0, value = 0;

        while (pending.take (code, value))
            takes.push_back (code);

        EXPECT_EQ (takes, c.takes) << c.events;
    }
}
