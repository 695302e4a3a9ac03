// libdevhid itself, against devices that speak the virtual HID bus from inside the test.

#include "BusTestSupport.h"

#include <algorithm>
#include <atomic>
#include <sys/wait.h>
#include <thread>

using namespace busTest;

namespace
{
    // Gives a braced byte list the same vector type that takeInput returns, so it can stand as a
    // single EXPECT_EQ argument.
    std::vector<uint8_t> bytesOf (std::initializer_list<uint8_t> list) { return list; }

    // Two-byte little-endian index that makes every report distinct up to 65535; for example,
    // index 1027 (0x0403) gives { 0x03, 0x04 }.
    std::vector<uint8_t> counted (size_t index)
    {
        return { (uint8_t) (index & 0xFF), (uint8_t) (index >> 8) };
    }
}

using Library = BusLibrary;

// Two devices arrive, one sends two reports, the other leaves; the events must come in that order,
// and the reports must be taken oldest first.
TEST_F (Library, ReportsArrivalInputAndRemovalInOrderWithTheHidNumber)
{
    RawDevice a, b;
    ASSERT_EQ (attach (a, HID_DEVICE_TYPE_KVX70, 123, "KVX-70"), n (1));
    ASSERT_EQ (attach (b, 5, 310), n (2));

    EXPECT_EQ (listed(), (std::vector<int32_t> { n (1), n (2) }));
    EXPECT_EQ (HID_GetDeviceType (n (1)), HID_DEVICE_TYPE_KVX70);
    EXPECT_EQ (HID_GetDeviceType (n (2)), 5);

    // Both reports come from a while b comes and goes on its own connection; waiting for the four
    // events before closing b pins the removal after the two inputs in the expected list.
    ASSERT_TRUE (a.send (inputMessage ({ 0xF8, 0x00, 0x07 })));
    ASSERT_TRUE (a.send (inputMessage ({ 0xF9 })));
    log.waitFor (4);
    b.close();

    const auto events = log.waitFor (5);
    EXPECT_EQ (events, (std::vector<Event> { { arrival, n (1) }, { arrival, n (2) }, { input, n (1) }, { input, n (1) }, { removal, n (2) } }));
    EXPECT_EQ (listed(), (std::vector<int32_t> { n (1) }));
    // A number that has left no longer has a type and reads as -1, like a number never given out.
    EXPECT_EQ (HID_GetDeviceType (n (2)), -1);

    // Oldest first, each once, then nothing.
    EXPECT_EQ (takeInput (n (1)), bytesOf ({ 0xF8, 0x00, 0x07 }));
    EXPECT_EQ (takeInput (n (1)), bytesOf ({ 0xF9 }));
    EXPECT_TRUE (takeInput (n (1)).empty());
}

// b is the first listed KVX70, so its 123 wins over c's 456 until b leaves.
TEST_F (Library, TellsTheFirmwareVersionOfTheFirstListedDeviceOfAType)
{
    RawDevice a, b, c;
    ASSERT_EQ (attach (a, 5, 100), n (1));
    ASSERT_EQ (attach (b, HID_DEVICE_TYPE_KVX70, 123), n (2));
    ASSERT_EQ (attach (c, HID_DEVICE_TYPE_KVX70, 456), n (3));

    struct Case { int32_t type; int32_t version; int32_t result; };
    // For types with no device, the expected version is 0 although the slot starts at 77, so the
    // library writes the slot even when it returns 0.
    for (const auto& expected : { Case { HID_DEVICE_TYPE_KVX70, 123, 1 }, Case { 5, 100, 1 }, Case { 0, 0, 0 }, Case { -1, 0, 0 } })
    {
        SCOPED_TRACE (expected.type);
        int32_t versions[2] = { 77, 77 };
        EXPECT_EQ (HID_GetFirmwareVersion (expected.type, versions, 1), expected.result);
        EXPECT_EQ (versions[0], expected.version);
    }

    b.close();
    // Three arrivals plus b's removal, so c is then the first KVX70 in the list.
    log.waitFor (4);
    int32_t versions[2] = {};
    HID_GetFirmwareVersion (HID_DEVICE_TYPE_KVX70, versions, 1);
    EXPECT_EQ (versions[0], 456);
}

TEST_F (Library, AnUnknownHidNumberHasTypeMinusOneNoInputAndTakesNoWrite)
{
    const uint8_t report[64] = { 0xF0 };
    // 0 and -1 are never given out; 1 and 999 are not devices of this test, since SetUp's probe
    // has already left and numbers count on from there.
    for (const int32_t hidNumber : { 0, 1, -1, 999 })
    {
        SCOPED_TRACE (hidNumber);
        EXPECT_EQ (HID_GetDeviceType (hidNumber), -1);
        EXPECT_TRUE (takeInput (hidNumber).empty());
        EXPECT_EQ (HID_Write (hidNumber, report, 64), 0);
    }
}

// The same device is filled to its queue's limit twice, then flooded past it; a second attached
// device checks that only the flooded device's own state is affected.
TEST_F (Library, KeepsTheNewest1024ReportsOfADeviceThatIsNotReadAndKeepsTheDevice)
{
    RawDevice device, bystander;
    ASSERT_EQ (attach (device, HID_DEVICE_TYPE_KVX70, 100), n (1));
    ASSERT_EQ (attach (bystander, HID_DEVICE_TYPE_KVX70, 100), n (2));

    // A full queue read back in order: reading makes room, and each report has its message.
    for (int round = 0; round < 2; ++round)
    {
        // The second round proves that taking reports frees room; without reading, round two would
        // push out round one's reports.
        const auto before = log.snapshot().size();
        for (size_t i = 0; i < 1024; ++i)
            ASSERT_TRUE (device.send (inputMessage (counted (i))));
        ASSERT_EQ (log.waitFor (before + 1024).size(), before + 1024);

        for (size_t i = 0; i < 1024; ++i)
            ASSERT_EQ (takeInput (n (1)), counted (i)) << i;
        EXPECT_TRUE (takeInput (n (1)).empty());
    }

    // 1500 more while nobody reads: the oldest are pushed out, the device stays.
    log.clear();
    constexpr size_t sent = 1500;
    // All 1500 messages go out in one send, so they reach the library faster than any reader could
    // keep up with.
    std::vector<uint8_t> flood;
    for (size_t i = 0; i < sent; ++i)
    {
        const auto one = inputMessage (counted (i));
        flood.insert (flood.end(), one.begin(), one.end());
    }
    ASSERT_TRUE (device.send (flood));
    // 1024 input messages for 1500 reports: once the queue is full, the 476 reports that push out
    // older ones add no message.
    ASSERT_TRUE (log.waitForCopies ({ input, n (1) }, 1024));

    const uint8_t report[2] = { 0xAB, 0xCD };
    // An output message is kind 0x03, then length 2 as { 2, 0 }, then the report bytes; five bytes
    // in all.
    ASSERT_EQ (HID_Write (n (1), report, 2), 1) << "the flooded device is still attached";
    EXPECT_EQ (device.receive (5), bytesOf ({ 0x03, 2, 0, 0xAB, 0xCD }));

    // Its end comes after every report in its stream: then the queue is complete.
    device.close();
    // The removal can only follow the last report in the stream, so after it the queue holds its
    // final contents.
    ASSERT_TRUE (log.waitForCopies ({ removal, n (1) }, 1));

    const auto events = log.snapshot();
    EXPECT_EQ (std::count (events.begin(), events.end(), Event { input, n (1) }), 1024)
        << "a report that replaces another needs no message of its own";

    // 1500 - 1024 = 476, so indices 476 to 1499 survive, in order.
    for (size_t i = sent - 1024; i < sent; ++i)
        ASSERT_EQ (takeInput (n (1)), counted (i)) << i;
    EXPECT_TRUE (takeInput (n (1)).empty());
    EXPECT_EQ (listed(), (std::vector<int32_t> { n (2) }));
}

// The same race runs 300 times, because a single round would rarely hit the moment where the
// answer and the close land together.
TEST_F (Library, AnAnswerSentJustBeforeLeavingIsAnnouncedBeforeTheRemovalAndStaysReadable)
{
    // A controller that answers and disconnects in the same instant, many times over: the
    // program must see the input message before the removal, and be able to take the answer
    // even once the removal has reached it.
    for (int round = 0; round < 300; ++round)
    {
        SCOPED_TRACE (round);
        log.clear();
        RawDevice device;
        const int hidNumber = attach (device, HID_DEVICE_TYPE_KVX70, 100);
        ASSERT_GT (hidNumber, 0);

        const std::vector<uint8_t> answer { 0xFE, (uint8_t) round, 0x5A };
        ASSERT_TRUE (device.send (inputMessage (answer)));
        device.close();

        // Shadows the fixture's n() for the rest of the loop body; the expected events use this
        // device's real number, taken from attach.
        const auto n = (unsigned) hidNumber;
        // The log is cleared at the top of each round, so exactly these three events must be
        // present, in this order.
        ASSERT_EQ (log.waitFor (3), (std::vector<Event> { { arrival, n }, { input, n }, { removal, n } }));

        // Gone from the list, no type, no writes; its answer is there to take, once.
        const uint8_t query[1] = { 0xF3 };
        EXPECT_TRUE (listed().empty());
        EXPECT_EQ (HID_GetDeviceType (hidNumber), -1);
        EXPECT_EQ (HID_Write (hidNumber, query, 1), 0);
        // The answer can still be taken even though the device is no longer listed and refuses
        // writes.
        ASSERT_EQ (takeInput (hidNumber), answer);
        EXPECT_TRUE (takeInput (hidNumber).empty());
    }
}

TEST_F (Library, KeepsTheUnreadReportsOfTheSixteenDevicesThatLeftLast)
{
    constexpr int departed = 20;
    constexpr int kept = 16;

    // Each device leaves before the next one attaches, so the order of leaving matches the order
    // of the numbers n(1) to n(20).
    for (int i = 1; i <= departed; ++i)
    {
        RawDevice device;
        ASSERT_EQ (attach (device, HID_DEVICE_TYPE_KVX70, 100), n (i));
        ASSERT_TRUE (device.send (inputMessage ({ (uint8_t) i, 0x01 })));
        ASSERT_TRUE (device.send (inputMessage ({ (uint8_t) i, 0x02 })));
        device.close();
        ASSERT_TRUE (log.waitForCopies ({ removal, n (i) }, 1));
    }

    for (int i = 1; i <= departed; ++i)
    {
        SCOPED_TRACE (i);
        // 20 - 16 = 4: the first four to leave, n(1) to n(4), have lost their reports; n(5) to
        // n(20) keep both of theirs.
        if (i <= departed - kept)
        {
            EXPECT_TRUE (takeInput (n (i)).empty()) << "forgotten";
            continue;
        }
        EXPECT_EQ (takeInput (n (i)), bytesOf ({ (uint8_t) i, 0x01 }));
        EXPECT_EQ (takeInput (n (i)), bytesOf ({ (uint8_t) i, 0x02 }));
        EXPECT_TRUE (takeInput (n (i)).empty());
    }
}

// What counts is when a device left, not when it came: a controller attached before sixteen
// short-lived devices that left unread reports still has its answer taken after it leaves.
TEST_F (Library, KeepsTheLastDeparturesWhateverTheDevicesNumbers)
{
    RawDevice controller;
    ASSERT_EQ (attach (controller, HID_DEVICE_TYPE_KVX70, 100), n (1));

    // n(2) to n(17) leave first, then n(1) leaves last: 17 departures. Only n(2), the oldest
    // departure, falls out, although n(1) has the lowest number.
    for (int i = 2; i <= 17; ++i)
    {
        RawDevice device;
        ASSERT_EQ (attach (device, 5, 100), n (i));
        ASSERT_TRUE (device.send (inputMessage ({ (uint8_t) i })));
        device.close();
        ASSERT_TRUE (log.waitForCopies ({ removal, n (i) }, 1));
    }

    ASSERT_TRUE (controller.send (inputMessage ({ 0xF7, 0x00 })));
    controller.close();
    ASSERT_TRUE (log.waitForCopies ({ removal, n (1) }, 1));

    EXPECT_EQ (takeInput (n (1)), bytesOf ({ 0xF7, 0x00 }));
    EXPECT_TRUE (takeInput (n (2)).empty()) << "the first to leave is forgotten";
    EXPECT_EQ (takeInput (n (17)), bytesOf ({ 17 }));
}

TEST_F (Library, CutsAReportToTheBufferAndLeavesItWaitingWhenThereIsNoRoomAtAll)
{
    RawDevice device;
    ASSERT_EQ (attach (device, HID_DEVICE_TYPE_KVX70, 100), n (1));
    ASSERT_TRUE (device.send (inputMessage ({ 1, 2, 3, 4, 5 })));
    ASSERT_TRUE (device.send (inputMessage ({ 6, 7 })));
    // One arrival plus two inputs.
    log.waitFor (3);

    // With capacity 0, takeInput still hands over a one-byte buffer but a length of 0, and nothing
    // is taken; the next take must still see the whole first report.
    EXPECT_TRUE (takeInput (n (1), 0).empty());
    int32_t length = 64;
    // With no buffer, the library returns 0, sets the length to 0 and leaves the report queued.
    EXPECT_EQ (HID_Input (n (1), nullptr, &length), 0);
    EXPECT_EQ (length, 0);
    EXPECT_EQ (HID_Input (n (1), nullptr, nullptr), 0);

    // Three of the five bytes fit; bytes 4 and 5 are lost, because the next take already returns
    // the second report.
    EXPECT_EQ (takeInput (n (1), 3), bytesOf ({ 1, 2, 3 }));
    EXPECT_EQ (takeInput (n (1)), bytesOf ({ 6, 7 }));
}

TEST_F (Library, ListsAtMost128HidNumbers)
{
    // All 130 connect and say HELLO without waiting in between; only the arrival count, 130, is
    // awaited.
    std::vector<RawDevice> devices (130);
    for (size_t i = 0; i < devices.size(); ++i)
    {
        ASSERT_TRUE (devices[i].connect());
        ASSERT_TRUE (devices[i].send (hello (HID_DEVICE_TYPE_KVX70, 100)));
    }
    ASSERT_EQ (log.waitFor (130).size(), 130u);

    // Twelve spare slots filled with -7 catch any write beyond HID_LIST_CAPACITY.
    int32_t numbers[HID_LIST_CAPACITY + 12];
    std::fill (std::begin (numbers), std::end (numbers), -7);
    EXPECT_EQ (HID_EnumHIDno (numbers), HID_LIST_CAPACITY);

    // The listed numbers are expected in ascending order, n(1) first.
    for (int32_t i = 0; i < HID_LIST_CAPACITY; ++i)
        EXPECT_EQ (numbers[i], n (i + 1));
    for (int i = HID_LIST_CAPACITY; i < HID_LIST_CAPACITY + 12; ++i)
        EXPECT_EQ (numbers[i], -7) << "written past the list's room";

    // With no array, the list count is 0.
    EXPECT_EQ (HID_EnumHIDno (nullptr), 0);
}

TEST_F (Library, NeverReusesAHidNumber)
{
    for (int k = 1; k <= 4; ++k)
    {
        RawDevice device;
        ASSERT_EQ (attach (device, HID_DEVICE_TYPE_KVX70, 100), n (k));
        device.close();
        // Each round adds one arrival and one removal, so after round k the log holds 2k events
        // and ends with n(k)'s removal; consecutive n(k) means a freed number is never handed out
        // again.
        ASSERT_EQ (log.waitFor ((size_t) k * 2).back(), (Event { removal, n (k) }));
    }
    EXPECT_TRUE (listed().empty());
}

namespace
{
    // helloFirst tells whether a valid HELLO precedes the bad bytes, that is, whether the device
    // is announced before it is dropped.
    struct Malformed
    {
        const char* what;
        bool helloFirst;
        std::vector<uint8_t> bytes;
    };

    std::vector<Malformed> malformedMessages()
    {
        // One byte over the 64-byte name that AcceptsMessagesAtTheirSizeLimitsAndInAnyPieces
        // accepts.
        std::vector<uint8_t> tooLongName (65, 'x');
        std::vector<uint8_t> report257 (257, 0xAB);

        return {
            { "unknown kind before HELLO",           false, message (0x05, { 1, 2 }) },
            { "INPUT before HELLO",                  false, inputMessage ({ 0xF8 }) },
            { "HELLO payload of 7 bytes",            false, message (0x01, { HID_DEVICE_TYPE_KVX70, 0, 0, 0, 100, 0, 0 }) },
            { "HELLO with a 65-byte name",           false, message (0x01, [&] { auto p = helloPayload (HID_DEVICE_TYPE_KVX70, 100);
                                                                               // The name follows the type and version ints, as
                                                                               // helloPayload itself lays it out.
                                                                               p.insert (p.end(), tooLongName.begin(), tooLongName.end());
                                                                               return p; }()) },
            { "OUTPUT from a device",                true,  message (0x03, { 0xF0 }) },
            { "second HELLO",                        true,  hello (HID_DEVICE_TYPE_KVX70, 100) },
            { "empty INPUT",                         true,  message (0x02, {}) },
            { "INPUT of 257 bytes",                  true,  message (0x02, report257) },
            { "kind 0",                              true,  message (0x00, { 1 }) },
            { "huge length, payload never sent",     true,  { 0x02, 0xFF, 0xFF } },
        };
    }
}

TEST_F (Library, DropsADeviceThatBreaksTheBusRulesAndNoOneElse)
{
    RawDevice bystander;
    ASSERT_EQ (attach (bystander, HID_DEVICE_TYPE_KVX70, 100), n (1));
    int32_t nextNumber = n (2);

    // Each malformed case runs on a new connection while the bystander stays attached throughout.
    for (const auto& malformed : malformedMessages())
    {
        SCOPED_TRACE (malformed.what);
        log.clear();
        RawDevice device;
        ASSERT_TRUE (device.connect());

        if (malformed.helloFirst)
        {
            ASSERT_TRUE (device.send (hello (HID_DEVICE_TYPE_KVX70, 100)));
            ASSERT_EQ (log.waitFor (1).front(), (Event { arrival, nextNumber }));
        }

        ASSERT_TRUE (device.send (malformed.bytes));
        // The library must close the connection itself; closedByLibrary waits up to waitMs for
        // that.
        EXPECT_TRUE (device.closedByLibrary());

        if (malformed.helloFirst)
            EXPECT_EQ (log.waitFor (2), (std::vector<Event> { { arrival, nextNumber }, { removal, nextNumber } }));
        else
            EXPECT_TRUE (log.snapshot().empty()) << "a device that never said HELLO is never announced";

        // A device that never got as far as HELLO used no number, so the next expected number only
        // advances for announced ones.
        nextNumber += malformed.helloFirst ? 1 : 0;
        EXPECT_EQ (listed(), (std::vector<int32_t> { n (1) }));
    }

    // The well-behaved device was never disturbed.
    log.clear();
    ASSERT_TRUE (bystander.send (inputMessage ({ 0x5A })));
    EXPECT_EQ (log.waitFor (1).front(), (Event { input, n (1) }));
    EXPECT_EQ (takeInput (n (1)), bytesOf ({ 0x5A }));
}

// A single connection proves both that the bus accepts its largest legal values and that message
// boundaries do not depend on how the bytes are split between writes.
TEST_F (Library, AcceptsMessagesAtTheirSizeLimitsAndInAnyPieces)
{
    RawDevice device;
    ASSERT_TRUE (device.connect());

    // A HELLO with the longest name, trickled one byte at a time.
    for (const auto byte : hello (HID_DEVICE_TYPE_KVX70, 0x7FFFFFFF, std::string (64, 'n')))
        ASSERT_TRUE (device.send ({ byte }));
    // Each byte goes out in its own send, so the library must assemble the HELLO across 75
    // separate pieces.
    ASSERT_EQ (log.waitFor (1).front(), (Event { arrival, n (1) }));
    int32_t versions[2] = {};
    HID_GetFirmwareVersion (HID_DEVICE_TYPE_KVX70, versions, 1);
    // 0x7FFFFFFF is the largest int32, read back unchanged.
    EXPECT_EQ (versions[0], 0x7FFFFFFF);

    // Three messages in one write, the smallest and the largest report among them.
    std::vector<uint8_t> largest (HID_REPORT_CAPACITY);
    // The byte pattern wraps every 256, so any shift or truncation within a run shows up as a
    // mismatch.
    for (size_t i = 0; i < largest.size(); ++i)
        largest[i] = (uint8_t) i;

    auto bytes = inputMessage ({ 0x01 });
    const auto second = inputMessage (largest);
    const auto third = inputMessage ({ 0x03, 0x03 });
    bytes.insert (bytes.end(), second.begin(), second.end());
    bytes.insert (bytes.end(), third.begin(), third.end());
    ASSERT_TRUE (device.send (bytes));

    // One arrival plus one input per message.
    ASSERT_EQ (log.waitFor (4).size(), 4u);
    EXPECT_EQ (takeInput (n (1)), bytesOf ({ 0x01 }));
    EXPECT_EQ (takeInput (n (1)), largest);
    EXPECT_EQ (takeInput (n (1)), bytesOf ({ 0x03, 0x03 }));
}

TEST_F (Library, WritesTheReportUnchangedAsOneOutputMessage)
{
    RawDevice device;
    ASSERT_EQ (attach (device, HID_DEVICE_TYPE_KVX70, 100), n (1));

    struct Case { int32_t length; int32_t result; };
    // Lengths from 1 to HID_REPORT_CAPACITY are sent; one over, zero or negative lengths are
    // refused with 0.
    for (const auto& c : { Case { 64, 1 }, Case { 1, 1 }, Case { HID_REPORT_CAPACITY, 1 }, Case { HID_REPORT_CAPACITY + 1, 0 }, Case { 0, 0 }, Case { -1, 0 } })
    {
        SCOPED_TRACE (c.length);
        // Entry i is 0xF0 + 7i, wrapped to a byte, so any reordered or shifted byte shows up in
        // the comparison.
        std::vector<uint8_t> report (300);
        for (size_t i = 0; i < report.size(); ++i)
            report[i] = (uint8_t) (0xF0 + i * 7);

        ASSERT_EQ (HID_Write (n (1), report.data(), c.length), c.result);
        if (c.result == 0)
            continue;

        const auto header = device.receive (3);
        // The header is kind 0x03 and then the length as two little-endian bytes; for example, 64
        // becomes { 0x03, 64, 0 }.
        EXPECT_EQ (header, bytesOf ({ 0x03, (uint8_t) (c.length & 0xFF), (uint8_t) (c.length >> 8) }));
        EXPECT_EQ (device.receive ((size_t) c.length), std::vector<uint8_t> (report.begin(), report.begin() + c.length));
    }

    EXPECT_EQ (HID_Write (n (1), nullptr, 64), 0);
    // Refused writes, the null one included, must put no bytes on the wire; 50 ms is long enough
    // to see a stray header.
    EXPECT_TRUE (device.receive (1, 50).empty()) << "nothing else was sent";
}

TEST_F (Library, AWriteToADeviceThatStoppedReadingFailsInsteadOfHanging)
{
    RawDevice device;
    ASSERT_EQ (attach (device, HID_DEVICE_TYPE_KVX70, 100), n (1));

    // The socket buffers fill after some thousands of reports; then a write must give up
    // (within the library's bounded wait) rather than block for good.
    const uint8_t report[64] = { 0xF3 };
    int written = 0;
    // The device never reads, so its socket fills up; the cap of 1000000 ends the loop even if
    // every write succeeds.
    while (written < 1000000 && HID_Write (n (1), report, 64) != 0)
        ++written;

    EXPECT_LT (written, 1000000) << "writes never failed";
    EXPECT_GT (written, 0);
}

TEST_F (Library, WritesFromAnotherThreadWhileEventsFlow)
{
    RawDevice device;
    ASSERT_EQ (attach (device, HID_DEVICE_TYPE_KVX70, 100), n (1));
    constexpr size_t reports = 2000;

    // At most this many answers wait unread, well inside the device's queue of 1024.
    constexpr size_t window = 256;
    // read is advanced by the main thread and watched by the transfer thread to keep it within the
    // window.
    std::atomic<size_t> read { 0 };
    std::atomic<bool> stop { false };

    // The device answers every output report with an input report of the same bytes.
    std::thread echo ([&device]
    {
        // Stops on the first failed echo, which happens once HID_Stop closes the connection.
        for (size_t i = 0; i < reports && device.echoOne(); ++i) {}
    });

    const auto hidNumber = n (1);
    std::thread transfer ([&read, &stop, hidNumber]
    {
        for (size_t i = 0; i < reports && ! stop; ++i)
        {
            // Keeps at most 256 answers unread, far below the queue limit of 1024, so none is
            // pushed out and the order check stays exact.
            while (i >= read + window && ! stop)
                std::this_thread::yield();

            const auto bytes = counted (i);
            // A write that returns 0 is retried until it goes through or stop is set.
            while (HID_Write (hidNumber, bytes.data(), 2) == 0 && ! stop)
                std::this_thread::yield();
        }
    });

    // Every answer in order, each announced by its own input message.
    while (read < reports)
    {
        // The arrival plus read+1 inputs: the next answer has been announced.
        if (log.waitFor (read + 2).size() < read + 2)
            break;
        const auto received = takeInput (n (1));
        if (received != counted (read))
        {
            ADD_FAILURE() << "answer " << read << " was " << ::testing::PrintToString (received);
            break;
        }
        ++read;
    }

    stop = true;
    // Stopping closes the device's connection, which ends the echo thread's blocking receive, so
    // both joins can return.
    HID_Stop();
    transfer.join();
    echo.join();
    EXPECT_EQ (read, reports);
}

TEST_F (Library, WritesFromSeveralThreadsNeverInterleave)
{
    RawDevice device;
    ASSERT_EQ (attach (device, HID_DEVICE_TYPE_KVX70, 100), n (1));
    constexpr int perThread = 2000;
    constexpr int threads = 4;
    std::atomic<bool> stop { false };

    const auto hidNumber = n (1);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back ([t, &stop, hidNumber]
        {
            // Each writer fills its report with t+1, one of 1 to 4, so a received report names its
            // writer.
            std::vector<uint8_t> report (64, (uint8_t) (t + 1));
            for (int i = 0; i < perThread && ! stop; ++i)
                while (HID_Write (hidNumber, report.data(), 64) == 0 && ! stop)
                    std::this_thread::yield();
        });

    // The device starts reading late, so that the writers wait on a full socket together.
    // Every message arrives whole, each writer's reports all of them: its header, then 64
    // bytes of one writer's value.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    // Indexed by writer value 1 to 4; slot 0 stays unused.
    int counts[threads + 1] = {};
    for (int m = 0; m < threads * perThread; ++m)
    {
        // Reading exactly 67 bytes at a time means any interleaved or partial message also shifts
        // every later frame out of place.
        const auto bytes = device.receive (3 + 64);
        const bool whole = bytes.size() == 67 && bytes[0] == 0x03 && bytes[3] >= 1 && bytes[3] <= threads
                           && std::count (bytes.begin() + 3, bytes.end(), bytes[3]) == 64;
        if (! whole)
        {
            ADD_FAILURE() << "message " << m << " is " << ::testing::PrintToString (bytes);
            break;
        }
        ++counts[bytes[3]];
    }

    stop = true;
    for (auto& writer : writers)
        writer.join();
    for (int t = 1; t <= threads; ++t)
        EXPECT_EQ (counts[t], perThread);
}

TEST_F (Library, StopDropsEveryDeviceWithoutNotificationsAndStartCountsOn)
{
    RawDevice a, b;
    ASSERT_EQ (attach (a, HID_DEVICE_TYPE_KVX70, 100), n (1));
    ASSERT_EQ (attach (b, HID_DEVICE_TYPE_KVX70, 100), n (2));
    ASSERT_TRUE (a.send (inputMessage ({ 1 })));
    // Two arrivals and one input.
    log.waitFor (3);

    HID_Stop();
    EXPECT_TRUE (a.closedByLibrary());
    EXPECT_TRUE (b.closedByLibrary());
    EXPECT_TRUE (listed().empty());
    EXPECT_TRUE (takeInput (n (1)).empty());
    // The three events from before the stop are all there is: the two dropped connections post no
    // removal.
    EXPECT_EQ (log.snapshot().size(), 3u) << "no removal messages after HID_Stop";

    RawDevice late;
    // Once stopped, nothing accepts connections on the bus path.
    EXPECT_FALSE (late.connect()) << "nobody listens after HID_Stop";

    ASSERT_EQ (HID_Start(), 1);
    RawDevice c;
    // Numbers continue after n(2) across a stop and restart.
    EXPECT_EQ (attach (c, HID_DEVICE_TYPE_KVX70, 100), n (3)) << "HID numbers are not reused after a restart";
}

TEST_F (Library, WithoutATargetTheListStillChangesButNothingIsPosted)
{
    HID_SetCallback (nullptr, 0, 0, 0);
    RawDevice device;
    ASSERT_TRUE (device.connect());
    ASSERT_TRUE (device.send (hello (HID_DEVICE_TYPE_KVX70, 100)));
    ASSERT_TRUE (device.send (inputMessage ({ 0x42 })));

    // With no notification target to wait on, this polls for up to 1000 × 5 ms for the report to
    // arrive.
    for (int i = 0; i < 1000 && takeInput (n (1)).empty(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    // The device still got a number and is listed even without a target.
    EXPECT_EQ (listed(), (std::vector<int32_t> { n (1) }));
    EXPECT_TRUE (log.snapshot().empty());
}

TEST_F (Library, AnotherUserCannotJoinTheBus)
{
    // Switching to another user id needs root privileges, so the test is skipped for any other
    // user.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";

    // The child turns into another user and tries this user's bus; it exits 0 when it cannot
    // connect at all, or when the library closed its connection without reading its HELLO.
    const auto path = busPath();
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // The group is set first, because once the user id has been given up the process may no
        // longer change its groups.
        if (::setresgid (65534, 65534, 65534) != 0 || ::setresuid (65534, 65534, 65534) != 0)
            ::_exit (2);

        // Exit status 2 means the identity could not be switched, 0 means the connection was
        // refused or closed by the library, and 4 means it stayed open; _exit keeps the forked
        // copy from running the parent's exit handlers.
        RawDevice stranger;
        if (! stranger.connect (path))
            ::_exit (0);
        stranger.send (hello (HID_DEVICE_TYPE_KVX70, 100));
        ::_exit (stranger.closedByLibrary() ? 0 : 4);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    // The stranger's HELLO must have produced no event and no listed device.
    EXPECT_TRUE (log.snapshot().empty());
    EXPECT_TRUE (listed().empty());

    // The bus still works for this user.
    RawDevice device;
    // Nothing was numbered on the stranger's behalf, so this user's first device is n(1).
    EXPECT_EQ (attach (device, HID_DEVICE_TYPE_KVX70, 100), n (1));
}
