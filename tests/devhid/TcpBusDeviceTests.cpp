// The device's end of the TCP bus, as kvx-devsim --tcp uses it to play the controller for
// the Windows library under Wine: against a loopback listener of the test's own, on a port
// the system picks, so that it never meets a real bus.

#include "BusTestSupport.h"
#include "support/LoopbackListener.h"

#include "tools/devsim/BusDevice.h"

#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace devhid::bus;

TEST (TcpBusDevice, SaysHelloAndCarriesReportsBothWaysWithoutDelay)
{
    LoopbackListener library;
    ASSERT_NE (library.port, 0);

    BusDevice device;
    const Hello hello { HID_DEVICE_TYPE_KVX70, 123, "KVX-70 (virtual)" };
    ASSERT_TRUE (device.connectTcp (hello, library.port));
    ASSERT_TRUE (library.accept());

    const auto expectedHello = encodeHello (hello);
    EXPECT_EQ (library.read (expectedHello.size()), expectedHello);

    // Reports go one at a time each way: Nagle's delay would cost every one of them.
    int noDelay = 0;
    socklen_t size = sizeof (noDelay);
    ASSERT_EQ (::getsockopt (device.descriptor(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE (noDelay, 0);

    const uint8_t report[64] = { 0xF1, 0x02 };
    const auto outputMessage = encodeMessage (output, report, sizeof (report));
    ASSERT_EQ (::send (library.peer, outputMessage.data(), outputMessage.size(), 0), (ssize_t) outputMessage.size());

    std::vector<uint8_t> received;
    ASSERT_EQ (device.receiveOutput (received, 2000), BusDevice::Received::report);
    EXPECT_EQ (received, std::vector<uint8_t> (report, report + sizeof (report)));

    const uint8_t answer[2] = { 0xF8, 0x00 };
    ASSERT_TRUE (device.sendInput (answer, sizeof (answer)));
    EXPECT_EQ (library.read (headerSize + 2), busTest::inputMessage ({ 0xF8, 0x00 }));
}

TEST (TcpBusDevice, AnswersTheLibrarysChallengeWithTheProofOfTheKeyInItsHello)
{
    LoopbackListener library;
    ASSERT_NE (library.port, 0);

    Key key;
    Nonce nonce;
    for (size_t i = 0; i < key.size(); ++i)
    {
        key[i] = (uint8_t) (i + 1);
        nonce[i] = (uint8_t) (0xF0 - i);
    }

    // The library greets first; the device waits for it before it says HELLO.
    std::thread libraryEnd ([&]
    {
        if (! library.accept())
            return;
        const auto challengeMessage = encodeMessage (challenge, nonce.data(), nonce.size());
        ::send (library.peer, challengeMessage.data(), challengeMessage.size(), 0);
    });

    BusDevice device;
    const bool connected = device.connectTcp ({ 13, 123, "KVX" }, library.port, &key);
    libraryEnd.join();
    ASSERT_TRUE (connected);

    const auto proof = proofFor (key, nonce);
    const auto expected = encodeHello ({ 13, 123, "KVX", std::vector<uint8_t> (proof.begin(), proof.end()) });
    const auto received = library.read (expected.size());
    EXPECT_EQ (received, expected);

    // What the library checks: the HELLO read as one that answers a challenge.
    ASSERT_EQ (received.size(), expected.size());
    const auto hello = decodeHello (received.data() + headerSize, received.size() - headerSize, true);
    EXPECT_EQ (hello.productName, "KVX");
    ASSERT_EQ (hello.proof.size(), proofSize);
    EXPECT_TRUE (sameProof (hello.proof.data(), proof.data()));
}

TEST (TcpBusDevice, FailsWhenNoLibraryListens)
{
    uint16_t freePort = 0;
    {
        LoopbackListener closedAgain;
        freePort = closedAgain.port;
    }

    BusDevice device;
    EXPECT_FALSE (device.connectTcp ({ HID_DEVICE_TYPE_KVX70, 100, {} }, freePort));
    EXPECT_FALSE (device.isConnected());
}
