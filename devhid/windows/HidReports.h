#pragma once

// What the Windows HID source works out without asking the system, apart so that the tests
// reach it on any machine: whether a device's report sizes are usable, the report-ID framing
// of its reports, and the device interface paths it compares.
//
// Windows' HID API puts the report ID in front of every report, 0 for a device without
// report IDs, and counts it in the sizes HidP_GetCaps gives: our 64-byte reports travel in
// 65-byte buffers, and ReadFile or WriteFile with a buffer of 64 bytes fails. The library's
// callers see the reports as on Linux, without the ID.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devhid::windows
{
    // The longest report the source reads or writes, without its report ID.
    constexpr size_t reportCapacity = 4096;

    // Why the report sizes of HidP_GetCaps (report ID included) are of no use to the library,
    // or empty when they are: a device must have input and output reports of 1 to
    // reportCapacity bytes.
    std::string unusableReportSizes (size_t inputLength, size_t outputLength);

    // What WriteFile takes for `report`: the report ID, the report, then zeros up to
    // `outputLength` (the output length of HidP_GetCaps). Empty when the report is empty or
    // does not fit.
    std::vector<uint8_t> outputFrame (uint8_t reportId, const uint8_t* report, size_t size, size_t outputLength);

    // A device interface path in the form the source compares: Windows' paths are not case
    // sensitive, and Wine spells the same path in upper case in its device notifications and
    // in lower case in the enumeration.
    std::wstring pathKey (const std::wstring& path);

    // The USB vendor and product id in a HID interface path ("...#vid_1234&pid_5678...", any
    // case), for naming a device that cannot be asked; false when the path has none.
    bool idsFromPath (const std::wstring& path, uint16_t& vendor, uint16_t& product);
}
