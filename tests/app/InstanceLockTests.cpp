// One instance per user: the lock's folder, and two users each with their own lock.
// The tests run as root and drop to another uid for the second user.

#include "app/InstanceLockLinux.h"
#include "app/Platform.h"
#include "i18n/ScopedEnvironment.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <utility>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    constexpr uid_t otherUser = 65534;
    constexpr const char* name = "KVXUpdateProgram";

    // A folder of the test's own, removed with everything in it at the end.
    struct TestFolder
    {
        TestFolder()
        {
            char pattern[] = "/tmp/kvx-lock-test-XXXXXX";
            path = ::mkdtemp (pattern);
            ::chmod (path.c_str(), 0755);   // the second user must reach the folders inside
        }

        ~TestFolder() { juce::File (path).deleteRecursively(); }

        std::string make (const std::string& child, mode_t mode, uid_t owner = 0) const
        {
            const auto full = path + "/" + child;
            ::mkdir (full.c_str(), mode);
            ::chmod (full.c_str(), mode);
            [[maybe_unused]] const auto changed = ::chown (full.c_str(), owner, owner);
            return full;
        }

        std::string path;
    };

    // Runs `body` in a child process as `uid`; its exit status.
    int runAs (uid_t uid, const std::function<int()>& body)
    {
        const pid_t child = ::fork();

        if (child == 0)
        {
            if (uid != ::getuid() && (::setgid (uid) != 0 || ::setuid (uid) != 0))
                ::_exit (99);
            ::_exit (body());
        }

        int status = 0;
        ::waitpid (child, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    int takenCode (instanceLock::Taken taken)
    {
        return (int) taken;
    }
}

TEST (InstanceLock, ChoosesOnlyAFolderOfTheUsersOwnThatNoOneElseMayEnter)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to make folders of another user";

    TestFolder folder;
    const auto own = folder.make ("own", 0700);
    const auto open = folder.make ("open", 0755);
    const auto others = folder.make ("others", 0700, otherUser);
    const auto link = folder.path + "/link";
    ASSERT_EQ (::symlink (own.c_str(), link.c_str()), 0);
    const auto fallbackParent = folder.make ("tmp", 01777);
    const auto fallback = fallbackParent + "/kvx-updater-0";

    struct Case
    {
        const char* what;
        const char* runtimeDirectory;
        std::function<void()> before;   // what another user did first
        std::string chosen;
    };

    const Case cases[] = {
        { "the user's own 0700 runtime folder", own.c_str(), {}, own },
        { "a runtime folder others may enter", open.c_str(), {}, fallback },
        { "a runtime folder of another user", others.c_str(), {}, fallback },
        { "a link to the user's own folder", link.c_str(), {}, fallback },
        { "a relative runtime folder", "own", {}, fallback },
        { "no runtime folder", nullptr, {}, fallback },
        { "the fallback made first by another user", nullptr,
          [&] { folder.make ("tmp/kvx-updater-0", 0700, otherUser); }, "" },
        { "the fallback made first as a link", nullptr,
          [&] { ::symlink (own.c_str(), fallback.c_str()); }, "" },
        { "the fallback made first open to others", nullptr,
          [&] { folder.make ("tmp/kvx-updater-0", 0777); }, "" },
    };

    for (const auto& c : cases)
    {
        juce::File (fallback).deleteRecursively();
        ::unlink (fallback.c_str());

        if (c.before)
            c.before();

        EXPECT_EQ (instanceLock::chooseFolder (c.runtimeDirectory, fallbackParent, 0), c.chosen) << c.what;
    }

    juce::File (fallback).deleteRecursively();
    ::unlink (fallback.c_str());
    EXPECT_EQ (instanceLock::chooseFolder (nullptr, fallbackParent, 0), fallback);
    struct stat info {};
    ASSERT_EQ (::lstat (fallback.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0700u);
}

// The first user's running instance does not keep a second user from starting one; each
// user's second start finds that user's own lock taken.
TEST (InstanceLock, EachUserHasALockOfTheirOwn)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run as a second user";

    TestFolder folder;
    const auto rootRuntime = folder.make ("run-0", 0700);
    const auto sharedTmp = folder.make ("tmp", 01777);

    int rootLock = -1;
    ASSERT_EQ (instanceLock::take (instanceLock::chooseFolder (rootRuntime.c_str(), sharedTmp, 0), name, rootLock),
               instanceLock::Taken::yes);

    // The same user again, from another process: refused.
    EXPECT_EQ (runAs (0, [&] {
        int fd = -1;
        return takenCode (instanceLock::take (instanceLock::chooseFolder (rootRuntime.c_str(), sharedTmp, 0), name, fd));
    }), takenCode (instanceLock::Taken::heldByAnother));

    // The second user, without a runtime folder: a lock of their own while root holds its
    // lock, and their own second start is refused while they hold it.
    int ready[2];
    int release[2];
    ASSERT_EQ (::pipe (ready), 0);
    ASSERT_EQ (::pipe (release), 0);

    const pid_t holder = ::fork();
    if (holder == 0)
    {
        if (::setgid (otherUser) != 0 || ::setuid (otherUser) != 0)
            ::_exit (99);
        int fd = -1;
        const auto taken = instanceLock::take (instanceLock::chooseFolder (nullptr, sharedTmp, otherUser), name, fd);
        const char code = (char) takenCode (taken);
        [[maybe_unused]] auto written = ::write (ready[1], &code, 1);
        char byte;
        [[maybe_unused]] auto read = ::read (release[0], &byte, 1);
        ::_exit (0);
    }

    char holderResult = -1;
    ASSERT_EQ (::read (ready[0], &holderResult, 1), 1);
    EXPECT_EQ (holderResult, takenCode (instanceLock::Taken::yes));

    EXPECT_EQ (runAs (otherUser, [&] {
        int fd = -1;
        return takenCode (instanceLock::take (instanceLock::chooseFolder (nullptr, sharedTmp, otherUser), name, fd));
    }), takenCode (instanceLock::Taken::heldByAnother));

    [[maybe_unused]] auto written = ::write (release[1], "x", 1);
    int status = 0;
    ::waitpid (holder, &status, 0);

    // Gone with its process: the second user can take it again.
    EXPECT_EQ (runAs (otherUser, [&] {
        int fd = -1;
        return takenCode (instanceLock::take (instanceLock::chooseFolder (nullptr, sharedTmp, otherUser), name, fd));
    }), takenCode (instanceLock::Taken::yes));

    for (int fd : { ready[0], ready[1], release[0], release[1], rootLock })
        ::close (fd);
}

// Through the platform: the lock in this test's own runtime folder, a second take refused,
// and a second start's knock reaching the running instance. The child processes are made
// before the framework starts any thread of its own.
TEST (InstanceLock, ASecondStartOfTheSameUserIsRefusedAndHandsOver)
{
    TestFolder folder;
    const auto runtime = folder.make ("run", 0700, ::getuid());
    ScopedEnvironment environment ("XDG_RUNTIME_DIR", runtime.c_str());

    ASSERT_TRUE (platform::keepsOwnInstanceLock());
    ASSERT_TRUE (platform::takeInstanceLock (name));
    EXPECT_TRUE (juce::File (runtime + "/" + name + ".lock").existsAsFile());

    // A forked child starts with this process's lock open: it lets go of its copy first,
    // as a second start would never have had one.
    auto secondStart = [] { platform::releaseInstanceLock(); return platform::takeInstanceLock (name) ? 1 : 0; };
    EXPECT_EQ (runAs (::getuid(), secondStart), 0);

    // The second start knocks once the running instance listens.
    int go[2];
    ASSERT_EQ (::pipe (go), 0);
    const pid_t knocker = ::fork();

    if (knocker == 0)
    {
        char byte;
        if (::read (go[0], &byte, 1) == 1)
            platform::tellRunningInstance();
        ::_exit (0);
    }

    bool knocked = false;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        platform::listenForSecondStarts ([&knocked] { knocked = true; });
        [[maybe_unused]] const auto written = ::write (go[1], "x", 1);

        for (int waited = 0; waited < 20000 && ! knocked; waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        platform::stopListeningForSecondStarts();
    }

    ::close (go[0]);
    ::close (go[1]);
    ::waitpid (knocker, nullptr, 0);
    EXPECT_TRUE (knocked);

    platform::releaseInstanceLock();
    EXPECT_EQ (runAs (::getuid(), secondStart), 1);
}

// A second start's knock never waits long: a listener that takes no more connections (one
// that hangs, or someone else's in its place) holds each knock for at most a second.
TEST (InstanceLock, AKnockGivesUpWithinASecondWhenTheListenerTakesNoMore)
{
    TestFolder folder;
    const auto runtime = folder.make ("run", 0700, ::getuid());
    ScopedEnvironment environment ("XDG_RUNTIME_DIR", runtime.c_str());
    ASSERT_TRUE (platform::takeInstanceLock (name));

    socklen_t length = 0;
    const auto address = instanceLock::secondStartAddress (runtime, name, ::getuid(), length);
    const int listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ (::bind (listener, reinterpret_cast<const sockaddr*> (&address), length), 0);
    ASSERT_EQ (::listen (listener, 0), 0);

    // The child knocks three times on the listener that never accepts; it ends with its
    // longest knock in tenths of a second. One that hangs is ended after ten seconds.
    const pid_t knocker = ::fork();
    if (knocker == 0)
    {
        long longestMs = 0;
        for (int k = 0; k < 3; ++k)
        {
            const auto began = std::chrono::steady_clock::now();
            platform::tellRunningInstance();
            longestMs = std::max (longestMs, (long) std::chrono::duration_cast<std::chrono::milliseconds> (
                                                 std::chrono::steady_clock::now() - began).count());
        }
        ::_exit ((int) std::min (longestMs / 100, 200L));
    }

    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 10000 && ! ended; waited += 10)
    {
        ended = ::waitpid (knocker, &status, WNOHANG) == knocker;
        if (! ended)
            ::usleep (10000);
    }

    if (! ended)
    {
        ::kill (knocker, SIGKILL);
        ::waitpid (knocker, &status, 0);
    }

    ::close (listener);
    platform::releaseInstanceLock();
    ASSERT_TRUE (ended) << "a knock waited on a listener that takes no connection";
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_LE (WEXITSTATUS (status), 15) << "longest knock in tenths of a second";
}

// Where the running instance listens on an abstract socket (no private folder, or one whose
// path is too long for a socket address), anyone on the machine can connect: only a
// connection of the user's own is a second start.
TEST (InstanceLock, AKnockFromAnotherUserIsNoSecondStart)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to knock as a second user";

    TestFolder folder;
    const auto runtime = folder.make ("run-" + std::string (120, 'x'), 0700, ::getuid());
    ScopedEnvironment environment ("XDG_RUNTIME_DIR", runtime.c_str());
    ASSERT_TRUE (platform::takeInstanceLock (name));

    socklen_t length = 0;
    const auto address = instanceLock::secondStartAddress (runtime, name, ::getuid(), length);
    ASSERT_EQ (address.sun_path[0], '\0') << "the address is not the abstract one";

    // Made before the framework starts any thread of its own; each knocks when told.
    auto knocker = [&] (uid_t uid)
    {
        int go[2];
        if (::pipe (go) != 0)
            return std::make_pair (-1, -1);

        const pid_t child = ::fork();
        if (child == 0)
        {
            char byte;
            if (::read (go[0], &byte, 1) != 1)
                ::_exit (98);
            if (uid != ::getuid() && (::setgid (uid) != 0 || ::setuid (uid) != 0))
                ::_exit (99);
            ::_exit (instanceLock::knock (address, length, instanceLock::knockTimeoutMs) ? 0 : 1);
        }

        ::close (go[0]);
        return std::make_pair ((int) child, go[1]);
    };

    const auto stranger = knocker (otherUser);
    const auto own = knocker (::getuid());
    ASSERT_GT (stranger.first, 0);
    ASSERT_GT (own.first, 0);

    int secondStarts = 0;
    int strangerStatus = 0, ownStatus = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        platform::listenForSecondStarts ([&secondStarts] { ++secondStarts; });

        auto knockAndWait = [] (std::pair<int, int> child, int& status)
        {
            [[maybe_unused]] const auto written = ::write (child.second, "x", 1);
            bool ended = false;
            for (int waited = 0; waited < 20000 && ! ended; waited += 10)
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
                ended = ::waitpid (child.first, &status, WNOHANG) == child.first;
            }
            // The accepted connection is handled on the message thread after the knock.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
            ::close (child.second);
        };

        knockAndWait (stranger, strangerStatus);
        EXPECT_EQ (secondStarts, 0) << "another user's knock counted as a second start";

        knockAndWait (own, ownStatus);
        EXPECT_EQ (secondStarts, 1);

        platform::stopListeningForSecondStarts();
    }

    platform::releaseInstanceLock();
    ASSERT_TRUE (WIFEXITED (strangerStatus));
    EXPECT_EQ (WEXITSTATUS (strangerStatus), 0) << "the other user's knock did not get through";
    EXPECT_EQ (WEXITSTATUS (ownStatus), 0);
}
