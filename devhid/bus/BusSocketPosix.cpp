#include "devhid/bus/BusSocket.h"

#include "devhid/bus/BusPath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace devhid::bus
{
    namespace
    {
        // A problem with the bus's place is said once per start, not at every retry.
        std::mutex reportLock;
        std::string lastReported;

        void report (const std::string& problem)
        {
            const std::lock_guard<std::mutex> guard (reportLock);

            if (problem == lastReported)
                return;

            lastReported = problem;
            std::fprintf (stderr, "%s\n", problem.c_str());
        }

        // Whether a library listens on the socket file at `address`. Only a refused
        // connection proves that nobody does: a full backlog, say, still means someone.
        bool someoneListens (const sockaddr_un& address, socklen_t length)
        {
            const int probe = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (probe < 0)
                return true;

            const bool refused = ::connect (probe, reinterpret_cast<const sockaddr*> (&address), length) != 0
                                 && errno == ECONNREFUSED;
            ::close (probe);
            return ! refused;
        }

        // Binds `candidate` to the socket file, replacing a stale one that nobody listens on.
        // Called with the bus directory locked, so that two libraries never both replace it.
        bool claim (int candidate, const std::string& path, const sockaddr_un& address, socklen_t length)
        {
            if (::bind (candidate, reinterpret_cast<const sockaddr*> (&address), length) == 0)
                return true;

            if (errno != EADDRINUSE)
            {
                report ("devhid: cannot create the bus socket " + path + ": " + std::strerror (errno));
                return false;
            }

            struct stat status {};

            if (::lstat (path.c_str(), &status) != 0 || ! S_ISSOCK (status.st_mode))
            {
                report ("devhid: " + path + " is in the way of the bus socket and is not one; not replacing it");
                return false;
            }

            // Another library has the bus: HID_Start says so and the library keeps trying.
            if (someoneListens (address, length))
                return false;

            return ::unlink (path.c_str()) == 0
                   && ::bind (candidate, reinterpret_cast<const sockaddr*> (&address), length) == 0;
        }
    }

    bool startUp()
    {
        const std::lock_guard<std::mutex> guard (reportLock);
        lastReported.clear();
        return true;
    }

    void cleanUp()  {}

    Socket listen()
    {
        const auto path = busPath();
        const auto problem = prepareBusDirectory (path);

        if (! problem.empty())
        {
            report (problem);
            return invalid;
        }

        sockaddr_un address;
        socklen_t length = 0;

        if (! makeAddress (address, length, path))
        {
            report ("devhid: the bus path " + path + " is too long for a Unix socket");
            return invalid;
        }

        const int candidate = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (candidate < 0)
            return invalid;

        const int directory = ::open (directoryOf (path).c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // It listens before the lock goes: a library starting in between would otherwise
        // find the socket refusing, take it for stale and replace it, and both would think
        // they listen.
        const bool locked = directory >= 0 && ::flock (directory, LOCK_EX) == 0;
        const bool listening = locked && claim (candidate, path, address, length)
                               && ::listen (candidate, SOMAXCONN) == 0;

        if (directory >= 0)
            ::close (directory);   // also lets go of the lock

        if (! listening)
        {
            ::close (candidate);
            return invalid;
        }

        return candidate;
    }

    // Only the same user's processes are accepted (peer credentials): no proof is asked.
    bool makeChallenge (Nonce&)                        { return false; }
    bool proofMatches (const Nonce&, const uint8_t*)   { return false; }

    Accepted accept (Socket listener, Socket& socket)
    {
        for (;;)
        {
            const int accepted = ::accept4 ((int) listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);

            if (accepted < 0)
            {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;

                return (errno == EAGAIN || errno == EWOULDBLOCK) ? Accepted::none : Accepted::outOfDescriptors;
            }

            // Only processes of this user may become devices. The bus directory already keeps
            // everyone else out; this holds even for a bus path someone chose badly.
            unsigned int peer = 0;

            if (! peerUser (accepted, peer) || peer != ::geteuid())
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
            const auto result = ::send ((int) socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);

            if (result >= 0)
                return (long) result;

            if (errno == EINTR)
                continue;

            return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
        }
    }

    long receive (Socket socket, uint8_t* buffer, size_t capacity)
    {
        const auto count = ::recv ((int) socket, buffer, capacity, 0);

        if (count >= 0)
            return (long) count;

        return (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : -2;
    }

    void waitWritable (Socket socket, int timeoutMs)
    {
        pollfd entry { (int) socket, POLLOUT, 0 };
        ::poll (&entry, 1, timeoutMs);
    }

    int waitReadable (std::vector<Polled>& sockets, int timeoutMs)
    {
        thread_local std::vector<pollfd> entries;
        entries.clear();

        for (const auto& polled : sockets)
            entries.push_back ({ (int) polled.socket, POLLIN, 0 });

        const int ready = ::poll (entries.data(), entries.size(), timeoutMs);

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
        [[maybe_unused]] const auto written = ::write ((int) socket, &one, sizeof (one));
    }
}
