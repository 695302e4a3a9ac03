/*
 * Walks a HID report descriptor item by item and tracks the Report ID in force through Push and
 * Pop, to learn whether reports are numbered and which ID output reports carry. It also turns
 * bcdDevice into a decimal version. Long items are skipped whole, and an item cut off by the end
 * stops the walk with complete false.
 */
#include "devhid/hidraw/ReportDescriptor.h"

#include <vector>

namespace devhid
{
    namespace
    {
        constexpr uint8_t longItemPrefix = 0xFE;

        // Item type and tag, the prefix without its size bits.
        constexpr uint8_t outputItem = 0x90;   // main, tag 9
        constexpr uint8_t reportIdItem = 0x84; // global, tag 8
        constexpr uint8_t pushItem = 0xA4;     // global, tag 10
        constexpr uint8_t popItem = 0xB4;      // global, tag 11

        // Push and Pop nest; a deeper stack than this is not a descriptor of ours to honour.
        constexpr size_t pushLimit = 64;
    }

    ReportLayout readReportLayout (const uint8_t* descriptor, size_t size)
    {
        ReportLayout layout;
        uint8_t currentId = 0;
        uint8_t firstId = 0;
        bool outputSeen = false;
        // Report IDs saved by Push and restored by Pop; a Push beyond pushLimit is not kept, so
        // its Pop restores an older ID.
        std::vector<uint8_t> pushed;
        size_t i = 0;

        while (i < size && descriptor != nullptr)
        {
            const uint8_t prefix = descriptor[i];

            if (prefix == longItemPrefix)
            {
                // FE, data size, long tag, data.
                if (i + 3 > size || i + 3 + descriptor[i + 1] > size)
                {
                    layout.complete = false;
                    break;
                }
                const size_t dataSize = descriptor[i + 1];
                i += 3 + dataSize;
                continue;
            }

            // Size bits 0, 1 and 2 mean that many data bytes; 3 means four.
            const size_t dataSize = (prefix & 3) == 3 ? 4 : (size_t) (prefix & 3);

            if (i + 1 + dataSize > size)
            {
                layout.complete = false;
                break;
            }

            uint32_t value = 0;
            // Little-endian: data bytes 34 12 give 0x1234.
            for (size_t b = 0; b < dataSize; ++b)
                value |= (uint32_t) descriptor[i + 1 + b] << (8 * b);

            // Without the size bits, an item matches whatever its data size; a Report ID keeps
            // only its low byte.
            switch (prefix & 0xFC)
            {
                case reportIdItem:
                    currentId = (uint8_t) value;
                    if (! layout.numbered)
                        firstId = currentId;
                    layout.numbered = true;
                    break;

                case pushItem:
                    if (pushed.size() < pushLimit)
                        pushed.push_back (currentId);
                    break;

                case popItem:
                    if (! pushed.empty())
                    {
                        currentId = pushed.back();
                        pushed.pop_back();
                    }
                    break;

                case outputItem:
                    if (! outputSeen)
                    {
                        outputSeen = true;
                        layout.outputReportId = currentId;
                    }
                    break;

                default:
                    break;
            }

            i += 1 + dataSize;
        }

        // Without a Report ID the output ID is 0 even after an Output item; with IDs, but no
        // Output item or one under ID 0, the first Report ID is used.
        if (! layout.numbered)
            layout.outputReportId = 0;
        else if (! outputSeen || layout.outputReportId == 0)
            layout.outputReportId = firstId;

        return layout;
    }

    int32_t versionFromBcd (uint16_t bcd)
    {
        int32_t version = 0;

        // Four nibbles from high to low, each taken as a decimal digit: 0x1205 gives 1205, while
        // 0x01A0 returns 0 at the A.
        for (int shift = 12; shift >= 0; shift -= 4)
        {
            const int digit = (bcd >> shift) & 0xF;
            if (digit > 9)
                return 0;
            version = version * 10 + digit;
        }

        return version;
    }
}
