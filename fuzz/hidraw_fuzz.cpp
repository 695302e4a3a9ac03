// What the hidraw source reads from outside the program: what a USB device presents (its
// sysfs attribute texts and its report descriptor: any device can claim anything) and the
// device table (a file anyone with root may edit). Nothing may read outside its input; the
// table's parse must say something about every line it does not take.
//
// Input: byte 0 picks the reader (bits 0 and 1):
//   0  the rest is a report descriptor
//   1  the rest is the table's text
//   2  a device as the hidraw source meets it: idVendor, idProduct, product and bcdDevice,
//      each ended by a zero byte, then its report descriptor; recognised against the shipped
//      kind of table, then framed by its descriptor, as the source does when it attaches
//   3  the same against a table parsed from the attribute texts themselves
#include "devhid/hidraw/DeviceTable.h"
#include "devhid/hidraw/PresentedDevice.h"
#include "devhid/hidraw/ReportDescriptor.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
    bool isHexDigit (char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    void presentedDevice (const std::vector<uint8_t>& rest, bool ownTable)
    {
        std::string texts[4];
        size_t at = 0;

        for (auto& text : texts)
        {
            while (at < rest.size() && rest[at] != 0)
                text.push_back ((char) rest[at++]);
            if (at < rest.size())
                ++at;
        }

        // A copy of exactly the descriptor's size, so that a read past it shows.
        const std::vector<uint8_t> descriptor (rest.begin() + (long) at, rest.end());

        std::vector<std::string> problems;
        const auto tableText = ownTable ? "usb " + texts[0] + ":" + texts[1] + " 13\nusb-product \"" + texts[2] + "\" 13\n"
                                        : std::string ("usb 1234:5678 13\nusb-product \"KVX-70\" 13\n");
        const auto table = devhid::DeviceTable::parse (tableText, "fuzz.conf", problems);

        const devhid::hidraw::PresentedAttributes attributes { texts[0], texts[1], texts[2], texts[3] };
        devhid::hidraw::RecognisedDevice device;

        if (! devhid::hidraw::recogniseDevice (table, attributes, device))
            return;

        // The ids were one to four hexadecimal digits and nothing else, line end aside.
        for (const auto* id : { &texts[0], &texts[1] })
        {
            const auto trimmed = devhid::hidraw::attributeText (*id);
            if (trimmed.empty() || trimmed.size() > 4)
                std::abort();
            for (const char c : trimmed)
                if (! isHexDigit (c))
                    std::abort();
        }

        if (device.deviceType != -1 && device.deviceType != 13)
            std::abort();
        if (device.firmwareVersion < 0 || device.firmwareVersion > 9999)
            std::abort();
        if (! device.productName.empty() && (device.productName.back() == '\n' || device.productName.back() == ' '))
            std::abort();

        if (device.deviceType < 0)
            return;

        const auto layout = devhid::readReportLayout (descriptor.data(), descriptor.size());
        if (! layout.numbered && layout.outputReportId != 0)
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    // A copy of exactly the input's size, so that a read past it shows.
    const std::vector<uint8_t> rest (data + 1, data + size);

    if ((data[0] & 2) != 0)
    {
        presentedDevice (rest, (data[0] & 1) != 0);
        return 0;
    }

    if ((data[0] & 1) == 0)
    {
        const auto layout = devhid::readReportLayout (rest.data(), rest.size());
        if (! layout.numbered && layout.outputReportId != 0)
            std::abort();
        return 0;
    }

    std::vector<std::string> problems;
    const std::string text (rest.begin(), rest.end());
    const auto table = devhid::DeviceTable::parse (text, "fuzz.conf", problems);

    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i)
        lines += text[i] == '\n' ? 1 : 0;
    if (! text.empty() && text.back() != '\n')
        ++lines;

    if (table.entries().size() + problems.size() > lines)
        std::abort();

    for (const auto& entry : table.entries())
        if (entry.deviceType < 0 || (entry.byProduct && entry.productName.empty()))
            std::abort();

    return 0;
}
