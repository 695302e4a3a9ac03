#pragma once

#include "update/PackageCrc.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace juce { class File; }

// The update package "KVX-70_UP.upd": a 36-byte header with the version as three
// ASCII digits, then exactly eight sections back to back, each framed by 38 bytes:
//
//   +0  signature "KVX-70 "      +15 enable flag ('Y' = send)
//   +20 section code (4 chars)   +32 data length L, uint32 little-endian
//   +36 L data bytes             +36+L CRC-16/XMODEM of the data, little-endian
//
// Everything not listed here is carried but not interpreted.
namespace packageLayout
{
    constexpr const char* fileName = "KVX-70_UP.upd";
    constexpr const char* signature = "KVX-70 ";
    constexpr size_t signatureLength = 7;

    constexpr int sectionCount = 8;
    constexpr size_t headerSize = 36;
    constexpr size_t versionOffset = 20;         // in the header, from the file's first byte
    constexpr size_t modelNameSize = 20;

    // Bytes of a section that are not its data: the framing before it and the CRC after it.
    constexpr size_t sectionFramingSize = 38;

    // Offsets in the file from a section's first byte (its signature). Where section k's data
    // lies in the file is sectionDataFileOffset's answer.
    constexpr size_t flagOffset = 15;
    constexpr size_t sectionCodeOffset = 20;
    constexpr size_t lengthOffset = 32;
    constexpr size_t dataOffsetInSection = 36;
    constexpr size_t crcSize = 2;
    constexpr uint8_t enabledFlag = 'Y';

    // Header plus the framing of all eight sections: file size minus this is the payload.
    constexpr size_t overhead = headerSize + sectionCount * sectionFramingSize;
    static_assert (overhead == 340);

    constexpr size_t lengthSize = 4;

    // The controller is told the payload size and each section's length in 24 bits: a
    // package with more can never be sent as it is written.
    constexpr size_t announcedSizeBytes = 3;
    constexpr uint32_t largestPayloadSize = (1u << (8 * announcedSizeBytes)) - 1;
    static_assert (largestPayloadSize == 0xFFFFFF);

    // The reader and the transfer take the file in pieces of this size: large enough that
    // the system calls do not count, small enough to stay in the cache.
    constexpr size_t fileReadChunkSize = 256u << 10;
}

struct PackageSection
{
    bool enabled = false;
    uint32_t length = 0;
    uint16_t crc = 0;       // packageCrc of the section's data
};

// A version (major * 100 + minor) as the program and the tools show it: "1.23" for 123.
std::string versionText (int version);

struct UpdatePackage
{
    bool valid = false;
    int version = -1;       // major * 100 + minor
    int payloadSize = 0;    // file size minus the 340 bytes of header and framing
    PackageSection sections[packageLayout::sectionCount];
};

// What a package check found: the package as the updater holds it, with the first reason
// it is not valid, and what the check read on the way for the tools that show it.
struct PackageCheck
{
    // Valid only when all eight sections passed, the version's bytes are decimal digits and
    // both the version and the payload size are above 0; otherwise version -1 and payload size 0. The records of the sections
    // reached stay as the check wrote them, the failing one included.
    UpdatePackage package;

    std::string reason;         // empty when the package is valid
    int headerVersion = -1;     // the header's digits as read, valid or not; -1 before the header
    bool versionDigits = true;  // the three version bytes are '0' to '9'; a package is valid only then
    std::string versionDigitsText;   // the three bytes in hexadecimal when they are not
    uint32_t payloadSize = 0;   // file size minus 340 when all eight sections passed, else 0
    int sectionsReached = 0;    // sections looked at before the check stopped, 0..8

    // Of the last section reached (where a failed check stopped), which fields were read.
    bool lastFlagAndLength = false;
    bool lastCrcComputed = false;   // the CRC of its data, over every byte of it
};

// Checks the bytes of a whole package file. A payload that does not fit the header's 24 bits
// is refused before any section is read. Never reads outside [data, data + size).
PackageCheck checkUpdatePackage (const uint8_t* data, size_t size, const char* signature);

// Reads the file front to back and checks it as checkUpdatePackage does; only a small
// part of it is in memory at a time. A missing file, a directory, a short read or a file
// too large for a 32-bit size leaves the header version at -1.
PackageCheck readUpdatePackage (const juce::File& file, const char* signature);

// The package file as the updater finds it: in the folder of the running executable,
// never the working directory.
juce::File packageFileNextToExecutable (const char* fileName);

PackageCheck readUpdatePackage (const char* fileName, const char* signature);

// Where section k's data (k in 0..7) starts in the file: after the header, the sections before
// it and its own framing.
uint64_t sectionDataFileOffset (const PackageSection* sections, int k);
