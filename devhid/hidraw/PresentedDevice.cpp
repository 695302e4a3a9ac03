/*
 * Turns a USB device's sysfs attribute texts into a RecognisedDevice: each text is trimmed, the
 * ids are read as hex, the table gives the type, and bcdDevice gives the version.
 */
#include "devhid/hidraw/PresentedDevice.h"

namespace devhid::hidraw
{
    std::string attributeText (const std::string& raw)
    {
        auto end = raw.size();
        while (end > 0 && (raw[end - 1] == '\n' || raw[end - 1] == ' '))
            --end;
        return raw.substr (0, end);
    }

    bool recogniseDevice (const DeviceTable& table, const PresentedAttributes& attributes,
                          RecognisedDevice& device)
    {
        // Reset first, so that a false return leaves nothing from an earlier device.
        device = {};

        if (! parseHex16 (attributeText (attributes.idVendor), device.vendor)
            || ! parseHex16 (attributeText (attributes.idProduct), device.product))
            return false;

        device.productName = attributeText (attributes.product);
        device.deviceType = table.typeOf (device.vendor, device.product, device.productName);

        uint16_t bcd = 0;
        device.firmwareVersion = parseHex16 (attributeText (attributes.bcdDevice), bcd) ? versionFromBcd (bcd) : 0;
        return true;
    }
}
