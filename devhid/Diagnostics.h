#pragma once

// What the library says about itself: a few lines on stderr, each starting "devhid: ", and
// on Windows the same lines to the debugger (OutputDebugString), where a program without a
// console can still have them captured for support. With DEVHID_DEBUG=1 in the environment
// the device sources also say, for every HID device they look at, why they took it or left it.

#include <cstdint>
#include <string>

namespace devhid::diagnostics
{
    // Whether DEVHID_DEBUG asks for the device lines: set, and neither empty nor "0".
    bool debugEnabled();

    // "devhid: " + text as one line.
    void say (const std::string& text);

    // say(), once per `key` while the program runs, however often the library starts.
    void sayOnce (const std::string& key, const std::string& text);

    // say(), when debugEnabled().
    void debug (const std::string& text);

    // How a device line names a device: where it was found, then its vendor and product id
    // and its product string, e.g. `/dev/hidraw0 (1234:5678 "KVX-70")`.
    std::string deviceName (const std::string& where, uint16_t vendor, uint16_t product,
                            const std::string& productName);

    // The verdicts of the device lines, after deviceName and ": ".
    std::string taken (int32_t deviceType, int32_t firmwareVersion);
    std::string notInTable();
    std::string cannotOpen (const std::string& reason);
}
