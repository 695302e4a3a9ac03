#pragma once

// A TCP listener on 127.0.0.1 at a port the system picks, standing in for the Windows
// library's bus in the tests of the device's end, so that they never meet a real bus.

#include <algorithm>
#include <cstdint>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

struct LoopbackListener
{
    LoopbackListener()
    {
        socket = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (::bind (socket, reinterpret_cast<sockaddr*> (&address), length) == 0
            && ::listen (socket, 4) == 0
            && ::getsockname (socket, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);
    }

    ~LoopbackListener()
    {
        if (peer >= 0)
            ::close (peer);
        ::close (socket);
    }

    bool accept()
    {
        peer = ::accept4 (socket, nullptr, nullptr, SOCK_CLOEXEC);
        return peer >= 0;
    }

    // Reads exactly `count` bytes, waiting at most two seconds for them.
    std::vector<uint8_t> read (size_t count)
    {
        std::vector<uint8_t> bytes;
        while (bytes.size() < count)
        {
            pollfd entry { peer, POLLIN, 0 };
            if (::poll (&entry, 1, 2000) <= 0)
                break;
            uint8_t buffer[512];
            const auto got = ::recv (peer, buffer, std::min (sizeof (buffer), count - bytes.size()), 0);
            if (got <= 0)
                break;
            bytes.insert (bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }

    int socket = -1;
    int peer = -1;
    uint16_t port = 0;
};
