// The virtual HID bus as a device source: listens on the bus's socket (busSocket: a Unix
// socket on Linux, TCP on the loopback on Windows) and turns every connection that says
// HELLO into a device.

#include "devhid/BusProtocol.h"
#include "devhid/BusSocket.h"
#include "devhid/DeviceSource.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace devhid
{
    namespace
    {
        using busSocket::Socket;

        // While the bus name is taken, or no descriptor is left for a new connection, the
        // listener is tried again after this pause.
        constexpr int listenRetryMs = 250;

        // Connections beyond this are closed at once (a HID list holds 128 anyway).
        constexpr size_t connectionLimit = 1000;

        // At most this many bytes are taken from one connection per readiness. Anything left stays
        // in the socket until the next turn of the poll loop.
        constexpr size_t readChunk = 4096;

        using Clock = std::chrono::steady_clock;

        // Held through shared_ptr by its Device and by the sink. Only the destructor closes the
        // socket, once the last owner lets go. end() only shuts it down, which makes later writes
        // fail while a writer's descriptor stays valid.
        class BusConnection final : public DeviceConnection
        {
        public:
            explicit BusConnection (Socket s) : socket (s) {}
            ~BusConnection() override { busSocket::close (socket); }

            bool writeReport (const uint8_t* data, size_t size) override
            {
                // An empty encoding is taken as failure, and nothing is sent.
                const auto message = devhidBus::encodeMessage (devhidBus::output, data, size);
                if (message.empty())
                    return false;

                // One deadline covers both waiting for the write turn and sending, so the whole
                // call gives up within writeTimeoutMs.
                const auto deadline = Clock::now() + std::chrono::milliseconds (writeTimeoutMs);
                WriteTurn turn (*this, deadline);
                if (! turn.granted)
                    return false;

                size_t sent = 0;

                while (sent < message.size())
                {
                    // send may take only part of the message, so the loop resumes from the offset
                    // sent.
                    const auto result = busSocket::send (socket, message.data() + sent, message.size() - sent);

                    if (result > 0)
                    {
                        sent += (size_t) result;
                        continue;
                    }

                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
                                          deadline - Clock::now()).count();

                    // A result of 0 means no room now. The call waits for room until the deadline
                    // and then tries again. A negative result, or a deadline that has passed, ends
                    // the write.
                    if (result == 0 && left > 0)
                    {
                        busSocket::waitWritable (socket, (int) left);
                        continue;
                    }

                    // A message cut off in the middle would leave the stream unreadable:
                    // end the connection, and the device is removed.
                    if (sent > 0)
                        busSocket::shutdown (socket);

                    return false;
                }

                return true;
            }

            // Shutdown rather than close, so a writer still holding the connection has a valid
            // descriptor. A shut-down socket reads as ended, so the poll loop drops the device.
            void end() { busSocket::shutdown (socket); }

            const Socket socket;

        private:
            // One writer at a time, so that messages never interleave; a writer waits for its
            // turn only until its own deadline.
            struct WriteTurn
            {
                WriteTurn (BusConnection& c, Clock::time_point deadline) : connection (c)
                {
                    std::unique_lock<std::mutex> guard (connection.turnLock);
                    // wait_until with a predicate returns whether the predicate held. A writer
                    // still blocked by another at its deadline therefore gets granted false and
                    // writes nothing.
                    granted = connection.turnFree.wait_until (guard, deadline, [this] { return ! connection.writing; });
                    if (granted)
                        connection.writing = true;
                }

                // Only a granted turn clears the flag. The notify after unlocking wakes one
                // waiting writer.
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

            // Calls stop first, so starting again discards the previous run's devices, listener
            // and thread before anything new is made.
            bool start (DeviceSink& newSink) override
            {
                stop();

                if (! busSocket::startUp())
                    return false;

                socketsStarted = true;
                waker = std::make_unique<busSocket::Waker>();

                if (! waker->valid())
                {
                    stop();
                    return false;
                }

                sink = &newSink;
                // A listener that cannot be opened yet still starts the worker, which retries
                // every listenRetryMs, and start then returns false.
                const bool listening = openListener();
                worker = std::thread ([this] { run(); });
                return listening;
            }

            void stop() override
            {
                // The waker makes the poll loop return. The join comes before devices is touched,
                // because otherwise only the worker uses it.
                if (worker.joinable())
                {
                    waker->wake();
                    worker.join();
                }

                // Ending each connection makes writes through the shared_ptrs the sink still holds
                // fail. The sink is not told of any detach here.
                for (auto& device : devices)
                    device.connection->end();

                devices.clear();

                if (listener != busSocket::invalid)
                    busSocket::close (listener);

                listener = busSocket::invalid;
                waker.reset();
                sink = nullptr;

                // cleanUp runs only when startUp succeeded in this run.
                if (socketsStarted)
                    busSocket::cleanUp();

                socketsStarted = false;
            }

        private:
            // The handler of its own reader, whose receive result decides whether the connection
            // goes on. hidNumber stays -1 until a HELLO is accepted.
            struct Device final : devhidBus::MessageReader::Handler
            {
                explicit Device (std::shared_ptr<BusConnection> c, DeviceSink& s)
                    : connection (std::move (c)), sink (s) {}

                bool message (devhidBus::MessageKind kind, const uint8_t* payload, size_t size) override
                {
                    if (kind == devhidBus::hello)
                    {
                        // Checks the HELLO payload size, with or without the proof that a
                        // challenge needs, before anything is decoded.
                        if (! devhidBus::helloFits (size, challenged))
                            return false;

                        const auto hello = devhidBus::decodeHello (payload, size, challenged);
                        if (! provesKey (hello))
                            return false;

                        // Called on the worker thread, so the sink gets calls from one thread at a
                        // time. A negative number refuses the device, and the message fails.
                        hidNumber = sink.attach (connection, { hello.deviceType, hello.firmwareVersion,
                                                               hello.productName });
                        return hidNumber >= 0;
                    }

                    // Every message other than HELLO goes to the sink as an input report of this
                    // device.
                    return sink.input (hidNumber, payload, size);
                }

                // The key check, where the socket asks for one (Windows): a new connection is
                // sent a nonce as its CHALLENGE, and its HELLO must end in the proof for it;
                // a connection that cannot give it is closed and never becomes a device.
                bool challenge()
                {
                    // makeChallenge fills the nonce and says whether this socket asks for the key
                    // check. Without a check, the connection is accepted as it is.
                    challenged = busSocket::makeChallenge (nonce);
                    if (! challenged)
                        return true;

                    const auto message = devhidBus::encodeMessage (devhidBus::challenge, nonce.data(), nonce.size());
                    // The whole challenge must go out in one send. A partial or failed send makes
                    // acceptConnections drop the new connection.
                    return busSocket::send (connection->socket, message.data(), message.size()) == (long) message.size();
                }

                bool provesKey (const devhidBus::Hello& hello) const
                {
                    // Without a challenge any HELLO passes. With one, the proof must be exactly
                    // proofSize bytes and match the nonce that was sent.
                    return ! challenged
                        || (hello.proof.size() == devhidBus::proofSize && busSocket::proofMatches (nonce, hello.proof.data()));
                }

                std::shared_ptr<BusConnection> connection;
                DeviceSink& sink;
                devhidBus::MessageReader reader { devhidBus::Sender::device };
                int32_t hidNumber = -1;
                bool challenged = false;
                devhidBus::Nonce nonce {};
            };

            bool openListener()
            {
                listener = busSocket::listen();

                // A failed listen sets the next attempt listenRetryMs ahead, and run tries again
                // once that time has come.
                if (listener == busSocket::invalid)
                    retryListenerAt = Clock::now() + std::chrono::milliseconds (listenRetryMs);

                return listener != busSocket::invalid;
            }

            void acceptConnections()
            {
                for (;;)
                {
                    Socket socket = busSocket::invalid;

                    switch (busSocket::accept (listener, socket))
                    {
                        case busSocket::Accepted::none:
                            return;

                        case busSocket::Accepted::outOfDescriptors:
                            // With no descriptor left, accepting pauses for listenRetryMs. run
                            // leaves the listener out of the poll until then, so it does not wake
                            // for connections it cannot take.
                            pauseAcceptUntil = Clock::now() + std::chrono::milliseconds (listenRetryMs);
                            return;

                        case busSocket::Accepted::refused:
                            // A refused connection is skipped, and the next waiting one is taken.
                            continue;

                        case busSocket::Accepted::device:
                            break;
                    }

                    // At connectionLimit devices, a new connection is closed straight away without
                    // becoming a Device.
                    if (devices.size() >= connectionLimit)
                    {
                        busSocket::close (socket);
                        continue;
                    }

                    // A std::list keeps every Device, and every iterator held in run, valid while
                    // other elements are added or erased.
                    devices.emplace_back (std::make_shared<BusConnection> (socket), *sink);

                    if (! devices.back().challenge())
                        devices.pop_back();
                }
            }

            // Reads what one connection has sent; false when the connection has ended.
            bool readFrom (Device& device)
            {
                uint8_t buffer[readChunk];
                // -1 means nothing to read yet and keeps the connection. 0 or any other negative
                // count ends it.
                const auto count = busSocket::receive (device.connection->socket, buffer, sizeof (buffer));

                if (count == -1)
                    return true;

                if (count <= 0)
                    return false;

                return device.reader.receive (buffer, (size_t) count, device);
            }

            void drop (std::list<Device>::iterator device)
            {
                // The connection is shut down before detach, so writes through the sink's copy
                // fail from then on. detach goes only to a device whose HELLO was accepted.
                device->connection->end();

                if (device->hidNumber >= 0)
                    sink->detach (device->hidNumber);

                // The socket closes when the last shared_ptr to the connection is gone, which can
                // be after this erase.
                devices.erase (device);
            }

            void run()
            {
                std::vector<busSocket::Polled> entries;
                std::vector<std::list<Device>::iterator> polled;

                for (;;)
                {
                    const auto now = Clock::now();

                    // Another listen is tried once retryListenerAt has passed.
                    if (listener == busSocket::invalid && now >= retryListenerAt)
                        openListener();

                    entries.clear();
                    polled.clear();
                    // The waker is always entry 0, then the listener when it is polled, then one
                    // entry per device in list order. polled maps those device entries back to
                    // their Device.
                    entries.push_back ({ waker->readable() });

                    const bool acceptNow = listener != busSocket::invalid && now >= pauseAcceptUntil;
                    if (acceptNow)
                        entries.push_back ({ listener });

                    for (auto it = devices.begin(); it != devices.end(); ++it)
                    {
                        entries.push_back ({ it->connection->socket });
                        polled.push_back (it);
                    }

                    // The wait is unlimited only while the listener is polled. Otherwise it wakes
                    // every listenRetryMs to retry listening or to resume accepting. For example,
                    // a failed listen at time t retries at t + 250 ms.
                    const int timeout = (listener == busSocket::invalid || ! acceptNow) ? listenRetryMs : -1;
                    const int ready = busSocket::waitReadable (entries, timeout);

                    // A failed wait ends the worker thread.
                    if (ready < 0)
                        return;

                    if (ready == 0)
                        continue;

                    // A wake from stop ends the loop before any socket is read.
                    if (entries[0].ready)
                        return;

                    // Device entries start at index 2 when the listener is polled, else at 1. With
                    // the listener and three devices, entries 2 to 4 map to polled[0] to
                    // polled[2].
                    const size_t firstDevice = acceptNow ? 2 : 1;

                    // Accepting only appends to devices, so the iterators already in polled stay
                    // valid.
                    if (acceptNow && entries[1].ready)
                        acceptConnections();

                    for (size_t i = firstDevice; i < entries.size(); ++i)
                    {
                        if (! entries[i].ready)
                            continue;

                        auto device = polled[i - firstDevice];

                        // drop erases only this element, so the other iterators in polled stay
                        // valid for the rest of the loop.
                        if (! readFrom (*device))
                            drop (device);
                    }
                }
            }

            DeviceSink* sink = nullptr;
            Socket listener = busSocket::invalid;
            std::unique_ptr<busSocket::Waker> waker;
            bool socketsStarted = false;
            std::thread worker;
            std::list<Device> devices;
            Clock::time_point retryListenerAt {};
            Clock::time_point pauseAcceptUntil {};
        };
    }

    std::unique_ptr<DeviceSource> createVirtualBusSource()
    {
        return std::make_unique<VirtualBusSource>();
    }
}
