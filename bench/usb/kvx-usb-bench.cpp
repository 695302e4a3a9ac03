// kvx-usb-bench: how fast the updater's device link talks to a controller on a real USB
// path, set beside the rate of the path itself. Runs where a USB HID gadget can be made
// (scripts/test-usb's guest: configfs, dummy_hcd); prints its figures.
//
// The controller is a configfs HID gadget answering every output report at once, from a
// thread of this process. Measured in alternating rounds, in the same run:
//   raw hidraw   a plain loop writing a 64-byte report to the hidraw node and reading the
//                answer: the floor that the kernel's USB HID stack and the emulation set
//   updater      HidCtrl::sendReport from a transfer thread, the answer coming back through
//                libdevhid's hidraw source, the JUCE message thread (HidUtil, HidCtrl) and
//                an AutoResetEvent, as every report of an update does
//   socket       a 64-byte round trip over a Unix socket pair between two threads, to
//                compare this machine with another (the emulation's overhead)

#include "bench/BenchSupport.h"
#include "device/HidCtrl.h"
#include "device/HidHandler.h"
#include "tools/devsim/UsbGadget.h"
#include "update/AutoResetEvent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    // The ranges given here are the ones main passes to parseCount.
    const char* const help =
        "Usage: kvx-usb-bench [--reports N] [--rounds R] [--socket-only]\n"
        "\n"
        "Round trips per second to a USB HID gadget controller (configfs, needs root and a\n"
        "USB device controller such as dummy_hcd): a raw hidraw write-and-read loop beside the\n"
        "updater's device link (HidCtrl, libdevhid, the message thread), in alternating\n"
        "rounds, with the updater's CPU time per report; and a Unix socket round trip to set\n"
        "this machine beside another. Target: the updater at 90 % of the raw rate or more.\n"
        "\n"
        "  --reports N     round trips per measurement, 100 to 1000000 (default 2000)\n"
        "  --rounds R      measurements of each kind, 1 to 20 (default 3); the median is shown\n"
        "  --socket-only   only the socket round trip (runs anywhere)\n"
        "  -h, --help      show this help\n";

    // Used both to configure the gadget and to build the uevent line findNode looks for, so the
    // two always agree.
    constexpr uint16_t benchProduct = 0x7001;
    // Bounds the wait for each single answer, both in the raw loop's poll and in the updater's
    // event wait; main prints it when a round fails.
    constexpr int answerWaitMs = 10000;

    using bench::seconds;

    double secondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double> (Clock::now() - start).count();
    }

    // Takes a copy, so sorting leaves the caller's vector as it was; an even count gives the upper
    // middle value ({1, 3, 5, 7} gives 5), and an empty one gives 0.
    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values.empty() ? 0 : values[values.size() / 2];
    }

    // The controller: answers every output report at once with the same bytes.
    class EchoController
    {
    public:
        // Returns only after the echo thread has published its CPU clock id through the promise,
        // so cpu() can be called as soon as start succeeds.
        bool start()
        {
            UsbGadgetOptions options;
            options.product = benchProduct;
            gadget.configure (options);

            if (! gadget.connect ({ 13, 100, {} }))
            {
                std::fprintf (stderr, "kvx-usb-bench: %s\n", gadget.lastError().c_str());
                return false;
            }

            std::promise<clockid_t> clock;
            auto known = clock.get_future();
            thread = std::thread ([this, &clock]
            {
                clockid_t id;
                ::pthread_getcpuclockid (::pthread_self(), &id);
                clock.set_value (id);
                std::vector<uint8_t> report;
                // The 100 ms receive timeout makes the loop check stopping at least that often,
                // which lets the destructor's join finish.
                while (! stopping)
                    if (gadget.receiveOutput (report, 100) == UsbGadget::Received::report)
                        gadget.sendInput (report.data(), report.size());
            });
            cpuClock = known.get();
            return true;
        }

        // If start failed before the thread was made, the thread is not joinable and only the flag
        // is set.
        ~EchoController()
        {
            stopping = true;
            if (thread.joinable())
                thread.join();
        }

        // The CPU time of the echo thread alone; the rate functions subtract it from the process's
        // CPU time, so their figures leave the controller out.
        double cpu() const { return seconds (cpuClock); }

    private:
        UsbGadget gadget;
        std::thread thread;
        std::atomic<bool> stopping { false };
        clockid_t cpuClock {};
    };

    // The hidraw node of the bench's gadget, once the kernel has made it.
    std::string findNode()
    {
        char wanted[40];
        // The product id is printed as eight hex digits, so 0x7001 becomes 00007001 at the end of
        // the line.
        std::snprintf (wanted, sizeof (wanted), "HID_ID=0003:00001234:%08X", benchProduct);
        // Rescans every 50 ms for up to 30 s and returns an empty string when the node never shows
        // up.
        const auto deadline = Clock::now() + std::chrono::seconds (30);

        while (Clock::now() < deadline)
        {
            if (DIR* folder = ::opendir ("/sys/class/hidraw"))
            {
                std::string found;
                while (const dirent* entry = ::readdir (folder))
                {
                    // Entries with no uevent file, such as "." and "..", yield no lines and so
                    // never match.
                    std::ifstream uevent (std::string ("/sys/class/hidraw/") + entry->d_name + "/device/uevent");
                    for (std::string line; std::getline (uevent, line);)
                        if (line == wanted)
                            found = std::string ("/dev/") + entry->d_name;
                }
                ::closedir (folder);
                // The sysfs entry can be there before the /dev node is, so it also waits for the
                // node to exist.
                if (! found.empty() && ::access (found.c_str(), F_OK) == 0)
                    return found;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        return {};
    }

    struct Figures
    {
        double rate = 0;           // round trips per second; 0 when one got no answer
        double cpuPerReport = 0;   // seconds, every thread but the controller's
    };

    // A plain write-and-read loop on the node.
    Figures rawRate (const std::string& node, const EchoController& controller, int reports)
    {
        // A node that cannot be opened gives zero figures, which main counts as a round with no
        // answer.
        const int fd = ::open (node.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return {};

        // The leading 0 is the report-number byte that a hidraw write takes first; the remaining
        // 64 bytes are the report, and the read returns the 64 echoed bytes without it.
        uint8_t out[65] = { 0, 0xF3 };
        uint8_t in[64];
        const double cpuBefore = seconds (CLOCK_PROCESS_CPUTIME_ID) - controller.cpu();
        const auto start = Clock::now();
        int done = 0;

        for (; done < reports; ++done)
        {
            // The low byte of the counter tells one answer from the one before; it wraps every 256
            // reports.
            out[2] = (uint8_t) done;
            pollfd entry { fd, POLLIN, 0 };
            // Because the echo starts at out[1], the counter shows up at in[1]: for round trip 5,
            // out[2] = 5 and in[1] must be 5. A short write, a poll timeout, a short read or a
            // mismatch ends the loop early.
            if (::write (fd, out, sizeof (out)) != (ssize_t) sizeof (out) || ::poll (&entry, 1, answerWaitMs) != 1
                || ::read (fd, in, sizeof (in)) != (ssize_t) sizeof (in) || in[1] != out[2])
                break;
        }

        const double elapsed = secondsSince (start);
        const double cpu = seconds (CLOCK_PROCESS_CPUTIME_ID) - controller.cpu() - cpuBefore;
        ::close (fd);
        // A run that stopped early gives zeros, not a partial rate; 2000 reports in 0.5 s give
        // 4000 per second.
        return done == reports ? Figures { reports / elapsed, cpu / reports } : Figures {};
    }

    using bench::MessageThread;

    // What the program's main component does with the link's events: an answer wakes the
    // transfer.
    struct Client final : HidHandler
    {
        // A removal also wakes the waiting loop, so it does not sit out the full answerWaitMs.
        void deviceRemoved() override { answer.signal(); }
        void deviceArrived() override { arrived = true; }
        void reportReceived() override { answer.signal(); }

        AutoResetEvent answer;
        std::atomic<bool> arrived { false };
    };

    // The link is opened and closed on the message thread. The transfer side polls connectionState
    // every 20 ms for up to 30 s before it sends anything.
    Figures updaterRate (MessageThread& messages, const EchoController& controller, int reports)
    {
        Client client;
        HidCtrl link;
        Figures figures;

        messages.run ([&] { link.open (&client, 1); });

        const auto deadline = Clock::now() + std::chrono::seconds (30);
        while (link.connectionState == HidCtrl::disconnected && Clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));

        if (link.connectionState != HidCtrl::disconnected)
        {
            uint8_t report[64] = { 0xF3 };
            // Clears any signal left from before the loop, so a stale one cannot stand in for the
            // first answer.
            client.answer.reset();
            const double cpuBefore = seconds (CLOCK_PROCESS_CPUTIME_ID) - controller.cpu();
            const auto start = Clock::now();
            int done = 0;

            for (; done < reports; ++done)
            {
                report[1] = (uint8_t) done;
                // Only the arrival of an answer is checked here, not its bytes; a failed send or a
                // wait that times out ends the loop.
                if (! link.sendReport (report, 64) || ! client.answer.wait (answerWaitMs))
                    break;
            }

            const double elapsed = secondsSince (start);
            const double cpu = seconds (CLOCK_PROCESS_CPUTIME_ID) - controller.cpu() - cpuBefore;

            if (done == reports)
                figures = { reports / elapsed, cpu / reports };
        }

        // Runs even when the link never connected, so each round leaves no link open.
        messages.run ([&] { link.close(); });
        return figures;
    }

    double socketRate (int reports)
    {
        int sockets[2];
        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
            return 0;

        // The echo reads exactly 64 bytes with MSG_WAITALL and sends them back; it stops when a
        // read comes up short, which includes the end of the stream after shutdown.
        std::thread echo ([peer = sockets[1]]
        {
            uint8_t message[64];
            while (::recv (peer, message, sizeof (message), MSG_WAITALL) == (ssize_t) sizeof (message)
                   && ::send (peer, message, sizeof (message), MSG_NOSIGNAL) == (ssize_t) sizeof (message)) {}
        });

        uint8_t message[64] = { 0xF3 };
        const auto start = Clock::now();
        int done = 0;
        for (; done < reports; ++done)
            if (::send (sockets[0], message, sizeof (message), MSG_NOSIGNAL) != (ssize_t) sizeof (message)
                || ::recv (sockets[0], message, sizeof (message), MSG_WAITALL) != (ssize_t) sizeof (message))
                break;
        const double elapsed = secondsSince (start);

        ::shutdown (sockets[0], SHUT_RDWR);
        echo.join();
        ::close (sockets[0]);
        ::close (sockets[1]);
        return done == reports ? reports / elapsed : 0;
    }

    bool parseCount (const char* text, int low, int high, int& value)
    {
        char* end = nullptr;
        const long parsed = std::strtol (text, &end, 10);
        // Rejects empty text, trailing characters ("2000x") and values outside the range; an
        // overflow clamps to LONG_MAX, which is above any high bound, so it is rejected too.
        if (*text == '\0' || *end != '\0' || parsed < low || parsed > high)
            return false;
        value = (int) parsed;
        return true;
    }
}

int main (int argc, char* argv[])
{
    int reports = 2000;
    int rounds = 3;
    bool socketOnly = false;

    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];

        if (option == "-h" || option == "--help")
        {
            std::fputs (help, stdout);
            return 0;
        }

        if (option == "--socket-only")
        {
            socketOnly = true;
            continue;
        }

        const bool valued = option == "--reports" || option == "--rounds";
        if (! valued)
        {
            std::fprintf (stderr, "kvx-usb-bench: unknown option '%s' (see --help)\n", option.c_str());
            return 2;
        }

        // A missing or invalid value exits with 2, the same status as an unknown option.
        if (i + 1 >= argc
            || ! (option == "--reports" ? parseCount (argv[i + 1], 100, 1000000, reports)
                                        : parseCount (argv[i + 1], 1, 20, rounds)))
        {
            std::fprintf (stderr, "kvx-usb-bench: %s needs a value (%s)\n", option.c_str(),
                          option == "--reports" ? "100 to 1000000" : "1 to 20");
            return 2;
        }
        // Skips the value that was just consumed.
        ++i;
    }

    std::vector<double> socketRates;
    for (int round = 0; round < rounds; ++round)
        socketRates.push_back (socketRate (reports * 5));

    const double socket = median (socketRates);
    std::printf ("socket pair round trip:          %10.0f per second\n", socket);

    if (socketOnly)
        return socket > 0 ? 0 : 1;

    // The gadget must be connected before findNode runs, because the kernel makes the hidraw node
    // only once the gadget is there.
    EchoController controller;
    if (! controller.start())
        return 1;

    const auto node = findNode();
    if (node.empty())
    {
        std::fprintf (stderr, "kvx-usb-bench: the gadget's hidraw node did not appear\n");
        return 1;
    }

    MessageThread messages;
    std::vector<double> raw, rawCpu, updater, cpu;

    // Each round measures raw and then updater, so a slow spell of the machine affects both kinds
    // alike.
    for (int round = 0; round < rounds; ++round)
    {
        const auto plain = rawRate (node, controller, reports);
        raw.push_back (plain.rate);
        rawCpu.push_back (plain.cpuPerReport);
        const auto figures = updaterRate (messages, controller, reports);
        updater.push_back (figures.rate);
        cpu.push_back (figures.cpuPerReport);
        std::printf ("round %d: raw hidraw %8.0f/s, updater %8.0f/s\n", round + 1, raw.back(), updater.back());
    }

    const double rawMedian = median (raw);
    const double updaterMedian = median (updater);

    // A median can be zero only when more than half the rounds got no answer, for example 2 of the
    // default 3.
    if (rawMedian <= 0 || updaterMedian <= 0)
    {
        std::fprintf (stderr, "kvx-usb-bench: a round trip got no answer within %d ms\n", answerWaitMs);
        return 1;
    }

    // An updater at 1800 per second against a raw rate of 2000 gives 90.0 %, which just meets the
    // target.
    const double share = 100.0 * updaterMedian / rawMedian;
    std::printf ("raw hidraw round trip:            %10.0f per second (%s, %d reports)\n", rawMedian, node.c_str(), reports);
    std::printf ("updater round trip:               %10.0f per second, %.1f %% of raw (target >= 90 %%)%s\n",
                 updaterMedian, share, share >= 90 ? "" : "  BELOW TARGET");
    // Both medians are converted from seconds to microseconds per report.
    std::printf ("updater CPU time per report:      %10.1f us (the raw loop's: %.1f us)\n",
                 median (cpu) * 1e6, median (rawCpu) * 1e6);
    return 0;
}
