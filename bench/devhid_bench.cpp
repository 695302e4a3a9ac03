// Round trips per second through libdevhid alone: HID_Write → a virtual device that answers
// at once → the input message posted → HID_Input. Beside it, in the same run, the raw round
// trip of the same bytes over a Unix stream socket between two threads: the floor the
// library's own work sits on. Needs its bus free: scripts/bench gives it one of its own
// (DEVHID_BUS).

#include "tools/devsim/BusDevice.h"
#include "devhid/bus/BusPath.h"
#include "devhid/devhid.h"

#include "RawSocketRoundTrip.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    using rawSocket::reportBytes;

    // Counts the library's notifications and lets the benchmark thread wait for them.
    struct Notifications
    {
        static void post (void* context, unsigned int message, unsigned int wParam)
        {
            auto* self = static_cast<Notifications*> (context);
            {
                const std::lock_guard<std::mutex> guard (self->lock);
                if (message == 1026)
                    self->arrived = (int) wParam;
                else if (message == 1027)
                    ++self->inputs;
            }
            self->changed.notify_one();
        }

        void waitForInput()
        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [this] { return inputs > 0; });
            --inputs;
        }

        int waitForArrival()
        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait_for (guard, std::chrono::seconds (10), [this] { return arrived > 0; });
            return arrived;
        }

        std::mutex lock;
        std::condition_variable changed;
        int inputs = 0;
        int arrived = 0;
        HID_NotifyTarget target { &Notifications::post, this };
    };

    // Connections to the bus that never say HELLO, as a flood of idle peers would be.
    std::vector<int> idleConnections (int count)
    {
        std::vector<int> sockets;
        sockaddr_un address;
        socklen_t length = 0;

        if (! devhid::bus::makeAddress (address, length, devhid::bus::busPath()))
            return sockets;

        for (int i = 0; i < count; ++i)
        {
            const int s = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (s >= 0 && ::connect (s, reinterpret_cast<sockaddr*> (&address), length) == 0)
                sockets.push_back (s);
            else if (s >= 0)
                ::close (s);
        }

        return sockets;
    }

    // With state.range (0) idle connections opened before the device comes: the answers
    // should come as fast as without them. Of 200, the library keeps the last 16 waiting for
    // their HELLO (for 2 s at most) and closes the others as they come, which is the load a
    // flood of them puts on it.
    void libraryRoundTrip (benchmark::State& state)
    {
        Notifications notifications;
        HID_Initialize (nullptr);
        HID_SetCallback (&notifications.target, 1027, 1026, 1025);
        if (HID_Start() != 1)
        {
            state.SkipWithError ("the bus is taken by another process");
            return;
        }

        const auto idle = idleConnections ((int) state.range (0));

        // The device answers every output report at once with the same bytes.
        std::thread device ([]
        {
            devhid::bus::BusDevice bus;
            if (! bus.connect ({ HID_DEVICE_TYPE_KVX70, 100, "bench" }))
                return;
            std::vector<uint8_t> report;
            while (bus.receiveOutput (report, -1) == devhid::bus::BusDevice::Received::report)
                if (! bus.sendInput (report.data(), report.size()))
                    return;
        });

        const int hidNumber = notifications.waitForArrival();
        uint8_t report[reportBytes] = { 0xF3 };
        uint8_t answer[HID_REPORT_CAPACITY];

        if (hidNumber <= 0)
            state.SkipWithError ("the device did not arrive");
        else
            for (auto _ : state)
            {
                HID_Write (hidNumber, report, (int32_t) reportBytes);
                notifications.waitForInput();
                int32_t length = sizeof (answer);
                HID_Input (hidNumber, answer, &length);
                benchmark::DoNotOptimize (length);
            }

        HID_Stop();
        HID_SetCallback (nullptr, 0, 0, 0);
        HID_Finalize();
        device.join();

        for (const int socket : idle)
            ::close (socket);

        state.counters["round_trips_per_s"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
    }

    void rawSocketRoundTrip (benchmark::State& state)
    {
        rawSocket::roundTrips (state);
    }
}

BENCHMARK (libraryRoundTrip)->ArgName ("idle_connections")->Arg (0)->Arg (200)->UseRealTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (rawSocketRoundTrip)->UseRealTime()->Unit (benchmark::kMicrosecond);
