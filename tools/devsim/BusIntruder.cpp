/*
 * Plays one scripted peer on a new bus connection: it reads no more than a CHALLENGE's length,
 * checks that those bytes have the header a challenge of that payload would get, sends a HELLO
 * whose proof is missing or forged, and then watches what comes back and whether the connection
 * ends. readUpTo and ended tell a closed or reset connection apart from one that is still open,
 * and intrude closes the socket once play has returned.
 */
#include "tools/devsim/BusIntruder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include <sys/socket.h>
#include <unistd.h>

namespace devhid::bus
{
    namespace
    {
        using Clock = std::chrono::steady_clock;

        // Reads until `bytes` holds `count` bytes, the connection ends or fails, or the
        // deadline passes. False when it failed (a reset), true otherwise.
        bool readUpTo (int socket, std::vector<uint8_t>& bytes, size_t count, Clock::time_point deadline)
        {
            // Each recv asks for at most what is still missing, so no byte past `count` is taken:
            // with 32 of 40 bytes held, it asks for 8.
            while (bytes.size() < count)
            {
                const int ready = awaitReadable (socket, deadline);

                if (ready <= 0)
                    return ready == 0;

                uint8_t buffer[256];
                const auto got = ::recv (socket, buffer, std::min (sizeof (buffer), count - bytes.size()), 0);

                if (got < 0 && errno == EINTR)
                    continue;

                if (got < 0)
                    return false;

                // An orderly end counts as success; the caller tells it apart by the bytes being
                // fewer than `count`.
                if (got == 0)
                    return true;

                bytes.insert (bytes.end(), buffer, buffer + got);
            }

            return true;
        }

        // Whether the connection has ended: a read that gives 0 bytes or a reset.
        bool ended (int socket)
        {
            uint8_t byte = 0;
            // MSG_PEEK and MSG_DONTWAIT check without taking a byte or blocking; data waiting and
            // no data yet both count as still open.
            const auto got = ::recv (socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }

        std::string hex (const std::vector<uint8_t>& bytes)
        {
            std::string text;
            char digits[4];

            for (const auto byte : bytes)
            {
                std::snprintf (digits, sizeof (digits), "%02x", byte);
                text += digits;
            }

            return text;
        }

        // `none` gives an empty proof, so the HELLO carries none.
        std::vector<uint8_t> forge (ForgedProof proof, const Key& key, const Nonce& nonce)
        {
            Digest digest {};

            switch (proof)
            {
                case ForgedProof::none:
                    return {};

                case ForgedProof::wrongKey:
                {
                    Key wrong;
                    std::random_device random;
                    for (auto& byte : wrong)
                        byte = (uint8_t) random();
                    wrong[0] = (uint8_t) (key[0] ^ 0x5A);   // never the right one by chance
                    digest = proofFor (wrong, nonce);
                    break;
                }

                case ForgedProof::replayed:
                {
                    // The proof a device gave for another connection's nonce.
                    auto other = nonce;
                    // Changing one bit of the first byte gives another nonce, so the digest is
                    // right for the key but belongs to a different connection.
                    other[0] ^= 1;
                    digest = proofFor (key, other);
                    break;
                }
            }

            return { digest.begin(), digest.end() };
        }

        Intrusion play (int socket, ForgedProof proof, const Key& key, int timeoutMs)
        {
            const auto wait = std::chrono::milliseconds (timeoutMs);
            std::vector<uint8_t> first;

            // Stopping at a whole challenge's length leaves anything the library sends later
            // unread.
            if (! readUpTo (socket, first, headerSize + challengeSize, Clock::now() + wait)
                || first.size() < headerSize)
                return { false, first.empty() ? "the bus asked for no proof: it sent no CHALLENGE"
                                              : "the bus sent " + hex (first) + ", not a whole CHALLENGE" };

            // Encoding a challenge from the bytes received gives the header such a challenge would
            // have; comparing lengths and header bytes checks its kind and length without knowing
            // the header's layout.
            const auto expected = encodeMessage (challenge, first.data(), challengeSize);

            if (first.size() != expected.size() || ! std::equal (expected.begin(), expected.begin() + headerSize, first.begin()))
                return { false, "the bus sent " + hex (first) + " first, not a CHALLENGE" };

            Nonce nonce;
            std::copy (first.begin() + headerSize, first.end(), nonce.begin());

            const Hello hello { HID_DEVICE_TYPE_KVX70, 100, "intruder", forge (proof, key, nonce) };
            const auto message = encodeHello (hello);

            // A HELLO that cannot be sent in full still counts as refused when the library has
            // already ended the connection.
            if (::send (socket, message.data(), message.size(), MSG_NOSIGNAL) != (ssize_t) message.size())
                return { ended (socket), "the HELLO could not be sent" };

            std::vector<uint8_t> after;
            // The library's word is awaited for up to 64 bytes; a reset makes readUpTo return
            // false.
            const bool reset = ! readUpTo (socket, after, 64, Clock::now() + wait);

            // Any bytes at all mean the library answered instead of closing, which counts as not
            // refused.
            if (! after.empty())
                return { false, "the library sent " + hex (after) };

            if (reset || ended (socket))
                return { true, {} };

            return { false, "the connection stayed open for " + std::to_string (timeoutMs) + " ms" };
        }
    }

    bool parseForgedProof (const std::string& text, ForgedProof& proof)
    {
        if (text == "none")           proof = ForgedProof::none;
        else if (text == "wrong-key") proof = ForgedProof::wrongKey;
        else if (text == "replayed")  proof = ForgedProof::replayed;
        else                          return false;
        return true;
    }

    std::string describe (ForgedProof proof)
    {
        switch (proof)
        {
            case ForgedProof::none:     return "no proof";
            case ForgedProof::wrongKey: return "a proof made with a wrong key";
            case ForgedProof::replayed: return "the right key's proof for another nonce";
        }
        return {};
    }

    // The socket is closed on every outcome, so the caller must not use `connected` afterwards.
    Intrusion intrude (int connected, ForgedProof proof, const Key& key, int timeoutMs)
    {
        const auto result = play (connected, proof, key, timeoutMs);
        ::close (connected);
        return result;
    }
}
