#pragma once

// The layer directly on the HID library: the channel that receives its notifications (the
// hidden callback window on Windows), and the HID number of the one open device of the
// wanted type.

#include "devhid/devhid.h"
#include "device/HidHandler.h"
#include "device/NotificationChannel.h"

#include <atomic>
#include <cstdint>

// Device type codes by device index: 0 for an invalid package (finds nothing real), then
// the KVX-70's.
inline constexpr int deviceTypeTable[] = { 0, HID_DEVICE_TYPE_KVX70 };

class HidUtil
{
public:
    // The library's notification messages, as given to HID_SetCallback.
    static constexpr unsigned int removalMessage = 1025;
    static constexpr unsigned int arrivalMessage = 1026;
    static constexpr unsigned int inputMessage = 1027;

    HidUtil() = default;
    virtual ~HidUtil();

    HidUtil (const HidUtil&) = delete;
    HidUtil& operator= (const HidUtil&) = delete;

    bool open (HidHandler* handler, int deviceIndex);
    void close();

    bool findDevice();
    bool releaseDevice();
    int readFirmwareVersion();
    int readInput (uint8_t* buffer, int size);

    // Called on the transfer thread.
    bool write (const uint8_t* data, int length);

    // The one open HidUtil, the window procedure's only way to it; null when none.
    static HidUtil* current;

    HidHandler* handler = nullptr;
    int deviceIndex = 0;
    notificationChannel::ModuleHandle instance = nullptr;
    notificationChannel::Target window = nullptr;   // the hidden window, or the Linux channel
    std::atomic<int> hidNumber { -1 };   // read by the transfer thread in write()

private:
    int wantedDeviceType() const;
};

// The window procedure of the hidden callback window, and on Linux the receiver of the
// channel's notifications: the one dispatcher of the library's three messages.
intptr_t hidWindowProc (notificationChannel::Target window, unsigned int message,
                        uintptr_t wParam, intptr_t lParam);
