#pragma once

// What a hidraw node's USB device presents to the hidraw source, and what the source makes
// of it: the USB device's sysfs attributes (texts any device may fill with anything of its
// choosing, within the kernel's limits) decide whether the device table names it and which
// version it has; its report descriptor then decides how its reports are framed.

#include "devhid/hidraw/DeviceTable.h"
#include "devhid/hidraw/ReportDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace devhid::hidraw
{
    // The USB device's attributes as sysfs gives them (with their line ends); a missing one
    // is empty.
    struct PresentedAttributes
    {
        std::string idVendor;
        std::string idProduct;
        std::string product;
        std::string bcdDevice;
    };

    struct RecognisedDevice
    {
        uint16_t vendor = 0;
        uint16_t product = 0;
        std::string productName;     // the product string without its line end
        int32_t deviceType = -1;     // from the table; -1 when the table does not name it
        int32_t firmwareVersion = 0; // major × 100 + minor from bcdDevice; 0 when unreadable
    };

    // An attribute's text without the line end and the blanks sysfs puts behind it.
    std::string attributeText (const std::string& raw);

    // False when the ids are not readable; else `device` holds what the attributes say, its
    // deviceType -1 when the table does not name it.
    bool recogniseDevice (const DeviceTable& table, const PresentedAttributes& attributes,
                          RecognisedDevice& device);
}
