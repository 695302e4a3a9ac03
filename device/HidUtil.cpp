/*
 * Binds one HidUtil at a time to the HID library. open records it in current, makes the
 * notification channel, and starts the library with the three message numbers; close undoes this.
 * findDevice caches the HID number of the first enumerated device of the wanted type, and
 * releaseDevice forgets it. hidWindowProc, fed by the channel, reaches the object only through
 * current and turns removal, arrival and input messages into handler calls.
 */
#include "device/HidUtil.h"

#include "devhid/devhid.h"

#include <algorithm>
#include <iterator>

HidUtil* HidUtil::current = nullptr;

HidUtil::~HidUtil()
{
    close();
}

int HidUtil::wantedDeviceType() const
{
    // The index selects from deviceTypeTable: index 1 gives HID_DEVICE_TYPE_KVX70, and index 5
    // gives -1.
    if (deviceIndex < 0 || deviceIndex >= (int) std::size (deviceTypeTable))
        return -1;   // no device has a negative type: finds nothing

    return deviceTypeTable[deviceIndex];
}

bool HidUtil::open (HidHandler* newHandler, int newDeviceIndex)
{
    if (current != nullptr)
        return false;

    // current is claimed before the channel exists, so a second open is refused at once; each
    // failure path below clears it again through close.
    current = this;
    handler = newHandler;
    deviceIndex = newDeviceIndex;

    instance = notificationChannel::programModule();
    if (instance == nullptr)
    {
        // With window still null, close skips the library shutdown and only clears current and
        // handler.
        close();
        return false;
    }

    window = notificationChannel::open (instance);

    if (window == nullptr)
    {
        close();
        return false;
    }

    HID_Initialize (instance);
    HID_SetCallback (window, (int32_t) inputMessage, (int32_t) arrivalMessage, (int32_t) removalMessage);
    HID_Start();
    return true;
}

void HidUtil::close()
{
    releaseDevice();

    // A HidUtil whose open was refused must not unhook the one that is open.
    if (current == this)
        current = nullptr;

    handler = nullptr;

    if (instance != nullptr && window != nullptr)
    {
        // The library stops posting before the channel goes; anything already queued for
        // the channel is dropped by it.
        HID_Stop();
        HID_SetCallback (nullptr, 0, 0, 0);
        HID_Finalize();
        notificationChannel::close (window, instance);
        instance = nullptr;
        window = nullptr;
    }
}

bool HidUtil::findDevice()
{
    // A device already held counts as found, with no new enumeration.
    if (hidNumber >= 0)
        return true;

    int32_t numbers[HID_LIST_CAPACITY] = {};
    // Clamping keeps a negative or oversized count from indexing past numbers.
    const int count = std::clamp ((int) HID_EnumHIDno (numbers), 0, HID_LIST_CAPACITY);
    const int wanted = wantedDeviceType();

    if (wanted < 0)
        return false;

    // The first match in enumeration order wins.
    for (int i = 0; i < count; ++i)
    {
        if (HID_GetDeviceType (numbers[i]) == wanted)
        {
            hidNumber = numbers[i];
            return true;
        }
    }

    return false;
}

bool HidUtil::releaseDevice()
{
    if (hidNumber < 0)
        return false;

    // Only the cached number is dropped; the library is not told.
    hidNumber = -1;
    return true;
}

int HidUtil::readFirmwareVersion()
{
    if (hidNumber < 0)
        return 0;

    int32_t versions[2] = { 0, 0 };
    // Asks by device type, not HID number, for one version into versions[0].
    HID_GetFirmwareVersion (wantedDeviceType(), versions, 1);
    return versions[0];
}

int HidUtil::readInput (uint8_t* buffer, int size)
{
    const int number = hidNumber;

    if (buffer == nullptr || size <= 0 || number < 0)
        return 0;

    int32_t length = size;
    HID_Input (number, buffer, &length);

    // The length is the library's word; never let it claim more than the buffer holds.
    return std::clamp ((int) length, 0, size);
}

bool HidUtil::write (const uint8_t* data, int length)
{
    // hidNumber is loaded once, so the check and the call use the same number even if the message
    // thread releases the device in between.
    const int number = hidNumber;

    if (data == nullptr || length <= 0 || number < 0)
        return false;

    return HID_Write (number, data, length) != 0;
}

intptr_t hidWindowProc (notificationChannel::Target window, unsigned int message,
                        uintptr_t wParam, intptr_t lParam)
{
    // The handler may close the link; nothing of the HidUtil is touched after it is called.
    if (auto* util = HidUtil::current; util != nullptr && util->handler != nullptr)
    {
        auto* handler = util->handler;
        // wParam carries the HID number the message concerns.
        const bool isOpenDevice = util->hidNumber >= 0 && wParam == (uintptr_t) util->hidNumber.load();

        switch (message)
        {
            case HidUtil::removalMessage:
                // releaseDevice succeeds only while a device is held, so deviceRemoved fires once
                // per device.
                if (isOpenDevice && util->releaseDevice())
                    handler->deviceRemoved();
                break;

            case HidUtil::arrivalMessage:
                // An arrival while a device is held is ignored.
                if (util->hidNumber < 0 && util->findDevice())
                    handler->deviceArrived();
                break;

            case HidUtil::inputMessage:
                if (isOpenDevice)
                    handler->reportReceived();
                break;

            default:
                break;
        }
    }

    // Every message, dispatched or not, also goes to the default procedure.
    return notificationChannel::defaultProcedure (window, message, wParam, lParam);
}
