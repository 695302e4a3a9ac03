// The decimal reader that the device table (device types) and the Windows bus file (its port)
// share: digits only, no more of them than the largest value has, nothing above it.

#include "devhid/DecimalText.h"

#include <gtest/gtest.h>

using devhid::parseDecimal;

TEST (DecimalText, ReadsDigitsUpToTheLargestValueAndNothingElse)
{
    const struct { const char* text; uint32_t largest; bool read; uint32_t value; } cases[] = {
        { "0",           65535,      true,  0 },
        { "65535",       65535,      true,  65535 },
        { "00080",       65535,      true,  80 },
        { "65536",       65535,      false, 0 },
        { "000080",      65535,      false, 0 },          // more digits than 65535 has
        { "2147483647",  2147483647, true,  2147483647 },
        { "2147483648",  2147483647, false, 0 },
        { "4294967295",  4294967295, true,  4294967295 },
        { "9999999999",  4294967295, false, 0 },          // above 32 bits, not wrapped
        { "",            65535,      false, 0 },
        { "+1",          65535,      false, 0 },
        { "-1",          65535,      false, 0 },
        { " 1",          65535,      false, 0 },
        { "1 ",          65535,      false, 0 },
        { "0x10",        65535,      false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        uint32_t value = 7;
        EXPECT_EQ (parseDecimal (c.text, c.largest, value), c.read);
        EXPECT_EQ (value, c.read ? c.value : 7u);
    }
}
