#include "app/Platform.h"
#include "app/InstanceLockLinux.h"
#include "devhid/BusPath.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace instanceLock
{
    namespace
    {
        bool isPrivateFolder (const std::string& path, uid_t uid)
        {
            struct stat info {};
            return ! path.empty() && path[0] == '/' && ::lstat (path.c_str(), &info) == 0
                && S_ISDIR (info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
        }
    }

    std::string chooseFolder (const char* runtimeDirectory, const std::string& fallbackParent, uid_t uid)
    {
        if (runtimeDirectory != nullptr && isPrivateFolder (runtimeDirectory, uid))
            return runtimeDirectory;

        // Made here when missing; whoever made it, it is used only if it passes the check.
        const auto fallback = fallbackParent + "/kvx-updater-" + std::to_string (uid);
        ::mkdir (fallback.c_str(), 0700);
        return isPrivateFolder (fallback, uid) ? fallback : std::string();
    }

    Taken take (const std::string& folder, const std::string& name, int& fd)
    {
        fd = -1;

        if (folder.empty())
            return Taken::unavailable;

        const auto path = folder + "/" + name + ".lock";
        const int opened = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

        if (opened < 0)
            return Taken::unavailable;

        if (::flock (opened, LOCK_EX | LOCK_NB) != 0)
        {
            const bool held = errno == EWOULDBLOCK;
            ::close (opened);
            return held ? Taken::heldByAnother : Taken::unavailable;
        }

        fd = opened;
        return Taken::yes;
    }
}

namespace
{
    // The lock's folder, once chosen: the hand-over channel lives beside the lock.
    std::string lockFolder;
    std::string lockName = "KVXUpdateProgram";
    int lockFile = -1;

    // A socket file beside the lock, in a folder only this user can enter. Where that path
    // is too long for a socket address, or there is no such folder, an abstract socket
    // named after the user and the folder takes its place.
    sockaddr_un secondStartAddress (socklen_t& length)
    {
        sockaddr_un address {};

        if (! lockFolder.empty() && devhidBus::makeAddress (address, length, lockFolder + "/" + lockName + ".socket"))
            return address;

        address = {};
        address.sun_family = AF_UNIX;

        uint32_t hash = 2166136261u;
        for (const auto c : lockFolder)
            hash = (hash ^ (uint8_t) c) * 16777619u;

        const auto name = lockName + "." + std::to_string (::getuid()) + "." + std::to_string (hash);
        std::memcpy (address.sun_path + 1, name.data(), name.size());
        length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + name.size());
        return address;
    }

    int listeningSocket = -1;
    std::function<void()> secondStartCallback;

    int quitPipe[2] = { -1, -1 };
    std::function<void()> quitCallback;
    struct sigaction previousTermAction {};

    void onTermSignal (int)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
    }
}

namespace platform
{
    void allowSetForegroundWindow() {}

    bool keepsOwnInstanceLock() { return true; }

    bool takeInstanceLock (const std::string& name)
    {
        if (lockFile >= 0)
            return true;

        lockName = name;
        lockFolder = instanceLock::chooseFolder (std::getenv ("XDG_RUNTIME_DIR"), "/tmp", ::getuid());

        // With no private place for a lock this instance runs unguarded: refusing to start
        // would let anyone who squats the folder's name keep the user from updating.
        return instanceLock::take (lockFolder, name, lockFile) != instanceLock::Taken::heldByAnother;
    }

    void releaseInstanceLock()
    {
        if (lockFile >= 0)
            ::close (lockFile);

        lockFile = -1;
    }

    void listenForSecondStarts (std::function<void()> onSecondStart)
    {
        socklen_t length = 0;
        const auto address = secondStartAddress (length);
        listeningSocket = ::socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

        if (listeningSocket < 0)
            return;

        // With the lock ours, a socket file left there belongs to an instance that has ended.
        // Without it (the program runs unguarded) the file may be a live instance's: bind
        // then fails and that instance keeps its second starts.
        if (address.sun_path[0] != '\0' && lockFile >= 0)
            ::unlink (address.sun_path);

        if (::bind (listeningSocket, reinterpret_cast<const sockaddr*> (&address), length) != 0
            || ::listen (listeningSocket, 4) != 0)
        {
            ::close (listeningSocket);
            listeningSocket = -1;
            return;
        }

        secondStartCallback = std::move (onSecondStart);
        juce::LinuxEventLoop::registerFdCallback (listeningSocket, [] (int fd)
        {
            const int connection = ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC);

            if (connection >= 0)
                ::close (connection);

            if (secondStartCallback)
                secondStartCallback();
        });
    }

    void stopListeningForSecondStarts()
    {
        if (listeningSocket < 0)
            return;

        juce::LinuxEventLoop::unregisterFdCallback (listeningSocket);
        ::close (listeningSocket);
        listeningSocket = -1;
        secondStartCallback = nullptr;

        socklen_t length = 0;
        const auto address = secondStartAddress (length);

        if (address.sun_path[0] != '\0')
            ::unlink (address.sun_path);
    }

    void tellRunningInstance()
    {
        socklen_t length = 0;
        const auto address = secondStartAddress (length);
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return;

        ::connect (fd, reinterpret_cast<const sockaddr*> (&address), length);
        ::close (fd);
    }

    void routeSystemQuitRequests (std::function<void()> onQuitRequest)
    {
        if (quitPipe[0] >= 0 || ::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;

        quitCallback = std::move (onQuitRequest);
        juce::LinuxEventLoop::registerFdCallback (quitPipe[0], [] (int fd)
        {
            char bytes[16];
            while (::read (fd, bytes, sizeof (bytes)) > 0) {}

            if (quitCallback)
                quitCallback();
        });

        struct sigaction action {};
        action.sa_handler = onTermSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction (SIGTERM, &action, &previousTermAction);
    }

    void stopRoutingSystemQuitRequests()
    {
        if (quitPipe[0] < 0)
            return;

        ::sigaction (SIGTERM, &previousTermAction, nullptr);
        juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);
        ::close (quitPipe[0]);
        ::close (quitPipe[1]);
        quitPipe[0] = quitPipe[1] = -1;
        quitCallback = nullptr;
    }

    void startRepaintFallback() {}
    void stopRepaintFallback() {}
}
