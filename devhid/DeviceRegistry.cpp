/*
 * Implements the registry that sits between the device sources and the C functions. Sources report
 * through attach, input and detach; each of these takes notifyLock and then stateLock, changes the
 * maps, releases stateLock and posts its notification. This keeps the program's messages in the
 * order of the changes. The program-facing reads take only stateLock. A detached device's unread
 * reports move into `departed`, so takeInput and hasInput still find them after the removal
 * message.
 */
#include "devhid/DeviceRegistry.h"

#include "devhid/bus/BusProtocol.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace devhid
{
    void DeviceRegistry::setTarget (const HID_NotifyTarget* newTarget, int32_t input,
                                    int32_t arrival, int32_t removal)
    {
        // post runs under this same lock, so a notification already in progress finishes before
        // the target changes. After this returns, the old target is never called.
        const std::lock_guard<std::mutex> notifying (notifyLock);

        // A target without a post function is stored as empty, which post then skips.
        if (newTarget != nullptr && newTarget->post != nullptr)
            target = *newTarget;
        else
            target = {};

        inputMessage = input;
        arrivalMessage = arrival;
        removalMessage = removal;
    }

    void DeviceRegistry::beginSession()
    {
        const std::lock_guard<std::mutex> notifying (notifyLock);
        // Both locks are taken in the fixed order, notifyLock first, so this cannot deadlock
        // against attach, input or detach.
        const std::lock_guard<std::mutex> state (stateLock);
        devices.clear();
        departed.clear();
        inSession = true;
    }

    void DeviceRegistry::endSession()
    {
        std::map<int32_t, Device> dropped;

        {
            const std::lock_guard<std::mutex> notifying (notifyLock);
            const std::lock_guard<std::mutex> state (stateLock);
            inSession = false;
            // The map's connection pointers are released when `dropped` goes out of scope, after
            // both guards have unlocked.
            dropped.swap (devices);
            departed.clear();
        }
        // The connections close here, outside the locks.
    }

    void DeviceRegistry::keepUnread (int32_t hidNumber, InputQueue& inputs)
    {
        // Empty queues are never stored, so an entry in `departed` always means at least one
        // report is waiting.
        if (inputs.empty())
            return;

        departed.push_back ({ hidNumber, std::move (inputs) });

        // With the limit at 16, the 17th departure with unread reports drops the reports of the
        // device that left first.
        if (departed.size() > departedLimit)
            departed.pop_front();
    }

    std::deque<DeviceRegistry::Departed>::iterator DeviceRegistry::findDeparted (int32_t hidNumber)
    {
        return std::find_if (departed.begin(), departed.end(),
                             [hidNumber] (const Departed& d) { return d.hidNumber == hidNumber; });
    }

    void DeviceRegistry::post (int32_t message, int32_t hidNumber)
    {
        // A message number of 0 means none was configured; all three are 0 until setTarget is
        // given real values.
        if (inSession && target.post != nullptr && message != 0)
            target.post (target.context, (unsigned int) message, (unsigned int) hidNumber);
    }

    int32_t DeviceRegistry::enumerate (int32_t* hidNumbers, int32_t capacity) const
    {
        if (hidNumbers == nullptr || capacity <= 0)
            return 0;

        const std::lock_guard<std::mutex> state (stateLock);
        int32_t count = 0;

        for (const auto& entry : devices)
        {
            // The map iterates in HID-number order, so the lowest numbers are filled first.
            // Departed devices are not listed.
            if (count == capacity)
                break;
            hidNumbers[count++] = entry.first;
        }

        return count;
    }

    int32_t DeviceRegistry::deviceType (int32_t hidNumber) const
    {
        const std::lock_guard<std::mutex> state (stateLock);
        const auto found = devices.find (hidNumber);
        // -1 is returned for an unknown number and for a departed device.
        return found == devices.end() ? -1 : found->second.description.deviceType;
    }

    bool DeviceRegistry::firmwareVersionOfType (int32_t type, int32_t& version) const
    {
        const std::lock_guard<std::mutex> state (stateLock);

        // If several devices share a type, the one with the lowest HID number supplies the
        // version.
        for (const auto& entry : devices)
        {
            if (entry.second.description.deviceType == type)
            {
                version = entry.second.description.firmwareVersion;
                return true;
            }
        }

        version = 0;
        return false;
    }

    int32_t DeviceRegistry::takeInput (int32_t hidNumber, uint8_t* buffer, int32_t capacity)
    {
        if (buffer == nullptr || capacity <= 0)
            return 0;

        std::vector<uint8_t> report;

        {
            const std::lock_guard<std::mutex> state (stateLock);
            InputQueue* inputs = nullptr;
            const auto attached = devices.find (hidNumber);
            // Numbers are never reused, so at most one of the two lookups can match.
            const auto gone = findDeparted (hidNumber);

            if (attached != devices.end())
                inputs = &attached->second.inputs;
            else if (gone != departed.end())
                inputs = &gone->inputs;

            if (inputs == nullptr || inputs->empty())
                return 0;

            report = std::move (inputs->front());
            inputs->pop_front();

            // Erasing the drained entry keeps the rule that `departed` holds no empty queues.
            if (gone != departed.end() && inputs->empty())
                departed.erase (gone);
        }

        // A report longer than the buffer is cut short. For example, with a capacity of 8, a
        // 64-byte report copies 8 bytes, and the other 56 bytes are gone, because the report was
        // already popped.
        const auto stored = std::min ((size_t) capacity, report.size());
        std::memcpy (buffer, report.data(), stored);
        return (int32_t) stored;
    }

    bool DeviceRegistry::hasInput (int32_t hidNumber) const
    {
        const std::lock_guard<std::mutex> state (stateLock);
        const auto found = devices.find (hidNumber);

        if (found != devices.end())
            return ! found->second.inputs.empty();

        // A departed device's kept reports are still there to be read.
        return std::any_of (departed.begin(), departed.end(),
                            [hidNumber] (const Departed& d) { return d.hidNumber == hidNumber; });
    }

    std::shared_ptr<DeviceConnection> DeviceRegistry::connection (int32_t hidNumber) const
    {
        const std::lock_guard<std::mutex> state (stateLock);
        const auto found = devices.find (hidNumber);
        // The caller gets its own shared pointer, so the connection stays alive for a write even
        // if detach runs meanwhile.
        return found == devices.end() ? nullptr : found->second.connection;
    }

    int32_t DeviceRegistry::attach (std::shared_ptr<DeviceConnection> newConnection,
                                    const DeviceDescription& description)
    {
        const std::lock_guard<std::mutex> notifying (notifyLock);
        int32_t hidNumber;

        {
            const std::lock_guard<std::mutex> state (stateLock);

            // HID numbers are never reused within the process, across sessions too; the last
            // one is refused rather than wrapped around.
            if (nextHidNumber == std::numeric_limits<int32_t>::max())
                return -1;

            // Post-increment: the first device gets 1, the next gets 2, and so on.
            hidNumber = nextHidNumber++;
            auto& device = devices[hidNumber];
            device.connection = std::move (newConnection);
            device.description = description;
        }

        // The post comes after stateLock is released but while notifyLock is still held, so the
        // program can query the new device while handling the message.
        post (arrivalMessage, hidNumber);
        return hidNumber;
    }

    bool DeviceRegistry::input (int32_t hidNumber, const uint8_t* report, size_t size)
    {
        const std::lock_guard<std::mutex> notifying (notifyLock);
        bool announce = false;

        {
            const std::lock_guard<std::mutex> state (stateLock);
            const auto found = devices.find (hidNumber);

            // Returns false when the number is not attached, such as a report that arrives after
            // detach.
            if (found == devices.end())
                return false;

            // A full queue loses its oldest report, as a HID input buffer does; the device
            // keeps its connection.
            auto& inputs = found->second.inputs;

            // When the queue is full at 1024, the oldest report is popped and the new one is
            // added, so the size stays at 1024. No new message is posted.
            const bool full = inputs.size() >= devhid::bus::inputQueueCapacity;

            if (full)
                inputs.pop_front();

            inputs.emplace_back (report, report + size);
            announce = ! full;
        }

        if (announce)
            post (inputMessage, hidNumber);

        return true;
    }

    void DeviceRegistry::detach (int32_t hidNumber)
    {
        // Declared before the guard, so it is destroyed after notifyLock is released; its
        // connection is let go outside both locks.
        Device dropped;
        const std::lock_guard<std::mutex> notifying (notifyLock);

        {
            const std::lock_guard<std::mutex> state (stateLock);
            const auto found = devices.find (hidNumber);

            if (found == devices.end())
                return;

            dropped = std::move (found->second);
            devices.erase (found);
            keepUnread (hidNumber, dropped.inputs);
        }

        // The unread reports were moved first, so a program that reads after the removal message
        // still gets them.
        post (removalMessage, hidNumber);
    }
}
