#pragma once

// The library's own state behind the C functions: the attached devices in HID-number
// order, their waiting input reports and the notification target.
//
// Input reports that were announced stay readable: a device that answers and leaves at once
// still has its answer taken. When it goes, its unread reports are kept (not listed, no
// type, no writes) until HID_Input has taken them or the session ends.

#include "devhid/DeviceSource.h"
#include "devhid/devhid.h"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace devhid
{
    class DeviceRegistry final : public DeviceSink
    {
    public:
        void setTarget (const HID_NotifyTarget* target, int32_t inputMessage,
                        int32_t arrivalMessage, int32_t removalMessage);

        // Opens a session: notifications flow. HID numbers go on counting from the last
        // session's, so that a number never means two devices within one process.
        void beginSession();

        // Closes it: no more notifications, every device and waiting report dropped.
        void endSession();

        int32_t enumerate (int32_t* hidNumbers, int32_t capacity) const;
        int32_t deviceType (int32_t hidNumber) const;
        bool firmwareVersionOfType (int32_t deviceType, int32_t& version) const;
        int32_t takeInput (int32_t hidNumber, uint8_t* buffer, int32_t capacity);
        bool hasInput (int32_t hidNumber) const;
        std::shared_ptr<DeviceConnection> connection (int32_t hidNumber) const;

        int32_t attach (std::shared_ptr<DeviceConnection> connection,
                        const DeviceDescription& description) override;
        bool input (int32_t hidNumber, const uint8_t* report, size_t size) override;
        void detach (int32_t hidNumber) override;

        // Departed devices whose unread reports are kept; beyond this the longest gone are
        // forgotten.
        static constexpr size_t departedLimit = 16;

    private:
        // A device's waiting input reports, oldest first. Each was announced with one input
        // message, except one that pushed out the oldest of a full queue: the message of the
        // report it replaced still stands for it. So a device that floods a program which
        // never reads it has at most a queue's worth of messages on their way.
        using InputQueue = std::deque<std::vector<uint8_t>>;

        // The unread reports of a device that has gone.
        struct Departed
        {
            int32_t hidNumber;
            InputQueue inputs;
        };

        struct Device
        {
            std::shared_ptr<DeviceConnection> connection;
            DeviceDescription description;
            InputQueue inputs;
        };

        // Called with notifyLock held, after the change it announces.
        void post (int32_t message, int32_t hidNumber);

        // Moves an attached device's unread reports to `departed`; with stateLock held.
        void keepUnread (int32_t hidNumber, InputQueue& inputs);

        // The departed device's entry, or departed.end(); with stateLock held.
        std::deque<Departed>::iterator findDeparted (int32_t hidNumber);

        // Serialises each change of the list with its notification, so that the program sees
        // the notifications in the order of the changes, and lets HID_SetCallback wait out a
        // notification in progress. Taken before stateLock, never after.
        std::mutex notifyLock;
        HID_NotifyTarget target {};
        int32_t inputMessage = 0, arrivalMessage = 0, removalMessage = 0;
        bool inSession = false;

        mutable std::mutex stateLock;
        std::map<int32_t, Device> devices;        // ordered by HID number
        std::deque<Departed> departed;            // never empty queues, in the order the devices left
        int32_t nextHidNumber = 1;
    };
}
