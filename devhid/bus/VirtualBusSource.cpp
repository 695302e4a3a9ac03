// The virtual HID bus as a device source: listens on the bus's socket (BusSocket.h: a Unix
// socket file on Linux, TCP on the loopback on Windows) and turns every connection that says
// HELLO into a device.
//
// One worker thread serves the bus. Peers that have not said HELLO yet are held on a short
// leash (a deadline, a small number of places, a few accepted per wake-up), so that idle or
// flooding connections cannot keep the devices' reports waiting.

#include "devhid/bus/VirtualBusSource.h"

#include "devhid/bus/BusProtocol.h"
#include "devhid/bus/BusSocket.h"
#include "devhid/DeviceSource.h"
#include "devhid/Diagnostics.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace devhid::bus
{
    namespace
    {
        // While the bus name is taken, or no descriptor is left for a new connection, the
        // listener is tried again after this pause.
        constexpr int listenRetryMs = 250;

        // Connections beyond this are closed at once (a HID list holds HID_LIST_CAPACITY anyway).
        constexpr size_t connectionLimit = 1000;

        // What is read from one connection per wake-up: a device that floods the bus gets
        // this much handled before the others are served again, which bounds the delay it
        // adds to the controller's answers.
        constexpr size_t readChunk = 1024;

        using Clock = std::chrono::steady_clock;

        // A peer that has not said HELLO within this time is closed.
        constexpr auto helloTimeout = std::chrono::seconds (2);

        // At most this many peers wait unidentified; the next one pushes out the one that has
        // waited longest, so that a device that has just connected still gets its turn.
        constexpr size_t unidentifiedLimit = 16;

        // Connections accepted per wake-up of the worker before it serves the devices again.
        constexpr int acceptsPerWake = 4;

        // Every socket in a wait makes each wait a little slower. While the devices keep the
        // worker busy, the peers that have not said HELLO yet are waited on only this often,
        // so that idle connections do not slow down the controller's answers.
        constexpr auto peerCheckInterval = std::chrono::milliseconds (10);

        class BusConnection final : public DeviceConnection
        {
        public:
            explicit BusConnection (Socket s) : socket (s) {}
            ~BusConnection() override { close (socket); }

            bool writeReport (const uint8_t* data, size_t size) override
            {
                const auto message = encodeMessage (MessageKind::output, data, size);
                if (message.empty())
                    return false;

                const auto deadline = Clock::now() + std::chrono::milliseconds (writeTimeoutMs);
                WriteTurn turn (*this, deadline);
                if (! turn.granted)
                    return false;

                size_t sent = 0;

                while (sent < message.size())
                {
                    const auto result = send (socket, message.data() + sent, message.size() - sent);

                    if (result > 0)
                    {
                        sent += (size_t) result;
                        continue;
                    }

                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
                                          deadline - Clock::now()).count();

                    if (result == 0 && left > 0)
                    {
                        waitWritable (socket, (int) left);
                        continue;
                    }

                    // A message cut off in the middle would leave the stream unreadable:
                    // end the connection, and the device is removed.
                    if (sent > 0)
                        shutdown (socket);

                    return false;
                }

                return true;
            }

            void end() { shutdown (socket); }

            const Socket socket;

        private:
            // One writer at a time, so that messages never interleave; a writer waits for its
            // turn only until its own deadline.
            struct WriteTurn
            {
                WriteTurn (BusConnection& c, Clock::time_point deadline) : connection (c)
                {
                    std::unique_lock<std::mutex> guard (connection.turnLock);
                    granted = connection.turnFree.wait_until (guard, deadline, [this] { return ! connection.writing; });
                    if (granted)
                        connection.writing = true;
                }

                ~WriteTurn()
                {
                    if (! granted)
                        return;
                    {
                        const std::lock_guard<std::mutex> guard (connection.turnLock);
                        connection.writing = false;
                    }
                    connection.turnFree.notify_one();
                }

                BusConnection& connection;
                bool granted = false;
            };

            std::mutex turnLock;
            std::condition_variable turnFree;
            bool writing = false;
        };

        class VirtualBusSource final : public DeviceSource
        {
        public:
            ~VirtualBusSource() override { stop(); }

            bool start (DeviceSink& newSink) override
            {
                stop();

                if (! startUp())
                    return false;

                socketsStarted = true;
                waker = std::make_unique<Waker>();

                if (! waker->valid())
                {
                    stop();
                    return false;
                }

                sink = &newSink;
                const bool listening = openListener();
                worker = std::thread ([this] { run(); });
                return listening;
            }

            void stop() override
            {
                if (worker.joinable())
                {
                    waker->wake();
                    worker.join();
                }

                for (auto& device : devices)
                    device.connection->end();

                devices.clear();

                if (listener != invalid)
                    close (listener);

                listener = invalid;
                waker.reset();
                sink = nullptr;

                if (socketsStarted)
                    cleanUp();

                socketsStarted = false;
            }

        private:
            struct Device final : MessageReader::Handler
            {
                Device (std::shared_ptr<BusConnection> c, DeviceSink& s, Clock::time_point deadline)
                    : connection (std::move (c)), sink (s), helloDeadline (deadline) {}

                bool identified() const { return hidNumber >= 0; }

                bool message (MessageKind kind, const uint8_t* payload, size_t size) override
                {
                    if (kind == MessageKind::hello)
                    {
                        if (! helloFits (size, challenged))
                            return false;

                        const auto hello = decodeHello (payload, size, challenged);
                        if (! provesKey (hello))
                            return false;

                        hidNumber = sink.attach (connection, { hello.deviceType, hello.firmwareVersion,
                                                               hello.productName });
                        return hidNumber >= 0;
                    }

                    return sink.input (hidNumber, payload, size);
                }

                // The key check, where the socket asks for one (Windows): a new connection is
                // sent a nonce as its CHALLENGE, and its HELLO must end in the proof for it;
                // a connection that cannot give it is closed and never becomes a device.
                bool challenge()
                {
                    challenged = makeChallenge (nonce);
                    if (! challenged)
                        return true;

                    const auto message = encodeMessage (MessageKind::challenge, nonce.data(), nonce.size());
                    return send (connection->socket, message.data(), message.size()) == (long) message.size();
                }

                bool provesKey (const Hello& hello) const
                {
                    return ! challenged
                        || (hello.proof.size() == proofSize && proofMatches (nonce, hello.proof.data()));
                }

                std::shared_ptr<BusConnection> connection;
                DeviceSink& sink;
                MessageReader reader { Sender::device };
                int32_t hidNumber = -1;
                const Clock::time_point helloDeadline;   // while not identified
                bool challenged = false;
                Nonce nonce {};
            };

            bool openListener()
            {
                listener = listen();

                if (listener == invalid)
                    retryListenerAt = Clock::now() + std::chrono::milliseconds (listenRetryMs);

                return listener != invalid;
            }

            void acceptConnections()
            {
                for (int accepted = 0; accepted < acceptsPerWake; ++accepted)
                {
                    Socket socket = invalid;

                    switch (accept (listener, socket))
                    {
                        case Accepted::none:
                            return;

                        case Accepted::outOfDescriptors:
                            pauseAcceptUntil = Clock::now() + std::chrono::milliseconds (listenRetryMs);
                            return;

                        case Accepted::refused:
                            continue;

                        case Accepted::device:
                            break;
                    }

                    if (devices.size() >= connectionLimit)
                    {
                        close (socket);
                        continue;
                    }

                    admit (socket);
                }
            }

            // A new connection becomes a peer that has until its deadline to say HELLO, and
            // where the bus asks for the key, is sent its CHALLENGE first.
            void admit (Socket socket)
            {
                const auto waiting = (size_t) std::count_if (devices.begin(), devices.end(),
                                                             [] (const Device& d) { return ! d.identified(); });

                if (waiting >= unidentifiedLimit)
                    drop (std::find_if (devices.begin(), devices.end(),
                                        [] (const Device& d) { return ! d.identified(); }));

                devices.emplace_back (std::make_shared<BusConnection> (socket), *sink, Clock::now() + helloTimeout);

                if (! devices.back().challenge())
                    devices.pop_back();
            }

            void closeSilentPeers (Clock::time_point now)
            {
                for (auto it = devices.begin(); it != devices.end();)
                {
                    const auto next = std::next (it);

                    if (! it->identified() && now >= it->helloDeadline)
                        drop (it);

                    it = next;
                }
            }

            // Until the next thing the worker must do without being woken: retry the listener,
            // accept again, look at the peers left out of this wait, or close a silent peer.
            // -1 when there is none.
            int waitTimeout (Clock::time_point now, bool acceptNow, bool checkPeers) const
            {
                auto until = Clock::time_point::max();

                if (listener == invalid)
                    until = retryListenerAt;
                else if (! acceptNow)
                    until = pauseAcceptUntil;

                for (const auto& device : devices)
                {
                    if (device.identified())
                        continue;

                    until = std::min (until, device.helloDeadline);

                    if (! checkPeers)
                        until = std::min (until, lastPeerCheck + peerCheckInterval);
                }

                if (until == Clock::time_point::max())
                    return -1;

                if (until <= now)
                    return 0;

                // Rounded up, so that the worker does not wake just before the moment.
                return (int) std::chrono::duration_cast<std::chrono::milliseconds> (until - now).count() + 1;
            }

            // Waiting on the sockets failed, so the devices can no longer be heard: every one is
            // removed where the program sees it, and the session ends. A later HID_Start begins
            // a new one.
            void endSession()
            {
                diagnostics::say ("waiting on the virtual HID bus failed; every device is removed");

                while (! devices.empty())
                    drop (devices.begin());

                if (listener != invalid)
                    close (listener);

                listener = invalid;
            }

            // Reads what one connection has sent; false when the connection has ended.
            bool readFrom (Device& device)
            {
                uint8_t buffer[readChunk];
                const auto count = receive (device.connection->socket, buffer, sizeof (buffer));

                if (count == -1)
                    return true;

                if (count <= 0)
                    return false;

                return device.reader.receive (buffer, (size_t) count, device);
            }

            void drop (std::list<Device>::iterator device)
            {
                device->connection->end();

                if (device->hidNumber >= 0)
                    sink->detach (device->hidNumber);

                devices.erase (device);
            }

            void run()
            {
                std::vector<Polled> entries;
                std::vector<std::list<Device>::iterator> polled;

                for (;;)
                {
                    const auto now = Clock::now();

                    if (listener == invalid && now >= retryListenerAt)
                        openListener();

                    entries.clear();
                    polled.clear();
                    entries.push_back ({ waker->readable() });

                    const bool acceptNow = listener != invalid && now >= pauseAcceptUntil;
                    if (acceptNow)
                        entries.push_back ({ listener });

                    const bool checkPeers = ! devicesBusy || now - lastPeerCheck >= peerCheckInterval;
                    if (checkPeers)
                        lastPeerCheck = now;

                    for (auto it = devices.begin(); it != devices.end(); ++it)
                    {
                        if (! checkPeers && ! it->identified())
                            continue;

                        entries.push_back ({ it->connection->socket });
                        polled.push_back (it);
                    }

                    const int ready = waitReadable (entries, waitTimeout (now, acceptNow, checkPeers));

                    if (ready < 0)
                    {
                        endSession();
                        return;
                    }

                    if (ready > 0 && entries[0].ready)
                        return;

                    // The devices first, then the peers that missed their deadline, and only
                    // then new connections: every iterator in `polled` is still valid here.
                    const size_t firstDevice = acceptNow ? 2 : 1;
                    devicesBusy = false;

                    for (size_t i = firstDevice; ready > 0 && i < entries.size(); ++i)
                    {
                        if (! entries[i].ready)
                            continue;

                        auto device = polled[i - firstDevice];
                        devicesBusy = devicesBusy || device->identified();

                        if (! readFrom (*device))
                            drop (device);
                    }

                    closeSilentPeers (Clock::now());

                    if (ready > 0 && acceptNow && entries[1].ready)
                        acceptConnections();
                }
            }

            DeviceSink* sink = nullptr;
            Socket listener = invalid;
            std::unique_ptr<Waker> waker;
            bool socketsStarted = false;
            std::thread worker;
            std::list<Device> devices;
            Clock::time_point retryListenerAt {};
            Clock::time_point pauseAcceptUntil {};
            Clock::time_point lastPeerCheck {};
            bool devicesBusy = false;   // the last wait found a device's report
        };
    }

    std::unique_ptr<DeviceSource> createVirtualBusSource()
    {
        return std::make_unique<VirtualBusSource>();
    }
}
