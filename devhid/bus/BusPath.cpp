/*
 * Works out where the Unix bus socket lives and checks its directory before use. busPath takes the
 * variable named by busVariable when it is set and not empty. Next it takes
 * $XDG_RUNTIME_DIR/devhid/bus, when that directory is absolute and belongs to the user alone.
 * Otherwise it uses /tmp/devhid-<uid>/bus. prepareBusDirectory creates the socket's directory with
 * mode 0700. It returns a message unless lstat shows a real directory of the effective user that
 * no one else can enter. makeAddress builds the socket address, and peerUser reads the connected
 * peer's uid.
 */
#include "devhid/bus/BusPath.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace devhid::bus
{
    namespace
    {
        bool onlyUsersDirectory (const struct stat& status, unsigned int uid)
        {
            // 077 masks the group and other bits, so mode 0700 passes and 0755 fails.
            return S_ISDIR (status.st_mode) && status.st_uid == uid && (status.st_mode & 077) == 0;
        }

        std::string octal (mode_t mode)
        {
            char text[8];
            // The file-type bits are masked off, so a directory with st_mode 040755 prints as
            // "0755".
            std::snprintf (text, sizeof (text), "%04o", (unsigned int) (mode & 07777));
            return text;
        }
    }

    std::string defaultBusPath (unsigned int uid, const char* runtimeDir)
    {
        struct stat status {};

        if (runtimeDir != nullptr && runtimeDir[0] == '/'
            && ::stat (runtimeDir, &status) == 0 && onlyUsersDirectory (status, uid))
            return std::string (runtimeDir) + "/devhid/bus";

        return "/tmp/devhid-" + std::to_string (uid) + "/bus";
    }

    std::string busPath()
    {
        const char* chosen = std::getenv (busVariable);

        if (chosen != nullptr && chosen[0] != 0)
            return chosen;

        return defaultBusPath (::geteuid(), std::getenv ("XDG_RUNTIME_DIR"));
    }

    std::string directoryOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');

        if (slash == std::string::npos)
            return ".";

        // "/run/user/1000/devhid/bus" gives "/run/user/1000/devhid", "/bus" gives "/", and "bus"
        // gives ".".
        return slash == 0 ? "/" : path.substr (0, slash);
    }

    std::string prepareBusDirectory (const std::string& path)
    {
        const auto directory = directoryOf (path);
        const auto prefix = "devhid: the bus directory " + directory;

        // EEXIST is accepted, because mkdir changes neither the mode nor the owner of an existing
        // directory. Such a directory is checked below like a new one.
        if (::mkdir (directory.c_str(), 0700) != 0 && errno != EEXIST)
            return prefix + " cannot be created: " + std::strerror (errno);

        // lstat: a symbolic link could lead anywhere, and is not what was asked for.
        struct stat status {};

        if (::lstat (directory.c_str(), &status) != 0)
            return prefix + " cannot be read: " + std::strerror (errno);

        if (! S_ISDIR (status.st_mode))
            return prefix + " is not a directory; not using it";

        if (status.st_uid != ::geteuid())
            return prefix + " belongs to another user (uid " + std::to_string (status.st_uid) + "); not using it";

        if ((status.st_mode & 077) != 0)
            return prefix + " lets other users in (mode " + octal (status.st_mode) + "); not using it";

        return {};
    }

    bool makeAddress (sockaddr_un& address, socklen_t& length, const std::string& path)
    {
        std::memset (&address, 0, sizeof (address));
        address.sun_family = AF_UNIX;

        // The path with its terminating NUL must fit; a longer one would be cut silently.
        if (path.empty() || path.size() >= sizeof (address.sun_path) || path.find ('\0') != std::string::npos)
            return false;

        std::memcpy (address.sun_path, path.data(), path.size());
        // The length is sun_path's offset plus the path and its NUL, so a 20-character path gives
        // the offset plus 21.
        length = (socklen_t) (offsetof (sockaddr_un, sun_path) + path.size() + 1);
        return true;
    }

    bool peerUser (int socket, unsigned int& uid)
    {
        ucred peer {};
        socklen_t size = sizeof (peer);

        // SO_PEERCRED gives the credentials of the process at the other end of a connected Unix
        // socket.
        if (::getsockopt (socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
            return false;

        uid = peer.uid;
        return true;
    }
}
