#pragma once

// The bus key on Windows and the user's bus file that carries it. Any local process can reach
// the bus's loopback port, so a device must prove that it can read a file that only the
// user can read: %LOCALAPPDATA%\devhid\bus, in a folder whose access list allows the user
// alone, with the port and a fresh random key for each listener (BusProof.h's format). Used
// by BusSocketWindows.cpp, the Windows side of the bus's sockets.

#include "devhid/bus/BusProof.h"
#include "devhid/bus/BusSocket.h"

#include <cstddef>
#include <cstdint>

namespace devhid::bus
{
    // Random bytes from the system; false when it gives none.
    bool randomBytes (uint8_t* bytes, size_t count);

    // A new key for a new listener, written with its port to the bus file; false when
    // either fails.
    bool publishKey (Socket listener, uint16_t port);

    // The listener is closing: its key is no good any more, and its bus file goes, unless
    // another run has written its own since. Nothing for any other socket.
    void withdrawKey (Socket listener);

    // The key of the listener that is open now; false while there is none.
    bool currentKey (Key& key);
}
