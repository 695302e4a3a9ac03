// What the Windows HID source works out without the system: which report sizes it can use,
// the report-ID byte that Windows' HID API wants in front of every report, and the interface
// paths it compares; and when DEVHID_DEBUG asks the library for its device lines.

#include "devhid/Diagnostics.h"
#include "devhid/windows/HidReports.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace windows = devhid::windows;

// outputFrame (id, data, length, deviceLength) is expected to return exactly deviceLength bytes:
// the report ID at [0], the report from [1], then zeros. It returns an empty vector whenever the
// report cannot be framed that way.
TEST (WindowsHidReports, AnOutputReportGetsItsIdInFrontAndZerosUpToTheDevicesLength)
{
    // Each byte gets its own value (0xA0 to 0xDF), so a report copied one position off would not
    // compare equal.
    std::vector<uint8_t> report (64);
    for (size_t i = 0; i < report.size(); ++i)
        report[i] = (uint8_t) (0xA0 + i);

    // The controller's 64-byte report in the 65-byte buffer, without and with a report ID.
    for (const uint8_t id : { 0, 7 })
    {
        // 65 = 1 ID byte + 64 report bytes. The ID byte is written even when it is 0.
        const auto frame = windows::outputFrame (id, report.data(), report.size(), 65);
        ASSERT_EQ (frame.size(), 65u);
        EXPECT_EQ (frame[0], id);
        EXPECT_EQ (std::vector<uint8_t> (frame.begin() + 1, frame.end()), report);
    }

    // A 3-byte report in a 65-byte frame fills frame[1..3], and the remaining 65 - 4 = 61 bytes
    // must be zero.
    const auto shortReport = windows::outputFrame (0, report.data(), 3, 65);
    ASSERT_EQ (shortReport.size(), 65u);
    EXPECT_EQ (std::vector<uint8_t> (shortReport.begin() + 1, shortReport.begin() + 4),
               std::vector<uint8_t> (report.begin(), report.begin() + 3));
    EXPECT_EQ (std::vector<uint8_t> (shortReport.begin() + 4, shortReport.end()), std::vector<uint8_t> (61, 0));

    // What cannot be sent is refused rather than cut.
    const std::vector<uint8_t> tooLong (65, 1);
    // 65 report bytes plus the ID byte need 66, one more than the device takes.
    EXPECT_TRUE (windows::outputFrame (0, tooLong.data(), tooLong.size(), 65).empty());
    // An empty report is refused.
    EXPECT_TRUE (windows::outputFrame (0, report.data(), 0, 65).empty());
    // So is a null report, even with a non-zero length.
    EXPECT_TRUE (windows::outputFrame (0, nullptr, 64, 65).empty());
    // A device length of 1 leaves room for the ID byte alone, so even a 1-byte report does not
    // fit.
    EXPECT_TRUE (windows::outputFrame (0, report.data(), 1, 1).empty());
}

// unusableReportSizes returns an empty string for usable sizes, otherwise the reasons joined by ",
// ". Both sizes count the ID byte. 1 or 0 therefore means no report, 4098 means 4097-byte reports,
// and 4097 (4096 bytes) is still within the limit.
TEST (WindowsHidReports, ReportSizesWithoutInputOrOutputOrBeyondTheCapacityAreUnusable)
{
    struct Case { size_t input, output; const char* reason; };
    for (const auto& c : { Case { 65, 65, "" },
                           Case { 2, 4097, "" },
                           Case { 0, 65, "no input report" },
                           Case { 65, 1, "no output report" },
                           Case { 0, 0, "no input report, no output report" },
                           Case { 4098, 65, "input reports of 4097 bytes, more than 4096" },
                           Case { 1, 5000, "no input report, output reports of 4999 bytes, more than 4096" } })
    {
        // Tags any failure with the pair being tested.
        SCOPED_TRACE (std::to_string (c.input) + " / " + std::to_string (c.output));
        EXPECT_EQ (windows::unusableReportSizes (c.input, c.output), c.reason);
    }
}

// pathKey must give the same key for paths that differ only in letter case. idsFromPath reads the
// hexadecimal numbers after vid_ and pid_.
TEST (WindowsHidReports, InterfacePathsCompareWithoutCaseAndNameTheirIds)
{
    // As Wine lists the gadget, and as its device notification spells it.
    const std::wstring listed = L"\\\\?\\hid#vid_1234&pid_5678&mi_00#291&0001&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    const std::wstring notified = L"\\\\?\\HID#VID_1234&PID_5678&MI_00#291&0001&0&0#{4D1E55B2-F16F-11CF-88CB-001111000030}";

    EXPECT_EQ (windows::pathKey (listed), windows::pathKey (notified));
    // Paths that differ in one product digit give different keys.
    EXPECT_NE (windows::pathKey (listed), windows::pathKey (L"\\\\?\\hid#vid_1234&pid_5679&mi_00#291&0001&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}"));

    // Non-hex digits, a missing pid_, too few digits, or IDs not written as vid_XXXX&pid_XXXX all
    // give false.
    struct Case { const wchar_t* path; bool found; uint16_t vendor, product; };
    for (const auto& c : { Case { listed.c_str(), true, 0x1234, 0x5678 },
                           Case { notified.c_str(), true, 0x1234, 0x5678 },
                           Case { L"\\\\?\\hid#vid_845e&pid_0001#0&0000&0&0#{x}", true, 0x845E, 0x0001 },
                           Case { L"\\\\?\\hid#vid_12g4&pid_5678#x", false, 0, 0 },
                           Case { L"\\\\?\\hid#vid_1234#x", false, 0, 0 },
                           Case { L"\\\\?\\hid#{00001124-0000-1000-8000-00805f9b34fb}_vid&0002046d_pid&b01c#x", false, 0, 0 },
                           Case { L"vid_12", false, 0, 0 } })
    {
        // A failed parse must leave both at 0 for the expectations below to hold.
        uint16_t vendor = 0, product = 0;
        EXPECT_EQ (windows::idsFromPath (c.path, vendor, product), c.found);
        EXPECT_EQ (vendor, c.vendor);
        EXPECT_EQ (product, c.product);
    }
}

// debugEnabled is called after each setenv, so each call must see the variable's current value.
// Any non-empty value other than "0" counts as enabled.
TEST (Diagnostics, DevhidDebugAsksForTheDeviceLinesUnlessEmptyOrZero)
{
    struct Case { const char* value; bool enabled; };
    for (const auto& c : { Case { "1", true }, Case { "yes", true }, Case { "0", false }, Case { "", false } })
    {
        SCOPED_TRACE (c.value);
        ::setenv ("DEVHID_DEBUG", c.value, 1);
        EXPECT_EQ (devhid::diagnostics::debugEnabled(), c.enabled);
    }

    ::unsetenv ("DEVHID_DEBUG");
    // An unset variable counts as disabled, like an empty one.
    EXPECT_FALSE (devhid::diagnostics::debugEnabled());
}
