// libdevhid's hidraw source against real USB HID devices: configfs gadgets on dummy_hcd,
// enumerated by the kernel's usbhid as any USB device is. Runs only inside scripts/test-usb's
// guest (root, dummy_hcd with three controllers, no udevd).

#include "devhid/DeviceSource.h"
#include "devhid/devhid.h"
#include "tools/devsim/UsbGadget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr unsigned int removal = 1025, arrival = 1026, input = 1027;

    // Generous for an emulated machine: every wait ends as soon as its event comes.
    constexpr int waitMs = 30000;

    // What an emulated machine may add to a time the library keeps; far below the kernel's
    // own USB time-out of 5 s, which the library must never wait out.
    constexpr long marginMs = 1500;

    using Clock = std::chrono::steady_clock;

    long elapsedMs (Clock::time_point since)
    {
        return (long) std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - since).count();
    }

    struct Event
    {
        unsigned int message;
        unsigned int hidNumber;
        bool operator== (const Event& other) const { return message == other.message && hidNumber == other.hidNumber; }
    };

    std::ostream& operator<< (std::ostream& out, const Event& e)
    {
        return out << (e.message == removal ? "removal" : e.message == arrival ? "arrival" : "input")
                   << "(" << e.hidNumber << ")";
    }

    class EventLog
    {
    public:
        static void post (void* context, unsigned int message, unsigned int wParam)
        {
            auto* log = static_cast<EventLog*> (context);
            {
                const std::lock_guard<std::mutex> guard (log->lock);
                log->events.push_back ({ message, wParam });
            }
            log->changed.notify_all();
        }

        // The first event of `message` after the first `skip` events; {0, 0} when none comes.
        Event next (unsigned int message, size_t& seen)
        {
            std::unique_lock<std::mutex> guard (lock);
            Event found { 0, 0 };
            changed.wait_for (guard, std::chrono::milliseconds (waitMs), [&]
            {
                for (; seen < events.size(); ++seen)
                    if (events[seen].message == message)
                    {
                        found = events[seen++];
                        return true;
                    }
                return false;
            });
            return found;
        }

        std::vector<Event> all()
        {
            const std::lock_guard<std::mutex> guard (lock);
            return events;
        }

        HID_NotifyTarget target { &EventLog::post, this };

    private:
        std::mutex lock;
        std::condition_variable changed;
        std::vector<Event> events;
    };

    std::vector<int32_t> listed()
    {
        int32_t numbers[HID_LIST_CAPACITY];
        const auto count = HID_EnumHIDno (numbers);
        return std::vector<int32_t> (numbers, numbers + count);
    }

    std::vector<uint8_t> takeInput (int32_t hidNumber)
    {
        std::vector<uint8_t> buffer (HID_REPORT_CAPACITY);
        int32_t length = HID_REPORT_CAPACITY;
        HID_Input (hidNumber, buffer.data(), &length);
        buffer.resize ((size_t) std::max (length, 0));
        return buffer;
    }

    std::vector<uint8_t> pattern (uint8_t seed)
    {
        std::vector<uint8_t> report (64);
        for (size_t i = 0; i < report.size(); ++i)
            report[i] = (uint8_t) (seed * 31 + i * 7);
        return report;
    }

    UsbGadgetOptions gadgetNamed (const std::string& name, uint8_t reportId = 0)
    {
        UsbGadgetOptions options;
        options.productName = name;
        options.reportId = reportId;
        return options;
    }

    class Hidraw : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            HID_Initialize (nullptr);
            HID_SetCallback (&log.target, (int32_t) input, (int32_t) arrival, (int32_t) removal);
            HID_Start();
        }

        void TearDown() override
        {
            HID_Stop();
            HID_SetCallback (nullptr, 0, 0, 0);
            HID_Finalize();
        }

        // Binds `gadget` with firmware `version`; true once the kernel has made it a USB device.
        static bool plug (UsbGadget& gadget, const UsbGadgetOptions& options, int version)
        {
            gadget.configure (options);
            const bool bound = gadget.connect ({ 13, version, {} });
            EXPECT_TRUE (bound) << gadget.lastError();
            return bound;
        }

        // Plugs a controller in and waits for its arrival; its HID number, or -1.
        int32_t plugController (UsbGadget& gadget, const UsbGadgetOptions& options = gadgetNamed ("KVX-70"),
                                int version = 123)
        {
            if (! plug (gadget, options, version))
                return -1;
            const auto event = log.next (arrival, seen);
            return event.message == arrival ? (int32_t) event.hidNumber : -1;
        }

        EventLog log;
        size_t seen = 0;
    };
}

TEST_F (Hidraw, NoControllerListsNothing)
{
    EXPECT_TRUE (listed().empty());
    int32_t versions[2] = { 7, 7 };
    EXPECT_EQ (HID_GetFirmwareVersion (13, versions, 1), 0);
    EXPECT_EQ (versions[0], 0);
}

TEST_F (Hidraw, AControllerIsListedAsType13WithItsVersionFromBcdDevice)
{
    UsbGadget gadget;
    const auto hidNumber = plugController (gadget, gadgetNamed ("KVX-70"), 123);
    ASSERT_GT (hidNumber, 0);

    EXPECT_EQ (listed(), (std::vector<int32_t> { hidNumber }));
    EXPECT_EQ (HID_GetDeviceType (hidNumber), 13);
    int32_t versions[2] = {};
    EXPECT_EQ (HID_GetFirmwareVersion (13, versions, 1), 1);
    EXPECT_EQ (versions[0], 123);
}

TEST_F (Hidraw, TwoControllersAreListedAndADeviceNotInTheTableIsNot)
{
    // The other device comes first: by the time a controller's arrival is heard, the
    // kernel has long announced it.
    UsbGadget other, first, second;
    ASSERT_TRUE (plug (other, gadgetNamed ("USB Mouse"), 100));
    const auto a = plugController (first, gadgetNamed ("KVX-70"), 110);
    const auto b = plugController (second, gadgetNamed ("KVX-70"), 205);
    ASSERT_GT (a, 0);
    ASSERT_GT (b, a);

    EXPECT_EQ (listed(), (std::vector<int32_t> { a, b }));
    EXPECT_EQ (HID_GetDeviceType (a), 13);
    EXPECT_EQ (HID_GetDeviceType (b), 13);

    // The first listed controller's version; the second's once the first has gone.
    int32_t versions[2] = {};
    HID_GetFirmwareVersion (13, versions, 1);
    EXPECT_EQ (versions[0], 110);

    first.disconnect();
    EXPECT_EQ (log.next (removal, seen), (Event { removal, (unsigned) a }));
    HID_GetFirmwareVersion (13, versions, 1);
    EXPECT_EQ (versions[0], 205);

    for (const auto& event : log.all())
        EXPECT_TRUE (event.hidNumber == (unsigned) a || event.hidNumber == (unsigned) b) << event;
}

TEST_F (Hidraw, UnbindIsARemovalAndBindingAgainANewArrival)
{
    UsbGadget gadget;
    const auto hidNumber = plugController (gadget);
    ASSERT_GT (hidNumber, 0);

    gadget.disconnect();
    EXPECT_EQ (log.next (removal, seen), (Event { removal, (unsigned) hidNumber }));
    EXPECT_TRUE (listed().empty());
    EXPECT_EQ (HID_GetDeviceType (hidNumber), -1);
    EXPECT_EQ (HID_Write (hidNumber, pattern (1).data(), 64), 0);

    // Back, as after a reboot with new firmware: a new HID number, the new version.
    ASSERT_TRUE (gadget.connect ({ 13, 124, {} })) << gadget.lastError();
    const auto again = log.next (arrival, seen);
    ASSERT_EQ (again.message, arrival);
    EXPECT_NE (again.hidNumber, (unsigned) hidNumber);
    EXPECT_EQ (listed(), (std::vector<int32_t> { (int32_t) again.hidNumber }));
    int32_t versions[2] = {};
    HID_GetFirmwareVersion (13, versions, 1);
    EXPECT_EQ (versions[0], 124);
}

TEST_F (Hidraw, ReportsMakeTheRoundTripWithAndWithoutReportIds)
{
    for (const uint8_t reportId : { 0, 7 })
    {
        SCOPED_TRACE ("report ID " + std::to_string (reportId));
        UsbGadget gadget;
        const auto hidNumber = plugController (gadget, gadgetNamed ("KVX-70", reportId));
        ASSERT_GT (hidNumber, 0);

        for (uint8_t round = 1; round <= 3; ++round)
        {
            // Output: the 64 bytes as written, no report ID in front.
            const auto out = pattern (round);
            ASSERT_EQ (HID_Write (hidNumber, out.data(), (int32_t) out.size()), 1);
            std::vector<uint8_t> received;
            ASSERT_EQ (gadget.receiveOutput (received, waitMs), UsbGadget::Received::report);
            EXPECT_EQ (received, out);

            // Input: announced with the HID number, read as the 64 bytes sent.
            const auto in = pattern ((uint8_t) (round + 100));
            ASSERT_TRUE (gadget.sendInput (in.data(), in.size()));
            EXPECT_EQ (log.next (input, seen), (Event { input, (unsigned) hidNumber }));
            EXPECT_EQ (takeInput (hidNumber), in);
        }

        gadget.disconnect();
        EXPECT_EQ (log.next (removal, seen), (Event { removal, (unsigned) hidNumber }));
    }
}

TEST_F (Hidraw, AWriteTheDeviceDoesNotTakeFailsWithinTheTimeOutAndTheDeviceStays)
{
    // The gadget reads nothing: once its few queued OUT requests are full, the host's write
    // waits for the kernel's USB time-out of 5 s. The library gives up long before.
    UsbGadget gadget;
    const auto hidNumber = plugController (gadget);
    ASSERT_GT (hidNumber, 0);

    const auto report = pattern (9);
    int accepted = 0;
    long slowestMs = 0;

    for (;;)
    {
        const auto began = Clock::now();
        const bool written = HID_Write (hidNumber, report.data(), (int32_t) report.size()) == 1;
        slowestMs = std::max (slowestMs, elapsedMs (began));
        if (! written || ++accepted == 16)
            break;
    }

    EXPECT_LT (accepted, 16) << "every write was taken by a device that reads nothing";
    EXPECT_LE (slowestMs, devhid::writeTimeoutMs + marginMs);

    // The write the kernel still waits on holds up neither another write nor HID_Stop.
    auto began = Clock::now();
    EXPECT_EQ (HID_Write (hidNumber, report.data(), (int32_t) report.size()), 0);
    EXPECT_LE (elapsedMs (began), devhid::writeTimeoutMs + marginMs);

    // A device that was busy for a moment is not lost: still listed, no removal, and its
    // reports go through again once it reads.
    EXPECT_EQ (listed(), (std::vector<int32_t> { hidNumber }));
    for (const auto& event : log.all())
        EXPECT_NE (event.message, removal) << event;

    std::vector<uint8_t> received;
    while (gadget.receiveOutput (received, 200) == UsbGadget::Received::report)
    {
    }

    bool through = false;
    for (int attempt = 0; attempt < 40 && ! through; ++attempt)
    {
        through = HID_Write (hidNumber, report.data(), (int32_t) report.size()) == 1;
        if (! through)
            std::this_thread::sleep_for (std::chrono::milliseconds (250));
    }
    EXPECT_TRUE (through) << "no write went through after the device read again";

    // Wedged again, the last write still waiting in the kernel: HID_Stop does not wait for it.
    for (int k = 0; k < 16 && HID_Write (hidNumber, report.data(), (int32_t) report.size()) == 1; ++k)
    {
    }
    began = Clock::now();
    HID_Stop();
    EXPECT_LE (elapsedMs (began), marginMs) << "HID_Stop waited for a write in progress";
}

TEST_F (Hidraw, AFailedWaitRemovesEveryDeviceVisiblyAndALaterStartWorks)
{
    UsbGadget first, second;
    const auto a = plugController (first);
    const auto b = plugController (second);
    ASSERT_GT (a, 0);
    ASSERT_GT (b, a);

    // poll() refuses more descriptors than the process may open. With a limit of three, the
    // hidraw worker's next wait (its wake-up, the udev monitor and two nodes) fails while the
    // bus's (its wake-up and its listener) does not. An input report wakes it for that wait.
    struct Restorer
    {
        EventLog& log;
        unsigned int lastRemoval;
        rlimit original {};
        HID_NotifyTarget target { &Restorer::post, this };

        // Back up on the worker's own thread with its last removal, before the thread ends:
        // a sanitizer probes memory through a pipe as a thread ends.
        static void post (void* context, unsigned int message, unsigned int hidNumber)
        {
            auto* self = static_cast<Restorer*> (context);
            if (message == removal && hidNumber == self->lastRemoval)
                ::setrlimit (RLIMIT_NOFILE, &self->original);
            EventLog::post (&self->log, message, hidNumber);
        }
    } restorer { log, (unsigned int) b };

    ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &restorer.original), 0);
    HID_SetCallback (&restorer.target, (int32_t) input, (int32_t) arrival, (int32_t) removal);
    rlimit lowered = restorer.original;
    lowered.rlim_cur = 3;
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &lowered), 0);

    const auto in = pattern (5);
    const bool sent = first.sendInput (in.data(), in.size());
    size_t removals = seen;
    const auto firstRemoval = log.next (removal, removals);
    const auto secondRemoval = log.next (removal, removals);
    ::setrlimit (RLIMIT_NOFILE, &restorer.original);
    HID_SetCallback (&log.target, (int32_t) input, (int32_t) arrival, (int32_t) removal);
    ASSERT_TRUE (sent);

    EXPECT_EQ (firstRemoval, (Event { removal, (unsigned) a }));
    EXPECT_EQ (secondRemoval, (Event { removal, (unsigned) b }));
    EXPECT_TRUE (listed().empty());
    EXPECT_EQ (HID_Write (a, in.data(), (int32_t) in.size()), 0);

    // Both are still plugged in: a new start finds them under new numbers.
    seen = removals;
    ASSERT_EQ (HID_Start(), 1);
    const auto againA = log.next (arrival, seen);
    const auto againB = log.next (arrival, seen);
    EXPECT_GT (againA.hidNumber, (unsigned) b);
    EXPECT_GT (againB.hidNumber, againA.hidNumber);
    EXPECT_EQ (listed().size(), 2u);
}

TEST_F (Hidraw, ANodeWithoutPermissionIsNotListedAndNamedOnceWithTheRule)
{
    UsbGadget gadget;
    ASSERT_GT (plugController (gadget), 0);

    // The library forks stopped; the child runs it as nobody, twice.
    HID_Stop();
    int errors[2];
    ASSERT_EQ (::pipe (errors), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        ::dup2 (errors[1], 2);
        if (::setgroups (0, nullptr) != 0 || ::setgid (65534) != 0 || ::setuid (65534) != 0)
            ::_exit (100);
        int listedCount = 0;
        for (int start = 0; start < 2; ++start)
        {
            HID_Start();
            listedCount += (int) listed().size();
            HID_Stop();
        }
        ::_exit (listedCount);
    }

    ::close (errors[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read (errors[0], buffer, sizeof (buffer))) > 0;)
        said.append (buffer, (size_t) n);
    ::close (errors[0]);
    int status = 0;
    ::waitpid (child, &status, 0);

    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "devices listed without permission (100: could not become nobody)";

    const auto first = said.find ("70-kvx-updater.rules");
    EXPECT_NE (first, std::string::npos) << said;
    EXPECT_EQ (said.find ("70-kvx-updater.rules", first + 1), std::string::npos) << said;
    EXPECT_NE (said.find ("KVX-70"), std::string::npos) << said;
    EXPECT_NE (said.find ("/dev/hidraw"), std::string::npos) << said;
}

TEST_F (Hidraw, WithDevhidDebugEachNodeIsOneLineThatSaysWhyItWasTakenOrSkipped)
{
    UsbGadget other, controller;
    ASSERT_TRUE (plug (other, gadgetNamed ("USB Mouse"), 100));
    ASSERT_GT (plugController (controller, gadgetNamed ("KVX-70"), 123), 0);

    // The library forks stopped; the child starts it with DEVHID_DEBUG=1 and its stderr piped.
    HID_Stop();
    int errors[2];
    ASSERT_EQ (::pipe (errors), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        ::dup2 (errors[1], 2);
        ::setenv ("DEVHID_DEBUG", "1", 1);
        HID_Start();
        const int listedCount = (int) listed().size();
        HID_Stop();
        ::_exit (listedCount);
    }

    ::close (errors[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read (errors[0], buffer, sizeof (buffer))) > 0;)
        said.append (buffer, (size_t) n);
    ::close (errors[0]);
    int status = 0;
    ::waitpid (child, &status, 0);

    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 1) << said;

    const auto linesWith = [&said] (const std::string& text)
    {
        std::vector<std::string> lines;
        for (size_t start = 0, end; (end = said.find ('\n', start)) != std::string::npos; start = end + 1)
        {
            const auto line = said.substr (start, end - start);
            if (line.find (text) != std::string::npos)
                lines.push_back (line);
        }
        return lines;
    };

    const auto taken = linesWith ("(1234:5678 \"KVX-70\"): taken as device type 13, firmware 1.23");
    const auto skipped = linesWith ("(1234:5678 \"USB Mouse\"): skipped: not in the device table");
    ASSERT_EQ (taken.size(), 1u) << said;
    ASSERT_EQ (skipped.size(), 1u) << said;
    EXPECT_EQ (taken[0].rfind ("devhid: /dev/hidraw", 0), 0u) << taken[0];
    EXPECT_EQ (skipped[0].rfind ("devhid: /dev/hidraw", 0), 0u) << skipped[0];
}
