#pragma once

// Reading a number written in decimal, as the library's own files write them: the device
// table its device types, the Windows bus file its port. Inline, so that the bus and the
// real devices' side share it without linking each other.

#include <cstdint>
#include <string>

namespace devhid
{
    // Decimal digits and nothing else (no sign, no blanks), at most as many as `largest` has,
    // for a value of at most `largest`; false otherwise, with `value` unchanged.
    inline bool parseDecimal (const std::string& text, uint32_t largest, uint32_t& value)
    {
        if (text.empty() || text.size() > std::to_string (largest).size())
            return false;

        uint64_t result = 0;

        for (const char c : text)
        {
            if (c < '0' || c > '9')
                return false;
            result = result * 10 + (uint64_t) (c - '0');
        }

        if (result > largest)
            return false;

        value = (uint32_t) result;
        return true;
    }
}
