#pragma once

// What the hidraw source needs to know of a USB HID device beyond its node: whether its
// reports carry a report ID (from the report descriptor) and its firmware version (from
// the USB device's bcdDevice, which the Windows source reads the same way; so this stays in
// namespace devhid).

#include <cstddef>
#include <cstdint>

namespace devhid
{
    struct ReportLayout
    {
        // The descriptor gives report IDs: every input report read from hidraw starts with
        // its ID, and every output report is written with the output report's ID first.
        bool numbered = false;
        uint8_t outputReportId = 0;   // 0 for a device without report IDs
        bool complete = true;         // false when the descriptor ended inside an item
    };

    // Walks the descriptor's items: the output report ID is the Report ID in force at the
    // first Output item (or the first Report ID when there is no Output item).
    ReportLayout readReportLayout (const uint8_t* descriptor, size_t size);

    // bcdDevice as binary-coded decimal, 0x0123 → 123 (version 1.23); 0 when a digit is
    // not decimal.
    int32_t versionFromBcd (uint16_t bcd);
}
