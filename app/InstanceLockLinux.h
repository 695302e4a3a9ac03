#pragma once

// The one-instance-per-user lock on Linux, in pieces the tests can reach. The framework's
// own lock there is a single file in /var/tmp for every user of the machine: whoever runs
// the program first owns it, and for everyone else taking it "succeeds" without locking.

#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace instanceLock
{
    // The folder that holds user `uid`'s lock: `runtimeDirectory` (XDG_RUNTIME_DIR) when it
    // is an absolute path to a real directory of the user's own that no one else may enter;
    // otherwise `fallbackParent`/kvx-updater-<uid>, made 0700 when missing and used only when
    // it then is such a directory too. Another user can create that name first, but never
    // make it pass. Empty when neither will do.
    std::string chooseFolder (const char* runtimeDirectory, const std::string& fallbackParent, uid_t uid);

    enum class Taken { yes, heldByAnother, unavailable };

    // Opens `folder`/`name`.lock and locks it without waiting. The lock lasts while `fd`
    // stays open (it is closed on exec); -1 unless the result is `yes`.
    Taken take (const std::string& folder, const std::string& name, int& fd);

    // Where the running instance of user `uid` hears of second starts: the socket file
    // `folder`/`name`.socket beside the lock, in a folder only the user can enter. Where that
    // path is too long for a socket address, or there is no such folder, an abstract socket
    // named after the user and the folder, which anyone on the machine can reach.
    sockaddr_un secondStartAddress (const std::string& folder, const std::string& name, uid_t uid,
                                    socklen_t& length);

    // Whether the peer of an accepted `connection` runs as `uid`.
    bool connectedBy (int connection, uid_t uid);

    // How long a second start tries to reach the running instance.
    constexpr int knockTimeoutMs = 1000;

    // Connects to `address` and closes again; gives up after `timeoutMs` when the listener
    // takes no more connections. True when it got through.
    bool knock (const sockaddr_un& address, socklen_t length, int timeoutMs);
}
