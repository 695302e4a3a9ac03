// The gate between the Windows library and the program window's limited message queue:
// a queue that refuses messages, played by a fake window, must never cost the program a
// removal, and a flood of input reports must never fill it.

#include "devhid/NotificationGate.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using devhid::NotificationGate;

namespace
{
    constexpr unsigned int removal = 1025, arrival = 1026, input = 1027;

    // A window whose queue refuses the next `refusals` posts, then takes them.
    struct FakeWindow
    {
        NotificationGate::Window window()
        {
            return { [this] (unsigned int message, unsigned int hidNumber)
                     {
                         ++attempts;
                         if (refusals > 0)
                         {
                             --refusals;
                             return false;
                         }
                         queued.emplace_back (message, hidNumber);
                         return true;
                     },
                     [this] { return exists; } };
        }

        int refusals = 0;
        int attempts = 0;
        bool exists = true;
        std::vector<std::pair<unsigned int, unsigned int>> queued;
    };

    using Queue = std::vector<std::pair<unsigned int, unsigned int>>;
}

TEST (NotificationGate, InputNotificationsWaitOneAtATimePerDeviceAndReadingLetsTheNextGo)
{
    FakeWindow fake;
    NotificationGate gate (fake.window(), input, removal, std::chrono::milliseconds (0));

    for (int i = 0; i < 5000; ++i)
    {
        gate.notify (input, 1);
        gate.notify (input, 2);
    }

    EXPECT_EQ (fake.queued, (Queue { { input, 1 }, { input, 2 } }));

    // An arrival or removal still gets through behind the flood.
    gate.notify (arrival, 3);
    EXPECT_EQ (fake.queued.back(), std::make_pair (arrival, 3u));

    // The program reads device 1's report: its next report is announced again, device 2's not.
    gate.inputRead (1);
    gate.notify (input, 1);
    gate.notify (input, 2);
    EXPECT_EQ (fake.queued, (Queue { { input, 1 }, { input, 2 }, { arrival, 3 }, { input, 1 } }));
}

TEST (NotificationGate, ARefusedInputNotificationIsPostedAgainWithTheNextReport)
{
    FakeWindow fake;
    NotificationGate gate (fake.window(), input, removal, std::chrono::milliseconds (0));

    fake.refusals = 1;
    gate.notify (input, 1);
    EXPECT_TRUE (fake.queued.empty());

    gate.notify (input, 1);
    EXPECT_EQ (fake.queued, (Queue { { input, 1 } }));
}

TEST (NotificationGate, ARefusedArrivalOrRemovalIsPostedAgainUntilTheQueueTakesIt)
{
    for (const unsigned int message : { removal, arrival })
    {
        SCOPED_TRACE (message);
        FakeWindow fake;
        NotificationGate gate (fake.window(), input, removal, std::chrono::milliseconds (0));

        fake.refusals = 50;
        gate.notify (message, 7);
        EXPECT_EQ (fake.queued, (Queue { { message, 7 } }));
        EXPECT_EQ (fake.attempts, 51);
    }
}

TEST (NotificationGate, GivesUpOnARefusedRemovalOnlyWhenTheWindowIsGoneOrAfterItsBound)
{
    FakeWindow gone;
    NotificationGate toGone (gone.window(), input, removal, std::chrono::milliseconds (0));
    gone.refusals = 1000;
    gone.exists = false;
    toGone.notify (removal, 1);
    EXPECT_EQ (gone.attempts, 1);

    FakeWindow stuck;
    NotificationGate toStuck (stuck.window(), input, removal, std::chrono::milliseconds (0), 20);
    stuck.refusals = 1000;
    toStuck.notify (removal, 1);
    EXPECT_EQ (stuck.attempts, 21);
    EXPECT_TRUE (stuck.queued.empty());
}
