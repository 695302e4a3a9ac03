#pragma once

// Real HID devices on Windows: the HID interfaces that the device table names, found through
// SetupAPI and opened through Windows' HID API, read on the source's own thread and watched
// for arrival and removal.

#include "devhid/DeviceSource.h"

#include <memory>

namespace devhid::windows
{
    std::unique_ptr<DeviceSource> createWindowsHidSource();
}
