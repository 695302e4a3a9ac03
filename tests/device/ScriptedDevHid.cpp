/*
 * Implements the libdevhid C entry points over one process-wide State. The test fills the device
 * list and the script fields, and the program calls the extern "C" functions. Each of those
 * functions records what it was given (calls, typeQueries, writes, versionArguments,
 * inputCapacity) and answers from the device list. Notifications reach the program only through
 * post(), which calls the procedure of the target stored by HID_SetCallback, so that call has to
 * come first. Only reset() and HID_Write take lock(); the other functions touch State without it.
 */
#include "ScriptedDevHid.h"

#include "devhid/devhid.h"

#include <algorithm>
#include <cstring>

namespace scriptedDevHid
{
    State& state()
    {
        // A function-local static, built on the first call and shared by the helpers and every
        // HID_ function.
        static State instance;
        return instance;
    }

    std::mutex& lock()
    {
        static std::mutex instance;
        return instance;
    }

    void reset()
    {
        const std::lock_guard<std::mutex> guard (lock());
        // Assigning a fresh State empties every list, clears target and instance, and restores the
        // -1 defaults of enumeratedCount and inputLength.
        state() = State();
    }

    Device* find (int32_t hidNumber)
    {
        for (auto& device : state().devices)
            if (device.hidNumber == hidNumber)
                return &device;
        return nullptr;
    }

    void remove (int32_t hidNumber)
    {
        auto& devices = state().devices;
        // Erase-remove drops every device with this number, duplicates included; an unknown number
        // leaves the list as it was.
        devices.erase (std::remove_if (devices.begin(), devices.end(),
                                       [hidNumber] (const Device& d) { return d.hidNumber == hidNumber; }),
                       devices.end());
    }

    bool post (unsigned int message, unsigned int wParam)
    {
        auto* target = static_cast<HID_NotifyTarget*> (state().target);
        if (target == nullptr || target->post == nullptr)
            return false;
        target->post (target->context, message, wParam);
        return true;
    }

    namespace
    {
        void record (const std::string& call)
        {
            state().calls.push_back (call);
        }
    }
}

using namespace scriptedDevHid;

extern "C"
{
    int32_t HID_Initialize (void* instance)
    {
        state().instance = instance;
        record (instance != nullptr ? "HID_Initialize(instance)" : "HID_Initialize(null)");
        return 1;
    }

    int32_t HID_SetCallback (void* target, int32_t input, int32_t arrival, int32_t removal)
    {
        state().target = target;
        record (std::string ("HID_SetCallback(") + (target != nullptr ? "target" : "null") + ","
                + std::to_string (input) + "," + std::to_string (arrival) + "," + std::to_string (removal) + ")");
        return 1;
    }

    int32_t HID_Start (void) { record ("HID_Start"); return 1; }
    int32_t HID_Stop (void) { record ("HID_Stop"); return 1; }
    int32_t HID_Finalize (void) { record ("HID_Finalize"); return 1; }

    int32_t HID_EnumHIDno (int32_t* hidNumbers)
    {
        record ("HID_EnumHIDno");
        const auto& devices = state().devices;
        // With more devices than HID_LIST_CAPACITY, only the first HID_LIST_CAPACITY numbers are
        // written into the caller's array.
        const auto count = std::min<size_t> (devices.size(), HID_LIST_CAPACITY);

        for (size_t i = 0; i < count; ++i)
            hidNumbers[i] = devices[i].hidNumber;

        // Runs after the array is filled and before the count is returned, so a test can change
        // the state in the middle of an enumeration.
        if (state().duringSearch)
            state().duringSearch();

        // An enumeratedCount of 0 or more is returned in place of the real count, even when it
        // exceeds what was written.
        return state().enumeratedCount >= 0 ? state().enumeratedCount : (int32_t) count;
    }

    int32_t HID_GetDeviceType (int32_t hidNumber)
    {
        state().typeQueries.push_back (hidNumber);
        const auto* device = find (hidNumber);
        return device != nullptr ? device->deviceType : -1;
    }

    int32_t HID_GetFirmwareVersion (int32_t deviceType, int32_t* versions, int32_t third)
    {
        auto& arguments = state().versionArguments;
        arguments[0] = deviceType;
        // Both slots are read before versions[0] is overwritten, so versionArguments keeps what
        // the caller passed in.
        arguments[1] = versions[0];
        arguments[2] = versions[1];
        arguments[3] = third;

        // The version is looked up by device type, not by HID number; the first device with a
        // matching type wins.
        for (const auto& device : state().devices)
        {
            if (device.deviceType == deviceType)
            {
                versions[0] = device.firmwareVersion;
                return 1;
            }
        }

        versions[0] = 0;
        return 0;
    }

    int32_t HID_Input (int32_t hidNumber, uint8_t* buffer, int32_t* length)
    {
        auto& s = state();
        s.inputCapacity = *length;
        // Checked over the whole capacity the caller offered, before anything is copied into the
        // buffer.
        s.inputBufferZeroed = std::all_of (buffer, buffer + *length, [] (uint8_t b) { return b == 0; });

        auto* device = find (hidNumber);
        if (device == nullptr || device->inputs.empty())
        {
            *length = s.inputLength >= 0 ? s.inputLength : 0;
            return 0;
        }

        const auto report = device->inputs.front();
        device->inputs.pop_front();
        // A report longer than the buffer is cut to the buffer's size; for example, a 70-byte
        // report in a 64-byte buffer copies 64 bytes.
        const auto stored = std::min<size_t> (report.size(), (size_t) *length);
        std::memcpy (buffer, report.data(), stored);
        *length = s.inputLength >= 0 ? s.inputLength : (int32_t) stored;
        return 1;
    }

    int32_t HID_Write (int32_t hidNumber, const uint8_t* data, int32_t length)
    {
        const std::lock_guard<std::mutex> guard (lock());
        state().writes.push_back ({ hidNumber, std::vector<uint8_t> (data, data + length) });
        // The write is recorded even when it fails; it fails when writeSucceeds is false or no
        // device has this number.
        return state().writeSucceeds && find (hidNumber) != nullptr ? 1 : 0;
    }
}
