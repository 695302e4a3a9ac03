// The C functions of libdevhid over the device registry, the virtual HID bus and the real
// HID devices: hidraw nodes on Linux, Windows' HID API on Windows.

#include "devhid/DeviceRegistry.h"
#include "devhid/DeviceSource.h"
#include "devhid/bus/VirtualBusSource.h"
#include "devhid/devhid.h"

#if defined (_WIN32)
#  include "devhid/windows/WindowsHidSource.h"
#else
#  include "devhid/hidraw/HidrawSource.h"
#endif

#include <memory>
#include <mutex>
#include <utility>

#if defined (_WIN32)
#  include "devhid/NotificationGate.h"
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#endif

namespace
{
#if defined (_WIN32)
    // The library's messages go to the program's window as posted window messages, so that
    // they arrive on the thread that owns the window, in the order they were posted, through
    // a NotificationGate that keeps a flood of input notifications from pushing out an
    // arrival or removal. One notifier per HID_SetCallback: its window never changes, so
    // that a notification in progress while the target changes cannot reach the new window.
    class WindowNotifier
    {
    public:
        WindowNotifier (HWND window, unsigned int inputMessage, unsigned int removalMessage)
            : gate ({ [window] (unsigned int message, unsigned int hidNumber)
                      { return ::PostMessageA (window, message, (WPARAM) hidNumber, 0) != 0; },
                      [window] { return ::IsWindow (window) != 0; } },
                    inputMessage, removalMessage)
        {
        }

        static void post (void* context, unsigned int message, unsigned int hidNumber)
        {
            static_cast<WindowNotifier*> (context)->gate.notify (message, hidNumber);
        }

        devhid::NotificationGate gate;
    };
#endif

    struct Library
    {
        ~Library()
        {
            const std::lock_guard<std::mutex> lifecycle (lifecycleLock);
            stopLocked();
        }

        void stopLocked()
        {
            if (source != nullptr)
            {
                source->stop();
                source.reset();

                if (hardware != nullptr)
                    hardware->stop();
                hardware.reset();

                registry.endSession();
            }
        }

        // Start, Stop and Finalize one at a time; the other calls only touch the registry.
        std::mutex lifecycleLock;
        devhid::DeviceRegistry registry;
        std::unique_ptr<devhid::DeviceSource> source;

#if defined (_WIN32)
        // The window's notifier; replaced by HID_SetCallback, after the registry has let
        // go of the old one.
        std::shared_ptr<WindowNotifier> currentNotifier()
        {
            const std::lock_guard<std::mutex> guard (notifierLock);
            return notifier;
        }

        std::mutex notifierLock;
        std::shared_ptr<WindowNotifier> notifier;
#endif

        std::unique_ptr<devhid::DeviceSource> hardware;   // real devices beside the bus
    };

    Library& library()
    {
        static Library instance;
        return instance;
    }

}

extern "C"
{
    DEVHID_API int32_t DEVHID_CALL HID_Initialize (void*)
    {
        library();
        return 1;
    }

    DEVHID_API int32_t DEVHID_CALL HID_SetCallback (void* target, int32_t inputMessage,
                                        int32_t arrivalMessage, int32_t removalMessage)
    {
#if defined (_WIN32)
        auto& lib = library();
        auto notifier = target != nullptr
                            ? std::make_shared<WindowNotifier> (static_cast<HWND> (target), (unsigned int) inputMessage,
                                                               (unsigned int) removalMessage)
                            : nullptr;
        const HID_NotifyTarget window { WindowNotifier::post, notifier.get() };

        // HID_Input turns to the new notifier at once; the old one lives on until the
        // registry, which may be calling it now, has let go of it.
        std::shared_ptr<WindowNotifier> previous;
        {
            const std::lock_guard<std::mutex> guard (lib.notifierLock);
            previous = std::exchange (lib.notifier, notifier);
        }

        lib.registry.setTarget (notifier != nullptr ? &window : nullptr,
                                inputMessage, arrivalMessage, removalMessage);
#else
        library().registry.setTarget (static_cast<const HID_NotifyTarget*> (target),
                                      inputMessage, arrivalMessage, removalMessage);
#endif
        return 1;
    }

    DEVHID_API int32_t DEVHID_CALL HID_Start (void)
    {
        auto& lib = library();
        const std::lock_guard<std::mutex> lifecycle (lib.lifecycleLock);
        lib.stopLocked();
        lib.registry.beginSession();
        lib.source = devhid::bus::createVirtualBusSource();
        const bool listening = lib.source->start (lib.registry);
#if defined (_WIN32)
        lib.hardware = devhid::windows::createWindowsHidSource();
#else
        lib.hardware = devhid::hidraw::createHidrawSource();
#endif
        lib.hardware->start (lib.registry);
        return listening ? 1 : 0;
    }

    DEVHID_API int32_t DEVHID_CALL HID_Stop (void)
    {
        auto& lib = library();
        const std::lock_guard<std::mutex> lifecycle (lib.lifecycleLock);
        lib.stopLocked();
        return 1;
    }

    DEVHID_API int32_t DEVHID_CALL HID_Finalize (void)
    {
        auto& lib = library();
        {
            const std::lock_guard<std::mutex> lifecycle (lib.lifecycleLock);
            lib.stopLocked();
        }
        lib.registry.setTarget (nullptr, 0, 0, 0);
#if defined (_WIN32)
        const std::lock_guard<std::mutex> guard (lib.notifierLock);
        lib.notifier.reset();
#endif
        return 1;
    }

    DEVHID_API int32_t DEVHID_CALL HID_EnumHIDno (int32_t* hidNumbers)
    {
        return library().registry.enumerate (hidNumbers, HID_LIST_CAPACITY);
    }

    DEVHID_API int32_t DEVHID_CALL HID_GetDeviceType (int32_t hidNumber)
    {
        return library().registry.deviceType (hidNumber);
    }

    DEVHID_API int32_t DEVHID_CALL HID_GetFirmwareVersion (int32_t deviceType, int32_t* versions, int32_t)
    {
        int32_t version = 0;
        const bool found = library().registry.firmwareVersionOfType (deviceType, version);

        if (versions != nullptr)
        {
            versions[0] = version;
            versions[1] = 0;
        }

        return found ? 1 : 0;
    }

    DEVHID_API int32_t DEVHID_CALL HID_Input (int32_t hidNumber, uint8_t* buffer, int32_t* length)
    {
        if (length == nullptr)
            return 0;

        auto& lib = library();
#if defined (_WIN32)
        const auto notifier = lib.currentNotifier();
        if (notifier != nullptr)
            notifier->gate.inputRead ((unsigned int) hidNumber);
#endif
        *length = lib.registry.takeInput (hidNumber, buffer, *length);
#if defined (_WIN32)
        // Input notifications are coalesced: the program hears of the next waiting report now.
        if (notifier != nullptr && lib.registry.hasInput (hidNumber))
            notifier->gate.notify (notifier->gate.inputMessage, (unsigned int) hidNumber);
#endif
        return *length > 0 ? 1 : 0;
    }

    DEVHID_API int32_t DEVHID_CALL HID_Write (int32_t hidNumber, const uint8_t* data, int32_t length)
    {
        if (data == nullptr || length <= 0 || length > HID_REPORT_CAPACITY)
            return 0;

        const auto connection = library().registry.connection (hidNumber);
        return connection != nullptr && connection->writeReport (data, (size_t) length) ? 1 : 0;
    }
}
