/*
 * Plays a USB HID device through configfs. create builds the gadget's folder tree and records each
 * folder and link in `made`, bind writes a controller name into the gadget's UDC file, and
 * openNode finds and opens /dev/hidgN, which sendInput writes and receiveOutput polls. connect
 * runs those three in that order, disconnect closes the node and unbinds, and remove takes the
 * tree down in reverse. Signal state is process-wide: endOnSignals installs a handler that sets a
 * flag and writes a byte into a non-blocking pipe, and receiveOutput polls that pipe beside the
 * node so a signal wakes a waiting read.
 */
#include "tools/devsim/UsbGadget.h"

#include "devhid/DecimalText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    const std::string gadgetRoot = "/sys/kernel/config/usb_gadget";
    // The size of every input and output report without its ID; with a report ID the node carries
    // one byte more.
    constexpr size_t reportSize = 64;

    // A write to /dev/hidgN waits until the host has taken the previous input report; a
    // host that stopped reading must not hang the controller for good.
    constexpr int inputTimeoutMs = 2000;

    // Read inside the signal handler, hence atomic; stays -1 until endOnSignals has made the pipe.
    std::atomic<int> signalPipeWrite { -1 };
    int signalPipeRead = -1;
    // Never cleared once set, so every later receiveOutput and connect sees the request to end.
    volatile std::sig_atomic_t signalSeen = 0;

    // Only a flag store and a write, both usable inside a signal handler; the byte's value is
    // never read, it only wakes poll.
    void onSignal (int)
    {
        signalSeen = 1;
        const char byte = 1;
        (void) ! ::write (signalPipeWrite.load(), &byte, 1);
    }

    // True only when a single write took the whole buffer and close succeeded too.
    bool writeFile (const std::string& path, const void* data, size_t size)
    {
        const int fd = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const auto written = ::write (fd, data, size);
        const bool closed = ::close (fd) == 0;
        return written == (ssize_t) size && closed;
    }

    bool writeText (const std::string& path, const std::string& text)
    {
        return writeFile (path, text.data(), text.size());
    }

    // Only the first line, without its newline; empty when the file cannot be opened.
    std::string readText (const std::string& path)
    {
        std::ifstream file (path);
        std::string text;
        std::getline (file, text);
        return text;
    }

    // Four lowercase hex digits after 0x: 0x1a2 gives "0x01a2". The mask keeps the text at six
    // characters, inside the buffer.
    std::string hex4 (unsigned value)
    {
        char text[8];
        std::snprintf (text, sizeof (text), "0x%04x", value & 0xFFFF);
        return text;
    }

    // Every entry of /sys/class/udc whose name does not start with a dot, sorted so that "the
    // first free one" is the same controller on every run.
    std::vector<std::string> controllers()
    {
        std::vector<std::string> names;
        if (DIR* folder = ::opendir ("/sys/class/udc"))
        {
            while (const dirent* entry = ::readdir (folder))
                if (entry->d_name[0] != '.')
                    names.emplace_back (entry->d_name);
            ::closedir (folder);
        }
        std::sort (names.begin(), names.end());
        return names;
    }
}

UsbGadget::~UsbGadget()
{
    remove();
}

// Does nothing when the pipe already exists or cannot be made. The pipe is non-blocking so the
// handler's write never blocks, even when many signals have filled it.
void UsbGadget::endOnSignals()
{
    int fds[2];
    if (signalPipeRead >= 0 || ::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    signalPipeRead = fds[0];
    signalPipeWrite = fds[1];

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGINT, &action, nullptr);
}

bool UsbGadget::signalled()
{
    return signalSeen != 0;
}

// With reportId 5 the bytes 0x85 0x05 sit inside the collection before the item fields, so both
// the input and the output report carry the ID; with 0 neither does.
std::vector<uint8_t> UsbGadget::reportDescriptor (uint8_t reportId)
{
    std::vector<uint8_t> descriptor {
        0x06, 0x00, 0xFF,        // usage page: vendor defined 0xFF00
        0x09, 0x01,              // usage 1
        0xA1, 0x01,              // collection: application
    };

    if (reportId != 0)
        descriptor.insert (descriptor.end(), { 0x85, reportId });   // report ID

    descriptor.insert (descriptor.end(), {
        0x15, 0x00,              // logical minimum 0
        0x26, 0xFF, 0x00,        // logical maximum 255
        0x75, 0x08,              // report size 8 bits
        0x95, 0x40,              // report count 64
        0x09, 0x01, 0x81, 0x02,  // input: data, variable, absolute
        0x95, 0x40,              // report count 64
        0x09, 0x01, 0x91, 0x02,  // output: data, variable, absolute
        0xC0,                    // end collection
    });

    return descriptor;
}

// Each decimal digit becomes one nibble: 123 gives 0<<12 | 1<<8 | 2<<4 | 3 = 0x0123. Outside
// 0..9999 the digits would not fit four nibbles, so the result is 0.
uint16_t UsbGadget::bcdOfVersion (int version)
{
    if (version < 0 || version > 9999)
        return 0;
    return (uint16_t) ((version / 1000) << 12 | (version / 100 % 10) << 8 | (version / 10 % 10) << 4 | (version % 10));
}

// Lets failure paths set lastError() and yield false in one expression, as in `ok || fail (...)`.
bool UsbGadget::fail (const std::string& message)
{
    error = message;
    return false;
}

// Once made, the gadget only gets a new bcdDevice, so a reconnect with another firmware version
// reuses the same folders. The pid and the static counter keep gadget names apart between
// processes and between gadgets of one process.
bool UsbGadget::create (int version)
{
    if (! folder.empty())
        return writeText (folder + "/bcdDevice", hex4 (bcdOfVersion (version)))
            || fail ("cannot set bcdDevice in " + folder + ": " + std::strerror (errno));

    struct stat info {};
    if (::stat (gadgetRoot.c_str(), &info) != 0)
        return fail ("no USB gadget support at " + gadgetRoot + " (configfs mounted, libcomposite, "
                     "usb_f_hid and a UDC driver such as dummy_hcd loaded?)");

    static int counter = 0;
    const auto base = gadgetRoot + "/kvx-devsim." + std::to_string (::getpid()) + "." + std::to_string (++counter);

    // Each folder is pushed onto `made` as soon as it exists, so a failure midway leaves exactly
    // what remove must take down.
    auto makeFolder = [this] (const std::string& path)
    {
        if (::mkdir (path.c_str(), 0755) != 0)
            return fail ("cannot make " + path + ": " + std::strerror (errno));
        made.push_back (path);
        return true;
    };

    auto set = [this] (const std::string& path, const std::string& value)
    {
        return writeText (path, value) || fail ("cannot write " + path + ": " + std::strerror (errno));
    };

    const auto function = base + "/functions/hid.usb0";
    const auto config = base + "/configs/c.1";
    const auto descriptor = reportDescriptor (settings.reportId);

    // Cleared again when the base folder cannot be made, so the next create starts afresh instead
    // of taking the bcdDevice-only path.
    folder = base;
    if (! makeFolder (base))
    {
        folder.clear();
        return false;
    }

    // The chain stops at the first failing step, whose fail() has already set the message.
    // report_length is 64, or 65 when a report ID travels in front.
    const bool ok = set (base + "/idVendor", hex4 (settings.vendor))
                 && set (base + "/idProduct", hex4 (settings.product))
                 && set (base + "/bcdDevice", hex4 (bcdOfVersion (version)))
                 && makeFolder (base + "/strings/0x409")
                 && set (base + "/strings/0x409/manufacturer", "kvx-devsim")
                 && set (base + "/strings/0x409/product", settings.productName)
                 && makeFolder (config)
                 && makeFolder (function)
                 && set (function + "/protocol", "0")
                 && set (function + "/subclass", "0")
                 && set (function + "/report_length", std::to_string (reportSize + (settings.reportId != 0 ? 1 : 0)))
                 && (writeFile (function + "/report_desc", descriptor.data(), descriptor.size())
                     || fail ("cannot write the report descriptor: " + std::string (std::strerror (errno))));

    if (! ok)
        return false;

    // The link is the last step and is recorded last, so remove unlinks it before it removes any
    // folder.
    const auto link = config + "/hid.usb0";
    if (::symlink (function.c_str(), link.c_str()) != 0)
        return fail ("cannot link the HID function into " + config + ": " + std::strerror (errno));

    made.push_back (link);
    return true;
}

// Tries the configured controller, or every controller in sorted order, and keeps the first one
// whose name the UDC file accepts.
bool UsbGadget::bind()
{
    const auto candidates = settings.controller.empty() ? controllers()
                                                        : std::vector<std::string> { settings.controller };
    if (candidates.empty())
        return fail ("no USB device controller in /sys/class/udc (is dummy_hcd loaded?)");

    for (const auto& name : candidates)
    {
        // A controller that another gadget holds refuses with EBUSY.
        if (writeText (folder + "/UDC", name))
        {
            udc = name;
            return true;
        }
    }

    return fail ("no free USB device controller among " + std::to_string (candidates.size()));
}

bool UsbGadget::openNode()
{
    // functions/hid.usb0/dev is "major:minor" of /dev/hidgN; sysfs names the node.
    const auto numbers = readText (folder + "/functions/hid.usb0/dev");
    std::ifstream uevent ("/sys/dev/char/" + numbers + "/uevent");
    std::string line;

    // The last DEVNAME= line wins. The prefix is eight characters, so "DEVNAME=hidg0" gives
    // /dev/hidg0.
    while (std::getline (uevent, line))
        if (line.rfind ("DEVNAME=", 0) == 0)
            node = "/dev/" + line.substr (8);

    if (numbers.empty() || node.empty())
        return fail ("cannot tell the gadget's /dev/hidgN from " + folder + "/functions/hid.usb0/dev");

    // Non-blocking, so a read after poll never waits and sendInput does its waiting in poll alone.
    hidg = ::open (node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return hidg >= 0 || fail ("cannot open " + node + ": " + std::strerror (errno));
}

// Connected means the node is open, so a second call does nothing. When openNode fails, disconnect
// unbinds so that the host is not left with a device that nobody answers; the configfs folders
// stay for remove.
bool UsbGadget::connect (const devhid::bus::Hello& hello)
{
    if (signalled())
        return fail ("asked to end");

    if (isConnected())
        return true;

    if (! create (hello.firmwareVersion) || ! bind())
        return false;

    if (! openNode())
    {
        disconnect();
        return false;
    }

    return true;
}

// Writing a newline to UDC unbinds. The folders stay, so a later connect only sets bcdDevice,
// rebinds and reopens the node.
void UsbGadget::disconnect()
{
    if (hidg >= 0)
        ::close (hidg);
    hidg = -1;

    if (! udc.empty() && ! folder.empty())
        writeText (folder + "/UDC", "\n");
    udc.clear();
}

// Uses lstat rather than stat so the link is seen as a link and unlinked, not followed to the
// function folder. Folders go inside out because rmdir fails on a folder that still holds
// subfolders made here.
void UsbGadget::remove()
{
    disconnect();

    // Taken down in the opposite order: the link, then the folders inside out.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
    {
        struct stat info {};
        if (::lstat (it->c_str(), &info) == 0 && S_ISLNK (info.st_mode))
            ::unlink (it->c_str());
        else
            ::rmdir (it->c_str());
    }

    made.clear();
    folder.clear();
}

// Refuses a closed node and an empty or oversized report. With report ID 5, a 10-byte report goes
// out as 65 bytes: 0x05, the ten bytes, then 54 zeros. A poll timeout or error gives false; a
// write cut short by a signal is retried.
bool UsbGadget::sendInput (const uint8_t* report, size_t size)
{
    if (hidg < 0 || report == nullptr || size == 0 || size > reportSize)
        return false;

    std::vector<uint8_t> message;
    if (settings.reportId != 0)
        message.push_back (settings.reportId);
    message.insert (message.end(), report, report + size);
    message.resize (reportSize + (settings.reportId != 0 ? 1 : 0), 0);

    pollfd entry { hidg, POLLOUT, 0 };
    if (::poll (&entry, 1, inputTimeoutMs) <= 0)
        return false;

    ssize_t written;
    do
        written = ::write (hidg, message.data(), message.size());
    while (written < 0 && errno == EINTR);

    return written == (ssize_t) message.size();
}

// A negative timeout makes poll wait with -1. Otherwise the time left is recomputed each round
// against one fixed deadline, so retries never lengthen the total wait.
UsbGadget::Received UsbGadget::receiveOutput (std::vector<uint8_t>& report, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs < 0 ? 0 : timeoutMs);

    for (;;)
    {
        if (hidg < 0 || signalled())
            return Received::closed;

        int wait = -1;
        if (timeoutMs >= 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
            if (left <= 0)
                return Received::timeout;
            wait = (int) left;
        }

        // The pipe lets a signal wake the poll. poll ignores a negative fd, so without
        // endOnSignals only the node is watched.
        pollfd entries[2] = { { hidg, POLLIN, 0 }, { signalPipeRead, POLLIN, 0 } };
        const int ready = ::poll (entries, 2, wait);

        if (ready < 0 && errno != EINTR)
            return Received::closed;

        // Time up or EINTR loops back to the checks at the top, which return timeout or closed.
        if (ready <= 0)
            continue;

        // Readiness of the pipe alone also lands here and loops; the signalled() check at the top
        // then returns closed.
        if ((entries[0].revents & POLLIN) == 0)
        {
            if ((entries[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                return Received::closed;
            continue;
        }

        // One byte more than a report, for the ID.
        uint8_t buffer[reportSize + 1];
        const auto count = ::read (hidg, buffer, sizeof (buffer));

        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;

        if (count <= 0)
            return Received::closed;

        // With report IDs the host sends the ID first; the controller sees the report.
        const size_t skip = settings.reportId != 0 ? 1 : 0;
        // A read that holds only the ID carries no report and is skipped.
        if ((size_t) count <= skip)
            continue;

        report.assign (buffer + skip, buffer + count);
        return Received::report;
    }
}

bool UsbGadget::isOption (const std::string& option)
{
    return option == "--usb-id" || option == "--report-id" || option == "--udc";
}

bool UsbGadget::takeOption (const std::string& option, const std::string& value,
                            UsbGadgetOptions& options, std::string& problem)
{
    // One to four hex digits only, so the value fits 16 bits and strtoul meets no sign or 0x
    // prefix. "1234:5678" gives vendor 0x1234 and product 0x5678.
    auto hex = [] (const std::string& text, uint16_t& result)
    {
        if (text.empty() || text.size() > 4 || text.find_first_not_of ("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        result = (uint16_t) std::strtoul (text.c_str(), nullptr, 16);
        return true;
    };

    if (option == "--usb-id")
    {
        const auto colon = value.find (':');
        if (colon == std::string::npos || ! hex (value.substr (0, colon), options.vendor)
            || ! hex (value.substr (colon + 1), options.product))
        {
            problem = "--usb-id '" + value + "' is not VID:PID in hexadecimal, e.g. 1234:5678";
            return false;
        }
        return true;
    }

    if (option == "--report-id")
    {
        uint32_t id = 0;
        // parseDecimal caps the value at 255; 0 is refused because it means reports without an ID.
        if (! devhid::parseDecimal (value, 255, id) || id < 1)
        {
            problem = "--report-id '" + value + "' is not 1 to 255";
            return false;
        }
        options.reportId = (uint8_t) id;
        return true;
    }

    if (option == "--udc")
    {
        // Accepts only names of the kind controllers() lists: a single path entry with no slash,
        // not starting with a dot.
        if (value.empty() || value.find ('/') != std::string::npos || value[0] == '.')
        {
            problem = "--udc '" + value + "' is not the name of a USB device controller";
            return false;
        }
        options.controller = value;
        return true;
    }

    problem = "unknown gadget option " + option;
    return false;
}
