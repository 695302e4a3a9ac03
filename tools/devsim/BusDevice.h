#pragma once

// The device's end of the virtual HID bus: what kvx-devsim and the benchmark use to play
// a HID device. Single-threaded; one object is one connection at a time.

#include "devhid/bus/BusPath.h"
#include "devhid/bus/BusProof.h"
#include "devhid/bus/BusProtocol.h"

#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace devhid::bus
{
    // A connected socket to the bus at `path`, or -1: when no library listens there, or
    // when the listener is another user's (then `refusal` says so).
    int openBusConnection (const std::string& path, std::string& refusal);

    // A connected socket to the TCP bus of a Windows library on this machine
    // (127.0.0.1:port, no delay for small messages), or -1 when none listens there.
    int openTcpBusConnection (uint16_t port);

    // Waits until `socket` has something to read (or has ended): 1 then, 0 when the deadline
    // passed first, -1 when waiting failed.
    int awaitReadable (int socket, std::chrono::steady_clock::time_point deadline);

    class BusDevice
    {
    public:
        BusDevice() = default;
        ~BusDevice();

        BusDevice (const BusDevice&) = delete;
        BusDevice& operator= (const BusDevice&) = delete;

        // Connects to the bus (busPath(): DEVHID_BUS, or this user's own) and says HELLO.
        // False when no library listens there, when the listener is another user's (then
        // refusal() says so), or when the HELLO cannot be written.
        bool connect (const Hello& hello);

        // Same, on the bus at another socket path.
        bool connect (const Hello& hello, const std::string& busPath);

        // Same, on the TCP bus of a Windows library on this machine (127.0.0.1:port), such
        // as the updater running under Wine. With the bus key, the device first waits (a
        // few seconds at most) for the library's CHALLENGE and answers it in its HELLO.
        bool connectTcp (const Hello& hello, uint16_t port, const Key* key = nullptr);

        // Leaves the bus; the library then reports the device's removal.
        void disconnect();

        bool isConnected() const { return socket >= 0; }

        // Why the last connect found a listener and still did not join it; empty otherwise.
        const std::string& refusal() const { return refused; }

        // Sends one input report of 1 to HID_REPORT_CAPACITY bytes. False when it does not fit or the
        // connection is gone.
        bool sendInput (const uint8_t* report, size_t size);

        enum class Received { report, timeout, closed };

        // Waits up to timeoutMs (negative: without limit) for the next OUTPUT report.
        // `closed` when the library closed the connection or broke the bus rules; the
        // device is then disconnected.
        Received receiveOutput (std::vector<uint8_t>& report, int timeoutMs);

        int descriptor() const { return socket; }

    private:
        struct Collector;
        bool greet (int connected, const Hello& hello, const Key* key = nullptr);
        bool awaitChallenge (Nonce& nonce);
        bool sendAll (const std::vector<uint8_t>& message);

        int socket = -1;
        MessageReader reader { Sender::library };
        std::deque<std::vector<uint8_t>> waiting;
        std::string refused;
    };
}
