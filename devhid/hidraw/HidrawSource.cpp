// The hidraw source: lists the hidraw nodes of the USB devices that the device table names,
// reads their input reports on its own thread, and follows arrivals and removals through a
// udev monitor. Where udevd runs, the monitor hears udevd's events, which come after the
// rules have set the node's permissions; where it does not (a bare VM, a container), the
// kernel's own events, for nodes that devtmpfs has made already.

#include "devhid/hidraw/HidrawSource.h"

#include "devhid/hidraw/DeviceTable.h"
#include "devhid/Diagnostics.h"
#include "devhid/hidraw/PresentedDevice.h"
#include "devhid/hidraw/ReportDescriptor.h"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace devhid::hidraw
{
    namespace
    {
        constexpr const char* tableFileName = "devhid-devices.conf";
        constexpr const char* systemTablePath = "/etc/devhid/devices.conf";
        constexpr const char* udevRuleName = "70-kvx-updater.rules";

        // hidraw hands out one report per read; no HID report is longer than this.
        constexpr size_t readCapacity = 4096;

        bool exists (const std::string& path) { return ::access (path.c_str(), F_OK) == 0; }

        std::string attribute (udev_device* device, const char* name)
        {
            const char* value = udev_device_get_sysattr_value (device, name);
            return value != nullptr ? std::string (value) : std::string();
        }

        // Each device without permission is named once while the program runs, however often
        // the library starts.
        void sayNoPermissionOnce (const std::string& devnode, const std::string& product,
                                  uint16_t vendor, uint16_t productId)
        {
            char id[16];
            std::snprintf (id, sizeof (id), "%04x:%04x", vendor, productId);

            diagnostics::sayOnce (devnode + " " + id,
                                  "no permission to open " + devnode + " (\"" + product + "\", USB " + id
                                  + "); the udev rule " + udevRuleName + " gives the logged-in user access: "
                                  "install it with scripts/install-udev-rule, then plug the controller in again");
        }

        std::string systemReason (int error) { return std::strerror (error); }

        // One device's node as the library writes to it. The kernel ignores O_NONBLOCK on a
        // hidraw write and waits up to its own USB time-out of 5 s for a device that does not
        // take the report, so the writes happen on a thread of the connection's own that the
        // caller waits on for at most writeTimeoutMs. That thread owns the descriptor once
        // the connection has ended: it closes it when a write in progress returns, so that
        // neither a removal nor HID_Stop ever waits for the device.
        class HidrawConnection final : public DeviceConnection
        {
        public:
            HidrawConnection (int fd, uint8_t outputReportId)
                : node (std::make_shared<Node> (fd)), reportId (outputReportId)
            {
                std::thread ([node = node] { node->writeAll(); }).detach();
            }

            ~HidrawConnection() override { end(); }

            // False when the device did not take the whole report within writeTimeoutMs, or
            // a write before it still hangs. A failed write is not a removal: the node
            // going says that. Callers on several threads write one after the other, each
            // within its own time-out.
            bool writeReport (const uint8_t* data, size_t size) override
            {
                if (data == nullptr || size == 0 || size > readCapacity)
                    return false;

                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (writeTimeoutMs);

                // hidraw takes the report ID first, 0 for a device without report IDs.
                std::vector<uint8_t> message (size + 1);
                message[0] = reportId;
                std::memcpy (message.data() + 1, data, size);

                std::unique_lock<std::timed_mutex> turn (node->turn, deadline);
                if (! turn.owns_lock())
                    return false;

                std::unique_lock<std::mutex> guard (node->lock);
                if (! node->changed.wait_until (guard, deadline, [&] { return node->ended || ! node->busy; })
                    || node->ended)
                    return false;

                node->message = std::move (message);
                node->busy = true;
                const auto ticket = ++node->issued;
                node->changed.notify_all();

                if (! node->changed.wait_until (guard, deadline, [&] { return node->completed == ticket; }))
                    return false;

                return node->written;
            }

            // Later writes fail; the node closes now, or when a write in progress returns.
            void end()
            {
                const std::lock_guard<std::mutex> guard (node->lock);
                node->ended = true;
                node->changed.notify_all();
            }

            // For the source's thread only, which alone ends the connection.
            int readDescriptor() const { return node->descriptor; }

        private:
            struct Node
            {
                explicit Node (int fd) : descriptor (fd) {}

                // The writer thread: one write at a time, until the connection has ended and
                // no write is left; then it closes the node.
                void writeAll()
                {
                    std::unique_lock<std::mutex> guard (lock);

                    for (;;)
                    {
                        changed.wait (guard, [this] { return ended || completed != issued; });

                        if (completed == issued)
                            break;

                        const auto report = std::move (message);
                        guard.unlock();

                        ssize_t count;
                        do
                            count = ::write (descriptor, report.data(), report.size());
                        while (count < 0 && errno == EINTR);

                        guard.lock();
                        written = count == (ssize_t) report.size();
                        completed = issued;
                        busy = false;
                        changed.notify_all();
                    }

                    ::close (descriptor);
                }

                std::timed_mutex turn;       // held by the caller whose write is handed over
                std::mutex lock;
                std::condition_variable changed;
                const int descriptor;
                bool ended = false;
                bool busy = false;           // a write is waiting or in progress
                uint64_t issued = 0;         // writes handed to the thread
                uint64_t completed = 0;      // writes it has finished
                bool written = false;        // the last finished write took the whole report
                std::vector<uint8_t> message;
            };

            const std::shared_ptr<Node> node;
            const uint8_t reportId;
        };

        class HidrawSource final : public DeviceSource
        {
        public:
            ~HidrawSource() override { stop(); }

            bool start (DeviceSink& newSink) override
            {
                stop();
                sink = &newSink;
                loadTable();

                context = udev_new();
                wake = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

                if (context == nullptr || wake < 0)
                {
                    stop();
                    return false;
                }

                // The monitor listens before the first look, so that nothing arrives unseen
                // in between; an arrival seen twice is taken once.
                const bool udevdRuns = exists ("/run/udev/control");
                monitor = udev_monitor_new_from_netlink (context, udevdRuns ? "udev" : "kernel");

                // udevd's events are filtered in the kernel; the kernel's own pass the filter
                // unchanged, so the subsystem is checked again for each event.
                if (monitor != nullptr)
                    udev_monitor_filter_add_match_subsystem_devtype (monitor, "hidraw", nullptr);

                if (monitor != nullptr && udev_monitor_enable_receiving (monitor) < 0)
                {
                    udev_monitor_unref (monitor);
                    monitor = nullptr;
                }

                enumerate();
                worker = std::thread ([this] { run(); });
                return true;
            }

            void stop() override
            {
                if (worker.joinable())
                {
                    const uint64_t one = 1;
                    (void) ! ::write (wake, &one, sizeof (one));
                    worker.join();
                }

                for (auto& device : devices)
                    device.connection->end();

                devices.clear();

                if (monitor != nullptr)
                    udev_monitor_unref (monitor);
                if (context != nullptr)
                    udev_unref (context);
                if (wake >= 0)
                    ::close (wake);

                monitor = nullptr;
                context = nullptr;
                wake = -1;
                sink = nullptr;
            }

        private:
            struct Device
            {
                std::string syspath;
                std::shared_ptr<HidrawConnection> connection;
                bool numbered = false;
                int32_t hidNumber = -1;
            };

            void loadTable()
            {
                std::vector<std::string> problems;
                const auto path = deviceTablePath();

                if (path.empty())
                {
                    // Without a table no USB device is a controller: say so once, or the user
                    // only ever sees "not found".
                    diagnostics::sayOnce ("no device table", std::string ("no device table (") + tableFileName
                                          + " next to libdevhid, or " + systemTablePath + "): no USB device is listed");
                    table = {};
                    return;
                }

                table = DeviceTable::load (path, problems);

                for (const auto& problem : problems)
                    diagnostics::say (problem);
            }

            void enumerate()
            {
                udev_enumerate* search = udev_enumerate_new (context);
                if (search == nullptr)
                    return;

                udev_enumerate_add_match_subsystem (search, "hidraw");
                udev_enumerate_scan_devices (search);

                // Sorted by path, so that hidraw0 comes before hidraw1 in the HID numbers.
                std::vector<std::string> paths;
                for (auto* entry = udev_enumerate_get_list_entry (search); entry != nullptr;
                     entry = udev_list_entry_get_next (entry))
                    paths.emplace_back (udev_list_entry_get_name (entry));

                std::sort (paths.begin(), paths.end());

                for (const auto& path : paths)
                {
                    if (udev_device* device = udev_device_new_from_syspath (context, path.c_str()))
                    {
                        consider (device);
                        udev_device_unref (device);
                    }
                }

                udev_enumerate_unref (search);
            }

            // A hidraw node that has appeared: taken on when the table names its USB device
            // and it opens. With DEVHID_DEBUG, each node seen for the first time is one line
            // that says why it was taken or left.
            void consider (udev_device* node)
            {
                const char* syspath = udev_device_get_syspath (node);
                const char* devnode = udev_device_get_devnode (node);

                if (syspath == nullptr || devnode == nullptr || find (syspath) != devices.end())
                    return;

                udev_device* usb = udev_device_get_parent_with_subsystem_devtype (node, "usb", "usb_device");
                if (usb == nullptr)
                {
                    diagnostics::debug (std::string (devnode) + ": skipped: not a USB device");
                    return;
                }

                const PresentedAttributes attributes { attribute (usb, "idVendor"), attribute (usb, "idProduct"),
                                                       attribute (usb, "product"), attribute (usb, "bcdDevice") };
                RecognisedDevice recognised;
                if (! recogniseDevice (table, attributes, recognised))
                {
                    diagnostics::debug (std::string (devnode) + ": skipped: its USB device has no vendor and product id");
                    return;
                }

                const auto name = diagnostics::deviceName (devnode, recognised.vendor, recognised.product,
                                                           recognised.productName);
                if (recognised.deviceType < 0)
                {
                    diagnostics::debug (name + ": " + diagnostics::notInTable());
                    return;
                }

                const int fd = ::open (devnode, O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0)
                {
                    const int error = errno;
                    diagnostics::debug (name + ": " + diagnostics::cannotOpen (systemReason (error)));
                    if (error == EACCES || error == EPERM)
                        sayNoPermissionOnce (devnode, recognised.productName, recognised.vendor, recognised.product);
                    return;
                }

                int descriptorSize = 0;
                hidraw_report_descriptor descriptor {};

                if (::ioctl (fd, HIDIOCGRDESCSIZE, &descriptorSize) < 0)
                {
                    diagnostics::debug (name + ": skipped: its report descriptor cannot be read: " + systemReason (errno));
                    ::close (fd);
                    return;
                }

                if (descriptorSize < 0 || descriptorSize > HID_MAX_DESCRIPTOR_SIZE)
                {
                    diagnostics::debug (name + ": skipped: its report descriptor's size "
                                        + std::to_string (descriptorSize) + " is unusable");
                    ::close (fd);
                    return;
                }

                descriptor.size = (uint32_t) descriptorSize;
                if (::ioctl (fd, HIDIOCGRDESC, &descriptor) < 0)
                {
                    diagnostics::debug (name + ": skipped: its report descriptor cannot be read: " + systemReason (errno));
                    ::close (fd);
                    return;
                }

                const auto layout = readReportLayout (descriptor.value, descriptor.size);

                Device device;
                device.syspath = syspath;
                device.numbered = layout.numbered;
                device.connection = std::make_shared<HidrawConnection> (fd, layout.outputReportId);
                device.hidNumber = sink->attach (device.connection, { recognised.deviceType, recognised.firmwareVersion,
                                                                      recognised.productName });

                if (device.hidNumber < 0)
                {
                    diagnostics::debug (name + ": skipped: the library has no HID number left");
                    device.connection->end();
                    return;
                }

                diagnostics::debug (name + ": " + diagnostics::taken (recognised.deviceType, recognised.firmwareVersion));
                devices.push_back (std::move (device));
            }

            std::list<Device>::iterator find (const std::string& syspath)
            {
                return std::find_if (devices.begin(), devices.end(),
                                     [&] (const Device& d) { return d.syspath == syspath; });
            }

            void drop (std::list<Device>::iterator device)
            {
                device->connection->end();
                sink->detach (device->hidNumber);
                devices.erase (device);
            }

            void onMonitorEvent()
            {
                udev_device* event = udev_monitor_receive_device (monitor);
                if (event == nullptr)
                    return;

                const char* subsystem = udev_device_get_subsystem (event);
                const char* action = udev_device_get_action (event);
                const char* syspath = udev_device_get_syspath (event);

                if (subsystem != nullptr && action != nullptr && syspath != nullptr
                    && std::strcmp (subsystem, "hidraw") == 0)
                {
                    if (std::strcmp (action, "add") == 0)
                        consider (event);
                    else if (std::strcmp (action, "remove") == 0)
                    {
                        const auto device = find (syspath);
                        if (device != devices.end())
                            drop (device);
                    }
                }

                udev_device_unref (event);
            }

            // Waiting on the nodes failed, so the devices can no longer be heard: every one is
            // removed where the program sees it, and the source stops looking. A later
            // HID_Start begins anew.
            void endSession()
            {
                diagnostics::say (std::string ("waiting on the hidraw nodes failed (") + systemReason (errno)
                                  + "); every device is removed");

                while (! devices.empty())
                    drop (devices.begin());
            }

            // Reads the report waiting on the node; false when the device is to be dropped.
            // One read per wake-up: hidraw hands out one report per read, and poll says at
            // once when another waits, so no read is spent on finding the queue empty.
            bool readFrom (Device& device)
            {
                uint8_t buffer[readCapacity];
                ssize_t count;

                do
                    count = ::read (device.connection->readDescriptor(), buffer, sizeof (buffer));
                while (count < 0 && errno == EINTR);

                if (count < 0 && errno == EAGAIN)
                    return true;

                if (count <= 0)
                    return false;

                // A device with report IDs reads them first; the program sees the report.
                const size_t skip = device.numbered ? 1 : 0;
                if ((size_t) count <= skip)
                    return true;

                return sink->input (device.hidNumber, buffer + skip, (size_t) count - skip);
            }

            void run()
            {
                std::vector<pollfd> entries;
                std::vector<std::list<Device>::iterator> polled;

                for (;;)
                {
                    entries.clear();
                    polled.clear();
                    entries.push_back ({ wake, POLLIN, 0 });
                    entries.push_back ({ monitor != nullptr ? udev_monitor_get_fd (monitor) : -1, POLLIN, 0 });

                    for (auto it = devices.begin(); it != devices.end(); ++it)
                    {
                        entries.push_back ({ it->connection->readDescriptor(), POLLIN, 0 });
                        polled.push_back (it);
                    }

                    if (::poll (entries.data(), entries.size(), -1) < 0)
                    {
                        if (errno == EINTR)
                            continue;
                        endSession();
                        return;
                    }

                    if (entries[0].revents != 0)
                        return;

                    // Reports before removals: what a device sent before it went still counts.
                    for (size_t k = 0; k < polled.size(); ++k)
                    {
                        const auto node = entries[2 + k].revents;

                        if (node == 0)
                            continue;

                        auto device = polled[k];
                        const bool keep = (node & POLLIN) != 0 && readFrom (*device);

                        if (! keep)
                            drop (device);
                    }

                    if (entries[1].revents != 0)
                        onMonitorEvent();
                }
            }

            DeviceSink* sink = nullptr;
            DeviceTable table;
            struct udev* context = nullptr;
            udev_monitor* monitor = nullptr;
            int wake = -1;
            std::thread worker;
            std::list<Device> devices;
        };

        // Any function of this library: dladdr tells the file it was loaded from.
        void locator() {}
    }

    std::string deviceTablePath()
    {
        Dl_info info {};

        if (::dladdr (reinterpret_cast<void*> (&locator), &info) != 0 && info.dli_fname != nullptr)
        {
            std::string library (info.dli_fname);
            const auto slash = library.rfind ('/');
            const std::string folder = slash == std::string::npos ? "." : library.substr (0, slash);
            const auto besideLibrary = folder + "/" + tableFileName;

            if (exists (besideLibrary))
                return besideLibrary;
        }

        return exists (systemTablePath) ? systemTablePath : std::string();
    }

    std::unique_ptr<DeviceSource> createHidrawSource()
    {
        return std::make_unique<HidrawSource>();
    }
}
