// The notification channel on Windows: a real hidden window, to which the HID library posts
// its messages; the window procedure runs on the thread that created it (JUCE's message thread).

#include "device/NotificationChannel.h"

#include "device/HidUtil.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <type_traits>

namespace notificationChannel
{
    // hidWindowProc is a WNDPROC in all but the names of its types: the same calling
    // convention (CALLBACK, which WINDOW_PROCEDURE_CALL names; this fails to compile when it
    // is declared without it), and integers of the same width and signedness (on 32-bit x86
    // LRESULT and LPARAM are `long`, intptr_t is `int`), so it can be registered as it is.
    using WindowProcedure = intptr_t (WINDOW_PROCEDURE_CALL *) (Target window, unsigned int message,
                                                                uintptr_t wParam, intptr_t lParam);
    constexpr WindowProcedure windowProcedure = hidWindowProc;

    static_assert (sizeof (LRESULT) == sizeof (intptr_t) && std::is_signed_v<LRESULT>);
    static_assert (sizeof (WPARAM) == sizeof (uintptr_t) && std::is_unsigned_v<WPARAM>);
    static_assert (sizeof (LPARAM) == sizeof (intptr_t) && std::is_signed_v<LPARAM>);
    static_assert (sizeof (HWND) == sizeof (Target) && sizeof (HINSTANCE) == sizeof (ModuleHandle));

    namespace
    {
        constexpr const char* windowClassName = "HID_WINDOW_CALLBACK";
    }

    ModuleHandle programModule()
    {
        return ::GetModuleHandleA (nullptr);
    }

    Target open (ModuleHandle instance)
    {
        WNDCLASSA windowClass {};
        windowClass.style = 0;
        windowClass.lpfnWndProc = reinterpret_cast<WNDPROC> (windowProcedure);
        windowClass.cbClsExtra = 0;
        windowClass.cbWndExtra = 0;
        windowClass.hInstance = static_cast<HINSTANCE> (instance);
        windowClass.hIcon = nullptr;
        windowClass.hCursor = ::LoadCursorA (nullptr, IDC_ARROW);
        windowClass.hbrBackground = static_cast<HBRUSH> (::GetStockObject (BLACK_BRUSH));
        windowClass.lpszMenuName = nullptr;
        windowClass.lpszClassName = windowClassName;

        // Fails when the class is still registered from an earlier open; that class is ours.
        ::RegisterClassA (&windowClass);

        const auto window = ::CreateWindowExA (0, windowClassName, windowClassName, WS_OVERLAPPEDWINDOW | WS_DISABLED,
                                               0, 0, 10, 10, nullptr, nullptr, static_cast<HINSTANCE> (instance), nullptr);
        ::ShowWindow (window, SW_HIDE);
        return window;
    }

    void close (Target window, ModuleHandle instance)
    {
        ::DestroyWindow (static_cast<HWND> (window));
        ::UnregisterClassA (windowClassName, static_cast<HINSTANCE> (instance));
    }

    intptr_t defaultProcedure (Target window, unsigned int message, uintptr_t wParam, intptr_t lParam)
    {
        return ::DefWindowProcA (static_cast<HWND> (window), message, wParam, lParam);
    }
}
