#pragma once

// Real HID devices on Linux: the hidraw nodes of the USB devices that the device table
// names, found through libudev and watched for arrival and removal.

#include "devhid/DeviceSource.h"

#include <memory>
#include <string>

namespace devhid::hidraw
{
    // Where the device table is read from: `devhid-devices.conf` next to libdevhid, else
    // /etc/devhid/devices.conf. Empty when neither exists.
    std::string deviceTablePath();

    std::unique_ptr<DeviceSource> createHidrawSource();
}
