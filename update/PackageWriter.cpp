/*
 * Builds an update package in memory: a zeroed header with the model name and three version
 * digits, then, for each of sectionCount sections, its signature, flag, code, little-endian
 * length, data and the data's CRC. Sections without a source are written empty and disabled, with
 * CRC 0.
 */
#include "update/PackageWriter.h"

#include "update/LittleEndian.h"
#include "update/PackageCrc.h"
#include "update/UpdatePackage.h"

#include <cstdio>
#include <cstring>

namespace
{
    constexpr uint8_t disabledFlag = 'N';
    constexpr const char* modelName = "KVX-70";
}

std::vector<uint8_t> writeUpdatePackage (int versionDigits,
                                         const std::vector<PackageSectionSource>& sources)
{
    using namespace packageLayout;

    std::vector<uint8_t> out (headerSize, 0);
    std::memcpy (out.data(), modelName, std::strlen (modelName));
    // Each digit is taken modulo 10, so 124 gives "124" and a larger number keeps only its last
    // three digits.
    out[versionOffset]     = (uint8_t) ('0' + versionDigits / 100 % 10);
    out[versionOffset + 1] = (uint8_t) ('0' + versionDigits / 10 % 10);
    out[versionOffset + 2] = (uint8_t) ('0' + versionDigits % 10);

    for (int k = 0; k < sectionCount; ++k)
    {
        const bool given = k < (int) sources.size();
        const auto* data = given ? &sources[(size_t) k].data : nullptr;
        const auto length = data != nullptr ? (uint32_t) data->size() : 0u;

        const auto start = out.size();
        out.resize (start + dataOffsetInSection, 0);
        std::memcpy (&out[start], signature, signatureLength);
        out[start + flagOffset] = given && sources[(size_t) k].enabled ? enabledFlag : disabledFlag;

        char code[5];
        // Section k is coded as four hex digits of 0x1001 + k, so k = 0 gives "1001"; the
        // terminator snprintf adds stays in `code`.
        std::snprintf (code, sizeof (code), "%04X", 0x1000 + k + 1);
        std::memcpy (&out[start + sectionCodeOffset], code, 4);

        // Trims back to lengthOffset so the appended length starts there.
        out.resize (start + lengthOffset);
        littleEndian::append (out, length, lengthSize);

        if (length > 0)
            out.insert (out.end(), data->begin(), data->end());

        const auto crc = length > 0 ? packageCrc (data->data(), length) : (uint16_t) 0;
        littleEndian::append (out, crc, crcSize);
    }

    return out;
}
