#pragma once

// Where the virtual HID bus lives on Linux: a Unix socket file in a directory that only its
// user can enter, so that no other user can take the bus before its owner or join it. Used
// by the library to listen and by the device's end (kvx-devsim, the tests, the benchmark)
// to connect.

#include <string>

#include <sys/socket.h>

struct sockaddr_un;

namespace devhid::bus
{
    // Names another socket path for the bus: each test run, benchmark and demo sets it to a
    // bus of its own, so that runs on one machine never meet.
    constexpr const char* busVariable = "DEVHID_BUS";

    // The bus's socket path for this process: DEVHID_BUS when it is set and not empty,
    // otherwise defaultBusPath for the effective user and XDG_RUNTIME_DIR.
    std::string busPath();

    // "<runtimeDir>/devhid/bus" when runtimeDir names a directory of `uid` that nobody else
    // can enter, otherwise "/tmp/devhid-<uid>/bus".
    std::string defaultBusPath (unsigned int uid, const char* runtimeDir);

    // Makes sure that the directory holding the socket at `path` can be entered by this user
    // only: creates it with mode 0700 when it is missing, and refuses it when it is not a
    // directory (a symbolic link included), belongs to another user or lets anyone else in.
    // Empty when the directory is sound, otherwise why not, as one line for stderr.
    std::string prepareBusDirectory (const std::string& path);

    // The directory part of a socket path ("." for a bare name).
    std::string directoryOf (const std::string& path);

    // Fills a Unix socket address for `path`; false when the path does not fit in one.
    bool makeAddress (sockaddr_un& address, socklen_t& length, const std::string& path);

    // The user of the process at the other end of a connected Unix socket; false when the
    // system cannot tell.
    bool peerUser (int socket, unsigned int& uid);
}
