// Where the bus lives: a socket file in a directory only its user can enter, chosen the same
// way by the library and by the device's end, and what happens when someone else got there
// first.

#include "BusTestSupport.h"

#include "tools/devsim/BusDevice.h"
#include "devhid/bus/BusPath.h"
#include "i18n/ScopedEnvironment.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace busTest;

namespace
{
    // Unix sockets that began to listen with their directory locked by someone, and without.
    std::atomic<int> listenedLocked { 0 };
    std::atomic<int> listenedUnlocked { 0 };
}

// The library's calls of listen() come here first (a program's own definition stands in
// front of the C library's): whether the socket's directory is still locked is tried from a
// descriptor of its own, which the library's lock keeps out.
extern "C" int listen (int socket, int backlog)
{
    sockaddr_un address {};
    socklen_t length = sizeof (address);

    if (::getsockname (socket, reinterpret_cast<sockaddr*> (&address), &length) == 0
        && address.sun_family == AF_UNIX && address.sun_path[0] == '/')
    {
        const std::string path (address.sun_path);
        const int directory = ::open (path.substr (0, path.rfind ('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (directory >= 0)
        {
            if (::flock (directory, LOCK_EX | LOCK_NB) == 0)
                ++listenedUnlocked;
            else
                ++listenedLocked;
            ::close (directory);
        }
    }

    using Listen = int (*) (int, int);
    static const auto next = reinterpret_cast<Listen> (::dlsym (RTLD_NEXT, "listen"));
    return next (socket, backlog);
}

namespace
{
    // A fresh directory of this user's, removed again at the end.
    struct ScratchDirectory
    {
        ScratchDirectory()
        {
            std::string pattern = "/tmp/kvx-place-XXXXXX";
            if (::mkdtemp (pattern.data()) != nullptr)
                path = pattern;
        }

        ~ScratchDirectory()
        {
            std::error_code ignored;
            std::filesystem::remove_all (path, ignored);
        }

        std::string path;
    };

    // A Unix socket bound at `path`: listening, or closed again, which leaves the file behind
    // as a library that ended without cleaning up would.
    int bindSocket (const std::string& path, bool listening)
    {
        const int s = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        socklen_t length = 0;

        const bool bound = devhid::bus::makeAddress (address, length, path)
                        && ::bind (s, reinterpret_cast<sockaddr*> (&address), length) == 0;

        if (bound && listening && ::listen (s, 4) == 0)
            return s;

        ::close (s);
        return -1;
    }

    mode_t modeOf (const std::string& path)
    {
        struct stat status {};
        ::lstat (path.c_str(), &status);
        return status.st_mode & 07777;
    }
}

TEST (BusPlace, TheDefaultIsTheRuntimeDirectoryOnlyWhenNobodyElseCanEnterIt)
{
    ScratchDirectory runtime, loose, file;
    ASSERT_FALSE (runtime.path.empty());
    ASSERT_EQ (::chmod (loose.path.c_str(), 0750), 0);
    std::ofstream (file.path + "/plain") << "x";

    const auto uid = ::geteuid();
    const auto fallback = "/tmp/devhid-" + std::to_string (uid) + "/bus";

    struct Case { const char* what; std::string runtimeDir; bool set; unsigned int uid; std::string expected; };
    const Case cases[] = {
        { "unset",                     {},                      false, uid,     fallback },
        { "empty",                     "",                      true,  uid,     fallback },
        { "relative",                  "run/user",              true,  uid,     fallback },
        { "missing",                   runtime.path + "/none",  true,  uid,     fallback },
        { "a file",                    file.path + "/plain",    true,  uid,     fallback },
        { "open to the group",         loose.path,              true,  uid,     fallback },
        { "another user's",            runtime.path,            true,  uid + 1, "/tmp/devhid-" + std::to_string (uid + 1) + "/bus" },
        { "the user's own, mode 0700", runtime.path,            true,  uid,     runtime.path + "/devhid/bus" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (devhid::bus::defaultBusPath (c.uid, c.set ? c.runtimeDir.c_str() : nullptr), c.expected);
    }

    {
        const ScopedEnvironment chosen ("DEVHID_BUS", "/somewhere/else/bus");
        EXPECT_EQ (devhid::bus::busPath(), "/somewhere/else/bus");
    }
    {
        const ScopedEnvironment chosen ("DEVHID_BUS", "");
        const ScopedEnvironment runtimeDir ("XDG_RUNTIME_DIR", nullptr);
        EXPECT_EQ (devhid::bus::busPath(), fallback);
    }
}

TEST (BusPlace, AnAddressHoldsThePathWithItsTerminatorOrNothing)
{
    sockaddr_un address;
    socklen_t length = 0;
    const std::string longest (sizeof (address.sun_path) - 1, 'p');

    ASSERT_TRUE (devhid::bus::makeAddress (address, length, longest));
    EXPECT_EQ (address.sun_family, AF_UNIX);
    EXPECT_EQ (std::string (address.sun_path), longest);
    EXPECT_EQ (length, offsetof (sockaddr_un, sun_path) + longest.size() + 1);

    EXPECT_FALSE (devhid::bus::makeAddress (address, length, longest + "p")) << "would be cut";
    EXPECT_FALSE (devhid::bus::makeAddress (address, length, ""));
}

TEST (BusPlace, TheLibraryListensOnlyInADirectoryNobodyElseCanEnter)
{
    ScratchDirectory scratch;
    ASSERT_FALSE (scratch.path.empty());

    // Each case prepares the directory `dir` for the socket `dir`/bus and may return a
    // socket to keep open while the library starts.
    struct Case
    {
        const char* what;
        std::function<int (const std::string& dir)> prepare;
        int started;
        const char* said;   // on stderr, one line; empty: nothing
        bool needsRoot;
    };

    const auto ownDirectory = [] (const std::string& dir) { return ::mkdir (dir.c_str(), 0700) == 0; };

    const Case cases[] = {
        { "missing: made with mode 0700", [] (const std::string&) { return -1; }, 1, "", false },
        { "a stale socket file is replaced",
          [&] (const std::string& dir) { ownDirectory (dir); bindSocket (dir + "/bus", false); return -1; }, 1, "", false },
        { "open to others",
          [] (const std::string& dir) { ::mkdir (dir.c_str(), 0700); ::chmod (dir.c_str(), 0755); return -1; },
          0, "lets other users in (mode 0755)", false },
        { "a symbolic link to a sound directory",
          [&] (const std::string& dir) { ownDirectory (dir + "-real"); ::symlink ((dir + "-real").c_str(), dir.c_str()); return -1; },
          0, "is not a directory", false },
        { "a plain file where the socket goes",
          [&] (const std::string& dir) { ownDirectory (dir); std::ofstream (dir + "/bus") << "x"; return -1; },
          0, "is not one", false },
        { "another user's",
          [&] (const std::string& dir) { ownDirectory (dir); ::chown (dir.c_str(), 65534, 65534); return -1; },
          0, "belongs to another user (uid 65534)", true },
        { "another library of this user's listens there",
          [&] (const std::string& dir) { ownDirectory (dir); return bindSocket (dir + "/bus", true); }, 0, "", false },
    };

    const auto greeting = hello (HID_DEVICE_TYPE_KVX70, 100, "KVX-70");
    EventLog log;
    HID_Initialize (nullptr);
    HID_SetCallback (&log.target, (int32_t) input, (int32_t) arrival, (int32_t) removal);
    int place = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue;

        const auto dir = scratch.path + "/place" + std::to_string (++place);
        const int held = c.prepare (dir);
        const ScopedEnvironment chosen ("DEVHID_BUS", (dir + "/bus").c_str());

        ::testing::internal::CaptureStderr();
        const auto started = HID_Start();
        const auto said = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ (started, c.started);
        if (c.said[0] == 0)
            EXPECT_EQ (said, "");
        else
        {
            EXPECT_NE (said.find (c.said), std::string::npos) << said;
            EXPECT_EQ (std::count (said.begin(), said.end(), '\n'), 1) << said;
        }

        if (started == 1)
        {
            EXPECT_EQ (modeOf (dir), (mode_t) 0700);
            log.clear();
            RawDevice device;
            ASSERT_TRUE (device.connect (dir + "/bus"));
            ASSERT_TRUE (device.send (greeting));
            EXPECT_EQ (log.waitFor (1).size(), 1u);
        }

        HID_Stop();

        // What the library refused it left as it was: the other listener is still there.
        if (held >= 0)
        {
            RawDevice probe;
            EXPECT_TRUE (probe.connect (dir + "/bus"));
            ::close (held);
        }
    }

    HID_SetCallback (nullptr, 0, 0, 0);
    HID_Finalize();
}

TEST (BusPlace, AnotherUserCannotTakeTheBusFromTheLibraryOrTheController)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";

    // Another user gets there first: a directory of its own where the bus would be, and a
    // listener in it posing as the library.
    ScratchDirectory scratch;
    ASSERT_EQ (::chmod (scratch.path.c_str(), 01777), 0);
    const auto dir = scratch.path + "/taken";
    const auto path = dir + "/bus";

    int ready[2];
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        ::close (ready[0]);
        if (::setresgid (65534, 65534, 65534) != 0 || ::setresuid (65534, 65534, 65534) != 0
            || ::mkdir (dir.c_str(), 0700) != 0)
            ::_exit (2);
        const int listener = bindSocket (path, true);
        if (listener < 0)
            ::_exit (3);
        char byte = 'r';
        [[maybe_unused]] const auto written = ::write (ready[1], &byte, 1);
        [[maybe_unused]] const auto read = ::read (ready[1], &byte, 1);   // until the test ends
        ::_exit (0);
    }

    ::close (ready[1]);
    char byte = 0;
    ASSERT_EQ (::read (ready[0], &byte, 1), 1) << "the other user's listener did not start";

    const ScopedEnvironment chosen ("DEVHID_BUS", path.c_str());

    // The library does not listen there, and says why.
    HID_Initialize (nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (HID_Start(), 0);
    const auto said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE (said.find ("belongs to another user (uid 65534)"), std::string::npos) << said;
    HID_Stop();
    HID_Finalize();

    // The controller's end does not join the impostor.
    devhid::bus::BusDevice controller;
    EXPECT_FALSE (controller.connect ({ HID_DEVICE_TYPE_KVX70, 100, "KVX-70" }, path));
    EXPECT_NE (controller.refusal().find ("another user (uid 65534)"), std::string::npos) << controller.refusal();

    ::close (ready[0]);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
}

// A library that starts while another has just claimed the socket file must find it
// listening, or it takes the file for stale and replaces it: the socket listens before
// its directory's lock is let go.
TEST (BusPlace, TheBusListensBeforeItsDirectoryIsUnlocked)
{
    ScratchDirectory scratch;
    ASSERT_FALSE (scratch.path.empty());
    const ScopedEnvironment chosen ("DEVHID_BUS", (scratch.path + "/bus").c_str());

    HID_Initialize (nullptr);
    listenedLocked = 0;
    listenedUnlocked = 0;
    ASSERT_EQ (HID_Start(), 1);
    HID_Stop();
    HID_Finalize();

    EXPECT_EQ (listenedLocked.load(), 1);
    EXPECT_EQ (listenedUnlocked.load(), 0);
}
