#pragma once

// A peer on the virtual bus that tries to become a device without knowing the bus key: it
// takes the library's CHALLENGE and answers it in its HELLO with no proof, a proof made with
// a wrong key, or the right key's proof for another nonce (a replayed proof). What it sees
// tells whether the library closed the connection without taking it, as it must.

#include "tools/devsim/BusDevice.h"

#include <string>

namespace devhid::bus
{
    enum class ForgedProof { none, wrongKey, replayed };

    // "none", "wrong-key" or "replayed"; false when `text` is none of them.
    bool parseForgedProof (const std::string& text, ForgedProof& proof);

    // "no proof", "a proof made with a wrong key", "the right key's proof for another nonce".
    std::string describe (ForgedProof proof);

    struct Intrusion
    {
        bool refused = false;   // the library closed the connection, having sent nothing more
        std::string seen;       // otherwise what happened instead
    };

    // Plays the peer on `connected` (a fresh connection to the bus; closed here). `key` is the
    // bus key, needed for a replayed proof only. Waits at most timeoutMs for the CHALLENGE
    // and again for the library's word after the HELLO.
    Intrusion intrude (int connected, ForgedProof proof, const Key& key, int timeoutMs);
}
