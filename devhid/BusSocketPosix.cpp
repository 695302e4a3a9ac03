/*
 * Implements the bus socket calls on Linux over a nonblocking Unix-domain stream socket named
 * after the user's id. The listener from listen is handed to accept, which admits only peers
 * running as the same user. send and receive turn errno into small return codes the caller can
 * tell apart, and waitReadable polls a list of sockets at once. Waker wraps an eventfd, which
 * becomes readable when wake is called, so a poll that includes it returns early.
 */
#include "devhid/BusSocket.h"

#include "devhid/BusProtocol.h"

#include <cerrno>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace devhid::busSocket
{
    bool startUp()  { return true; }
    void cleanUp()  {}

    Socket listen()
    {
        // Nonblocking, so accept can report "none" instead of waiting; close-on-exec, so child
        // processes do not inherit the socket.
        const int candidate = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (candidate < 0)
            return invalid;

        sockaddr_un address;
        const auto length = devhidBus::makeAddress (address, devhidBus::socketName (::getuid()));

        // A failed bind (for example, the name is already taken) or listen closes the candidate,
        // so no descriptor leaks.
        if (::bind (candidate, reinterpret_cast<sockaddr*> (&address), length) != 0
            || ::listen (candidate, SOMAXCONN) != 0)
        {
            ::close (candidate);
            return invalid;
        }

        return candidate;
    }

    // Only the same user's processes are accepted (peer credentials): no proof is asked.
    bool makeChallenge (devhidBus::Nonce&)                        { return false; }
    bool proofMatches (const devhidBus::Nonce&, const uint8_t*)   { return false; }

    Accepted accept (Socket listener, Socket& socket)
    {
        for (;;)
        {
            const int accepted = ::accept4 ((int) listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);

            if (accepted < 0)
            {
                // A signal or a connection dropped before it was taken is not an error; the loop
                // tries the next pending one.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;

                // EAGAIN means no connection is waiting; every other error is reported as
                // outOfDescriptors.
                return (errno == EAGAIN || errno == EWOULDBLOCK) ? Accepted::none : Accepted::outOfDescriptors;
            }

            // Only processes of this user may become devices.
            ucred peer {};
            socklen_t peerSize = sizeof (peer);

            // If the credentials cannot be read, the peer is refused just as a peer of another
            // user would be.
            if (::getsockopt (accepted, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != ::getuid())
            {
                ::close (accepted);
                return Accepted::refused;
            }

            socket = accepted;
            return Accepted::device;
        }
    }

    long send (Socket socket, const uint8_t* data, size_t size)
    {
        for (;;)
        {
            // MSG_NOSIGNAL turns a write to a closed peer into EPIPE and a -1 result instead of a
            // SIGPIPE.
            const auto result = ::send ((int) socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);

            if (result >= 0)
                return (long) result;

            if (errno == EINTR)
                continue;

            // Returns 0 when the socket buffer is full, so the caller can wait and retry, and -1
            // when the connection is broken.
            return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
        }
    }

    long receive (Socket socket, uint8_t* buffer, size_t capacity)
    {
        // A result of 0 is the peer's orderly close, which the caller sees as a zero count.
        const auto count = ::recv ((int) socket, buffer, capacity, 0);

        if (count >= 0)
            return (long) count;

        // -1 is transient and the read can be retried; -2 means the connection is lost.
        return (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : -2;
    }

    void waitWritable (Socket socket, int timeoutMs)
    {
        pollfd entry { (int) socket, POLLOUT, 0 };
        ::poll (&entry, 1, timeoutMs);
    }

    int waitReadable (std::vector<Polled>& sockets, int timeoutMs)
    {
        // Reused per thread to avoid an allocation on each call; entries[i] always matches
        // sockets[i].
        thread_local std::vector<pollfd> entries;
        entries.clear();

        for (const auto& polled : sockets)
            entries.push_back ({ (int) polled.socket, POLLIN, 0 });

        const int ready = ::poll (entries.data(), entries.size(), timeoutMs);

        // An interrupted poll is reported like a timeout, with nothing ready.
        if (ready < 0)
            return errno == EINTR ? 0 : -1;

        for (size_t i = 0; i < sockets.size(); ++i)
            sockets[i].ready = entries[i].revents != 0;

        return ready;
    }

    void shutdown (Socket socket)   { ::shutdown ((int) socket, SHUT_RDWR); }
    void close (Socket socket)      { ::close ((int) socket); }

    Waker::Waker()
    {
        const int descriptor = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
        socket = descriptor < 0 ? invalid : descriptor;
    }

    Waker::~Waker()
    {
        if (valid())
            ::close ((int) socket);
    }

    void Waker::wake()
    {
        const uint64_t one = 1;
        // Repeated wakes add up in the one counter, so the descriptor stays readable until it is
        // read.
        [[maybe_unused]] const auto written = ::write ((int) socket, &one, sizeof (one));
    }
}
