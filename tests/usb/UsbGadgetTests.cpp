// What kvx-devsim --gadget tells the kernel, read back the way libdevhid's hidraw source
// reads it, and the gadget's options.

#include "devhid/hidraw/ReportDescriptor.h"
#include "tools/devsim/UsbGadget.h"

#include <gtest/gtest.h>

// Each report ID must survive a round trip through the gadget's descriptor and the hidraw reader:
// 0 reads back as an unnumbered layout with output ID 0, while 7 and 255 read back as numbered,
// with that ID as the output report ID.
TEST (UsbGadget, ItsReportDescriptorAndBcdDeviceReadBackAsTheHidrawSourceReadsThem)
{
    for (const uint8_t reportId : { 0, 7, 255 })
    {
        SCOPED_TRACE (reportId);
        const auto descriptor = UsbGadget::reportDescriptor (reportId);
        const auto layout = devhid::readReportLayout (descriptor.data(), descriptor.size());
        EXPECT_TRUE (layout.complete);
        EXPECT_EQ (layout.numbered, reportId != 0);
        EXPECT_EQ (layout.outputReportId, reportId);
    }

    // Each decimal version must come back unchanged after bcdOfVersion and versionFromBcd, from 0
    // up to 9999.
    for (const int version : { 0, 100, 123, 1005, 9999 })
        EXPECT_EQ (devhid::versionFromBcd (UsbGadget::bcdOfVersion (version)), version) << version;
}

TEST (UsbGadget, TakesGoodOptionValuesAndNamesTheBadOnes)
{
    struct Case { const char* option; const char* value; bool good; };
    // Report IDs 1 to 255 are accepted and 0 is rejected, although the descriptor test above
    // builds a descriptor with ID 0.
    for (const auto& c : { Case { "--usb-id", "1234:5678", true }, Case { "--usb-id", "abcd:EF01", true },
                           Case { "--usb-id", "12345:0001", false }, Case { "--usb-id", "1234", false },
                           Case { "--usb-id", "12x4:0001", false }, Case { "--usb-id", ":", false },
                           Case { "--report-id", "1", true }, Case { "--report-id", "255", true },
                           Case { "--report-id", "0", false }, Case { "--report-id", "256", false },
                           Case { "--report-id", "-1", false }, Case { "--report-id", "", false },
                           Case { "--udc", "dummy_udc.1", true }, Case { "--udc", "../x", false },
                           Case { "--udc", "", false } })
    {
        SCOPED_TRACE (std::string (c.option) + " " + c.value);
        // Every option in the table, good value or bad, is recognised by isOption.
        EXPECT_TRUE (UsbGadget::isOption (c.option));
        UsbGadgetOptions options;
        std::string problem;
        EXPECT_EQ (UsbGadget::takeOption (c.option, c.value, options, problem), c.good);
        // A problem message appears exactly when the value is rejected, and it names the rejected
        // option.
        EXPECT_EQ (problem.empty(), c.good);
        if (! c.good)
            EXPECT_NE (problem.find (c.option), std::string::npos) << problem;
    }

    UsbGadgetOptions options;
    std::string problem;
    // Hex digits are taken in either case: "abcd:0ef1" gives vendor 0xABCD and product 0x0EF1.
    ASSERT_TRUE (UsbGadget::takeOption ("--usb-id", "abcd:0ef1", options, problem));
    EXPECT_EQ (options.vendor, 0xABCD);
    EXPECT_EQ (options.product, 0x0EF1);
    // isOption returns false for "--gadget".
    EXPECT_FALSE (UsbGadget::isOption ("--gadget"));
}
