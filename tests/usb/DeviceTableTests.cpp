// The device table that says which USB HID devices libdevhid lists, and the two facts the
// hidraw source reads from a device: report IDs from its report descriptor, the version
// from bcdDevice.

#include "devhid/hidraw/DeviceTable.h"
#include "devhid/hidraw/PresentedDevice.h"
#include "devhid/hidraw/ReportDescriptor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using devhid::DeviceTable;

namespace
{
    DeviceTable parsed (const std::string& text, std::vector<std::string>& problems)
    {
        return DeviceTable::parse (text, "devices.conf", problems);
    }
}

TEST (DeviceTable, TheShippedTableNamesTheControllerByItsProductString)
{
    std::vector<std::string> problems;
    const auto table = DeviceTable::load ("devhid-devices.conf", problems);

    EXPECT_TRUE (problems.empty()) << problems.front();
    EXPECT_EQ (table.typeOf (0x1234, 0x5678, "KVX-70"), 13);
    EXPECT_EQ (table.typeOf (0xABCD, 0x0001, "KVX-70"), 13);
    EXPECT_EQ (table.typeOf (0x1234, 0x5678, "KVX-70 "), -1);
    EXPECT_EQ (table.typeOf (0x1234, 0x5678, "kvx-70"), -1);
    EXPECT_EQ (table.typeOf (0x1234, 0x5678, ""), -1);
}

TEST (DeviceTable, OnWindowsAProductLineAlsoMatchesTheNameAfterAManufacturer)
{
    // Wine's HID API names a device as the kernel does, "<manufacturer> <product>"; Windows
    // itself gives the product string. Linux reads the USB product string and stays exact.
    std::vector<std::string> problems;
    const auto table = parsed ("usb 0001:0002 5\nusb-product \"KVX-70\" 13\n", problems);
    ASSERT_TRUE (problems.empty());

    struct Case { const char* productString; int32_t hidType, linuxType; };
    for (const auto& c : { Case { "KVX-70", 13, 13 },
                           Case { "kvx-devsim KVX-70", 13, -1 },
                           Case { "Test Maker KVX-70", 13, -1 },
                           Case { " KVX-70", -1, -1 },          // no manufacturer before the space
                           Case { "MakerKVX-70", -1, -1 },
                           Case { "Maker KVX-70 ", -1, -1 },
                           Case { "Maker kvx-70", -1, -1 },
                           Case { "KVX-70 Maker", -1, -1 },
                           Case { "VX-70", -1, -1 },
                           Case { "", -1, -1 } })
    {
        SCOPED_TRACE (c.productString);
        EXPECT_EQ (table.typeOfHidProduct (0x1234, 0x5678, c.productString), c.hidType);
        EXPECT_EQ (table.typeOf (0x1234, 0x5678, c.productString), c.linuxType);
    }

    EXPECT_EQ (table.typeOfHidProduct (0x0001, 0x0002, "Maker KVX-70"), 5);   // the first line still decides

    const auto shipped = DeviceTable::load ("devhid-devices.conf", problems);
    EXPECT_EQ (shipped.typeOfHidProduct (0x1234, 0x5678, "kvx-devsim KVX-70"), 13);
}

TEST (DeviceTable, TheUdevRuleGrantsAccessToTheProductTheTableNames)
{
    std::ifstream file (std::string (KVX_SOURCE_DIR) + "/resources/linux/70-kvx-updater.rules");
    std::string rule;
    for (std::string line; std::getline (file, line);)
        if (! line.empty() && line[0] != '#')
            rule += line + "\n";

    const std::string key = "ATTRS{product}==\"";
    const auto start = rule.find (key);
    ASSERT_NE (start, std::string::npos) << rule;
    const auto product = rule.substr (start + key.size(), rule.find ('"', start + key.size()) - start - key.size());

    std::vector<std::string> problems;
    EXPECT_EQ (DeviceTable::load ("devhid-devices.conf", problems).typeOf (0, 0, product), 13) << product;
    EXPECT_NE (rule.find ("SUBSYSTEM==\"hidraw\""), std::string::npos);
    EXPECT_NE (rule.find ("TAG+=\"uaccess\""), std::string::npos);
}

TEST (DeviceTable, MatchesByIdOrProductAndTheFirstMatchingLineDecides)
{
    std::vector<std::string> problems;
    const auto table = parsed ("# comment line\n"
                               "\n"
                               "usb 1234:5678 13   # trailing comment\n"
                               "usb-product \"Deck # Two\" 7\n"
                               "usb aBcD:00ff 5\r\n"
                               "usb 1234:5678 99\n"
                               "  usb-product   \"KVX-70\"\t42\n",
                               problems);

    EXPECT_TRUE (problems.empty());

    struct Case { uint16_t vendor, product; const char* name; int32_t type; };
    for (const auto& c : { Case { 0x1234, 0x5678, "anything", 13 },
                           Case { 0x1234, 0x5678, "KVX-70", 13 },     // the earlier line wins
                           Case { 0x0001, 0x0002, "Deck # Two", 7 },   // # inside quotes is text
                           Case { 0xABCD, 0x00FF, "", 5 },
                           Case { 0x0001, 0x0002, "KVX-70", 42 },
                           Case { 0x1234, 0x5679, "KVX-7", -1 } })
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (table.typeOf (c.vendor, c.product, c.name), c.type);
    }
}

TEST (DeviceTable, EachBadLineIsOneMessageWithFileAndLineAndTheRestIsStillRead)
{
    const char* const badLines[] = {
        "usb 1234 13",                       // no colon
        "usb 12345:0001 13",                 // more than four hex digits
        "usb 12g4:0001 13",                  // not hexadecimal
        "usb 1234:5678",                     // no type
        "usb 1234:5678 13 14",               // one word too many
        "usb 1234:5678 -1",                  // negative type
        "usb 1234:5678 2147483648",          // type too large
        "usb 1234:5678 \"13\"",              // quoted type
        "usb-product KVX-70 13",             // name not quoted
        "usb-product \"KVX-70 13",           // quote not closed
        "usb-product \"\" 13",               // empty name
        "bluetooth 1234:5678 13",            // unknown kind
    };

    for (const char* bad : badLines)
    {
        SCOPED_TRACE (bad);
        std::vector<std::string> problems;
        const auto table = parsed (std::string ("usb 0001:0002 3\n") + bad + "\nusb-product \"KVX-70\" 13\n", problems);

        ASSERT_EQ (problems.size(), 1u);
        EXPECT_EQ (problems[0].rfind ("devices.conf:2: ", 0), 0u) << problems[0];
        EXPECT_EQ (table.typeOf (1, 2, ""), 3);
        EXPECT_EQ (table.typeOf (9, 9, "KVX-70"), 13);
        EXPECT_EQ (table.entries().size(), 2u);
    }
}

TEST (DeviceTable, AFileThatCannotBeReadIsOneProblemAndAnEmptyTable)
{
    std::vector<std::string> problems;
    const auto table = DeviceTable::load ("/nonexistent/devices.conf", problems);
    ASSERT_EQ (problems.size(), 1u);
    EXPECT_NE (problems[0].find ("/nonexistent/devices.conf"), std::string::npos);
    EXPECT_EQ (table.typeOf (0x1234, 0x5678, "KVX-70"), -1);
}

TEST (ReportLayout, ReportIdsAndTheOutputReportIdComeFromTheDescriptor)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> descriptor;
        bool numbered;
        uint8_t outputId;
        bool complete;
    };

    // The gadget's vendor-page collection with 64-byte input and output reports.
    const std::vector<uint8_t> plain { 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                                       0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02,
                                       0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0 };
    auto withId = plain;
    withId.insert (withId.begin() + 7, { 0x85, 0x07 });

    // Input report 2, output report 5.
    const std::vector<uint8_t> split { 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
                                       0x85, 0x02, 0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02,
                                       0x85, 0x05, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0 };

    // Report ID 3 pushed away, 9 in force for the output, then popped back.
    const std::vector<uint8_t> pushPop { 0x85, 0x03, 0xA4, 0x85, 0x09, 0x91, 0x02, 0xB4, 0x81, 0x02 };

    // A long item (FE, size 2, tag, 2 bytes) before the report ID.
    const std::vector<uint8_t> longItem { 0xFE, 0x02, 0x10, 0x85, 0x85, 0x85, 0x04, 0x91, 0x02 };

    // Numbered, but the output comes before any Report ID: the first ID is used.
    const std::vector<uint8_t> outputFirst { 0x91, 0x02, 0x85, 0x06, 0x81, 0x02 };

    // A four-byte item whose data is cut off.
    const std::vector<uint8_t> cut { 0x85, 0x01, 0x91, 0x02, 0x27, 0xFF, 0xFF };

    for (const auto& c : { Case { "plain", plain, false, 0, true },
                           Case { "one ID", withId, true, 7, true },
                           Case { "input and output IDs", split, true, 5, true },
                           Case { "push and pop", pushPop, true, 9, true },
                           Case { "long item", longItem, true, 4, true },
                           Case { "output before the ID", outputFirst, true, 6, true },
                           Case { "cut short", cut, true, 1, false },
                           Case { "empty", {}, false, 0, true } })
    {
        SCOPED_TRACE (c.what);
        const auto layout = devhid::readReportLayout (c.descriptor.data(), c.descriptor.size());
        EXPECT_EQ (layout.numbered, c.numbered);
        EXPECT_EQ (layout.outputReportId, c.outputId);
        EXPECT_EQ (layout.complete, c.complete);
    }
}

TEST (ReportLayout, EveryCutOfADescriptorIsReadWithinItsBytes)
{
    // Each prefix of a descriptor with short, long and four-byte items: run under the
    // address sanitizer, a read past the end shows.
    const std::vector<uint8_t> descriptor { 0x85, 0x02, 0xFE, 0x03, 0x10, 0x01, 0x02, 0x03,
                                            0x27, 0xFF, 0xFF, 0x00, 0x00, 0x91, 0x02 };
    for (size_t size = 0; size <= descriptor.size(); ++size)
    {
        std::vector<uint8_t> copy (descriptor.begin(), descriptor.begin() + (long) size);
        const auto layout = devhid::readReportLayout (copy.data(), copy.size());
        EXPECT_EQ (layout.complete, size == 0 || size == 2 || size == 8 || size == 13 || size == 15) << size;
    }
}

TEST (FirmwareVersion, BcdDeviceIsReadAsBinaryCodedDecimal)
{
    struct Case { uint16_t bcd; int32_t version; };
    for (const auto& c : { Case { 0x0123, 123 }, Case { 0x0100, 100 }, Case { 0x0000, 0 },
                           Case { 0x9999, 9999 }, Case { 0x1005, 1005 },
                           Case { 0x012A, 0 }, Case { 0xA100, 0 } })
    {
        SCOPED_TRACE (c.bcd);
        EXPECT_EQ (devhid::versionFromBcd (c.bcd), c.version);
    }
}

// What a device's sysfs attributes make of it, as the hidraw source reads them: ids of one
// to four hexadecimal digits and nothing else, the product string without its line end,
// the version from bcdDevice or 0.
TEST (PresentedDevice, TheAttributesDecideWhetherAndAsWhatTheDeviceIsListed)
{
    std::vector<std::string> problems;
    const auto table = devhid::DeviceTable::parse ("usb 1234:5678 13\nusb-product \"KVX-70\" 13\n", "t.conf", problems);
    ASSERT_TRUE (problems.empty());

    struct Case
    {
        devhid::hidraw::PresentedAttributes attributes;
        bool readable;
        int32_t type;
        int32_t version;
        const char* name;
    };

    const Case cases[] = {
        { { "1234\n", "5678\n", "Other\n", "0123\n" }, true, 13, 123, "Other" },
        { { "1d6b\n", "0104\n", "KVX-70\n", "0205\n" }, true, 13, 205, "KVX-70" },
        { { "1D6B", "0104", "KVX-70  \n", "" }, true, 13, 0, "KVX-70" },
        { { "1d6b\n", "0104\n", "KVX-70 (virtual)\n", "0100\n" }, true, -1, 100, "KVX-70 (virtual)" },
        { { "1234\n", "5678\n", "", "01a0\n" }, true, 13, 0, "" },
        { { "1234\n", "5678\n", "", "12345\n" }, true, 13, 0, "" },
        { { "", "5678\n", "KVX-70\n", "0100\n" }, false, -1, 0, "" },
        { { "12345\n", "5678\n", "KVX-70\n", "0100\n" }, false, -1, 0, "" },
        { { "0x12\n", "5678\n", "KVX-70\n", "0100\n" }, false, -1, 0, "" },
        { { "-1\n", "5678\n", "KVX-70\n", "0100\n" }, false, -1, 0, "" },
        { { " 123\n", "5678\n", "KVX-70\n", "0100\n" }, false, -1, 0, "" },
        { { "1234\n", "56 8\n", "KVX-70\n", "0100\n" }, false, -1, 0, "" },
        { { "1234\n", "+567\n", "KVX-70\n", "0100\n" }, false, -1, 0, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes.idVendor + "|" + c.attributes.idProduct + "|" + c.attributes.product);
        devhid::hidraw::RecognisedDevice device;
        ASSERT_EQ (devhid::hidraw::recogniseDevice (table, c.attributes, device), c.readable);
        if (! c.readable)
            continue;
        EXPECT_EQ (device.deviceType, c.type);
        EXPECT_EQ (device.firmwareVersion, c.version);
        EXPECT_EQ (device.productName, c.name);
    }
}
