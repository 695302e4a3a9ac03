// libdevhid when other peers on its bus misbehave: connections that never say HELLO, a
// device that floods input reports, and a wait on the sockets that fails. Whatever they do,
// the controller's answers keep coming.

#include "BusTestSupport.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include <sys/resource.h>

using namespace busTest;

namespace
{
    std::vector<uint8_t> counted (size_t index)
    {
        return { 0xF7, (uint8_t) (index & 0xFF), (uint8_t) (index >> 8) };
    }

    // Plays a controller that answers every output report with an input report of the same
    // bytes, until it is destroyed.
    class Echo
    {
    public:
        explicit Echo (RawDevice& d) : device (d), thread ([this] { run(); }) {}

        ~Echo()
        {
            ::shutdown (device.socket, SHUT_RD);
            thread.join();
        }

    private:
        void run()
        {
            while (device.echoOne()) {}
        }

        RawDevice& device;
        std::thread thread;
    };

    struct Exchanged
    {
        size_t answered = 0;
        double microsecondsEach = 0;
    };
}

class BusUnderLoad : public BusLibrary
{
protected:
    // Sends `count` reports to an echoing device one at a time, each awaited as its answer
    // as the updater's transfer does; stops at the first answer missing or wrong.
    Exchanged exchange (int32_t hidNumber, size_t count)
    {
        const Event announced { input, (unsigned) hidNumber };
        const auto events = log.snapshot();
        const auto before = (size_t) std::count (events.begin(), events.end(), announced);
        const auto start = std::chrono::steady_clock::now();
        Exchanged result;

        for (size_t i = 0; i < count; ++i)
        {
            const auto report = counted (i);
            if (HID_Write (hidNumber, report.data(), (int32_t) report.size()) == 0
                || ! log.waitForCopies (announced, before + i + 1)
                || takeInput (hidNumber) != report)
                break;
            ++result.answered;
        }

        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        result.microsecondsEach = result.answered > 0 ? took.count() / (double) result.answered : 0;
        return result;
    }

    static constexpr size_t exchanges = 300;
};

TEST_F (BusUnderLoad, APeerThatSaysNoHelloIsClosedAndNeverAnnounced)
{
    const auto whole = hello (HID_DEVICE_TYPE_KVX70, 100);

    struct Case { const char* what; std::vector<uint8_t> bytes; };
    for (const auto& c : { Case { "nothing at all", {} },
                           Case { "half a HELLO", std::vector<uint8_t> (whole.begin(), whole.begin() + 6) } })
    {
        SCOPED_TRACE (c.what);
        RawDevice peer;
        ASSERT_TRUE (peer.connect());
        if (! c.bytes.empty())
            ASSERT_TRUE (peer.send (c.bytes));
        EXPECT_TRUE (peer.closedByLibrary());
    }

    EXPECT_TRUE (log.snapshot().empty());
    EXPECT_TRUE (listed().empty());
}

TEST_F (BusUnderLoad, ASeventeenthSilentPeerPushesOutTheOneThatWaitedLongest)
{
    // At most 16 peers wait unidentified.
    const auto start = std::chrono::steady_clock::now();
    std::vector<RawDevice> peers (17);
    for (auto& peer : peers)
        ASSERT_TRUE (peer.connect());

    EXPECT_TRUE (peers[0].closedByLibrary());

    // "Still open" tells the limit from the HELLO time-out only while that has not passed.
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds (1500))
        for (size_t i = 1; i < peers.size(); ++i)
            EXPECT_FALSE (peers[i].closedAlready()) << i;

    // A device that comes now still gets in: it pushes out the next silent one.
    RawDevice device;
    EXPECT_EQ (attach (device, HID_DEVICE_TYPE_KVX70, 100), n (1));
    EXPECT_TRUE (peers[1].closedByLibrary());
}

TEST_F (BusUnderLoad, TwoHundredIdleConnectionsDoNotHoldUpTheController)
{
    RawDevice first;
    ASSERT_EQ (attach (first, HID_DEVICE_TYPE_KVX70, 100), n (1));
    Echo firstAnswers (first);
    const auto alone = exchange (n (1), exchanges);

    // 200 connections that never say anything, then a controller behind them.
    std::vector<RawDevice> idle (200);
    for (auto& peer : idle)
        ASSERT_TRUE (peer.connect());

    RawDevice second;
    ASSERT_EQ (attach (second, HID_DEVICE_TYPE_KVX70, 100), n (2));
    Echo secondAnswers (second);
    const auto beside = exchange (n (2), exchanges);
    const auto firstBeside = exchange (n (1), exchanges);

    EXPECT_EQ (alone.answered, exchanges);
    EXPECT_EQ (beside.answered, exchanges);
    EXPECT_EQ (firstBeside.answered, exchanges);
    std::printf ("[  figure  ] answer round trip alone %.0f us, beside 200 idle connections %.0f us "
                 "(a device that was there before: %.0f us)\n",
                 alone.microsecondsEach, beside.microsecondsEach, firstBeside.microsecondsEach);
}

TEST_F (BusUnderLoad, ADeviceThatFloodsStaysAttachedAndTheControllerIsAnswered)
{
    RawDevice controller, flooder;
    ASSERT_EQ (attach (controller, HID_DEVICE_TYPE_KVX70, 100), n (1));
    ASSERT_EQ (attach (flooder, 5, 100), n (2));
    Echo answers (controller);
    const auto alone = exchange (n (1), exchanges);

    // The flooder sends input reports as fast as it can; nobody reads them.
    std::atomic<bool> flooding { true };
    std::thread flood ([&]
    {
        std::vector<uint8_t> batch;
        for (uint8_t i = 0; i < 64; ++i)
        {
            const auto one = inputMessage ({ 0xEE, i });
            batch.insert (batch.end(), one.begin(), one.end());
        }
        while (flooding && flooder.send (batch))
        {
        }
    });

    ASSERT_TRUE (log.waitForCopies ({ input, n (2) }, 1024)) << "the flood reached the library";
    const auto beside = exchange (n (1), exchanges);
    flooding = false;
    flood.join();

    EXPECT_EQ (alone.answered, exchanges);
    EXPECT_EQ (beside.answered, exchanges);
    std::printf ("[  figure  ] answer round trip alone %.0f us, beside a flooding device %.0f us\n",
                 alone.microsecondsEach, beside.microsecondsEach);

    // The flooder kept its connection: it is listed and takes a write.
    const uint8_t report[2] = { 0xAB, 0xCD };
    EXPECT_EQ (HID_GetDeviceType (n (2)), 5);
    ASSERT_EQ (HID_Write (n (2), report, 2), 1);
    EXPECT_EQ (flooder.receive (5), (std::vector<uint8_t> { 0x03, 2, 0, 0xAB, 0xCD }));

    const auto events = log.snapshot();
    EXPECT_EQ (std::count (events.begin(), events.end(), Event { removal, n (2) }), 0);
    EXPECT_LE (std::count (events.begin(), events.end(), Event { input, n (2) }), 1024)
        << "messages for reports nobody reads stay within the queue's size";
}

TEST_F (BusUnderLoad, AFailedWaitRemovesEveryDeviceVisiblyAndALaterStartWorks)
{
    RawDevice a, b;
    ASSERT_EQ (attach (a, HID_DEVICE_TYPE_KVX70, 100), n (1));
    ASSERT_EQ (attach (b, 5, 100), n (2));

    // poll() refuses more descriptors than the process may open: with the limit below the
    // worker's four (waker, listener, two devices) its next wait fails. The input report
    // wakes it for that wait.
    struct Restorer
    {
        EventLog& log;
        unsigned int lastRemoval;
        rlimit original {};
        HID_NotifyTarget target { &Restorer::post, this };

        // The limit goes back up on the worker's own thread with its last removal, before
        // the thread ends: a sanitizer probes memory through a pipe as the thread ends and
        // would take a lowered limit for a fault.
        static void post (void* context, unsigned int message, unsigned int hidNumber)
        {
            auto* self = static_cast<Restorer*> (context);
            if (message == removal && hidNumber == self->lastRemoval)
                ::setrlimit (RLIMIT_NOFILE, &self->original);
            EventLog::post (&self->log, message, hidNumber);
        }
    } restorer { log, (unsigned int) n (2) };

    ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &restorer.original), 0);
    HID_SetCallback (&restorer.target, (int32_t) input, (int32_t) arrival, (int32_t) removal);
    rlimit lowered = restorer.original;
    lowered.rlim_cur = 3;
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &lowered), 0);

    a.send (inputMessage ({ 0xF7, 0x00 }));
    const bool removed = log.waitForCopies ({ removal, n (2) }, 1);
    ::setrlimit (RLIMIT_NOFILE, &restorer.original);
    HID_SetCallback (&log.target, (int32_t) input, (int32_t) arrival, (int32_t) removal);
    ASSERT_TRUE (removed);

    // The worker may have failed before it read the report; if it announced it, the report
    // is still taken.
    auto events = log.snapshot();
    const auto announced = std::count (events.begin(), events.end(), Event { input, n (1) });
    events.erase (std::remove (events.begin(), events.end(), Event { input, n (1) }), events.end());

    EXPECT_EQ (events, (std::vector<Event> { { arrival, n (1) }, { arrival, n (2) }, { removal, n (1) }, { removal, n (2) } }));
    EXPECT_TRUE (a.closedByLibrary());
    EXPECT_TRUE (b.closedByLibrary());
    EXPECT_TRUE (listed().empty());
    if (announced > 0)
        EXPECT_EQ (takeInput (n (1)), (std::vector<uint8_t> { 0xF7, 0x00 }));

    ASSERT_EQ (HID_Start(), 1);
    RawDevice c;
    EXPECT_EQ (attach (c, HID_DEVICE_TYPE_KVX70, 100), n (3));
}
