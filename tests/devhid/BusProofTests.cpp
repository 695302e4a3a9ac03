// The key proof of the TCP bus: SHA-256 and HMAC-SHA-256 against the published test
// vectors (FIPS 180-4 examples, RFC 4231), and the bus file that carries the port and key.

#include "devhid/bus/BusProof.h"

#include <gtest/gtest.h>

#include <string>

using namespace devhid::bus;

namespace
{
    // Turns a digest into lowercase hex, two digits per byte with the high nibble first: a byte
    // 0x3A gives digits[0x3A >> 4] = '3', then digits[0x3A & 0x0F] = 'a'.
    std::string hex (const Digest& digest)
    {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (const auto byte : digest)
        {
            text += digits[byte >> 4];
            text += digits[byte & 0x0F];
        }
        return text;
    }

    // Views the string's characters as bytes without copying, so bytes such as '\x0b' or '\xaa'
    // reach the hash unchanged; the pointer is good only while the string lives.
    const uint8_t* bytes (const std::string& text) { return reinterpret_cast<const uint8_t*> (text.data()); }
}

TEST (BusProof, Sha256MatchesThePublishedVectorsAcrossBlockBoundaries)
{
    // The messages grow from empty to a million bytes, so padding is tried within one block,
    // spilling into a second block, and over many blocks.
    const struct { std::string message; const char* digest; } cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        // 56 bytes: the length no longer fits the first block.
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };

    for (const auto& c : cases)
    {
        // Traced by size, since the million-byte message would flood the output.
        SCOPED_TRACE (c.message.size());
        EXPECT_EQ (hex (sha256 (bytes (c.message), c.message.size())), c.digest);
    }
}

TEST (BusProof, HmacSha256MatchesRfc4231)
{
    // The third key, at 131 bytes, is longer than a block and takes the hashed-key path.
    const struct { std::string key, data; const char* mac; } cases[] = {
        { std::string (20, '\x0b'), "Hi There",
          "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        { "Jefe", "what do ya want for nothing?",
          "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        // A key longer than a block is hashed first.
        { std::string (131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
          "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.data);
        EXPECT_EQ (hex (hmacSha256 (bytes (c.key), c.key.size(), bytes (c.data), c.data.size())), c.mac);
    }
}

TEST (BusProof, AProofDependsOnTheKeyAndTheNonce)
{
    // Both arrays start zeroed; one byte of each is then set so that neither is all zeros.
    Key key {};
    Nonce nonce {};
    key[0] = 1;
    nonce[0] = 2;
    const auto proof = proofFor (key, nonce);
    // The same key and nonce must give the same proof, compared through sameProof on the raw
    // bytes.
    EXPECT_TRUE (sameProof (proof.data(), proofFor (key, nonce).data()));

    // Flipping one bit in the last byte of either input must change the proof, so the change
    // reaches the proof from the end of both arrays and not just from the first byte.
    Key otherKey = key;
    otherKey[31] ^= 1;
    Nonce otherNonce = nonce;
    otherNonce[31] ^= 1;
    EXPECT_FALSE (sameProof (proof.data(), proofFor (otherKey, nonce).data()));
    EXPECT_FALSE (sameProof (proof.data(), proofFor (key, otherNonce).data()));
}

TEST (BusProof, TheBusFileCarriesPortAndKeyAndOnlyWholeValidOnesAreRead)
{
    // The bytes are 3, 10, 17, … (i * 7 + 3), so a key that is cut, shifted or read in the wrong
    // order would not compare equal.
    Key key;
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = (uint8_t) (i * 7 + 3);

    const auto text = formatBusFile (49731, key);
    uint16_t port = 0;
    Key read {};
    ASSERT_TRUE (parseBusFile (text, port, read));
    EXPECT_EQ (port, 49731);
    EXPECT_EQ (read, key);

    // Windows line ends are read as well.
    std::string crlf = text;
    // The first and last newlines, which end the port line and the key line, become CRLF.
    crlf.replace (crlf.find ('\n'), 1, "\r\n");
    crlf.replace (crlf.rfind ('\n'), 1, "\r\n");
    EXPECT_TRUE (parseBusFile (crlf, port, read));

    // The 64 hex digits of a valid key are taken from the formatted text, so each broken case
    // below breaks only the rule it names.
    const std::string digits = text.substr (text.find ("key ") + 4, 64);
    const struct { const char* what; std::string text; } broken[] = {
        { "empty",                 "" },
        { "cut in the key",        text.substr (0, text.size() - 10) },
        { "port 0",                "port 0\nkey " + digits + "\n" },
        { "port above 65535",      "port 65536\nkey " + digits + "\n" },
        { "port not a number",     "port 4x\nkey " + digits + "\n" },
        { "no port",               "port \nkey " + digits + "\n" },
        { "key too long",          "port 1\nkey " + digits + "0\n" },
        { "key not hex",           "port 1\nkey " + digits.substr (0, 63) + "g\n" },
        { "something after",       "port 1\nkey " + digits + "\nmore\n" },
        { "key line missing",      "port 1\n" },
    };

    for (const auto& b : broken)
    {
        SCOPED_TRACE (b.what);
        // The non-zero port and the zeroed key act as markers: a refused file must leave both
        // outputs as they were, with no value half written.
        uint16_t untouchedPort = 7;
        Key untouchedKey {};
        EXPECT_FALSE (parseBusFile (b.text, untouchedPort, untouchedKey));
        EXPECT_EQ (untouchedPort, 7);
        EXPECT_EQ (untouchedKey, Key {});
    }
}
