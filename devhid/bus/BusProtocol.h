#pragma once

// The virtual HID bus: a Unix-domain stream socket on Linux, a socket file in a directory that
// only its user can enter (BusPath.h), on which libdevhid listens and to which every virtual
// device connects.
// On Windows the library listens on TCP instead, on 127.0.0.1 only, on a port the system
// picks, with the same messages; a virtual device on the same machine (also a Linux one
// beside Wine, whose sockets are the host's) connects there after reading the port and the
// bus key from the user's bus file (devhid/bus/BusProof.h), and proves that it knows the key.
// Every message is a 3-byte header (kind, payload length little-endian) and the payload.
// Declared once here for the library, kvx-devsim, the tests and the fuzz target.

#include "devhid/devhid.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devhid::bus
{
    enum MessageKind : uint8_t
    {
        hello  = 0x01,   // device → library, first message: type, version, optional name
        input  = 0x02,   // device → library: one input report
        output = 0x03,   // library → device: the bytes given to HID_Write
        challenge = 0x04, // library → device, first message where the bus asks for a proof:
                          // the nonce the device's HELLO must answer (devhid/bus/BusProof.h)
    };

    constexpr size_t headerSize = 3;
    constexpr size_t kindOffset = 0;
    constexpr size_t lengthOffset = 1;

    // HELLO payload: device type and firmware version (major × 100 + minor), both int32
    // little-endian, then at most 64 bytes of UTF-8 product name; after a CHALLENGE, the
    // 32-byte proof follows as the payload's last bytes.
    constexpr size_t helloTypeOffset = 0;
    constexpr size_t helloVersionOffset = 4;
    constexpr size_t helloFixedSize = 8;
    constexpr size_t productNameCapacity = 64;
    constexpr size_t helloProofSize = 32;
    constexpr size_t largestHelloSize = helloFixedSize + productNameCapacity + helloProofSize;

    // CHALLENGE payload: the nonce, 32 bytes.
    constexpr size_t challengeSize = 32;

    // INPUT and OUTPUT carry one report of 1 to HID_REPORT_CAPACITY bytes.
    constexpr size_t smallestReport = 1;
    constexpr size_t largestReport = HID_REPORT_CAPACITY;

    // Input reports waiting per device; one more pushes out the oldest, as a HID input
    // buffer does.
    constexpr size_t inputQueueCapacity = 1024;

    constexpr size_t largestMessage = headerSize + largestReport;

    struct Hello
    {
        int32_t deviceType = 0;
        int32_t firmwareVersion = 0;
        std::string productName;
        std::vector<uint8_t> proof;   // empty, or helloProofSize bytes sent after the name
    };

    // A whole message; an empty vector when the payload does not fit its kind.
    std::vector<uint8_t> encodeMessage (MessageKind kind, const uint8_t* payload, size_t size);
    std::vector<uint8_t> encodeHello (const Hello& hello);

    // Whether a HELLO payload of this size is whole: 8 to 72 bytes, and 40 to 104 where it
    // answers a CHALLENGE. MessageReader lets 8 to 104 through, as it cannot know which.
    bool helloFits (size_t size, bool withProof);

    // Reads a HELLO payload that MessageReader has accepted; `withProof` when the library
    // sent a CHALLENGE, so that the payload ends in a proof (empty when too short for one).
    Hello decodeHello (const uint8_t* payload, size_t size, bool withProof = false);

    // Who wrote the byte stream a reader takes apart.
    enum class Sender
    {
        device,    // HELLO first, then INPUT only
        library,   // CHALLENGE as the first message or not at all, then OUTPUT only
    };

    // Takes a connection's byte stream apart into messages and checks each against the bus
    // rules as soon as its header is complete: a known kind in the right direction, a
    // payload size that fits the kind, HELLO first and only once. The first violation ends
    // the stream for good.
    class MessageReader
    {
    public:
        struct Handler
        {
            // A complete, valid message. Returning false ends the stream as a violation
            // (the library does so when a device's input queue is full).
            virtual bool message (MessageKind kind, const uint8_t* payload, size_t size) = 0;

        protected:
            ~Handler() = default;
        };

        explicit MessageReader (Sender sender);

        // Hands every complete message in [data, data + size) to the handler, in order, and
        // keeps a trailing partial message for the next call. Returns false once the stream
        // has broken a rule; later calls then do nothing and return false.
        bool receive (const uint8_t* data, size_t size, Handler& handler);

        bool failed() const { return broken; }
        bool helloSeen() const { return sawHello; }

        // Why the stream was ended, for diagnostics; empty while it is sound.
        const char* violation() const { return reason; }

    private:
        const char* checkHeader (MessageKind kind, size_t payloadSize) const;

        // Moves bytes from the front of [data, data + size) into `pending` until it holds
        // `wanted` bytes; false while it holds fewer (everything given has been taken).
        bool fillPending (const uint8_t*& data, size_t& size, size_t wanted);

        Sender sender;
        bool broken = false;
        bool sawHello = false;
        bool sawAny = false;
        const char* reason = "";
        uint8_t pending[largestMessage];
        size_t pendingSize = 0;
        size_t expectedSize = 0;   // whole message size once the header is known, else 0
    };
}
