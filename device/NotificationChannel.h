#pragma once

// Where the HID library's notifications go, as a small platform seam. On Windows this is
// the hidden window "HID_WINDOW_CALLBACK", to which the library posts its messages and
// whose window procedure is hidWindowProc. Linux has no such window: there the channel
// hands each notification to the JUCE message thread, in the order the library posted
// them, and calls hidWindowProc with it there. So hidWindowProc dispatches on both.
// Message thread only.

#include <cstdint>

// The calling convention of a window procedure: Windows calls it as CALLBACK (__stdcall),
// which on 32-bit x86 differs from the compiler's default; elsewhere there is only one.
#if defined (_WIN32)
#  define WINDOW_PROCEDURE_CALL __stdcall
#else
#  define WINDOW_PROCEDURE_CALL
#endif

namespace notificationChannel
{
    using ModuleHandle = void*;

    // What the library is given as the target of its notifications: the window handle on
    // Windows, a HID_NotifyTarget on Linux.
    using Target = void*;

    // The program's own module (GetModuleHandleA on Windows); null on failure.
    ModuleHandle programModule();

    // A new channel to hidWindowProc; null on failure.
    Target open (ModuleHandle instance);

    // Ends a channel the library no longer posts to. Notifications still on their way to
    // it are dropped.
    void close (Target target, ModuleHandle instance);

    // What hidWindowProc returns for every message, dispatched or not: DefWindowProcA's
    // answer on Windows, 0 on Linux.
    intptr_t defaultProcedure (Target target, unsigned int message, uintptr_t wParam, intptr_t lParam);
}
