#pragma once

// Unsigned little-endian fields of 1 to 4 bytes, as the package file and the header report
// carry them: lowest byte first. The package's lengths are 32 bits, the header report's
// sizes 24 and both CRCs 16.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace littleEndian
{
    inline uint32_t read (const uint8_t* bytes, size_t width)
    {
        uint32_t value = 0;

        for (size_t i = 0; i < width; ++i)
            value |= (uint32_t) bytes[i] << (8 * i);

        return value;
    }

    // Writes the low `width` bytes of `value`; the bits above them are dropped.
    inline void write (uint8_t* bytes, uint32_t value, size_t width)
    {
        for (size_t i = 0; i < width; ++i)
            bytes[i] = (uint8_t) (value >> (8 * i));
    }

    inline void append (std::vector<uint8_t>& out, uint32_t value, size_t width)
    {
        out.resize (out.size() + width);
        write (out.data() + out.size() - width, value, width);
    }
}
