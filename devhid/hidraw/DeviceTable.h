#pragma once

// Which attached HID devices the library lists, and as which device type: a plain text
// table, one device per line,
//     usb VID:PID TYPE              (hexadecimal USB vendor and product id)
//     usb-product "NAME" TYPE       (the USB device's product string, exactly)
// with `#` starting a comment. The first line that matches a device decides its type.
// Both real-device sources read it, the hidraw source and the Windows one (devhid/windows/),
// so it stays in namespace devhid.
//
// On Windows the product string comes from the HID API, and under Wine that is the kernel's
// name of the HID device, "<manufacturer> <product>": there a usb-product line also matches
// a product string that ends in a space and the name.

#include <cstdint>
#include <string>
#include <vector>

namespace devhid
{
    class DeviceTable
    {
    public:
        struct Entry
        {
            bool byProduct = false;      // usb-product NAME, else usb VID:PID
            uint16_t vendor = 0;
            uint16_t product = 0;
            std::string productName;
            int32_t deviceType = 0;
        };

        // Reads `text`; each bad line adds one message naming `fileName` and the line
        // number to `problems`, and the other lines are still read.
        static DeviceTable parse (const std::string& text, const std::string& fileName,
                                  std::vector<std::string>& problems);

        // Reads the file at `path`; a file that cannot be read is one problem and an empty table.
        static DeviceTable load (const std::string& path, std::vector<std::string>& problems);

        // The type of a USB device, or -1 when no line names it.
        int32_t typeOf (uint16_t vendor, uint16_t product, const std::string& productName) const;

        // The same for a device as Windows' HID API names it (HidD_GetProductString): the
        // product string as it stands, or with the manufacturer's name in front (Wine).
        int32_t typeOfHidProduct (uint16_t vendor, uint16_t product, const std::string& productString) const;

        const std::vector<Entry>& entries() const { return lines; }

    private:
        int32_t find (uint16_t vendor, uint16_t product, const std::string& productName,
                      bool manufacturerFirst) const;

        std::vector<Entry> lines;
    };

    // One to four hexadecimal digits and nothing else, as USB ids are written in the table,
    // in sysfs ("1234") and in Windows' device paths.
    bool parseHex16 (const std::string& text, uint16_t& value);
}
