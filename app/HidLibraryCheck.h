#pragma once

// Windows only. On 32-bit x86 the program and devhid.dll must agree on the calling
// convention of the HID_ functions (devhid/devhid.h); with the maker's DLL in place, nothing
// but this check would notice if they did not. The program's first call of the library,
// HID_Initialize of its own module, is made once at start through a probe that watches the
// stack pointer: a library that leaves the stack otherwise than this build expects is
// reported in a message box, and the program ends with exitCode before any window opens,
// instead of running on a damaged stack.
namespace hidLibraryCheck
{
    constexpr int exitCode = 3;

    // True when the library takes its arguments as this program passes them (always on
    // 64-bit Windows, which has one convention).
    bool conventionMatches();

    // The message box that says why the program does not start.
    void reportMismatch();
}
