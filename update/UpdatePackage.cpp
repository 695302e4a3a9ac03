#include "update/UpdatePackage.h"

#include "update/LittleEndian.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{
    std::string hex16 (uint16_t value)
    {
        char text[8];
        std::snprintf (text, sizeof (text), "0x%04X", value);
        return text;
    }

    // Where the check takes a package's bytes from. Section data only ever goes through the
    // CRC, so a source never needs to hold more of it than it chooses to.
    class PackageBytes
    {
    public:
        virtual ~PackageBytes() = default;

        // Copies `count` bytes from `offset`; false when they cannot be had.
        virtual bool copy (size_t offset, size_t count, uint8_t* destination) = 0;

        // The CRC of `length` bytes from `offset`; false when they cannot be had.
        virtual bool crc (size_t offset, size_t length, uint16_t& result) = 0;
    };

    class MemoryBytes final : public PackageBytes
    {
    public:
        explicit MemoryBytes (const uint8_t* bytes) : data (bytes) {}

        bool copy (size_t offset, size_t count, uint8_t* destination) override
        {
            std::memcpy (destination, data + offset, count);
            return true;
        }

        bool crc (size_t offset, size_t length, uint16_t& result) override
        {
            result = packageCrc (data + offset, length);
            return true;
        }

    private:
        const uint8_t* data;
    };

    // The file, front to back, through one small buffer. Reading the whole file into one
    // block would mean filling as much fresh memory, which costs more than the reading.
    class FileBytes final : public PackageBytes
    {
    public:
        explicit FileBytes (juce::FileInputStream& input) : stream (input) {}

        bool allocated() const   { return chunk != nullptr; }

        bool copy (size_t offset, size_t count, uint8_t* destination) override
        {
            if (stream.getPosition() != (juce::int64) offset && ! stream.setPosition ((juce::int64) offset))
                return fail (offset);

            for (size_t done = 0; done < count;)
            {
                const auto got = stream.read (destination + done, (int) (count - done));

                if (got <= 0)
                    return fail (offset + done);

                done += (size_t) got;
            }

            return true;
        }

        bool crc (size_t offset, size_t length, uint16_t& result) override
        {
            uint16_t value = 0;

            for (size_t done = 0; done < length;)
            {
                const auto count = std::min (packageLayout::fileReadChunkSize, length - done);

                if (! copy (offset + done, count, chunk.get()))
                    return false;

                value = continuePackageCrc (value, chunk.get(), count);
                done += count;
            }

            result = value;
            return true;
        }

        // Where the file ended early, or SIZE_MAX when it never did.
        size_t shortAt = SIZE_MAX;

    private:
        bool fail (size_t offset)
        {
            shortAt = offset;
            return false;
        }

        juce::FileInputStream& stream;
        juce::HeapBlock<uint8_t> chunk { packageLayout::fileReadChunkSize };
    };

    // Ends the check with the first thing found wrong. A source that could not deliver its
    // bytes ends it without a reason: the reader gives the one it has for a short read.
    bool stop (PackageCheck& check, std::string reason)
    {
        check.reason = std::move (reason);
        return false;
    }

    // The header: a size the check can take, the version's three bytes as read, and a payload
    // the controller can be told, refused before any section is read: however correct the
    // sections, the header could not announce them. Each section's length is part of the
    // payload, so no enabled section can be too long for its 24-bit field either once the
    // payload fits. False when the check ends here.
    bool checkHeader (PackageBytes& bytes, size_t size, PackageCheck& check)
    {
        using namespace packageLayout;

        if (size > std::numeric_limits<uint32_t>::max())
            return stop (check, "file is too large for a 32-bit size");

        if (size < headerSize)
            return stop (check, "file ends inside the header");

        uint8_t header[headerSize];

        if (! bytes.copy (0, headerSize, header))
            return false;

        const uint8_t* digits = header + versionOffset;
        check.headerVersion = 100 * (digits[0] - 0x30) + 10 * (digits[1] - 0x30) + (digits[2] - 0x30);

        // Anything but three decimal digits is no version: "~~~" would read as 86.58 on the
        // screen while the controller is told another number in the header report.
        check.versionDigits = std::all_of (digits, digits + 3, [] (uint8_t c) { return c >= '0' && c <= '9'; });

        if (! check.versionDigits)
        {
            char text[40];
            std::snprintf (text, sizeof (text), "0x%02X 0x%02X 0x%02X", digits[0], digits[1], digits[2]);
            check.versionDigitsText = text;
        }

        if (size >= overhead && size - overhead > largestPayloadSize)
            return stop (check, "payload size of " + std::to_string (size - overhead)
                                  + " bytes does not fit the 24 bits the controller is told it in"
                                    " (at most " + std::to_string (largestPayloadSize) + ")");

        return true;
    }

    // Section k, which starts `offset` bytes into a file of `size` bytes: its signature, then
    // its flag and length, its data's CRC and the CRC stored behind the data, each only when
    // the file holds it. Records the section as far as it was read; on success moves `offset`
    // to the next section. False when the check ends here.
    bool checkSection (PackageBytes& bytes, size_t size, const char* signature, int k, size_t& offset,
                       PackageCheck& check)
    {
        using namespace packageLayout;

        const auto number = std::to_string (k + 1);
        const size_t remaining = size - offset;

        check.sectionsReached = k + 1;
        check.lastFlagAndLength = false;
        check.lastCrcComputed = false;

        if (remaining < dataOffsetInSection)
            return stop (check, "file ends inside the framing of section " + number);

        uint8_t framing[dataOffsetInSection];

        if (! bytes.copy (offset, dataOffsetInSection, framing))
            return false;

        if (std::memcmp (framing, signature, signatureLength) != 0)
            return stop (check, "section " + number + ": signature is not \"" + signature + "\"");

        auto& record = check.package.sections[k];
        record.enabled = framing[flagOffset] == enabledFlag;
        record.length = littleEndian::read (framing + lengthOffset, lengthSize);
        check.lastFlagAndLength = true;

        const size_t behindFraming = remaining - dataOffsetInSection;
        const size_t dataStart = offset + dataOffsetInSection;

        if (record.length > behindFraming)
            return stop (check, "file ends inside the data of section " + number);

        if (! bytes.crc (dataStart, record.length, record.crc))
            return false;

        check.lastCrcComputed = true;

        if (behindFraming - record.length < crcSize)
            return stop (check, "file ends inside the CRC of section " + number);

        uint8_t storedBytes[crcSize];

        if (! bytes.copy (dataStart + record.length, crcSize, storedBytes))
            return false;

        const auto stored = (uint16_t) littleEndian::read (storedBytes, crcSize);

        if (stored != record.crc)
            return stop (check, "section " + number + ": CRC mismatch (stored " + hex16 (stored)
                                  + ", computed " + hex16 (record.crc) + ")");

        offset += sectionFramingSize + record.length;
        return true;
    }

    // Checks the bytes front to back, recording the header's version, each section as it is
    // reached, and the first thing wrong; the payload size only when all eight sections pass.
    void checkPackageBytes (PackageBytes& bytes, size_t size, const char* signature, PackageCheck& check)
    {
        if (! checkHeader (bytes, size, check))
            return;

        size_t offset = packageLayout::headerSize;

        for (int k = 0; k < packageLayout::sectionCount; ++k)
            if (! checkSection (bytes, size, signature, k, offset, check))
                return;

        check.payloadSize = (uint32_t) (size - packageLayout::overhead);
    }

    // The owner's rule: the package is valid only when both the version and the payload
    // size are above 0; otherwise it keeps version -1 and payload size 0.
    void settleUpdatePackage (UpdatePackage& package, uint32_t payloadSize, int version)
    {
        package.valid = version > 0 && payloadSize > 0;
        package.version = package.valid ? version : -1;
        package.payloadSize = package.valid ? (int) payloadSize : 0;
    }

    PackageCheck settled (PackageCheck check)
    {
        settleUpdatePackage (check.package, check.payloadSize, check.versionDigits ? check.headerVersion : -1);

        // A payload size is never above the 24 bits checked before it was set.
        if (check.payloadSize > 0 && ! check.package.valid && ! check.versionDigits)
            check.reason = "version bytes " + check.versionDigitsText + " are not three digits 0 to 9";
        else if (check.payloadSize > 0 && ! check.package.valid)
            check.reason = "version " + std::to_string (check.headerVersion) + " is not above 0";
        else if (check.payloadSize == 0 && check.reason.empty())
            check.reason = "payload size is 0";

        return check;
    }
}

PackageCheck checkUpdatePackage (const uint8_t* data, size_t size, const char* signature)
{
    PackageCheck check;
    MemoryBytes bytes (data);
    checkPackageBytes (bytes, size, signature, check);
    return settled (std::move (check));
}

PackageCheck readUpdatePackage (const juce::File& file, const char* signature)
{
    PackageCheck check;

    if (! file.existsAsFile())
    {
        check.reason = file.isDirectory() ? "not a file" : "file not found";
        return settled (std::move (check));
    }

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
    {
        check.reason = "cannot open the file";
        return settled (std::move (check));
    }

    const auto totalLength = stream.getTotalLength();

    if (totalLength < 0 || (uint64_t) totalLength > std::numeric_limits<uint32_t>::max())
    {
        check.reason = "file is too large for a 32-bit size";
        return settled (std::move (check));
    }

    const auto size = (size_t) totalLength;
    FileBytes bytes (stream);

    if (! bytes.allocated())
    {
        check.reason = "not enough memory to read the file";
        return settled (std::move (check));
    }

    checkPackageBytes (bytes, size, signature, check);

    // The file became shorter while it was read: nothing of it counts.
    if (bytes.shortAt != SIZE_MAX)
    {
        check.headerVersion = -1;
        check.payloadSize = 0;
        check.reason = "short read: the file ended at byte " + std::to_string (bytes.shortAt)
                         + " of " + std::to_string (size);
    }

    return settled (std::move (check));
}

juce::File packageFileNextToExecutable (const char* fileName)
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
               .getSiblingFile (fileName);
}

PackageCheck readUpdatePackage (const char* fileName, const char* signature)
{
    return readUpdatePackage (packageFileNextToExecutable (fileName), signature);
}

uint64_t sectionDataFileOffset (const PackageSection* sections, int k)
{
    using namespace packageLayout;
    uint64_t offset = headerSize + dataOffsetInSection;

    for (int i = 0; i < k; ++i)
        offset += sections[i].length + sectionFramingSize;

    return offset;
}

std::string versionText (int version)
{
    char text[16];
    std::snprintf (text, sizeof (text), "%d.%02d", version / 100, version % 100);
    return text;
}
