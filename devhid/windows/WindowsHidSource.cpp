// The Windows HID source: lists the HID interfaces of the devices that the device table names,
// reads their input reports on its own thread, and follows arrivals and removals.
//
// The source's thread owns a message-only window that receives the system's device
// notifications for HID interfaces, and waits on it together with each device's pending read.
// Device notifications need a running Plug and Play service, which Wine, for one, does not
// always have: a second thread lists the interfaces every few seconds, and the source's
// thread compares that list with its devices, so that an arrival or removal is never missed
// for good. A read that fails is a removal too.

#include "devhid/windows/WindowsHidSource.h"

#include "devhid/hidraw/DeviceTable.h"
#include "devhid/Diagnostics.h"
#include "devhid/hidraw/ReportDescriptor.h"
#include "devhid/windows/HidReports.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>

// MinGW-w64's HID headers declare C functions without saying so.
extern "C"
{
#include <hidsdi.h>
#include <hidpi.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devhid::windows
{
    namespace
    {
        constexpr const wchar_t* tableFileName = L"devhid-devices.conf";
        constexpr const wchar_t* windowClassName = L"devhid-device-notifications";

        // How often the interfaces are listed in case no notification comes. One listing takes
        // 40-200 ms on an emulated machine; it runs on a thread of its own, and only paths are
        // compared.
        constexpr DWORD rescanIntervalMs = 2000;

        // Posted to the source's window when a new listing is ready.
        constexpr UINT listingReadyMessage = WM_APP + 1;

        // Each device waits with one handle (its read) beside the stop event, among at most
        // MAXIMUM_WAIT_OBJECTS - 1 (the message queue takes the last).
        constexpr size_t deviceLimit = MAXIMUM_WAIT_OBJECTS - 2;

        // A product string is at most 126 characters under USB; Windows allows 4093 bytes.
        constexpr size_t productStringCapacity = 2048;

        std::string utf8 (const std::wstring& text)
        {
            if (text.empty())
                return {};

            const int size = ::WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0, nullptr, nullptr);
            std::string result ((size_t) std::max (size, 0), '\0');
            if (size > 0)
                ::WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), &result[0], size, nullptr, nullptr);
            return result;
        }

        // The system's text for an error code, as in "Access is denied. (error 5)".
        std::string systemReason (DWORD error)
        {
            wchar_t* text = nullptr;
            const DWORD length = ::FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                                   nullptr, error, 0, reinterpret_cast<wchar_t*> (&text), 0, nullptr);
            std::wstring message (text != nullptr ? text : L"", length);
            if (text != nullptr)
                ::LocalFree (text);

            while (! message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
                message.pop_back();

            const auto number = "(error " + std::to_string (error) + ")";
            return message.empty() ? number : utf8 (message) + " " + number;
        }

        // Any function of this library: the module it lies in is devhid.dll.
        void locator() {}

        HMODULE libraryModule()
        {
            HMODULE module = nullptr;
            ::GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<LPCWSTR> (&locator), &module);
            return module;
        }

        // devhid-devices.conf in the folder of devhid.dll.
        std::wstring deviceTablePath()
        {
            std::wstring path (MAX_PATH, L'\0');

            for (;;)
            {
                const DWORD length = ::GetModuleFileNameW (libraryModule(), &path[0], (DWORD) path.size());
                if (length == 0)
                    return {};
                if (length < path.size())
                {
                    path.resize (length);
                    break;
                }
                path.resize (path.size() * 2);
            }

            const auto slash = path.find_last_of (L"\\/");
            return (slash == std::wstring::npos ? std::wstring() : path.substr (0, slash + 1)) + tableFileName;
        }

        // The whole file, read with the wide path (the folder may have any name); false when
        // it cannot be read.
        bool readFile (const std::wstring& path, std::string& text)
        {
            const HANDLE file = ::CreateFileW (path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return false;

            text.clear();
            char buffer[4096];
            DWORD got = 0;
            bool ok;

            while ((ok = ::ReadFile (file, buffer, sizeof (buffer), &got, nullptr) != 0) && got > 0)
                text.append (buffer, got);

            ::CloseHandle (file);
            return ok;
        }

        // The paths of the HID interfaces present now; false when the system could not list them.
        bool presentInterfaces (const GUID& hidGuid, std::vector<std::wstring>& paths)
        {
            paths.clear();
            const HDEVINFO set = ::SetupDiGetClassDevsW (&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
            if (set == INVALID_HANDLE_VALUE)
                return false;

            SP_DEVICE_INTERFACE_DATA interfaceData {};
            interfaceData.cbSize = sizeof (interfaceData);
            std::vector<uint8_t> detailBuffer;

            for (DWORD index = 0; ::SetupDiEnumDeviceInterfaces (set, nullptr, &hidGuid, index, &interfaceData); ++index)
            {
                DWORD size = 0;
                ::SetupDiGetDeviceInterfaceDetailW (set, &interfaceData, nullptr, 0, &size, nullptr);
                if (size < sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_W))
                    continue;

                detailBuffer.assign (size, 0);
                auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*> (detailBuffer.data());
                detail->cbSize = sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_W);

                if (::SetupDiGetDeviceInterfaceDetailW (set, &interfaceData, detail, size, nullptr, nullptr))
                    paths.emplace_back (detail->DevicePath);
            }

            const bool complete = ::GetLastError() == ERROR_NO_MORE_ITEMS;
            ::SetupDiDestroyDeviceInfoList (set);
            return complete;
        }

        class HidConnection final : public DeviceConnection
        {
        public:
            HidConnection (HANDLE openFile, uint8_t outputReportId, size_t outputReportLength)
                : file (openFile), reportId (outputReportId), outputLength (outputReportLength),
                  writeDone (::CreateEventW (nullptr, TRUE, FALSE, nullptr)) {}

            ~HidConnection() override
            {
                end();
                if (writeDone != nullptr)
                    ::CloseHandle (writeDone);
            }

            bool valid() const { return writeDone != nullptr; }

            bool writeReport (const uint8_t* data, size_t size) override
            {
                const auto frame = outputFrame (reportId, data, size, outputLength);
                if (frame.empty())
                    return false;

                // One write at a time; a writer waits for its turn only until its own deadline.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (writeTimeoutMs);
                std::unique_lock<std::timed_mutex> turn (lock, deadline);
                if (! turn.owns_lock() || file == INVALID_HANDLE_VALUE)
                    return false;

                OVERLAPPED overlapped {};
                overlapped.hEvent = writeDone;
                DWORD written = 0;
                bool done = ::WriteFile (file, frame.data(), (DWORD) frame.size(), nullptr, &overlapped) != 0;

                if (done || ::GetLastError() == ERROR_IO_PENDING)
                {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
                                          deadline - std::chrono::steady_clock::now()).count();

                    // A device that does not take the report in time: the write is cancelled,
                    // and the frame and `overlapped` stay until the system has let go of them.
                    if (::WaitForSingleObject (writeDone, (DWORD) std::max<long long> (left, 0)) != WAIT_OBJECT_0)
                        ::CancelIoEx (file, &overlapped);

                    done = ::GetOverlappedResult (file, &overlapped, &written, TRUE) != 0;
                }

                // A write that failed or timed out is no removal: a controller busy for a
                // moment stays attached, and one that has gone fails its pending read.
                return done && written == frame.size();
            }

            // Closes the device; later writes fail. Waits for a write in progress, and is
            // called once the source's read has ended.
            void end()
            {
                const std::lock_guard<std::timed_mutex> guard (lock);
                if (file != INVALID_HANDLE_VALUE)
                    ::CloseHandle (file);
                file = INVALID_HANDLE_VALUE;
            }

            // For the source's thread only, which alone ends the connection.
            HANDLE readHandle() const { return file; }

        private:
            std::timed_mutex lock;
            HANDLE file;
            const uint8_t reportId;
            const size_t outputLength;
            const HANDLE writeDone;
        };

        // The ID of the device's output report (0 for a device without report IDs), from the
        // first output value or button it declares.
        uint8_t outputReportId (PHIDP_PREPARSED_DATA preparsed, const HIDP_CAPS& caps)
        {
            if (caps.NumberOutputValueCaps > 0)
            {
                std::vector<HIDP_VALUE_CAPS> values (caps.NumberOutputValueCaps);
                USHORT count = caps.NumberOutputValueCaps;
                if (::HidP_GetValueCaps (HidP_Output, values.data(), &count, preparsed) == HIDP_STATUS_SUCCESS && count > 0)
                    return values[0].ReportID;
            }

            if (caps.NumberOutputButtonCaps > 0)
            {
                std::vector<HIDP_BUTTON_CAPS> buttons (caps.NumberOutputButtonCaps);
                USHORT count = caps.NumberOutputButtonCaps;
                if (::HidP_GetButtonCaps (HidP_Output, buttons.data(), &count, preparsed) == HIDP_STATUS_SUCCESS && count > 0)
                    return buttons[0].ReportID;
            }

            return 0;
        }

        class WindowsHidSource final : public DeviceSource
        {
        public:
            ~WindowsHidSource() override { stop(); }

            bool start (DeviceSink& newSink) override
            {
                stop();
                sink = &newSink;
                ::HidD_GetHidGuid (&hidGuid);
                loadTable();

                stopEvent = ::CreateEventW (nullptr, TRUE, FALSE, nullptr);
                if (stopEvent == nullptr)
                {
                    stop();
                    return false;
                }

                // The devices present now are listed before HID_Start returns.
                ready = false;
                worker = std::thread ([this] { run(); });
                {
                    std::unique_lock<std::mutex> guard (readyLock);
                    readyChanged.wait (guard, [this] { return ready; });
                }

                if (window != nullptr)
                    lister = std::thread ([this] { listPeriodically(); });

                return true;
            }

            void stop() override
            {
                if (stopEvent != nullptr)
                    ::SetEvent (stopEvent);
                if (lister.joinable())
                    lister.join();
                if (worker.joinable())
                    worker.join();
                if (stopEvent != nullptr)
                    ::CloseHandle (stopEvent);

                stopEvent = nullptr;
                sink = nullptr;
            }

        private:
            // A pending read and its buffer: where the system writes, so it stays in one place.
            struct Reader
            {
                OVERLAPPED overlapped {};
                std::vector<uint8_t> buffer;
                bool pending = false;
            };

            using Clock = std::chrono::steady_clock;

            struct Device
            {
                std::wstring path;
                std::shared_ptr<HidConnection> connection;
                int32_t hidNumber = -1;
                HANDLE readEvent = nullptr;
                std::unique_ptr<Reader> reader;
                Clock::time_point taken;
            };

            // A present interface that was not taken, with what the debug line said of it.
            struct Passed
            {
                std::string verdict;
                bool tryAgain = false;   // a device of the table that could not be opened
            };

            void loadTable()
            {
                const auto path = deviceTablePath();
                std::string text;

                if (path.empty() || ! readFile (path, text))
                {
                    // Without a table no HID device is a controller: say so once, or the user
                    // only ever sees "not found".
                    diagnostics::sayOnce ("no device table", "no device table (devhid-devices.conf next to devhid.dll): "
                                                             "no USB device is listed");
                    table = {};
                    return;
                }

                std::vector<std::string> problems;
                table = DeviceTable::parse (text, utf8 (path), problems);

                for (const auto& problem : problems)
                    diagnostics::say (problem);
            }

            void run()
            {
                openWindow();

                std::vector<std::wstring> paths;
                if (presentInterfaces (hidGuid, paths))
                    for (const auto& path : paths)
                        consider (path);

                {
                    const std::lock_guard<std::mutex> guard (readyLock);
                    ready = true;
                }
                readyChanged.notify_all();

                std::vector<HANDLE> handles;
                std::vector<std::list<Device>::iterator> waited;

                for (;;)
                {
                    handles.assign (1, stopEvent);
                    waited.clear();

                    for (auto it = devices.begin(); it != devices.end(); ++it)
                    {
                        handles.push_back (it->readEvent);
                        waited.push_back (it);
                    }

                    const DWORD woken = ::MsgWaitForMultipleObjectsEx ((DWORD) handles.size(), handles.data(), INFINITE,
                                                                       QS_ALLINPUT, MWMO_INPUTAVAILABLE);
                    if (woken == WAIT_OBJECT_0)
                        break;

                    if (woken == WAIT_FAILED)
                    {
                        diagnostics::say ("waiting for HID devices failed: " + systemReason (::GetLastError())
                                          + "; their reports are not read any more");
                        break;
                    }

                    // Reports before removals: what a device sent before it went still counts.
                    for (auto device : waited)
                    {
                        const bool readDone = ::WaitForSingleObject (device->readEvent, 0) == WAIT_OBJECT_0;
                        if (readDone && ! finishRead (*device))
                            drop (device, "a read failed: " + systemReason (::GetLastError()));
                    }

                    MSG message;
                    while (::PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
                        ::DispatchMessageW (&message);
                }

                while (! devices.empty())
                    close (devices.begin());

                closeWindow();
            }

            // The window that receives the device notifications and the listings. Without it,
            // or without notifications, the listings alone find arrivals and removals.
            void openWindow()
            {
                const HMODULE module = libraryModule();

                WNDCLASSEXW windowClass {};
                windowClass.cbSize = sizeof (windowClass);
                windowClass.lpfnWndProc = &WindowsHidSource::windowProcedure;
                windowClass.hInstance = module;
                windowClass.lpszClassName = windowClassName;
                ::RegisterClassExW (&windowClass);   // already there from an earlier start: fine

                window = ::CreateWindowExW (0, windowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
                if (window == nullptr)
                {
                    diagnostics::say ("no window for device notifications: " + systemReason (::GetLastError())
                                      + "; HID devices that arrive or go are not noticed");
                    return;
                }

                ::SetWindowLongPtrW (window, GWLP_USERDATA, reinterpret_cast<LONG_PTR> (this));

                DEV_BROADCAST_DEVICEINTERFACE_W filter {};
                filter.dbcc_size = sizeof (filter);
                filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
                filter.dbcc_classguid = hidGuid;
                notification = ::RegisterDeviceNotificationW (window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);

                if (notification == nullptr)
                    diagnostics::debug ("no device notifications: " + systemReason (::GetLastError())
                                        + "; HID devices are listed every " + std::to_string (rescanIntervalMs / 1000)
                                        + " s instead");
            }

            void closeWindow()
            {
                if (notification != nullptr)
                    ::UnregisterDeviceNotification (notification);
                if (window != nullptr)
                    ::DestroyWindow (window);

                notification = nullptr;
                window = nullptr;
            }

            static LRESULT CALLBACK windowProcedure (HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
            {
                auto* source = reinterpret_cast<WindowsHidSource*> (::GetWindowLongPtrW (handle, GWLP_USERDATA));

                if (source != nullptr && message == WM_DEVICECHANGE
                    && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && lParam != 0)
                {
                    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*> (lParam);

                    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
                    {
                        const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*> (lParam);
                        if (::IsEqualGUID (device->dbcc_classguid, source->hidGuid))
                        {
                            if (wParam == DBT_DEVICEARRIVAL)
                                source->arrived (device->dbcc_name);
                            else
                                source->removed (device->dbcc_name);
                        }
                    }

                    return TRUE;
                }

                if (source != nullptr && message == listingReadyMessage)
                {
                    source->compareListing();
                    return 0;
                }

                return ::DefWindowProcW (handle, message, wParam, lParam);
            }

            // An interface has arrived. Its path is looked up in a fresh listing, which spells
            // it as the enumeration does (Wine's notification spells it in upper case).
            void arrived (const std::wstring& notified)
            {
                const auto key = pathKey (notified);
                passed.erase (key);

                if (findDevice (key) != devices.end())
                    return;

                std::vector<std::wstring> paths;
                presentInterfaces (hidGuid, paths);
                const auto listed = std::find_if (paths.begin(), paths.end(),
                                                  [&key] (const std::wstring& path) { return pathKey (path) == key; });

                consider (listed != paths.end() ? *listed : notified);
            }

            void removed (const std::wstring& notified)
            {
                const auto key = pathKey (notified);
                passed.erase (key);

                const auto device = findDevice (key);
                if (device != devices.end())
                    drop (device, {});
            }

            // The lister's latest listing against the devices: the devices no longer listed
            // have gone, unless they were taken after the listing began; the interfaces not
            // seen before, and the devices of the table that could not be opened, are looked
            // at (again).
            void compareListing()
            {
                std::vector<std::wstring> paths;
                Clock::time_point began;
                {
                    const std::lock_guard<std::mutex> guard (listingLock);
                    if (! listingFresh)
                        return;
                    paths.swap (listing);
                    began = listingBegan;
                    listingFresh = false;
                }

                std::map<std::wstring, std::wstring> present;
                for (const auto& path : paths)
                    present.emplace (pathKey (path), path);

                for (auto device = devices.begin(); device != devices.end();)
                {
                    const auto next = std::next (device);
                    if (device->taken < began && present.count (pathKey (device->path)) == 0)
                        drop (device, {});
                    device = next;
                }

                for (auto it = passed.begin(); it != passed.end();)
                    it = present.count (it->first) == 0 ? passed.erase (it) : std::next (it);

                for (const auto& [key, path] : present)
                {
                    const auto seen = passed.find (key);
                    if (findDevice (key) == devices.end() && (seen == passed.end() || seen->second.tryAgain))
                        consider (path);
                }
            }

            // The debug line of an interface that was not taken, once per verdict.
            void pass (const std::wstring& key, const std::string& name, const std::string& verdict, bool tryAgain)
            {
                auto& entry = passed[key];
                if (entry.verdict != verdict)
                    diagnostics::debug (name + ": " + verdict);
                entry.verdict = verdict;
                entry.tryAgain = tryAgain;
            }

            // A present HID interface: taken on when the table names its device, its reports
            // are usable and it opens for reading and writing.
            void consider (const std::wstring& path)
            {
                const auto key = pathKey (path);
                if (findDevice (key) != devices.end())
                    return;

                const auto where = utf8 (path);
                uint16_t pathVendor = 0, pathProduct = 0;
                idsFromPath (path, pathVendor, pathProduct);

                // Asking a device about itself needs no access to its reports, so that the
                // devices the system holds for itself (keyboards, mice) answer too.
                const HANDLE query = ::CreateFileW (path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr);
                if (query == INVALID_HANDLE_VALUE)
                {
                    pass (key, diagnostics::deviceName (where, pathVendor, pathProduct, ""),
                          "skipped: cannot be asked what it is: " + systemReason (::GetLastError()), true);
                    return;
                }

                HIDD_ATTRIBUTES attributes {};
                attributes.Size = sizeof (attributes);
                const bool identified = ::HidD_GetAttributes (query, &attributes);

                std::wstring product (productStringCapacity / sizeof (wchar_t), L'\0');
                if (::HidD_GetProductString (query, &product[0], (ULONG) (product.size() * sizeof (wchar_t))))
                    product.resize (::wcsnlen (product.c_str(), product.size()));
                else
                    product.clear();

                const auto productName = utf8 (product);
                const auto name = diagnostics::deviceName (where, identified ? attributes.VendorID : pathVendor,
                                                           identified ? attributes.ProductID : pathProduct, productName);

                if (! identified)
                {
                    pass (key, name, "skipped: its vendor and product id cannot be read: " + systemReason (::GetLastError()), true);
                    ::CloseHandle (query);
                    return;
                }

                const int32_t type = table.typeOfHidProduct (attributes.VendorID, attributes.ProductID, productName);
                if (type < 0)
                {
                    pass (key, name, diagnostics::notInTable(), false);
                    ::CloseHandle (query);
                    return;
                }

                HIDP_CAPS caps {};
                uint8_t reportId = 0;
                PHIDP_PREPARSED_DATA preparsed = nullptr;
                const bool described = ::HidD_GetPreparsedData (query, &preparsed)
                                       && ::HidP_GetCaps (preparsed, &caps) == HIDP_STATUS_SUCCESS;
                const DWORD describeError = ::GetLastError();
                if (described)
                    reportId = outputReportId (preparsed, caps);
                if (preparsed != nullptr)
                    ::HidD_FreePreparsedData (preparsed);
                ::CloseHandle (query);

                if (! described)
                {
                    pass (key, name, "skipped: its report sizes cannot be read: " + systemReason (describeError), false);
                    return;
                }

                const auto unusable = unusableReportSizes (caps.InputReportByteLength, caps.OutputReportByteLength);
                if (! unusable.empty())
                {
                    pass (key, name, "skipped: report sizes unusable: " + unusable, false);
                    return;
                }

                if (devices.size() >= deviceLimit)
                {
                    pass (key, name, "skipped: " + std::to_string (deviceLimit) + " devices are open already", true);
                    return;
                }

                const HANDLE file = ::CreateFileW (path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
                if (file == INVALID_HANDLE_VALUE)
                {
                    const DWORD error = ::GetLastError();
                    const auto reason = systemReason (error);
                    pass (key, name, diagnostics::cannotOpen (reason), true);

                    // Another program that holds the controller for itself, or a system that
                    // refuses it, would otherwise only ever show as "not found".
                    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)
                        diagnostics::sayOnce (utf8 (key) + " " + std::to_string (error),
                                              "cannot open " + name + ": " + reason
                                              + "; another program may be using it");
                    return;
                }

                const int32_t version = versionFromBcd (attributes.VersionNumber);
                auto connection = std::make_shared<HidConnection> (file, reportId, caps.OutputReportByteLength);
                auto reader = std::make_unique<Reader>();
                reader->buffer.resize (caps.InputReportByteLength);
                const HANDLE readEvent = ::CreateEventW (nullptr, TRUE, FALSE, nullptr);

                if (! connection->valid() || readEvent == nullptr)
                {
                    pass (key, name, "skipped: " + systemReason (::GetLastError()), true);
                    if (readEvent != nullptr)
                        ::CloseHandle (readEvent);
                    return;
                }

                const int32_t hidNumber = sink->attach (connection, { type, version, productName });
                if (hidNumber < 0)
                {
                    pass (key, name, "skipped: the library has no HID number left", false);
                    connection->end();
                    ::CloseHandle (readEvent);
                    return;
                }

                passed.erase (key);
                diagnostics::debug (name + ": " + diagnostics::taken (type, version));

                devices.push_back ({ path, std::move (connection), hidNumber, readEvent, std::move (reader), Clock::now() });
                const auto device = std::prev (devices.end());

                if (! startRead (*device))
                    drop (device, "a read failed: " + systemReason (::GetLastError()));
            }

            std::list<Device>::iterator findDevice (const std::wstring& key)
            {
                for (auto it = devices.begin(); it != devices.end(); ++it)
                    if (pathKey (it->path) == key)
                        return it;
                return devices.end();
            }

            bool startRead (Device& device)
            {
                auto& reader = *device.reader;
                reader.overlapped = {};
                reader.overlapped.hEvent = device.readEvent;

                // Done at once or pending, the event is set when the report is there.
                reader.pending = ::ReadFile (device.connection->readHandle(), reader.buffer.data(), (DWORD) reader.buffer.size(),
                                             nullptr, &reader.overlapped)
                                 || ::GetLastError() == ERROR_IO_PENDING;
                return reader.pending;
            }

            // Hands the report that has come to the library and reads the next; false when the
            // read failed (GetLastError says why).
            bool finishRead (Device& device)
            {
                auto& reader = *device.reader;
                DWORD count = 0;

                if (! ::GetOverlappedResult (device.connection->readHandle(), &reader.overlapped, &count, FALSE))
                {
                    if (::GetLastError() == ERROR_IO_INCOMPLETE)
                        return true;
                    reader.pending = false;
                    return false;
                }

                reader.pending = false;

                // The report ID comes first; the program sees the report.
                if (count > 1)
                    sink->input (device.hidNumber, reader.buffer.data() + 1, count - 1);

                return startRead (device);
            }

            // Ends a device's read and closes it, without telling the library.
            void close (std::list<Device>::iterator device)
            {
                auto& reader = *device->reader;
                if (reader.pending)
                {
                    // The buffer goes only once the system has let go of it.
                    DWORD count = 0;
                    ::CancelIoEx (device->connection->readHandle(), &reader.overlapped);
                    ::GetOverlappedResult (device->connection->readHandle(), &reader.overlapped, &count, TRUE);
                    reader.pending = false;
                }

                device->connection->end();
                ::CloseHandle (device->readEvent);
                devices.erase (device);
            }

            // A device has gone. One that failed while still listed is not taken again until
            // it has left the listing or arrives anew.
            void drop (std::list<Device>::iterator device, const std::string& failure)
            {
                const auto key = pathKey (device->path);
                const auto where = utf8 (device->path);
                const int32_t hidNumber = device->hidNumber;

                close (device);
                sink->detach (hidNumber);

                if (! failure.empty())
                    pass (key, where, "removed: " + failure, false);
                else
                    diagnostics::debug (where + ": removed");
            }

            //==========================================================================
            // The lister's thread: the interfaces, every rescanIntervalMs, handed to the
            // source's thread through its window.

            void listPeriodically()
            {
                std::vector<std::wstring> paths;

                while (::WaitForSingleObject (stopEvent, rescanIntervalMs) == WAIT_TIMEOUT)
                {
                    const auto began = Clock::now();
                    if (! presentInterfaces (hidGuid, paths))
                        continue;

                    {
                        const std::lock_guard<std::mutex> guard (listingLock);
                        listing.swap (paths);
                        listingBegan = began;
                        listingFresh = true;
                    }

                    ::PostMessageW (window, listingReadyMessage, 0, 0);
                }
            }

            DeviceSink* sink = nullptr;
            DeviceTable table;
            GUID hidGuid {};
            HANDLE stopEvent = nullptr;

            std::thread worker;
            std::mutex readyLock;
            std::condition_variable readyChanged;
            bool ready = false;

            // The source's thread's own; `window` is read by the lister too, after the start.
            HWND window = nullptr;
            HDEVNOTIFY notification = nullptr;
            std::list<Device> devices;
            std::map<std::wstring, Passed> passed;

            std::thread lister;
            std::mutex listingLock;
            std::vector<std::wstring> listing;
            Clock::time_point listingBegan;
            bool listingFresh = false;
        };
    }

    std::unique_ptr<DeviceSource> createWindowsHidSource()
    {
        return std::make_unique<WindowsHidSource>();
    }
}
