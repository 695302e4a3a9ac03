#pragma once

// The virtual HID bus as a device source: every connection to the bus's socket that says
// HELLO becomes a device, on Linux and on Windows alike.

#include "devhid/DeviceSource.h"

#include <memory>

namespace devhid::bus
{
    std::unique_ptr<DeviceSource> createVirtualBusSource();
}
