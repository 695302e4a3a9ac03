/*
 * Computes SHA-256 and HMAC-SHA-256, builds and compares bus proofs with them, and writes and
 * reads the two-line bus file. Sha256 gathers input into 64-byte blocks through add and compresses
 * each full block into its eight-word state. finish then pads the message and appends its bit
 * length. proofFor is HMAC with the bus key over a nonce. formatBusFile and parseBusFile share the
 * "port " and "\nkey " tags, so text one writes the other reads back.
 */
#include "devhid/bus/BusProof.h"

#include "devhid/DecimalText.h"

#include <algorithm>
#include <cstring>

namespace devhid::bus
{
    namespace
    {
        // One constant per round, added in round i of compress; the 64 values and their order must
        // stay as they are for the digest to be SHA-256.
        constexpr uint32_t roundConstants[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
        };

        constexpr size_t blockSize = 64;

        // bits must lie between 1 and 31, since a shift by 32 is undefined; each call here passes
        // 2 to 25.
        uint32_t rotateRight (uint32_t value, int bits)  { return (value >> bits) | (value << (32 - bits)); }

        class Sha256
        {
        public:
            void add (const uint8_t* data, size_t size)
            {
                totalBytes += size;

                while (size > 0)
                {
                    // Takes what the block still lacks, or all that is left: 100 bytes into an
                    // empty block compress one block and leave filled at 36.
                    const size_t taken = std::min (size, blockSize - filled);
                    std::memcpy (block + filled, data, taken);
                    filled += taken;
                    data += taken;
                    size -= taken;

                    if (filled == blockSize)
                    {
                        compress();
                        filled = 0;
                    }
                }
            }

            Digest finish()
            {
                // Read before the padding, since add also counts the padding bytes; finish is to
                // be called once, as a second call would hash more padding.
                const uint64_t bits = totalBytes * 8;
                const uint8_t one = 0x80, zero = 0;
                add (&one, 1);

                // Zeros until 8 bytes remain for the length. When the 0x80 byte leaves more than
                // 56 filled, the zeros complete that block and padding goes on in a fresh one. So
                // a 55-byte message takes one block, and a 56-byte one takes two.
                while (filled != blockSize - 8)
                    add (&zero, 1);

                // The bit length, high byte first, fills the last 8 bytes, so add compresses the
                // final block.
                uint8_t length[8];
                for (int i = 0; i < 8; ++i)
                    length[i] = (uint8_t) (bits >> (56 - 8 * i));
                add (length, sizeof (length));

                Digest digest;
                // Each state word gives four digest bytes, high byte first.
                for (size_t i = 0; i < 8; ++i)
                    for (size_t j = 0; j < 4; ++j)
                        digest[4 * i + j] = (uint8_t) (state[i] >> (24 - 8 * j));
                return digest;
            }

        private:
            void compress()
            {
                // The block read as 16 big-endian words, extended below to the 64 words the rounds
                // read.
                uint32_t w[64];
                for (size_t i = 0; i < 16; ++i)
                    w[i] = (uint32_t) block[4 * i] << 24 | (uint32_t) block[4 * i + 1] << 16
                         | (uint32_t) block[4 * i + 2] << 8 | (uint32_t) block[4 * i + 3];

                for (size_t i = 16; i < 64; ++i)
                {
                    const uint32_t s0 = rotateRight (w[i - 15], 7) ^ rotateRight (w[i - 15], 18) ^ (w[i - 15] >> 3);
                    const uint32_t s1 = rotateRight (w[i - 2], 17) ^ rotateRight (w[i - 2], 19) ^ (w[i - 2] >> 10);
                    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
                }

                uint32_t a = state[0], b = state[1], c = state[2], d = state[3],
                         e = state[4], f = state[5], g = state[6], h = state[7];

                for (size_t i = 0; i < 64; ++i)
                {
                    const uint32_t s1 = rotateRight (e, 6) ^ rotateRight (e, 11) ^ rotateRight (e, 25);
                    const uint32_t choice = (e & f) ^ (~e & g);
                    const uint32_t t1 = h + s1 + choice + roundConstants[i] + w[i];
                    const uint32_t s0 = rotateRight (a, 2) ^ rotateRight (a, 13) ^ rotateRight (a, 22);
                    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
                    const uint32_t t2 = s0 + majority;
                    h = g; g = f; f = e; e = d + t1;
                    d = c; c = b; b = a; a = t1 + t2;
                }

                // The rounds' result is added onto the state left by earlier blocks, not stored
                // over it.
                state[0] += a; state[1] += b; state[2] += c; state[3] += d;
                state[4] += e; state[5] += f; state[6] += g; state[7] += h;
            }

            uint32_t state[8] = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
            uint8_t block[blockSize] = {};
            size_t filled = 0;
            uint64_t totalBytes = 0;
        };

        int hexValue (char c)
        {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        }
    }

    Digest sha256 (const uint8_t* data, size_t size)
    {
        Sha256 hash;
        hash.add (data, size);
        return hash.finish();
    }

    Digest hmacSha256 (const uint8_t* key, size_t keyLength, const uint8_t* data, size_t size)
    {
        // The key brought to one block: over 64 bytes it becomes its 32-byte digest, otherwise it
        // is copied, and the rest stays zero. A zero length leaves key unread.
        uint8_t blockKey[blockSize] = {};

        if (keyLength > blockSize)
        {
            const auto hashed = sha256 (key, keyLength);
            std::memcpy (blockKey, hashed.data(), hashed.size());
        }
        else if (keyLength > 0)
        {
            std::memcpy (blockKey, key, keyLength);
        }

        // One buffer serves both pads: key XOR 0x36 for the inner hash, then key XOR 0x5c for the
        // outer hash over the inner digest.
        uint8_t pad[blockSize];

        for (size_t i = 0; i < blockSize; ++i)
            pad[i] = blockKey[i] ^ 0x36;

        Sha256 inner;
        inner.add (pad, blockSize);
        inner.add (data, size);
        const auto innerDigest = inner.finish();

        for (size_t i = 0; i < blockSize; ++i)
            pad[i] = blockKey[i] ^ 0x5c;

        Sha256 outer;
        outer.add (pad, blockSize);
        outer.add (innerDigest.data(), innerDigest.size());
        return outer.finish();
    }

    Digest proofFor (const Key& key, const Nonce& nonce)
    {
        return hmacSha256 (key.data(), key.size(), nonce.data(), nonce.size());
    }

    bool sameProof (const uint8_t* a, const uint8_t* b)
    {
        // Every byte pair is XORed and ORed in with no early return, so any difference leaves a
        // nonzero bit; both pointers must reach proofSize bytes.
        uint8_t difference = 0;
        for (size_t i = 0; i < proofSize; ++i)
            difference |= (uint8_t) (a[i] ^ b[i]);
        return difference == 0;
    }

    std::string formatBusFile (uint16_t port, const Key& key)
    {
        // Lowercase hex, high nibble first: port 5123 gives "port 5123\nkey " followed by 64
        // digits and a line end.
        static const char digits[] = "0123456789abcdef";
        std::string text = "port " + std::to_string (port) + "\nkey ";

        for (const auto byte : key)
        {
            text += digits[byte >> 4];
            text += digits[byte & 0x0F];
        }

        return text + "\n";
    }

    bool parseBusFile (const std::string& text, uint16_t& port, Key& key)
    {
        const std::string portTag = "port ", keyTag = "\nkey ";

        // "port " holds no line break, so any "\nkey " found lies at offset 5 or later and the
        // port slice below cannot underflow.
        if (text.compare (0, portTag.size(), portTag) != 0)
            return false;

        const auto keyAt = text.find (keyTag);
        if (keyAt == std::string::npos)
            return false;

        auto portText = text.substr (portTag.size(), keyAt - portTag.size());
        if (! portText.empty() && portText.back() == '\r')
            portText.pop_back();

        // parseDecimal gets 65535 as its bound, and 0 is refused on top of it.
        uint32_t number = 0;
        if (! parseDecimal (portText, 65535, number) || number == 0)
            return false;

        // The key's hex digits, then only an optional line end (CR LF as Windows may write it).
        const auto hex = text.substr (keyAt + keyTag.size());
        const auto end = hex.find_first_of ("\r\n");
        const auto digitsText = hex.substr (0, end);

        // Exactly 64 digits, then nothing but CR and LF: "key <digits>\r\n" passes, a third line
        // fails.
        if (digitsText.size() != 2 * keySize
            || (end != std::string::npos && hex.find_first_not_of ("\r\n", end) != std::string::npos))
            return false;

        // Decoded into a copy, so port and key change only when every check passes; on false they
        // keep their values.
        Key parsed;
        for (size_t i = 0; i < keySize; ++i)
        {
            const int high = hexValue (digitsText[2 * i]), low = hexValue (digitsText[2 * i + 1]);
            if (high < 0 || low < 0)
                return false;
            parsed[i] = (uint8_t) (high << 4 | low);
        }

        port = (uint16_t) number;
        key = parsed;
        return true;
    }
}
