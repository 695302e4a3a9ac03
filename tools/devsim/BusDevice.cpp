/*
 * Opens a stream socket to the bus, either a Unix socket whose listener must run as the same
 * effective user or a loopback TCP port, and then greets the library with a HELLO, first answering
 * a CHALLENGE with a proof made from the key when one is given. Incoming bytes pass through one
 * MessageReader that lives as long as the connection, so a message split over several recv calls
 * is put back together. The Collector puts each whole message's payload on the waiting queue,
 * except a challenge, whose payload it keeps apart. Every connect disconnects first, and greet
 * resets the reader and the queue, so nothing from an earlier connection carries over.
 */
#include "tools/devsim/BusDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace devhid::bus
{
    // Called for each whole message the reader puts together: a challenge's payload replaces
    // `nonce`, and the payload of any other kind is appended to the shared queue. It returns true
    // for every message.
    struct BusDevice::Collector : MessageReader::Handler
    {
        explicit Collector (std::deque<std::vector<uint8_t>>& q) : queue (q) {}

        bool message (MessageKind kind, const uint8_t* payload, size_t size) override
        {
            if (kind == challenge)
            {
                nonce.assign (payload, payload + size);
                return true;
            }

            queue.emplace_back (payload, payload + size);
            return true;
        }

        std::deque<std::vector<uint8_t>>& queue;
        // Empty until a challenge arrives; awaitChallenge tells from this whether one came.
        std::vector<uint8_t> nonce;
    };

    BusDevice::~BusDevice()
    {
        disconnect();
    }

    bool BusDevice::connect (const Hello& hello)
    {
        return connect (hello, busPath());
    }

    // `refusal` is cleared first, so it is non-empty only for a path too long for an address or a
    // listener of another or unknown user; a plain failure to connect leaves it empty.
    int openBusConnection (const std::string& path, std::string& refusal)
    {
        refusal.clear();

        sockaddr_un address;
        socklen_t length = 0;

        if (! makeAddress (address, length, path))
        {
            refusal = "the bus path " + path + " is too long for a Unix socket";
            return -1;
        }

        // SOCK_CLOEXEC keeps the descriptor out of programs that this process later starts with
        // exec.
        const int candidate = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (candidate < 0)
            return -1;

        if (::connect (candidate, reinterpret_cast<sockaddr*> (&address), length) != 0)
        {
            ::close (candidate);
            return -1;
        }

        // Whoever listens there hears every report the updater's controller is sent and
        // could answer in its place: only a library of this same user is joined.
        unsigned int listener = 0;
        // When the listener's user id cannot be learned, the bus is turned down just as it is for
        // another user's listener.
        const bool known = peerUser (candidate, listener);

        if (! known || listener != ::geteuid())
        {
            refusal = "the bus at " + path + (known ? " is held by another user (uid " + std::to_string (listener) + ")"
                                                    : " is held by a process whose user cannot be told")
                    + "; not joining it";
            ::close (candidate);
            return -1;
        }

        return candidate;
    }

    int openTcpBusConnection (uint16_t port)
    {
        const int candidate = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (candidate < 0)
            return -1;

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons (port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        if (::connect (candidate, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        {
            ::close (candidate);
            return -1;
        }

        // Reports go back and forth one at a time: without this each small answer would
        // wait for the other side's delayed acknowledgement.
        const int on = 1;
        ::setsockopt (candidate, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
        return candidate;
    }

    // The time left is worked out again on each pass, so a poll cut short by a signal resumes with
    // only the remainder: a deadline 5000 ms away that is interrupted after 1200 ms then polls for
    // 3800 ms.
    int awaitReadable (int socket, std::chrono::steady_clock::time_point deadline)
    {
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return 0;

            pollfd entry { socket, POLLIN, 0 };
            const int ready = ::poll (&entry, 1, (int) left);

            // Only an interrupted poll repeats the loop; a failure returns -1 and a ready socket,
            // including one whose peer hung up, returns 1.
            if (ready >= 0 || errno != EINTR)
                return ready > 0 ? 1 : ready;
        }
    }

    bool BusDevice::connect (const Hello& hello, const std::string& path)
    {
        disconnect();
        const int connected = openBusConnection (path, refused);
        return connected >= 0 && greet (connected, hello);
    }

    bool BusDevice::connectTcp (const Hello& hello, uint16_t port, const Key* key)
    {
        disconnect();
        // The TCP path never sets a refusal, so the one from an earlier connect is cleared here.
        refused.clear();
        const int connected = openTcpBusConnection (port);
        return connected >= 0 && greet (connected, hello, key);
    }

    // Takes over `connected`; on any failure it is closed through disconnect, so the caller never
    // has to close it.
    bool BusDevice::greet (int connected, const Hello& hello, const Key* key)
    {
        socket = connected;
        reader = MessageReader (Sender::library);
        waiting.clear();

        Hello greeting = hello;

        // The proof depends on the library's nonce, so with a key the HELLO can only be built
        // after the CHALLENGE has come in.
        if (key != nullptr)
        {
            Nonce nonce;
            if (! awaitChallenge (nonce))
            {
                disconnect();
                return false;
            }

            const auto proof = proofFor (*key, nonce);
            greeting.proof.assign (proof.begin(), proof.end());
        }

        if (! sendAll (encodeHello (greeting)))
        {
            disconnect();
            return false;
        }

        return true;
    }

    // The CHALLENGE is the library's first message, sent as it accepts the connection.
    bool BusDevice::awaitChallenge (Nonce& nonce)
    {
        // The deadline is fixed once, so all reads together get at most five seconds.
        constexpr int challengeWaitMs = 5000;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (challengeWaitMs);
        Collector collector (waiting);

        // The loop stops at the first whole message of any kind; a message other than a challenge
        // ends it with an empty nonce.
        while (collector.nonce.empty() && waiting.empty())
        {
            if (awaitReadable (socket, deadline) <= 0)
                return false;

            uint8_t buffer[512];
            const auto count = ::recv (socket, buffer, sizeof (buffer), 0);

            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                continue;

            if (count <= 0 || ! reader.receive (buffer, (size_t) count, collector))
                return false;
        }

        // Anything but a CHALLENGE first is a library that asks for no proof.
        if (collector.nonce.size() != nonce.size())
            return false;

        std::copy (collector.nonce.begin(), collector.nonce.end(), nonce.begin());
        return true;
    }

    void BusDevice::disconnect()
    {
        if (socket >= 0)
            ::close (socket);

        // Set to -1 even when it already was, so further calls to disconnect close nothing more.
        socket = -1;
    }

    // Loops because send may take only part of the message. MSG_NOSIGNAL makes writing to a closed
    // peer return an error instead of raising SIGPIPE. An empty encoding counts as failure.
    bool BusDevice::sendAll (const std::vector<uint8_t>& message)
    {
        if (socket < 0 || message.empty())
            return false;

        size_t sent = 0;

        while (sent < message.size())
        {
            const auto result = ::send (socket, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);

            if (result < 0 && errno == EINTR)
                continue;

            if (result <= 0)
                return false;

            sent += (size_t) result;
        }

        return true;
    }

    bool BusDevice::sendInput (const uint8_t* report, size_t size)
    {
        return sendAll (encodeMessage (input, report, size));
    }

    // A negative timeout polls with -1, that is without limit; 0 checks once without blocking.
    // With 250 ms and a signal after 100 ms, the next poll waits 150 ms.
    BusDevice::Received BusDevice::receiveOutput (std::vector<uint8_t>& report, int timeoutMs)
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs < 0 ? 0 : timeoutMs);

        for (;;)
        {
            // Reports already read are handed out before the socket is looked at, so they still
            // come out after the connection has ended.
            if (! waiting.empty())
            {
                report = std::move (waiting.front());
                waiting.pop_front();
                return Received::report;
            }

            if (socket < 0)
                return Received::closed;

            int wait = -1;
            if (timeoutMs >= 0)
            {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
                wait = left > 0 ? (int) left : 0;
            }

            pollfd entry { socket, POLLIN, 0 };
            const int ready = ::poll (&entry, 1, wait);

            if (ready < 0 && errno == EINTR)
                continue;

            if (ready == 0)
                return Received::timeout;

            uint8_t buffer[4096];
            const auto count = ::recv (socket, buffer, sizeof (buffer), 0);

            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                continue;

            // A new Collector for each read is enough, because the partly read bytes are kept in
            // `reader` and the Collector only appends to `waiting`.
            Collector collector (waiting);

            // Zero bytes means the library closed the connection; a false result from the reader
            // means it broke the bus rules. Both disconnect, and the loop then returns any queued
            // report, or `closed` once the queue is empty.
            if (count <= 0 || ! reader.receive (buffer, (size_t) count, collector))
            {
                disconnect();

                // Reports that came in full before the end are still handed out.
                if (waiting.empty())
                    return Received::closed;
            }
        }
    }
}
