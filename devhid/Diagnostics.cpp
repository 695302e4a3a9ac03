/*
 * Writes the library's diagnostic lines. Each line goes to stderr as one flushed "devhid: " line,
 * and on Windows also to the debugger. sayOnce remembers its keys for the life of the process in a
 * set guarded by a mutex. debug checks DEVHID_DEBUG again on every call. The other functions only
 * build the text of device lines.
 */
#include "devhid/Diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#if defined (_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#endif

namespace devhid::diagnostics
{
    bool debugEnabled()
    {
#if defined (_WIN32)
        // The process's environment itself, not a C runtime's copy of it.
        char value[8] = {};
        // A value of up to seven characters fits with its NUL. For a longer value the call returns
        // the size it needs, which is at least sizeof (value), and such a value counts as enabled
        // because it cannot be "0".
        const DWORD length = ::GetEnvironmentVariableA ("DEVHID_DEBUG", value, sizeof (value));
        if (length == 0)
            return false;
        return length >= sizeof (value) || std::strcmp (value, "0") != 0;
#else
        const char* value = std::getenv ("DEVHID_DEBUG");
        return value != nullptr && value[0] != '\0' && std::strcmp (value, "0") != 0;
#endif
    }

    void say (const std::string& text)
    {
        const std::string line = "devhid: " + text + "\n";
        std::fputs (line.c_str(), stderr);
        std::fflush (stderr);
#if defined (_WIN32)
        ::OutputDebugStringA (line.c_str());
#endif
    }

    void sayOnce (const std::string& key, const std::string& text)
    {
        static std::mutex lock;
        static std::set<std::string> said;
        {
            const std::lock_guard<std::mutex> guard (lock);
            // insert returns false when the key is already in the set. The lock is released before
            // say, so writing never happens under it.
            if (! said.insert (key).second)
                return;
        }
        say (text);
    }

    void debug (const std::string& text)
    {
        if (debugEnabled())
            say (text);
    }

    std::string deviceName (const std::string& where, uint16_t vendor, uint16_t product,
                            const std::string& productName)
    {
        char ids[16];
        // Four hex digits each, so vendor 0x1234 and product 0x5678 give "1234:5678", nine
        // characters plus NUL.
        std::snprintf (ids, sizeof (ids), "%04x:%04x", vendor, product);
        return where + " (" + ids + " \"" + productName + "\")";
    }

    std::string taken (int32_t deviceType, int32_t firmwareVersion)
    {
        char text[96];
        // Major is version / 100 and minor is version % 100, padded to two digits: 203 prints as
        // "2.03" and 1510 as "15.10".
        std::snprintf (text, sizeof (text), "taken as device type %d, firmware %d.%02d",
                       (int) deviceType, (int) (firmwareVersion / 100), (int) (firmwareVersion % 100));
        return text;
    }

    std::string notInTable()                            { return "skipped: not in the device table"; }
    std::string cannotOpen (const std::string& reason)  { return "skipped: cannot open: " + reason; }
}
