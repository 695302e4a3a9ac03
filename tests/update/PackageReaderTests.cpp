/*
 * Tests how update packages are read. packageCrc is compared with its bitwise reference.
 * checkUpdatePackage runs on packages that writeUpdatePackage builds in memory, then damages byte
 * by byte. readUpdatePackage runs on real files: next to the executable, elsewhere, missing,
 * short, oversized or long. A package is a header followed by eight framed sections, and the
 * helpers rebuild section positions from the stored lengths so that a test can strike one chosen
 * field. Each result carries payloadSize and headerVersion as read, a package with its valid flag,
 * version and per-section length, CRC and enabled flag, and a reason for refusal.
 */
#include "PackageCrcBitwise.h"

#include "update/PackageWriter.h"
#include "update/UpdatePackage.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <unistd.h>

using namespace packageLayout;

namespace
{
    // Copies the characters without the terminating zero, so bytesOf ("123456789") gives nine
    // bytes.
    std::vector<uint8_t> bytesOf (const char* text)
    {
        return { text, text + std::strlen (text) };
    }

    // The same count and seed give the same bytes on every call, which lets a test call
    // eightSections() again and compare. Each generator output keeps only its low byte.
    std::vector<uint8_t> randomBytes (size_t count, unsigned seed)
    {
        std::mt19937 generator (seed);
        std::vector<uint8_t> bytes (count);

        for (auto& b : bytes)
            b = (uint8_t) generator();

        return bytes;
    }

    // Eight enabled sections of 100 + 37 * k bytes, that is 100, 137, 174 and so on up to 359, for
    // 1836 bytes in all. Each section is filled from its own seed k.
    std::vector<PackageSectionSource> eightSections()
    {
        std::vector<PackageSectionSource> sections;

        for (unsigned k = 0; k < 8; ++k)
            sections.push_back ({ randomBytes (100 + 37 * k, k), true });

        return sections;
    }

    // Walks the stored length fields from the header onward, so k = 8 gives the end of the eighth
    // section. A caller that damages a length must take the offsets it needs before writing the
    // new length, as the runs-past-the-end case does.
    size_t sectionStart (const std::vector<uint8_t>& file, int k)
    {
        size_t offset = headerSize;

        for (int i = 0; i < k; ++i)
        {
            uint32_t length;
            std::memcpy (&length, &file[offset + lengthOffset], 4);
            offset += sectionFramingSize + length;
        }

        return offset;
    }

    PackageCheck check (const std::vector<uint8_t>& file)
    {
        return checkUpdatePackage (file.data(), file.size(), signature);
    }
}

TEST (PackageCrc, MatchesTheXmodemCheckValueAndTheBitwiseDefinition)
{
    // 0x31C3 is the XMODEM check value for the nine ASCII digits. Empty input leaves the initial
    // value 0, as in the bitwise reference.
    EXPECT_EQ (packageCrc ("123456789", 9), 0x31C3);
    EXPECT_EQ (packageCrc ("", 0), 0x0000);

    // Around every step of the fast paths: 8-byte slices, 16-byte blocks, 64-byte rounds.
    for (size_t length : { 1u, 7u, 8u, 9u, 15u, 16u, 17u, 62u, 63u, 64u, 65u, 79u, 80u, 81u, 127u,
                           128u, 129u, 143u, 144u, 191u, 192u, 193u, 1000u, 4099u, 65536u, 100003u })
    {
        // Seeding with the length gives each length its own bytes, and the same bytes on every
        // run.
        const auto data = randomBytes (length, (unsigned) length);
        EXPECT_EQ (packageCrc (data.data(), length), packageCrcBitwise (data.data(), length))
            << "length " << length;
    }

    // All ones and all zeros keep every term of the folded value in play.
    for (uint8_t fill : { 0x00, 0xFF })
    {
        // 4096 + 13 bytes run through many 64-byte rounds and leave 13 bytes past the last one:
        // one 8-byte slice and five single bytes.
        const std::vector<uint8_t> data (4096 + 13, fill);
        EXPECT_EQ (packageCrc (data.data(), data.size()), packageCrcBitwise (data.data(), data.size()))
            << "fill " << (int) fill;
    }
}

TEST (PackageReader, ACorrectPackageGivesVersionAndTheSumOfItsLengths)
{
    const auto sections = eightSections();
    const auto result = check (writeUpdatePackage (123, sections));

    // The expected payload is the plain sum of the section lengths, 1836 for eightSections().
    uint32_t sum = 0;
    for (auto& s : sections)
        sum += (uint32_t) s.data.size();

    EXPECT_EQ (result.payloadSize, sum);
    EXPECT_EQ (result.headerVersion, 123);
    EXPECT_TRUE (result.package.valid);
    EXPECT_EQ (result.package.version, 123);
    EXPECT_EQ (result.package.payloadSize, (int) sum);

    for (int k = 0; k < 8; ++k)
    {
        const auto& data = sections[(size_t) k].data;
        EXPECT_TRUE (result.package.sections[k].enabled);
        EXPECT_EQ (result.package.sections[k].length, data.size());
        // Each CRC covers that section's data alone. It is checked against the bitwise reference,
        // not the fast code under test.
        EXPECT_EQ (result.package.sections[k].crc, packageCrcBitwise (data.data(), data.size()));
    }
}

TEST (PackageReader, ATailAfterTheEighthSectionRaisesOnlyThePayloadSize)
{
    auto file = writeUpdatePackage (123, eightSections());
    const auto plain = check (file).payloadSize;
    // Ten stray bytes after the eighth section add 10 to payloadSize.
    file.insert (file.end(), 10, 0xAB);

    EXPECT_EQ (check (file).payloadSize, plain + 10);
}

TEST (PackageReader, OnlyAnUpperCaseYFlagEnablesASection)
{
    // 'N', lower-case 'y' and 0x00 each leave section 3 disabled without making the package
    // invalid. The lengths of later sections are still read, as section 4's length shows.
    for (uint8_t flag : { (uint8_t) 'N', (uint8_t) 'y', (uint8_t) 0x00, (uint8_t) 'Y' })
    {
        auto file = writeUpdatePackage (123, eightSections());
        file[sectionStart (file, 2) + flagOffset] = flag;
        const auto result = check (file);

        EXPECT_TRUE (result.package.valid) << "flag " << (int) flag;
        EXPECT_EQ (result.package.sections[2].enabled, flag == 'Y') << "flag " << (int) flag;
        EXPECT_EQ (result.package.sections[3].length, eightSections()[3].data.size());
    }
}

TEST (PackageReader, EmptySectionsAreValidWithCrcZero)
{
    // Only two sections are given. The empty one keeps the initial CRC 0, the nine digits give the
    // check value 0x31C3, section 3 is not enabled, and the payload is 9 bytes.
    std::vector<PackageSectionSource> sections { { {}, true }, { bytesOf ("123456789"), true } };
    const auto result = check (writeUpdatePackage (101, sections));

    EXPECT_TRUE (result.package.valid);
    EXPECT_EQ (result.package.sections[0].length, 0u);
    EXPECT_EQ (result.package.sections[0].crc, 0);
    EXPECT_EQ (result.package.sections[1].crc, 0x31C3);
    EXPECT_FALSE (result.package.sections[2].enabled);
    EXPECT_EQ (result.payloadSize, 9u);
}

// A version byte that is not a decimal digit makes the package invalid: "~~~" would show
// as 86.58 while the controller is told another number.
TEST (PackageReader, VersionBytesMustBeDecimalDigits)
{
    struct Case { uint8_t digits[3]; int version; bool valid; };
    // The expected versions weight each byte minus '0' by 100, 10 and 1. So 0x41 counts 17 and
    // gives 273, '~' counts 78 and gives 8658, ':' counts 10, and '/' counts -1, so "0/0" gives
    // -10. An invalid package has version -1 and package payload 0, while headerVersion and
    // payloadSize keep what was read.
    const Case cases[] = {
        { { '1', '2', '3' }, 123, true },
        { { '0', '0', '0' }, 0, false },
        { { '9', '9', '9' }, 999, true },
        { { 0x31, 0x41, 0x33 }, 273, false },
        { { '~', '~', '~' }, 8658, false },
        { { '0', '0', ':' }, 10, false },
        { { '0', '0', '1' }, 1, true },
        { { '0', '/', '0' }, -10, false },
    };

    for (const auto& c : cases)
    {
        auto file = writeUpdatePackage (123, eightSections());
        // The digits are written after the package is built, so every section and its CRC stays
        // correct and only the version decides validity.
        std::memcpy (&file[versionOffset], c.digits, 3);
        const auto result = check (file);

        EXPECT_EQ (result.headerVersion, c.version);
        EXPECT_GT (result.payloadSize, 0u);
        EXPECT_EQ (result.package.valid, c.valid) << c.version;
        EXPECT_EQ (result.package.version, c.valid ? c.version : -1);
        EXPECT_EQ (result.package.payloadSize, c.valid ? (int) result.payloadSize : 0);
    }
}

TEST (PackageReader, AllSectionsEmptyIsReadButNotValid)
{
    const auto file = writeUpdatePackage (123, {});
    // With no sections the file is only the fixed framing, whose size is overhead.
    ASSERT_EQ (file.size(), overhead);

    const auto result = check (file);
    EXPECT_EQ (result.payloadSize, 0u);
    EXPECT_EQ (result.headerVersion, 123);
    EXPECT_FALSE (result.package.valid);
}

// A package whose sections all pass can still be refused by the validity rule; the check
// then names the rule, so that no invalid package goes without a reason.
TEST (PackageReader, APackageRefusedByTheValidityRuleSaysWhy)
{
    struct Case
    {
        const char* name;
        int version;
        std::vector<PackageSectionSource> sections;
        const char* digits;     // written over the header's version digits when given
        const char* reason;
    };

    // The reason is expected to be empty exactly when the package is valid. "000" consists of
    // digits, so it fails on the above-zero rule instead.
    const Case cases[] = {
        { "a correct package", 123, eightSections(), nullptr, "" },
        { "all sections empty", 123, {}, nullptr, "payload size is 0" },
        { "version 0.00", 0, eightSections(), nullptr, "version 0 is not above 0" },
        { "a byte below '0' among the digits", 123, eightSections(), "0/0", "version bytes 0x30 0x2F 0x30 are not three digits 0 to 9" },
        { "tildes for digits", 123, eightSections(), "~~~", "version bytes 0x7E 0x7E 0x7E are not three digits 0 to 9" },
    };

    for (const auto& c : cases)
    {
        auto file = writeUpdatePackage (c.version, c.sections);
        if (c.digits != nullptr)
            std::memcpy (&file[versionOffset], c.digits, 3);

        const auto result = check (file);
        EXPECT_EQ (result.package.valid, *c.reason == 0) << c.name;
        EXPECT_EQ (result.reason, c.reason) << c.name;
    }
}

TEST (PackageReader, DamagedFilesAreInvalidWithTheFirstReason)
{
    struct Case
    {
        const char* name;
        std::function<void (std::vector<uint8_t>&)> damage;
        const char* reason;
    };

    // Sections are counted from 1 in reasons but from 0 in sectionStart. Section 3 holds 174
    // bytes, so its data offset + 174 is the first byte past its data, where its stored CRC lies.
    // sectionStart (f, 8) - 1 cuts the file one byte short of section 8's end. The length
    // 0xFFFFFFF0 must be reported as running past the end of the file.
    const Case cases[] = {
        { "seventh signature byte not a blank",
          [] (auto& f) { f[sectionStart (f, 0) + 6] = '_'; },
          "section 1: signature is not \"KVX-70 \"" },
        { "lower-case signature",
          [] (auto& f) { std::memcpy (&f[sectionStart (f, 4)], "kvx-70 ", 7); },
          "section 5: signature is not \"KVX-70 \"" },
        { "damaged data in the eighth section",
          [] (auto& f) { f[sectionStart (f, 7) + dataOffsetInSection + 3] ^= 0x01; },
          "section 8: CRC mismatch" },
        { "damaged stored CRC",
          [] (auto& f) { f[sectionStart (f, 2) + dataOffsetInSection + 174] ^= 0xFF; },
          "section 3: CRC mismatch" },
        { "ends inside the header",
          [] (auto& f) { f.resize (20); },
          "file ends inside the header" },
        { "ends inside a section's framing",
          [] (auto& f) { f.resize (sectionStart (f, 3) + 20); },
          "file ends inside the framing of section 4" },
        { "ends inside a section's data",
          [] (auto& f) { f.resize (sectionStart (f, 4) + dataOffsetInSection + 10); },
          "file ends inside the data of section 5" },
        { "ends inside a section's CRC",
          [] (auto& f) { f.resize (sectionStart (f, 8) - 1); },
          "file ends inside the CRC of section 8" },
        { "a length that runs past the end",
          [] (auto& f) { uint32_t huge = 0xFFFFFFF0; std::memcpy (&f[sectionStart (f, 1) + lengthOffset], &huge, 4); },
          "file ends inside the data of section 2" },
        { "an empty file",
          [] (auto& f) { f.clear(); },
          "file ends inside the header" },
    };

    for (const auto& c : cases)
    {
        // Each case damages a fresh package, so no case sees another's damage.
        auto file = writeUpdatePackage (123, eightSections());
        c.damage (file);

        // A copy of exactly the damaged size: anything read past it is a sanitizer finding.
        std::vector<uint8_t> exact (file.begin(), file.end());
        const auto result = check (exact);

        // Any damage zeroes payloadSize. rfind (reason, 0) == 0 accepts a reason that begins with
        // the expected text and may say more after it.
        EXPECT_EQ (result.payloadSize, 0u) << c.name;
        EXPECT_FALSE (result.package.valid) << c.name;
        EXPECT_EQ (result.reason.rfind (c.reason, 0), 0u) << c.name << ": " << result.reason;
    }
}

// The controller is told the payload size and every length in 24 bits: a package with more
// is refused when it is checked, however correct its sections, not only after Start.
TEST (PackageReader, APayloadTheHeaderCannotAnnounceIsInvalid)
{
    constexpr size_t largest = largestPayloadSize;

    struct Case
    {
        const char* name;
        std::vector<size_t> lengths;
        bool secondEnabled;
        bool valid;
    };

    // The limit counts every section's length, enabled or not, so 100 enabled bytes beside a
    // disabled section of the largest size still exceed it. Exactly largestPayloadSize passes,
    // whether in one section or split across two.
    const Case cases[] = {
        { "one section of exactly 24 bits", { largest }, true, true },
        { "payload of exactly 24 bits in two", { largest - 100, 100 }, true, true },
        { "one enabled section a byte over", { largest + 1 }, true, false },
        { "a small enabled section beside a large one not sent", { 100, largest }, false, false },
    };

    for (const auto& c : cases)
    {
        std::vector<PackageSectionSource> sources;
        for (size_t k = 0; k < c.lengths.size(); ++k)
            sources.push_back ({ std::vector<uint8_t> (c.lengths[k], (uint8_t) (0x31 + k)), k == 0 || c.secondEnabled });

        const auto result = check (writeUpdatePackage (123, sources));

        EXPECT_EQ (result.package.valid, c.valid) << c.name;
        EXPECT_EQ (result.headerVersion, 123) << c.name;

        size_t payload = 0;
        for (const auto length : c.lengths)
            payload += length;

        if (! c.valid)
            EXPECT_EQ (result.reason.rfind ("payload size of " + std::to_string (payload)
                                            + " bytes does not fit the 24 bits", 0), 0u) << c.name << ": " << result.reason;
    }
}

TEST (PackageReader, AFailedSectionKeepsTheVersionRead)
{
    auto file = writeUpdatePackage (207, eightSections());
    // Overwriting the first signature byte of section 6 fails that section. headerVersion keeps
    // the 207 read from the header, while the package version falls to -1.
    file[sectionStart (file, 5)] = 'X';
    const auto result = check (file);

    EXPECT_EQ (result.headerVersion, 207);
    EXPECT_FALSE (result.package.valid);
    EXPECT_EQ (result.package.version, -1);
}

TEST (PackageReader, SectionCodesAreNotChecked)
{
    auto file = writeUpdatePackage (123, eightSections());
    std::memcpy (&file[sectionStart (file, 0) + sectionCodeOffset], "zz!?", 4);
    EXPECT_TRUE (check (file).package.valid);
}

TEST (PackageReader, DataOffsetsFollowTheRecordedLengths)
{
    const auto file = writeUpdatePackage (123, eightSections());
    const auto result = check (file);

    // 72 is headerSize plus dataOffsetInSection, as the loop below confirms for k = 0. Later
    // offsets come from the lengths the reader recorded, checked against the positions walked in
    // the file.
    EXPECT_EQ (sectionDataFileOffset (result.package.sections, 0), 72u);

    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (sectionDataFileOffset (result.package.sections, k), sectionStart (file, k) + dataOffsetInSection);
}

// Provides two candidate files. One is named for this process and sits next to the executable;
// TearDown removes it. The other is a temporary .upd file elsewhere, which juce::TemporaryFile
// deletes when the fixture is destroyed.
class PackageFileTest : public ::testing::Test
{
protected:
    // A name of this test process's own next to the test executable, so that parallel
    // test processes never share a file.
    const std::string name = "reader-test-" + std::to_string (::getpid()) + ".upd";
    juce::File nextToExecutable = packageFileNextToExecutable (name.c_str());
    juce::TemporaryFile elsewhere { ".upd" };

    void TearDown() override
    {
        // Recursive, because one test creates a directory under this name.
        nextToExecutable.deleteRecursively();
    }

    static void write (const juce::File& file, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    }
};

TEST_F (PackageFileTest, TheFileIsFoundNextToTheExecutable)
{
    write (nextToExecutable, writeUpdatePackage (123, eightSections()));

    // Given a bare name, readUpdatePackage looks next to the executable.
    const auto result = readUpdatePackage (name.c_str(), signature);
    EXPECT_GT (result.payloadSize, 0u);
    EXPECT_EQ (result.headerVersion, 123);
}

TEST_F (PackageFileTest, AFileOnlyInTheWorkingDirectoryIsNotFound)
{
    const auto directory = elsewhere.getFile().getParentDirectory();
    write (directory.getChildFile (name), writeUpdatePackage (123, eightSections()));
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // The copy in the working directory must not be found, so the result is that of a missing
    // file. The working directory is restored and the copy deleted even when an expectation fails,
    // since EXPECT does not leave the test.
    directory.setAsCurrentWorkingDirectory();

    const auto result = readUpdatePackage (name.c_str(), signature);
    EXPECT_EQ (result.payloadSize, 0u);
    EXPECT_EQ (result.headerVersion, -1);

    previous.setAsCurrentWorkingDirectory();
    directory.getChildFile (name).deleteFile();
}

TEST_F (PackageFileTest, MissingFilesAndDirectoriesAreInvalidWithVersionMinusOne)
{
    // The juce::File form reads exactly the given path. A missing path and a directory at that
    // path give different reasons.
    const auto missing = readUpdatePackage (nextToExecutable, signature);
    EXPECT_EQ (missing.payloadSize, 0u);
    EXPECT_EQ (missing.headerVersion, -1);
    EXPECT_EQ (missing.reason, "file not found");

    ASSERT_TRUE (nextToExecutable.createDirectory());
    const auto directory = readUpdatePackage (nextToExecutable, signature);
    EXPECT_EQ (directory.payloadSize, 0u);
    EXPECT_EQ (directory.headerVersion, -1);
    EXPECT_EQ (directory.reason, "not a file");
}

// A file that holds fewer bytes than its size says (as the kernel's attribute files do: they
// report a page and hold a line) is a short read: nothing read from it counts.
TEST_F (PackageFileTest, AFileShorterThanItsSizeIsAShortRead)
{
    const juce::File claimsMore ("/sys/devices/system/cpu/online");
    // held counts the characters the file really yields, while getSize gives the size it reports.
    // The expected reason quotes both.
    const auto held = claimsMore.loadFileAsString().length();

    // The test needs such a file to exist, yield some text and report more than a header's worth
    // of bytes. Where no such file exists, the test is skipped.
    if (! claimsMore.existsAsFile() || held == 0 || claimsMore.getSize() <= (juce::int64) headerSize)
        GTEST_SKIP() << "no attribute file here that claims more than it holds";

    const auto result = readUpdatePackage (claimsMore, signature);
    EXPECT_EQ (result.payloadSize, 0u);
    EXPECT_EQ (result.headerVersion, -1);
    EXPECT_FALSE (result.package.valid);
    EXPECT_EQ (result.reason, "short read: the file ended at byte " + std::to_string (held) + " of "
                                + std::to_string (claimsMore.getSize()));
}

// A file larger than a 32-bit size, or whose payload the header could not announce, is
// refused before any section is read. Sparse files: no disk space used.
TEST_F (PackageFileTest, OversizedFilesAreInvalidWithoutBeingRead)
{
    struct Case
    {
        const char* name;
        int64_t size;
        const char* reason;
    };

    // The first size needs more than 32 bits. The second fits, but its payload exceeds 24 bits,
    // and that reason comes first even though its zeroed signatures would also fail.
    const Case cases[] = {
        { "one byte over 4 GiB", (int64_t (1) << 32) + 1, "file is too large for a 32-bit size" },
        { "64 MiB of zeros", int64_t (64) << 20, "payload size of 67108524 bytes does not fit the 24 bits" },
    };

    for (const auto& c : cases)
    {
        // truncate needs an existing file. It then extends the file with zeros without writing
        // them.
        ASSERT_TRUE (elsewhere.getFile().create()) << c.name;
        ASSERT_EQ (::truncate (elsewhere.getFile().getFullPathName().toRawUTF8(), (off_t) c.size), 0) << c.name;

        const auto result = readUpdatePackage (elsewhere.getFile(), signature);
        EXPECT_EQ (result.payloadSize, 0u) << c.name;
        EXPECT_EQ (result.reason.rfind (c.reason, 0), 0u) << c.name << ": " << result.reason;
    }
}

// The file is read in chunks, and each section's CRC carried from one chunk to the next:
// whatever the lengths around the chunk size, reading the file must agree with checking
// its bytes in memory, for a correct file and for one damaged deep inside a long section.
TEST_F (PackageFileTest, ReadingTheFileAgreesWithCheckingItsBytesWhateverTheLengths)
{
    // Covers lengths around 64 and around fileReadChunkSize, an empty section and one of 600001
    // bytes. Section 4, of 64 bytes, is not enabled.
    const size_t lengths[] = { 0, 1, 63, 64, 65, fileReadChunkSize - 1, fileReadChunkSize + 1, 600001 };
    std::vector<PackageSectionSource> sources;

    for (unsigned k = 0; k < 8; ++k)
        sources.push_back ({ randomBytes (lengths[k], 40 + k), k != 3 });

    auto file = writeUpdatePackage (204, sources);
    // This byte lies 300000 bytes into the 600001-byte eighth section and is damaged only on the
    // second pass.
    const auto deep = sectionStart (file, 7) + dataOffsetInSection + 300000;

    for (const bool damaged : { false, true })
    {
        if (damaged)
            file[deep] ^= 0x5A;

        write (elsewhere.getFile(), file);
        // The in-memory check is the reference: the file read must match its payload, version and
        // reason, and every section's length, CRC and enabled flag.
        const auto inMemory = check (file);

        const auto fromFile = readUpdatePackage (elsewhere.getFile(), signature);

        EXPECT_EQ (fromFile.payloadSize, inMemory.payloadSize) << "damaged " << damaged;
        EXPECT_EQ (fromFile.headerVersion, inMemory.headerVersion);
        EXPECT_EQ (fromFile.reason, inMemory.reason);

        for (int k = 0; k < 8; ++k)
        {
            const auto& sections = fromFile.package.sections;
            EXPECT_EQ (sections[k].length, inMemory.package.sections[k].length) << "section " << k + 1;
            EXPECT_EQ (sections[k].crc, inMemory.package.sections[k].crc) << "section " << k + 1;
            EXPECT_EQ (sections[k].enabled, inMemory.package.sections[k].enabled) << "section " << k + 1;
        }
    }

    // Confirms the damage shows as a CRC mismatch, so the damaged pass compares two failing
    // results and not two valid ones.
    EXPECT_EQ (check (file).reason.rfind ("section 8: CRC mismatch", 0), 0u);
}
