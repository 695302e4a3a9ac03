#pragma once

// How a device proves that it belongs to the user whose library it joins, on a bus that
// every local process can reach (the TCP bus on Windows). The library keeps a random key in
// a file only that user can read (BusKeyWindows.h), and greets each new connection with a
// random nonce; the device's HELLO carries HMAC-SHA-256 (key, nonce), which only a holder of
// the key can compute. Both ends use this one implementation, so that they cannot disagree.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace devhid::bus
{
    constexpr size_t keySize = 32;
    constexpr size_t nonceSize = 32;
    constexpr size_t proofSize = 32;

    using Digest = std::array<uint8_t, 32>;
    using Key = std::array<uint8_t, keySize>;
    using Nonce = std::array<uint8_t, nonceSize>;

    // SHA-256 (FIPS 180-4) and HMAC-SHA-256 (RFC 2104).
    Digest sha256 (const uint8_t* data, size_t size);
    Digest hmacSha256 (const uint8_t* key, size_t keyLength, const uint8_t* data, size_t size);

    // The proof for one nonce.
    Digest proofFor (const Key& key, const Nonce& nonce);

    // Compares in a time that does not depend on where the two first differ.
    bool sameProof (const uint8_t* a, const uint8_t* b);

    // The bus file beside the key: where the library listens and the key, as two lines
    // "port N" and "key <64 hex digits>". Read back only when both are whole and valid.
    std::string formatBusFile (uint16_t port, const Key& key);
    bool parseBusFile (const std::string& text, uint16_t& port, Key& key);
}
