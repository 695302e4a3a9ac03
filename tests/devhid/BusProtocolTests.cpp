// The bus message reader and encoder on their own, without sockets.

#include "BusTestSupport.h"

#include "devhid/bus/BusProtocol.h"

using namespace devhid::bus;

namespace
{
    // Records each message's kind and a copy of its payload. When refuseAfter is non-negative, the
    // handler refuses the message that brings the count to that number. With refuseAfter 2, the
    // first message returns true (1 < 2) and the second returns false (2 < 2 fails). The default
    // of -1 never refuses.
    struct Collected : MessageReader::Handler
    {
        bool message (MessageKind kind, const uint8_t* payload, size_t size) override
        {
            messages.push_back ({ kind, std::vector<uint8_t> (payload, payload + size) });
            return refuseAfter < 0 || (int) messages.size() < refuseAfter;
        }

        std::vector<std::pair<MessageKind, std::vector<uint8_t>>> messages;
        int refuseAfter = -1;
    };

    // Concatenates byte vectors in order, so that several messages can be read as one stream.
    std::vector<uint8_t> join (std::initializer_list<std::vector<uint8_t>> parts)
    {
        std::vector<uint8_t> all;
        for (const auto& part : parts)
            all.insert (all.end(), part.begin(), part.end());
        return all;
    }
}

TEST (BusProtocol, EncodesTheExactBytesTheOtherToolsSpeak)
{
    EXPECT_EQ (encodeHello ({ HID_DEVICE_TYPE_KVX70, 123, "KVX" }), busTest::hello (HID_DEVICE_TYPE_KVX70, 123, "KVX"));
    // The expected bytes show the layout. Kind 0x01 comes first, then the payload length 8 as two
    // little-endian bytes. The device type -2 follows as FE FF FF FF, then the version as 04 03 02
    // 01. An empty name adds no bytes.
    EXPECT_EQ (encodeHello ({ -2, 0x01020304, "" }),
               (std::vector<uint8_t> { 0x01, 8, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01 }));

    const uint8_t report[] = { 0xF0, 0x01 };
    // An output message is kind 0x03, then length 2 as the bytes 2, 0, then the report as it is.
    EXPECT_EQ (encodeMessage (output, report, 2), (std::vector<uint8_t> { 0x03, 2, 0, 0xF0, 0x01 }));

    std::vector<uint8_t> largest (HID_REPORT_CAPACITY, 0x11);
    // A report of the full capacity gets a 3-byte header in front. A length of 0 or 257 yields an
    // empty vector, which is how encodeMessage refuses.
    EXPECT_EQ (encodeMessage (input, largest.data(), largest.size()).size(), 3u + HID_REPORT_CAPACITY);
    EXPECT_TRUE (encodeMessage (input, largest.data(), 0).empty());
    std::vector<uint8_t> tooLarge (257);
    EXPECT_TRUE (encodeMessage (output, tooLarge.data(), 257).empty());

    // A name longer than 64 bytes is cut to 64 when encoded.
    EXPECT_EQ (encodeHello ({ HID_DEVICE_TYPE_KVX70, 100, std::string (80, 'n') }).size(), 3u + 8u + 64u);
}

TEST (BusProtocol, DecodesHello)
{
    const auto bytes = busTest::helloPayload (HID_DEVICE_TYPE_KVX70, 245, "KVX-70 (virtual)");
    const auto decoded = decodeHello (bytes.data(), bytes.size());
    EXPECT_EQ (decoded.deviceType, HID_DEVICE_TYPE_KVX70);
    EXPECT_EQ (decoded.firmwareVersion, 245);
    EXPECT_EQ (decoded.productName, "KVX-70 (virtual)");
    // Without the third argument, no proof is asked for, so none is decoded.
    EXPECT_TRUE (decoded.proof.empty());
}

TEST (BusProtocol, AProofTravelsAfterTheNameAndIsReadOnlyWhereOneWasAskedFor)
{
    // The bytes run 0xA0, 0xA1, …, so a proof read from the wrong offset or cut short would not
    // compare equal.
    std::vector<uint8_t> proof (helloProofSize);
    for (size_t i = 0; i < proof.size(); ++i)
        proof[i] = (uint8_t) (0xA0 + i);

    // The names are 0, 3 and 64 bytes long, so the proof must be found right after a name of any
    // length up to the maximum.
    for (const std::string name : { std::string(), std::string ("KVX"), std::string (64, 'n') })
    {
        SCOPED_TRACE (name.size());
        const auto message = encodeHello ({ 13, 245, name, proof });
        ASSERT_EQ (message.size(), headerSize + helloFixedSize + name.size() + helloProofSize);

        // A reader on the device side splits the encoded HELLO back into its payload, the first
        // message collected.
        MessageReader reader (Sender::device);
        Collected collected;
        ASSERT_TRUE (reader.receive (message.data(), message.size(), collected));
        const auto& payload = collected.messages.at (0).second;

        // The third argument asks for a proof, which is taken from the bytes after the name.
        const auto withProof = decodeHello (payload.data(), payload.size(), true);
        EXPECT_EQ (withProof.productName, name);
        EXPECT_EQ (withProof.proof, proof);
        EXPECT_EQ (withProof.firmwareVersion, 245);

        // A library that asked for no proof never takes trailing bytes for one.
        EXPECT_TRUE (decodeHello (payload.data(), payload.size()).proof.empty());
    }

    // A name of at most 64 bytes, with or without the proof after it.
    EXPECT_TRUE (helloFits (8 + 64, false));
    // The fixed part is 8 bytes. Without a proof, 72 bytes fits and 73 does not. With a proof, 104
    // bytes fits and 105 does not. The 39 bytes of 8 + 31 are below the 40-byte minimum of the
    // fixed part plus the 32-byte proof.
    EXPECT_FALSE (helloFits (8 + 65, false));
    EXPECT_TRUE (helloFits (8 + 64 + 32, true));
    EXPECT_FALSE (helloFits (8 + 65 + 32, true));
    EXPECT_FALSE (helloFits (8 + 31, true));

    // Where a proof is due, a HELLO too short to hold one yields none: the library refuses it.
    const auto bare = busTest::helloPayload (13, 245, "KVX");
    // A HELLO with no bytes after its name, decoded with a proof asked for, yields an empty proof.
    EXPECT_TRUE (decodeHello (bare.data(), bare.size(), true).proof.empty());
}

TEST (BusProtocol, ReadsMessagesWhateverTheWayTheStreamIsCut)
{
    // Four messages are joined, one of them a 256-byte report, so that payloads span many pieces.
    const auto stream = join ({ busTest::hello (HID_DEVICE_TYPE_KVX70, 100, "x"), busTest::inputMessage ({ 1 }),
                                busTest::inputMessage (std::vector<uint8_t> (HID_REPORT_CAPACITY, 7)), busTest::inputMessage ({ 2, 3 }) });

    // Pieces of 1, 2, 3, 5 and 64 bytes split headers and payloads at every kind of place. The
    // reader must carry partial bytes between receive calls, and the result must match reading the
    // stream whole.
    for (const size_t piece : { (size_t) 1, (size_t) 2, (size_t) 3, (size_t) 5, (size_t) 64, stream.size() })
    {
        SCOPED_TRACE (piece);
        MessageReader reader (Sender::device);
        Collected collected;

        // The last piece is shortened to what remains of the stream.
        for (size_t at = 0; at < stream.size(); at += piece)
            ASSERT_TRUE (reader.receive (stream.data() + at, std::min (piece, stream.size() - at), collected));

        ASSERT_EQ (collected.messages.size(), 4u);
        EXPECT_EQ (collected.messages[0].first, hello);
        EXPECT_EQ (collected.messages[1].second, (std::vector<uint8_t> { 1 }));
        EXPECT_EQ (collected.messages[2].second.size(), 256u);
        EXPECT_EQ (collected.messages[3].second, (std::vector<uint8_t> { 2, 3 }));
        EXPECT_TRUE (reader.helloSeen());
        EXPECT_FALSE (reader.failed());
    }
}

TEST (BusProtocol, EndsTheStreamAtTheFirstBrokenRule)
{
    // messagesBefore counts the messages handed to the handler before the rule broke, such as the
    // valid HELLO in front of an output from a device.
    struct Case
    {
        const char* what;
        Sender sender;
        std::vector<uint8_t> bytes;
        size_t messagesBefore;
    };

    const auto helloBytes = busTest::hello (HID_DEVICE_TYPE_KVX70, 100);
    // Kind 0x04 is a challenge. It is accepted only from the library, only at 32 bytes, and only
    // once before any output. The header-only case is refused on its length of 0xFFFF alone,
    // before any payload arrives. A HELLO payload of 7 bytes is below the 8-byte fixed part. One
    // of 105 bytes is above the 104-byte maximum of 8 + 64 + 32.
    const Case cases[] = {
        { "unknown kind",               Sender::device,  { 0x07, 1, 0, 0 }, 0 },
        { "input before hello",         Sender::device,  busTest::inputMessage ({ 1 }), 0 },
        { "output from a device",       Sender::device,  join ({ helloBytes, busTest::message (0x03, { 1 }) }), 1 },
        { "second hello",               Sender::device,  join ({ helloBytes, helloBytes }), 1 },
        { "hello too short",            Sender::device,  busTest::message (0x01, std::vector<uint8_t> (7)), 0 },
        { "hello too long",             Sender::device,  busTest::message (0x01, std::vector<uint8_t> (105)), 0 },
        { "empty input",                Sender::device,  join ({ helloBytes, busTest::message (0x02, {}) }), 1 },
        { "input of 257 bytes",         Sender::device,  join ({ helloBytes, busTest::message (0x02, std::vector<uint8_t> (257)) }), 1 },
        { "header only, huge length",   Sender::device,  join ({ helloBytes, { 0x02, 0xFF, 0xFF } }), 1 },
        { "hello from the library",     Sender::library, helloBytes, 0 },
        { "input from the library",     Sender::library, busTest::inputMessage ({ 1 }), 0 },
        { "empty output",               Sender::library, busTest::message (0x03, {}), 0 },
        { "challenge from a device",    Sender::device,  busTest::message (0x04, std::vector<uint8_t> (32)), 0 },
        { "challenge of 31 bytes",      Sender::library, busTest::message (0x04, std::vector<uint8_t> (31)), 0 },
        { "challenge after output",     Sender::library, join ({ busTest::message (0x03, { 1 }),
                                                                 busTest::message (0x04, std::vector<uint8_t> (32)) }), 1 },
        { "second challenge",           Sender::library, join ({ busTest::message (0x04, std::vector<uint8_t> (32)),
                                                                 busTest::message (0x04, std::vector<uint8_t> (32)) }), 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MessageReader reader (c.sender);
        Collected collected;

        // A broken rule makes receive return false, sets failed and leaves a non-empty violation
        // text.
        EXPECT_FALSE (reader.receive (c.bytes.data(), c.bytes.size(), collected));
        EXPECT_TRUE (reader.failed());
        EXPECT_STRNE (reader.violation(), "");
        EXPECT_EQ (collected.messages.size(), c.messagesBefore);

        // Broken for good: even a valid message is not read any more.
        const auto more = busTest::inputMessage ({ 9 });
        // After a failure the reader drops every later byte, so the count stays where it was.
        EXPECT_FALSE (reader.receive (more.data(), more.size(), collected));
        EXPECT_EQ (collected.messages.size(), c.messagesBefore);
    }
}

TEST (BusProtocol, AReceiverThatRefusesAMessageEndsTheStream)
{
    const auto stream = join ({ busTest::hello (HID_DEVICE_TYPE_KVX70, 100), busTest::inputMessage ({ 1 }), busTest::inputMessage ({ 2 }) });
    MessageReader reader (Sender::device);
    Collected collected;
    collected.refuseAfter = 2;

    // The handler refuses the first input, the second message collected. The second input is never
    // delivered, and receive reports the refusal as false.
    EXPECT_FALSE (reader.receive (stream.data(), stream.size(), collected));
    EXPECT_EQ (collected.messages.size(), 2u);
}

TEST (BusProtocol, TheLibrarysOutputIsReadOnTheDevicesSide)
{
    // Only the first byte is 0xF2; the rest of the 64 bytes are zero. A reader on the library side
    // accepts an output message, which a reader on the device side rejects.
    const uint8_t report[64] = { 0xF2 };
    const auto bytes = encodeMessage (output, report, 64);
    MessageReader reader (Sender::library);
    Collected collected;

    EXPECT_TRUE (reader.receive (bytes.data(), bytes.size(), collected));
    ASSERT_EQ (collected.messages.size(), 1u);
    EXPECT_EQ (collected.messages[0].first, output);
    EXPECT_EQ (collected.messages[0].second.size(), 64u);
}
