// HidCtrl and HidUtil against the scripted library: device search, connection states,
// what the client is told, and the notification channel through the JUCE message thread.

#include "ScriptedDevHid.h"

#include "device/HidCtrl.h"
#include "device/HidUtil.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
    using scriptedDevHid::Device;
    using scriptedDevHid::state;

    // The second argument to HidCtrl::open. With 0 the search takes only devices of type zero, as
    // AnInvalidPackageLooksOnlyForDeviceTypeZero shows; with 1 it looks for the controller type.
    constexpr int invalidPackage = 0;
    constexpr int validPackage = 1;

    // A snapshot of HidCtrl's public fields at the moment a client callback ran. This lets a test
    // check what the client could see then, such as firmwareVersion already being 0 when "removed"
    // arrives.
    struct Event
    {
        std::string name;
        int connectionState;
        int firmwareVersion;
        int lastReportLength;
        uint8_t firstByte;
    };

    // The MainComponent's part: records each event with what HidCtrl shows at that moment.
    struct RecordingClient : HidHandler
    {
        // Holds a reference, so the HidCtrl must outlive this client; the fixture declares ctrl
        // before client for that reason.
        explicit RecordingClient (HidCtrl& c) : ctrl (c) {}

        void deviceRemoved() override { record ("removed"); }
        void deviceArrived() override { record ("arrived"); }
        void reportReceived() override { record ("report"); }

        // connectionState is read with load() because it is atomic, since writes can come from
        // another thread. Only the first byte of lastReport is kept, which is enough to tell
        // reports apart.
        void record (const char* name)
        {
            events.push_back ({ name, ctrl.connectionState.load(), ctrl.firmwareVersion,
                                ctrl.lastReportLength, ctrl.lastReport[0] });
        }

        // Just the event names in order, so a whole sequence can be compared in one expectation.
        std::vector<std::string> names() const
        {
            std::vector<std::string> result;
            for (const auto& e : events)
                result.push_back (e.name);
            return result;
        }

        HidCtrl& ctrl;
        std::vector<Event> events;
    };

    // Builds a scripted device with no waiting input reports; the firmware version defaults to 0.
    Device device (int32_t hidNumber, int32_t type, int32_t version = 0)
    {
        Device d;
        d.hidNumber = hidNumber;
        d.deviceType = type;
        d.firmwareVersion = version;
        return d;
    }

    std::vector<uint8_t> report (std::initializer_list<uint8_t> bytes)
    {
        return bytes;
    }

    // Members are built in declaration order: the JUCE initialiser first, then ctrl, then the
    // client that refers to ctrl. They are destroyed in reverse, so JUCE outlives both.
    class HidLink : public ::testing::Test
    {
    protected:
        // Each test starts from an empty scripted library, with no devices, no recorded calls and
        // no queued writes.
        void SetUp() override { scriptedDevHid::reset(); }
        void TearDown() override
        {
            // Closing before draining means notifications still queued are dropped rather than
            // dispatched to a link that is going away. It also means everything posted is flushed
            // while JUCE is still alive.
            ctrl.close();
            drain();
        }

        // Runs the message loop until everything posted so far has been dispatched.
        static void drain()
        {
            // The flag is shared so that the lambda stays valid even if drain gives up while the
            // lambda is still queued. Because callAsync posts it behind everything already posted,
            // its running shows all of that has been dispatched. The loop allows up to 1000 rounds
            // of 2 ms each, about two seconds.
            auto done = std::make_shared<std::atomic<bool>> (false);
            juce::MessageManager::callAsync ([done] { *done = true; });
            for (int i = 0; i < 1000 && ! *done; ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
            ASSERT_TRUE (*done);
        }

        // A notification as the library sends it, dispatched on the message thread.
        static void notify (unsigned int message, unsigned int hidNumber)
        {
            // An ASSERT in a helper returns only from the helper, but gtest still records the
            // failure and marks the test failed.
            ASSERT_TRUE (scriptedDevHid::post (message, hidNumber));
            drain();
        }

        void open (int deviceIndex)
        {
            ASSERT_TRUE (ctrl.open (&client, deviceIndex));
        }

        juce::ScopedJuceInitialiser_GUI juce;
        HidCtrl ctrl;
        RecordingClient client { ctrl };
    };
}

// The first device has type 5, so it is skipped. Device 7 is the first controller in the library's
// order, and device 9 is never considered.
TEST_F (HidLink, OpensTheFirstDeviceOfTheWantedTypeInTheLibrarysOrder)
{
    state().devices = { device (4, 5), device (7, HID_DEVICE_TYPE_KVX70, 123), device (9, HID_DEVICE_TYPE_KVX70, 200) };
    state().devices[1].inputs.push_back (report ({ 0x42, 0x01 }));
    open (validPackage);

    EXPECT_EQ (ctrl.connectionState, HidCtrl::connected);
    EXPECT_EQ (ctrl.util->hidNumber, 7);
    EXPECT_EQ (ctrl.firmwareVersion, 123);
    EXPECT_EQ (ctrl.lastReportLength, 2);
    EXPECT_EQ (ctrl.lastReport[0], 0x42);
    // Types are asked one HID number at a time and the search stops at the first match, so 9 is
    // never queried.
    EXPECT_EQ (state().typeQueries, (std::vector<int32_t> { 4, 7 }));
    // Open reads the device's waiting report itself, yet raises no callback.
    EXPECT_TRUE (client.events.empty()) << "open tells the client nothing";
}

// The open helper asserts that open returns true, so an empty device list still counts as a
// successful open, leaving the link disconnected.
TEST_F (HidLink, NoControllerAtStartIsNotAFailure)
{
    open (validPackage);

    EXPECT_EQ (ctrl.connectionState, HidCtrl::disconnected);
    EXPECT_EQ (ctrl.firmwareVersion, 0);
    EXPECT_EQ (ctrl.lastReportLength, 0);
    EXPECT_TRUE (client.events.empty());
}

TEST_F (HidLink, OpensAndClosesTheLibraryInTheFixedOrder)
{
    open (validPackage);
    // The callback call carries the input, arrival and removal message numbers in that order.
    // Enumeration runs only after HID_Start.
    EXPECT_EQ (state().calls, (std::vector<std::string> {
        "HID_Initialize(instance)", "HID_SetCallback(target,1027,1026,1025)", "HID_Start", "HID_EnumHIDno" }));
    EXPECT_EQ (HidUtil::current, ctrl.util.get());

    state().calls.clear();
    ctrl.close();
    // Teardown mirrors the start: stop first, then unhook the callback, then finalize.
    EXPECT_EQ (state().calls, (std::vector<std::string> { "HID_Stop", "HID_SetCallback(null,0,0,0)", "HID_Finalize" }));
    EXPECT_EQ (HidUtil::current, nullptr);
    EXPECT_EQ (ctrl.util, nullptr);
    EXPECT_EQ (ctrl.client, nullptr);

    // Opens again with a fresh channel (on Windows a fresh window: its class was unregistered).
    state().calls.clear();
    open (validPackage);
    // The same four calls again, so a reopen repeats the full start sequence.
    EXPECT_EQ (state().calls.size(), 4u);
}

TEST_F (HidLink, ReadsTheFirmwareVersionByDeviceTypeAndInputWithAZeroedFullBuffer)
{
    state().devices = { device (3, HID_DEVICE_TYPE_KVX70, 245) };
    open (validPackage);

    // The version query takes the device type as its first argument. The remaining three values
    // are checked exactly as the library receives them.
    EXPECT_EQ (state().versionArguments[0], HID_DEVICE_TYPE_KVX70) << "the device type, not the HID number";
    EXPECT_EQ (state().versionArguments[1], 0);
    EXPECT_EQ (state().versionArguments[2], 0);
    EXPECT_EQ (state().versionArguments[3], 1);
    // The input read is given the whole HID_REPORT_CAPACITY buffer, zeroed beforehand.
    EXPECT_TRUE (state().inputBufferZeroed);
    EXPECT_EQ (state().inputCapacity, HID_REPORT_CAPACITY);
}

TEST_F (HidLink, AnInvalidPackageLooksOnlyForDeviceTypeZero)
{
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100) };
    open (invalidPackage);
    EXPECT_EQ (ctrl.connectionState, HidCtrl::disconnected);

    state().devices.push_back (device (2, HID_DEVICE_TYPE_KVX70, 100));
    // Device 2 is a controller, but an invalid package ignores it.
    notify (HidUtil::arrivalMessage, 2);
    EXPECT_EQ (ctrl.connectionState, HidCtrl::disconnected);
    EXPECT_TRUE (client.events.empty());

    state().devices.push_back (device (3, 0, 55));
    // A type-zero device is taken, and the client hears "arrived" with that device's firmware
    // version of 55.
    notify (HidUtil::arrivalMessage, 3);
    EXPECT_EQ (ctrl.connectionState, HidCtrl::connected);
    EXPECT_EQ (ctrl.util->hidNumber, 3);
    ASSERT_EQ (client.names(), (std::vector<std::string> { "arrived" }));
    EXPECT_EQ (client.events[0].firmwareVersion, 55);
}

TEST_F (HidLink, AnArrivalIsActedOnOnlyWhileNoDeviceIsOpen)
{
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100) };
    open (validPackage);

    state().devices.push_back (device (2, HID_DEVICE_TYPE_KVX70, 200));
    // While device 1 is open, the arrival of device 2 is ignored entirely: no switch and no
    // callback.
    notify (HidUtil::arrivalMessage, 2);

    EXPECT_EQ (ctrl.util->hidNumber, 1);
    EXPECT_EQ (ctrl.firmwareVersion, 100);
    EXPECT_TRUE (client.events.empty());
}

TEST_F (HidLink, AnArrivalFindsTheControllerWhateverItsWParam)
{
    open (validPackage);
    state().devices = { device (6, HID_DEVICE_TYPE_KVX70, 130) };
    state().devices[0].inputs.push_back (report ({ 0x11 }));
    // The wParam is 0, which matches no device, so the arrival must trigger a fresh search rather
    // than trusting the number it carries.
    notify (HidUtil::arrivalMessage, 0);

    EXPECT_EQ (ctrl.connectionState, HidCtrl::connected);
    ASSERT_EQ (client.names(), (std::vector<std::string> { "arrived" }));
    EXPECT_EQ (client.events[0].connectionState, HidCtrl::connected);
    EXPECT_EQ (client.events[0].firmwareVersion, 130);
    // The arrival reads the waiting report before telling the client, so the event already shows
    // length 1 and byte 0x11.
    EXPECT_EQ (client.events[0].lastReportLength, 1);
    EXPECT_EQ (client.events[0].firstByte, 0x11);
}

TEST_F (HidLink, ARemovalOfAnotherDeviceChangesNothing)
{
    // Runs once in the connected state and once in the inUse state that a write produces. Each
    // pass resets the library and closes at the end.
    for (const bool written : { false, true })
    {
        SCOPED_TRACE (written ? "inUse" : "connected");
        scriptedDevHid::reset();
        client.events.clear();
        state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100), device (2, HID_DEVICE_TYPE_KVX70, 200) };
        open (validPackage);

        const uint8_t bytes[64] = { 0xF0 };
        if (written)
            ASSERT_TRUE (ctrl.sendReport (bytes, 64));

        // The state is captured here because it differs between the two passes.
        const int before = ctrl.connectionState;
        scriptedDevHid::remove (2);
        notify (HidUtil::removalMessage, 2);

        EXPECT_EQ (ctrl.connectionState, before);
        EXPECT_EQ (ctrl.util->hidNumber, 1);
        EXPECT_EQ (ctrl.firmwareVersion, 100);
        EXPECT_TRUE (client.events.empty());
        ctrl.close();
    }
}

TEST_F (HidLink, AfterAWriteARemovalDisconnectsEvenWithAnotherControllerAttached)
{
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100), device (2, HID_DEVICE_TYPE_KVX70, 200) };
    open (validPackage);
    const uint8_t bytes[64] = { 0xF0 };
    ASSERT_TRUE (ctrl.sendReport (bytes, 64));
    // A successful write moves the link from connected to inUse.
    EXPECT_EQ (ctrl.connectionState, HidCtrl::inUse);

    scriptedDevHid::remove (1);
    notify (HidUtil::removalMessage, 1);

    // Once written to, the link does not switch controllers on removal. It drops to disconnected
    // with hidNumber -1, and clears the firmware version and report length before telling the
    // client.
    EXPECT_EQ (ctrl.connectionState, HidCtrl::disconnected);
    EXPECT_EQ (ctrl.util->hidNumber, -1);
    ASSERT_EQ (client.names(), (std::vector<std::string> { "removed" }));
    EXPECT_EQ (client.events[0].firmwareVersion, 0);
    EXPECT_EQ (client.events[0].lastReportLength, 0);

    // The other controller is taken on at the next arrival notification.
    notify (HidUtil::arrivalMessage, 7);
    EXPECT_EQ (ctrl.connectionState, HidCtrl::connected);
    EXPECT_EQ (ctrl.util->hidNumber, 2);
    ASSERT_EQ (client.names(), (std::vector<std::string> { "removed", "arrived" }));
    EXPECT_EQ (client.events[1].firmwareVersion, 200);
}

TEST_F (HidLink, BeforeAWriteARemovalMovesOnToAnotherAttachedController)
{
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100), device (2, HID_DEVICE_TYPE_KVX70, 200) };
    state().devices[1].inputs.push_back (report ({ 0x77, 0x01, 0x02 }));
    open (validPackage);

    scriptedDevHid::remove (1);
    notify (HidUtil::removalMessage, 1);

    // With no write yet, the removal is reported to the client as "arrived" for the replacement
    // device, not as "removed". The replacement's waiting three-byte report is already read.
    EXPECT_EQ (ctrl.connectionState, HidCtrl::connected);
    EXPECT_EQ (ctrl.util->hidNumber, 2);
    ASSERT_EQ (client.names(), (std::vector<std::string> { "arrived" }));
    EXPECT_EQ (client.events[0].firmwareVersion, 200);
    EXPECT_EQ (client.events[0].lastReportLength, 3);
    EXPECT_EQ (client.events[0].firstByte, 0x77);
}

// A write from the transfer thread at the instant the removal searches for another
// controller: the removal has claimed the link by then, so the write finds it disconnected
// and sends nothing, rather than counting as a write that the search then forgets, with the
// state back at connected and the next write going to the controller found.
TEST_F (HidLink, AWriteRacingARemovalFindsTheLinkDisconnectedWhileItSearches)
{
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100), device (2, HID_DEVICE_TYPE_KVX70, 200) };
    open (validPackage);

    // Both start opposite to the expected values, so the test fails if the hook never runs.
    int stateDuringSearch = -1;
    bool writtenDuringSearch = true;
    const uint8_t bytes[64] = { 0xF3, 0x01 };

    // The scripted library calls this hook in the middle of the removal's search, standing in for
    // the transfer thread.
    state().duringSearch = [&]
    {
        stateDuringSearch = ctrl.connectionState;
        writtenDuringSearch = ctrl.sendReport (bytes, 64);
    };

    scriptedDevHid::remove (1);
    notify (HidUtil::removalMessage, 1);
    // Cleared so that no later search calls a lambda that refers to this test's locals.
    state().duringSearch = nullptr;

    EXPECT_EQ (stateDuringSearch, HidCtrl::disconnected);
    EXPECT_FALSE (writtenDuringSearch);
    EXPECT_TRUE (state().writes.empty());

    // Nothing was written, so the removal moves on to the other controller.
    EXPECT_EQ (ctrl.connectionState, HidCtrl::connected);
    EXPECT_EQ (ctrl.util->hidNumber, 2);
    EXPECT_EQ (client.names(), (std::vector<std::string> { "arrived" }));
}

TEST_F (HidLink, BeforeAWriteARemovalWithNoOtherControllerDisconnects)
{
    // Device 2 has type 5, so it is not a controller to move on to.
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100), device (2, 5) };
    open (validPackage);

    scriptedDevHid::remove (1);
    notify (HidUtil::removalMessage, 1);

    EXPECT_EQ (ctrl.connectionState, HidCtrl::disconnected);
    EXPECT_EQ (ctrl.firmwareVersion, 0);
    EXPECT_EQ (client.names(), (std::vector<std::string> { "removed" }));
}

TEST_F (HidLink, WritingAfterTheDeviceHasGoneFailsAndWritesNothing)
{
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100) };
    open (validPackage);
    scriptedDevHid::remove (1);
    notify (HidUtil::removalMessage, 1);

    const uint8_t bytes[64] = { 0xF2 };
    // The failed write leaves the state at disconnected instead of raising it to inUse.
    EXPECT_FALSE (ctrl.sendReport (bytes, 64));
    EXPECT_EQ (ctrl.connectionState, HidCtrl::disconnected);
    EXPECT_TRUE (state().writes.empty());
}

TEST_F (HidLink, AWriteGoesToTheOpenDeviceAndReportsTheLibrarysResult)
{
    // Device 4 has type 5, so device 8 is the one opened, and the write must go to 8.
    state().devices = { device (4, 5), device (8, HID_DEVICE_TYPE_KVX70, 100) };
    open (validPackage);

    uint8_t bytes[64];
    for (int i = 0; i < 64; ++i)
        bytes[i] = (uint8_t) (0xF3 + i);

    EXPECT_TRUE (ctrl.sendReport (bytes, 64));
    ASSERT_EQ (state().writes.size(), 1u);
    EXPECT_EQ (state().writes[0].hidNumber, 8);
    EXPECT_EQ (state().writes[0].bytes, std::vector<uint8_t> (bytes, bytes + 64));

    state().writeSucceeds = false;
    EXPECT_FALSE (ctrl.sendReport (bytes, 64));
    // The state stays at inUse after the library reports a failed write.
    EXPECT_EQ (ctrl.connectionState, HidCtrl::inUse);

    EXPECT_FALSE (ctrl.sendReport (nullptr, 64));
    EXPECT_FALSE (ctrl.sendReport (bytes, 0));
    // The failed library write still counts in writes, making two. The null-data and zero-length
    // calls are rejected before reaching the library.
    EXPECT_EQ (state().writes.size(), 2u) << "no data or no length writes nothing";
}

TEST_F (HidLink, InputOfTheOpenDeviceReachesTheClientAndOtherInputIsIgnored)
{
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100), device (2, HID_DEVICE_TYPE_KVX70, 100) };
    open (validPackage);

    scriptedDevHid::find (1)->inputs.push_back (report ({ 0xF8, 0x00, 0x09 }));
    notify (HidUtil::inputMessage, 1);
    ASSERT_EQ (client.names(), (std::vector<std::string> { "report" }));
    EXPECT_EQ (client.events[0].lastReportLength, 3);
    EXPECT_EQ (client.events[0].firstByte, 0xF8);

    scriptedDevHid::find (2)->inputs.push_back (report ({ 0xFC }));
    // Device 2 is attached but not open, so its input message neither reaches the client nor
    // consumes its report.
    notify (HidUtil::inputMessage, 2);
    EXPECT_EQ (client.events.size(), 1u);
    EXPECT_EQ (scriptedDevHid::find (2)->inputs.size(), 1u) << "not read";
}

TEST_F (HidLink, AShorterReportOverwritesOnlyItsOwnBytesOfLastReport)
{
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100) };
    open (validPackage);

    scriptedDevHid::find (1)->inputs.push_back (report ({ 0xF9, 0x50, 0x33 }));
    notify (HidUtil::inputMessage, 1);
    scriptedDevHid::find (1)->inputs.push_back (report ({ 0xFE }));
    notify (HidUtil::inputMessage, 1);

    EXPECT_EQ (ctrl.lastReportLength, 1);
    EXPECT_EQ (ctrl.lastReport[0], 0xFE);
    // Only the first byte is overwritten; byte 1 keeps 0x50 from the earlier three-byte report.
    EXPECT_EQ (ctrl.lastReport[1], 0x50);
}

TEST_F (HidLink, ALengthBeyondTheBufferFromTheLibraryIsCutToTheBuffer)
{
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100) };
    // The length is set before open because open itself reads the first report.
    state().inputLength = 100000;
    open (validPackage);
    EXPECT_EQ (ctrl.lastReportLength, HID_REPORT_CAPACITY);

    // A negative length from the library becomes 0 rather than a negative count.
    state().inputLength = -5;
    notify (HidUtil::inputMessage, 1);
    EXPECT_EQ (ctrl.lastReportLength, 0);
}

TEST_F (HidLink, TheSearchNeverReadsPastTheRoomForOneHundredTwentyEightNumbers)
{
    for (int32_t n = 1; n <= 200; ++n)
        state().devices.push_back (device (n, 5));
    // The library claims 1000 numbers, but the search must query only as many as fit in its
    // HID_LIST_CAPACITY list.
    state().enumeratedCount = 1000;

    open (validPackage);

    EXPECT_EQ (ctrl.connectionState, HidCtrl::disconnected);
    // None of the 200 devices is a controller, so every number that fits is queried, in order from
    // 1.
    ASSERT_EQ (state().typeQueries.size(), (size_t) HID_LIST_CAPACITY);
    for (int32_t i = 0; i < HID_LIST_CAPACITY; ++i)
        EXPECT_EQ (state().typeQueries[(size_t) i], i + 1);
}

TEST_F (HidLink, ASecondLinkCannotOpenAndDoesNotUnhookTheFirst)
{
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100) };
    open (validPackage);

    HidCtrl second;
    RecordingClient secondClient (second);
    // Only one link may hold the library at a time. The failed open must leave HidUtil::current
    // and the first link's hook in place.
    EXPECT_FALSE (second.open (&secondClient, validPackage));
    EXPECT_EQ (second.util, nullptr);
    EXPECT_EQ (second.connectionState, HidCtrl::disconnected);

    EXPECT_EQ (HidUtil::current, ctrl.util.get());
    scriptedDevHid::find (1)->inputs.push_back (report ({ 0xF8 }));
    // Input for device 1 still reaches the first link's client and never the second's.
    notify (HidUtil::inputMessage, 1);
    EXPECT_EQ (client.names(), (std::vector<std::string> { "report" }));
    EXPECT_TRUE (secondClient.events.empty());
}

TEST_F (HidLink, EveryMessageIsPassedOnToTheDefaultProcedure)
{
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100) };
    open (validPackage);

    struct Case { unsigned int message; uintptr_t wParam; };
    // Covers each of the three HID messages plus unrelated numbers on either side of them. Each
    // one must return exactly what the default procedure returns.
    const Case cases[] = { { 0, 0 }, { 1024, 1 }, { HidUtil::removalMessage, 5 }, { HidUtil::arrivalMessage, 0 },
                           { HidUtil::inputMessage, 1 }, { 1028, 1 }, { 0x0010, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        EXPECT_EQ (hidWindowProc (ctrl.util->window, c.message, c.wParam, 0),
                   notificationChannel::defaultProcedure (ctrl.util->window, c.message, c.wParam, 0));
    }

    ctrl.close();
    // Even with no link open and a null window, the procedure still defers to the default.
    EXPECT_EQ (hidWindowProc (nullptr, HidUtil::inputMessage, 1, 0),
               notificationChannel::defaultProcedure (nullptr, HidUtil::inputMessage, 1, 0))
        << "with no link open the message is still passed on";
}

TEST_F (HidLink, NotificationsFromTheLibrarysThreadArriveInOrderOnTheMessageThread)
{
    // Opened before any device exists, so the later arrival is what connects.
    open (validPackage);
    constexpr int reports = 50;

    // The arrival reads the first waiting report (0xAA); each input message reads the next.
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100) };
    state().devices[0].inputs.push_back (report ({ 0xAA }));
    for (int i = 0; i < reports; ++i)
        state().devices[0].inputs.push_back (report ({ (uint8_t) i }));

    // Records whether each report callback runs on the JUCE message thread, and removes the device
    // after the last report.
    struct Checking : RecordingClient
    {
        using RecordingClient::RecordingClient;
        void reportReceived() override
        {
            threadSeen.push_back (juce::MessageManager::getInstance()->isThisTheMessageThread());
            RecordingClient::reportReceived();

            // The device leaves right after its last report; its removal is already queued.
            if (threadSeen.size() == (size_t) reports)
                scriptedDevHid::remove (1);
        }
        std::vector<bool> threadSeen;
    } checking (ctrl);
    // Swaps in the checking client, so the events land in checking rather than the fixture's
    // client.
    ctrl.client = &checking;

    // Posts the whole sequence from a separate thread, as the library's own thread would.
    std::thread library ([]
    {
        scriptedDevHid::post (HidUtil::arrivalMessage, 1);
        for (int i = 0; i < reports; ++i)
            scriptedDevHid::post (HidUtil::inputMessage, 1);
        scriptedDevHid::post (HidUtil::removalMessage, 1);
    });
    // Joining before draining queues all 52 notifications first. That way the empty check below
    // shows that posting alone dispatches nothing.
    library.join();

    // Nothing runs until the message thread dispatches.
    EXPECT_TRUE (checking.events.empty());
    drain();

    // One arrival, 50 reports and one removal. The removal searches after device 1 is gone, so it
    // reports "removed".
    ASSERT_EQ (checking.events.size(), (size_t) reports + 2);
    EXPECT_EQ (checking.events.front().name, "arrived");
    EXPECT_EQ (checking.events.front().firstByte, 0xAA);
    for (int i = 0; i < reports; ++i)
    {
        EXPECT_EQ (checking.events[(size_t) i + 1].name, "report");
        EXPECT_EQ (checking.events[(size_t) i + 1].firstByte, i);
    }
    EXPECT_EQ (checking.events.back().name, "removed");
    EXPECT_EQ (checking.threadSeen, std::vector<bool> (reports, true));
}

TEST_F (HidLink, NotificationsStillQueuedWhenTheLinkClosesAreDropped)
{
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100) };
    open (validPackage);

    scriptedDevHid::find (1)->inputs.push_back (report ({ 0xF8 }));
    ASSERT_TRUE (scriptedDevHid::post (HidUtil::inputMessage, 1));
    // Both notifications are queued but not yet dispatched when the link closes.
    ASSERT_TRUE (scriptedDevHid::post (HidUtil::removalMessage, 1));
    ctrl.close();
    drain();
    EXPECT_TRUE (client.events.empty());

    // A new link gets only its own notifications.
    open (validPackage);
    // The new link's own input notification is dispatched, while the two from before the close
    // stay dropped.
    ASSERT_TRUE (scriptedDevHid::post (HidUtil::inputMessage, 1));
    drain();
    EXPECT_EQ (client.names(), (std::vector<std::string> { "report" }));
}

TEST_F (HidLink, AClosedLinkWritesNothing)
{
    state().devices = { device (1, HID_DEVICE_TYPE_KVX70, 100) };
    open (validPackage);
    // After close, util is null and the state is disconnected, so a write has no device to go to.
    ctrl.close();

    const uint8_t bytes[64] = { 0xF0 };
    EXPECT_FALSE (ctrl.sendReport (bytes, 64));
    EXPECT_EQ (ctrl.connectionState, HidCtrl::disconnected);
    EXPECT_TRUE (state().writes.empty());
}
