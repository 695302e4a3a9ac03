/*
 * Linux side of the platform layer: a per-user lock file in a private folder, a Unix socket beside
 * it on which the running instance hears second starts, SIGTERM carried to the message thread
 * through a pipe, and a probe of the X display. takeInstanceLock has to run first, since it sets
 * lockFolder and lockName, from which listenForSecondStarts, stopListeningForSecondStarts and
 * tellRunningInstance each derive the same socket address. The callbacks registered with the JUCE
 * Linux event loop run on the message thread. All state sits in file-scope variables, which the
 * stop functions set back to -1 or empty.
 */
#include "app/Platform.h"
#include "app/InstanceLockLinux.h"
#include "devhid/bus/BusPath.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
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
        // lstat, not stat, so a symlink that points at a directory fails. The path must be
        // absolute, owned by uid, and grant nothing to group or others: mode 0700 passes, 0750
        // fails.
        bool isPrivateFolder (const std::string& path, uid_t uid)
        {
            struct stat info {};
            return ! path.empty() && path[0] == '/' && ::lstat (path.c_str(), &info) == 0
                && S_ISDIR (info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
        }
    }

    std::string chooseFolder (const char* runtimeDirectory, const std::string& fallbackParent, uid_t uid)
    {
        // A null runtimeDirectory (XDG_RUNTIME_DIR unset) goes straight to the fallback.
        if (runtimeDirectory != nullptr && isPrivateFolder (runtimeDirectory, uid))
            return runtimeDirectory;

        // Made here when missing; whoever made it, it is used only if it passes the check.
        const auto fallback = fallbackParent + "/kvx-updater-" + std::to_string (uid);
        ::mkdir (fallback.c_str(), 0700);
        // A failing mkdir, for instance because the name already exists, is ignored; only the
        // check decides. With uid 1000 and parent /tmp the candidate is /tmp/kvx-updater-1000.
        return isPrivateFolder (fallback, uid) ? fallback : std::string();
    }

    Taken take (const std::string& folder, const std::string& name, int& fd)
    {
        // Set first so that every return but Taken::yes leaves -1.
        fd = -1;

        // An empty folder is chooseFolder's answer when no private place was found.
        if (folder.empty())
            return Taken::unavailable;

        const auto path = folder + "/" + name + ".lock";
        // O_NOFOLLOW refuses a symlink planted at the lock's name; O_CLOEXEC keeps started
        // programs from inheriting the descriptor and with it the lock.
        const int opened = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

        if (opened < 0)
            return Taken::unavailable;

        // An flock lock belongs to this open file and ends when it is closed or the process ends.
        // Only EWOULDBLOCK means another holder; any other failure counts as unavailable.
        if (::flock (opened, LOCK_EX | LOCK_NB) != 0)
        {
            const bool held = errno == EWOULDBLOCK;
            ::close (opened);
            return held ? Taken::heldByAnother : Taken::unavailable;
        }

        fd = opened;
        return Taken::yes;
    }

    sockaddr_un secondStartAddress (const std::string& folder, const std::string& name, uid_t uid,
                                    socklen_t& length)
    {
        sockaddr_un address {};

        // An empty folder, or a path makeAddress does not accept, falls through to the abstract
        // name below.
        if (! folder.empty() && devhid::bus::makeAddress (address, length, folder + "/" + name + ".socket"))
            return address;

        address = {};
        // The reset leaves sun_path[0] zero, which is what makes the address abstract; the name is
        // written from offset 1.
        address.sun_family = AF_UNIX;

        // A 32-bit FNV-1a hash of the folder, so that one uid with different folders gets
        // different names, such as "KVXUpdateProgram.1000.<hash>".
        uint32_t hash = 2166136261u;
        for (const auto c : folder)
            hash = (hash ^ (uint8_t) c) * 16777619u;

        const auto abstractName = name + "." + std::to_string (uid) + "." + std::to_string (hash);
        std::memcpy (address.sun_path + 1, abstractName.data(), abstractName.size());
        // Abstract names carry no terminator: the length, counting the leading zero byte and the
        // name, is what ends them.
        length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + abstractName.size());
        return address;
    }

    bool connectedBy (int connection, uid_t uid)
    {
        ucred peer {};
        socklen_t size = sizeof (peer);
        // SO_PEERCRED gives the credentials the peer had when it connected; a short answer counts
        // as a stranger.
        return ::getsockopt (connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
            && size == sizeof (peer) && peer.uid == uid;
    }

    bool knock (const sockaddr_un& address, socklen_t length, int timeoutMs)
    {
        // Non-blocking: a Unix socket whose listener takes no more connections would
        // otherwise keep connect() waiting for as long as that listener lives.
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;

        constexpr int retryMs = 20;
        bool connected = false;

        // Only EAGAIN, a listener whose queue is full, is retried, every 20 ms; any other failure,
        // such as no listener at all, ends at once. With 1000 ms that is at most 51 attempts, at
        // waited 0, 20, …, 1000.
        for (int waited = 0;; waited += retryMs)
        {
            connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), length) == 0;

            if (connected || errno != EAGAIN || waited >= timeoutMs)
                break;

            ::usleep (retryMs * 1000);
        }

        ::close (fd);
        return connected;
    }
}

namespace
{
    // The lock's folder, once chosen: the hand-over channel lives beside the lock.
    std::string lockFolder;
    std::string lockName = "KVXUpdateProgram";
    // -1 while no lock is held; takeInstanceLock and listenForSecondStarts both test it.
    int lockFile = -1;

    int listeningSocket = -1;
    std::function<void()> secondStartCallback;

    // The signal handler only writes a byte here; the message thread reads the other end and runs
    // quitCallback.
    int quitPipe[2] = { -1, -1 };
    std::function<void()> quitCallback;
    struct sigaction previousTermAction {};

    void onTermSignal (int)
    {
        const char byte = 1;
        // write is async-signal-safe. On a full non-blocking pipe the byte is dropped, but a
        // wake-up is already pending then.
        [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
    }
}

namespace platform
{
    void allowSetForegroundWindow() {}

    bool keepsOwnInstanceLock() { return true; }

    bool takeInstanceLock (const std::string& name)
    {
        // Once held, further calls succeed without reopening.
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
        const auto address = instanceLock::secondStartAddress (lockFolder, lockName, ::getuid(), length);
        listeningSocket = ::socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

        if (listeningSocket < 0)
            return;

        // With the lock ours, a socket file left there belongs to an instance that has ended.
        // Without it (the program runs unguarded) the file may be a live instance's: bind
        // then fails and that instance keeps its second starts.
        if (address.sun_path[0] != '\0' && lockFile >= 0)
            ::unlink (address.sun_path);

        // Binding an abstract name that a live process already holds fails too, which leaves that
        // instance its second starts.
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
            // The connection carries no data: its arrival is the whole message. The socket is
            // non-blocking, so an accept with nothing waiting just returns.
            const int connection = ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC);

            if (connection < 0)
                return;

            // Only this user's own second start counts: the abstract socket, used where
            // there is no private folder, is open to anyone on the machine.
            const bool ownUser = instanceLock::connectedBy (connection, ::getuid());
            ::close (connection);

            if (ownUser && secondStartCallback)
                secondStartCallback();
        });
    }

    void stopListeningForSecondStarts()
    {
        if (listeningSocket < 0)
            return;

        // Unregistered before closing, so the event loop never polls a closed or reused
        // descriptor.
        juce::LinuxEventLoop::unregisterFdCallback (listeningSocket);
        ::close (listeningSocket);
        listeningSocket = -1;
        secondStartCallback = nullptr;

        socklen_t length = 0;
        const auto address = instanceLock::secondStartAddress (lockFolder, lockName, ::getuid(), length);

        // Reached only after a successful bind, so a socket file at this address is this
        // instance's own; abstract addresses have no file.
        if (address.sun_path[0] != '\0')
            ::unlink (address.sun_path);
    }

    void tellRunningInstance()
    {
        socklen_t length = 0;
        // takeInstanceLock has already chosen lockFolder here, so the address is derived as the
        // running instance derives it; whether the knock got through is not looked at.
        const auto address = instanceLock::secondStartAddress (lockFolder, lockName, ::getuid(), length);
        instanceLock::knock (address, length, instanceLock::knockTimeoutMs);
    }

    void routeSystemQuitRequests (std::function<void()> onQuitRequest)
    {
        // A second call while routing returns at once; if pipe2 fails, SIGTERM keeps its previous
        // action.
        if (quitPipe[0] >= 0 || ::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;

        quitCallback = std::move (onQuitRequest);
        juce::LinuxEventLoop::registerFdCallback (quitPipe[0], [] (int fd)
        {
            char bytes[16];
            // Drains every pending byte, so several signals before one wake-up give a single
            // callback.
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
        // The old SIGTERM action is restored before the pipe closes, so onTermSignal can never
        // write into a closed descriptor.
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

    std::string displayProblem()
    {
        const char* display = std::getenv ("DISPLAY");

        if (display == nullptr || *display == '\0')
            return "no X display: DISPLAY is not set";

        // The framework loads libX11 itself, at run time: so does this check.
        void* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

        if (library == nullptr)
            return std::string ("cannot load libX11.so.6 to open the X display ") + display;

        using Open = void* (*) (const char*);
        using Close = int (*) (void*);
        const auto open = reinterpret_cast<Open> (::dlsym (library, "XOpenDisplay"));
        const auto close = reinterpret_cast<Close> (::dlsym (library, "XCloseDisplay"));
        // A missing symbol leaves connection null, which reports the display as not opening.
        void* connection = open != nullptr && close != nullptr ? open (display) : nullptr;

        if (connection != nullptr)
            close (connection);

        ::dlclose (library);

        return connection != nullptr ? std::string()
                                     : std::string ("cannot open the X display \"") + display + "\"";
    }
}
