/*
 * Builds and takes apart bus messages: a kind byte, a little-endian 16-bit payload length, then
 * the payload. encodeMessage checks a payload with payloadFits before building the message, and
 * the HELLO functions lay out that payload. MessageReader reassembles a stream arriving in any
 * chunking in its pending buffer. It checks each header as soon as its three bytes are in, then
 * waits for the payload and hands the whole message to a Handler.
 */
#include "devhid/bus/BusProtocol.h"

#include "devhid/bus/BusProof.h"

#include <algorithm>
#include <cstring>

namespace devhid::bus
{
    // Lets a CHALLENGE payload serve as a Nonce and a HELLO's trailing bytes as a proof.
    static_assert (challengeSize == nonceSize && helloProofSize == proofSize);

    namespace
    {
        // Goes through uint32_t, so negative values round-trip: -1 is written as FF FF FF FF and
        // read back as -1.
        void putInt32 (uint8_t* destination, int32_t value)
        {
            const auto bits = (uint32_t) value;
            for (size_t i = 0; i < 4; ++i)
                destination[i] = (uint8_t) (bits >> (8 * i));
        }

        int32_t getInt32 (const uint8_t* source)
        {
            uint32_t bits = 0;
            for (size_t i = 0; i < 4; ++i)
                bits |= (uint32_t) source[i] << (8 * i);
            return (int32_t) bits;
        }

        // HELLO is let through at 8 to 104 bytes, with or without a proof; any other kind value
        // falls through to false.
        bool payloadFits (MessageKind kind, size_t size)
        {
            switch (kind)
            {
                case hello:  return size >= helloFixedSize && size <= largestHelloSize;
                case input:
                case output: return size >= smallestReport && size <= largestReport;
                case challenge: return size == challengeSize;
            }
            return false;
        }
    }

    std::vector<uint8_t> encodeMessage (MessageKind kind, const uint8_t* payload, size_t size)
    {
        if (! payloadFits (kind, size) || payload == nullptr)
            return {};

        std::vector<uint8_t> message (headerSize + size);
        message[kindOffset] = kind;
        // Low byte first: a 5-byte INPUT starts 02 05 00.
        message[lengthOffset] = (uint8_t) (size & 0xFF);
        message[lengthOffset + 1] = (uint8_t) (size >> 8);
        std::memcpy (message.data() + headerSize, payload, size);
        return message;
    }

    std::vector<uint8_t> encodeHello (const Hello& hello)
    {
        uint8_t payload[largestHelloSize];
        putInt32 (payload + helloTypeOffset, hello.deviceType);
        putInt32 (payload + helloVersionOffset, hello.firmwareVersion);
        // A longer name is cut at 64 bytes. A proof is appended only when it has exactly 32 bytes:
        // the name "Pad" without one gives an 11-byte payload.
        const auto nameSize = std::min (hello.productName.size(), productNameCapacity);
        std::memcpy (payload + helloFixedSize, hello.productName.data(), nameSize);
        size_t size = helloFixedSize + nameSize;

        if (hello.proof.size() == helloProofSize)
        {
            std::memcpy (payload + size, hello.proof.data(), helloProofSize);
            size += helloProofSize;
        }

        return encodeMessage (MessageKind::hello, payload, size);
    }

    bool helloFits (size_t size, bool withProof)
    {
        const size_t proof = withProof ? helloProofSize : 0;
        return size >= helloFixedSize + proof && size <= helloFixedSize + productNameCapacity + proof;
    }

    Hello decodeHello (const uint8_t* payload, size_t size, bool withProof)
    {
        Hello result;
        if (size < helloFixedSize)
            return result;

        result.deviceType = getInt32 (payload + helloTypeOffset);
        result.firmwareVersion = getInt32 (payload + helloVersionOffset);

        // The proof is the payload's last 32 bytes, and the name is what lies between it and the
        // fixed part. A payload too short for a proof leaves proof empty and everything after byte
        // 8 as name.
        if (withProof && size >= helloFixedSize + helloProofSize)
        {
            size -= helloProofSize;
            result.proof.assign (payload + size, payload + size + helloProofSize);
        }

        // Capped at 64: a 104-byte payload read without proof yields only 64 name bytes.
        const auto nameSize = std::min (size - helloFixedSize, productNameCapacity);
        result.productName.assign (reinterpret_cast<const char*> (payload + helloFixedSize), nameSize);
        return result;
    }

    MessageReader::MessageReader (Sender s) : sender (s) {}

    // Checks kind, then direction and order, then size. sawAny and sawHello change only when a
    // message completes, so a library stream's first header still sees sawAny false.
    const char* MessageReader::checkHeader (MessageKind kind, size_t payloadSize) const
    {
        if (kind != hello && kind != input && kind != output && kind != challenge)
            return "unknown message kind";

        if (sender == Sender::library)
        {
            if (kind == challenge && sawAny)
                return "CHALLENGE after the first message";
            if (kind != output && kind != challenge)
                return "only CHALLENGE and OUTPUT come from the library";
        }
        else
        {
            if (kind == output || kind == challenge)
                return "OUTPUT and CHALLENGE come only from the library";
            if (kind == hello && sawHello)
                return "second HELLO";
            if (kind != hello && ! sawHello)
                return "message before HELLO";
        }

        if (! payloadFits (kind, payloadSize))
            return "payload size does not fit the message kind";

        return nullptr;
    }

    // Requires pendingSize no greater than wanted; taking only the missing bytes leaves a
    // following message's bytes in data for the next pass.
    bool MessageReader::fillPending (const uint8_t*& data, size_t& size, size_t wanted)
    {
        const auto take = std::min (wanted - pendingSize, size);
        std::memcpy (pending + pendingSize, data, take);
        pendingSize += take;
        data += take;
        size -= take;
        return pendingSize == wanted;
    }

    bool MessageReader::receive (const uint8_t* data, size_t size, Handler& handler)
    {
        while (! broken && size > 0)
        {
            // The header first; a bad header ends the stream before its payload arrives.
            if (expectedSize == 0)
            {
                if (! fillPending (data, size, headerSize))
                    break;

                const auto kind = (MessageKind) pending[kindOffset];
                const auto payloadSize = (size_t) pending[lengthOffset]
                                       | ((size_t) pending[lengthOffset + 1] << 8);

                if (const char* problem = checkHeader (kind, payloadSize))
                {
                    broken = true;
                    reason = problem;
                    break;
                }

                // The header stays in pending, so the next fillPending asks for header plus
                // payload. A 5-byte payload makes expectedSize 8; bytes arriving as 2 then 6 stop
                // the first call with 2 pending.
                expectedSize = headerSize + payloadSize;
            }

            if (! fillPending (data, size, expectedSize))
                break;

            const auto kind = (MessageKind) pending[kindOffset];
            const auto payloadSize = expectedSize - headerSize;
            // Reset before the handler runs, so the next message starts fresh while the payload
            // still lies in pending.
            pendingSize = 0;
            expectedSize = 0;

            if (kind == hello)
                sawHello = true;

            sawAny = true;

            // A refusal breaks the stream: the loop stops and any bytes left in this chunk are
            // dropped.
            if (! handler.message (kind, pending + headerSize, payloadSize))
            {
                broken = true;
                reason = "refused by the receiver";
            }
        }

        return ! broken;
    }
}
