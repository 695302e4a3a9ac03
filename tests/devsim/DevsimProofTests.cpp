// kvx-devsim --proof: a peer that tries to become a device with no proof, a proof made with a
// wrong key or a replayed one. On the Linux bus, which asks for no proof (only the user's own
// processes reach it), it must never say the bus refused it; against a stand-in for the
// Windows library's TCP bus it must tell a closed connection from one kept or answered, and
// each forged proof must be what its name says.

#include "DevsimProcess.h"

#include "devhid/BusTestSupport.h"
#include "support/LoopbackListener.h"
#include "devhid/bus/BusProof.h"
#include "devhid/bus/BusProtocol.h"

#include <thread>

using namespace busTest;

namespace
{
    const char* const proofs[] = { "none", "wrong-key", "replayed" };

    const char* const peers[] = { "a peer with no proof", "a peer with a proof made with a wrong key",
                                  "a peer with the right key's proof for another nonce" };
}

TEST_F (BusLibrary, DevsimProofOnTheLinuxBusSaysItAskedForNoProofAndNoDeviceArrives)
{
    for (size_t k = 0; k < std::size (proofs); ++k)
    {
        SCOPED_TRACE (proofs[k]);
        DevsimProcess process;
        ASSERT_TRUE (process.start ({ "--proof", proofs[k], "--timeout", "5" }));
        EXPECT_EQ (process.wait(), 1);
        EXPECT_TRUE (process.printed (std::string ("kvx-devsim: the bus did not refuse ") + peers[k]
                                      + ": the bus asked for no proof: it sent no CHALLENGE\n"))
            << process.output();
    }

    EXPECT_TRUE (log.snapshot().empty()) << "the peer never said HELLO, so no device may have come";
}

TEST (DevsimProof, TellsAPeerTheTcpBusClosedFromOneItKeptOrAnswered)
{
    devhid::bus::Key key;
    devhid::bus::Nonce nonce;
    for (size_t i = 0; i < key.size(); ++i)
    {
        key[i] = (uint8_t) (3 * i + 1);
        nonce[i] = (uint8_t) (0xC0 ^ i);
    }

    enum Library { closes, keepsOpen, answers };
    struct Case { size_t proof; Library library; int status; std::string line; };
    const std::string refused = "kvx-devsim: the bus refused ";
    const std::string kept = "kvx-devsim: the bus did not refuse ";
    const Case cases[] = {
        { 0, closes, 0, refused + peers[0] + ": it closed the connection without taking it\n" },
        { 1, closes, 0, refused + peers[1] + ": it closed the connection without taking it\n" },
        { 2, closes, 0, refused + peers[2] + ": it closed the connection without taking it\n" },
        { 1, keepsOpen, 1, kept + peers[1] + ": the connection stayed open for 1000 ms\n" },
        { 2, answers, 1, kept + peers[2] + ": the library sent 030100f1\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        LoopbackListener library;
        ASSERT_NE (library.port, 0);
        juce::TemporaryFile busFile;
        ASSERT_TRUE (busFile.getFile().replaceWithText (devhid::bus::formatBusFile (library.port, key)));

        // The library's side: a CHALLENGE first, then the HELLO, then what the case asks.
        std::vector<uint8_t> helloPayload;
        std::thread libraryEnd ([&]
        {
            if (! library.accept())
                return;
            const auto greeting = devhid::bus::encodeMessage (devhid::bus::challenge, nonce.data(), nonce.size());
            ::send (library.peer, greeting.data(), greeting.size(), MSG_NOSIGNAL);
            const auto header = library.read (devhid::bus::headerSize);
            if (header.size() != devhid::bus::headerSize || header[0] != devhid::bus::hello)
                return;
            helloPayload = library.read ((size_t) (header[1] | header[2] << 8));

            if (c.library == closes)
            {
                ::close (library.peer);
                library.peer = -1;
            }
            else if (c.library == answers)
            {
                const uint8_t report[] = { 0xF1 };
                const auto output = devhid::bus::encodeMessage (devhid::bus::output, report, sizeof (report));
                ::send (library.peer, output.data(), output.size(), MSG_NOSIGNAL);
            }
        });

        DevsimProcess process;
        ASSERT_TRUE (process.start ({ "--proof", proofs[c.proof], "--tcp", "--bus-file",
                                      busFile.getFile().getFullPathName().toStdString(), "--timeout", "1" }));
        const int status = process.wait();
        libraryEnd.join();
        EXPECT_EQ (status, c.status);
        EXPECT_TRUE (process.printed (c.line)) << process.output();

        // The proof the HELLO carried: none, or 32 bytes that are not the key's proof for this
        // nonce; the replayed one is the key's proof for a nonce one bit away.
        const auto right = devhid::bus::proofFor (key, nonce);
        auto other = nonce;
        other[0] ^= 1;
        const auto replayed = devhid::bus::proofFor (key, other);
        const bool withProof = devhid::bus::helloFits (helloPayload.size(), true);
        const auto hello = devhid::bus::decodeHello (helloPayload.data(), helloPayload.size(), withProof);

        if (c.proof == 0)
            EXPECT_FALSE (withProof);
        else
        {
            ASSERT_EQ (hello.proof.size(), devhid::bus::proofSize);
            EXPECT_FALSE (devhid::bus::sameProof (hello.proof.data(), right.data()));
            EXPECT_EQ (devhid::bus::sameProof (hello.proof.data(), replayed.data()), c.proof == 2);
        }
    }
}
