// The callback window on Windows: a real hidden window, to which the HID library posts its
// messages; the window procedure runs on the thread that created it (JUCE's message thread).

#include "device/CallbackWindow.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <type_traits>

namespace callbackWindow
{
    // A WindowProcedure is a WNDPROC in all but the names of its types: the same calling
    // convention (CALLBACK, which WINDOW_PROCEDURE_CALL names), and integers of the same
    // width and signedness (on 32-bit x86 LRESULT and LPARAM are `long`, intptr_t is `int`).
    static_assert (sizeof (LRESULT) == sizeof (intptr_t) && std::is_signed_v<LRESULT>);
    static_assert (sizeof (WPARAM) == sizeof (uintptr_t) && std::is_unsigned_v<WPARAM>);
    static_assert (sizeof (LPARAM) == sizeof (intptr_t) && std::is_signed_v<LPARAM>);
    static_assert (sizeof (HWND) == sizeof (WindowHandle) && sizeof (HINSTANCE) == sizeof (ModuleHandle));

    ModuleHandle getModuleHandle()
    {
        return ::GetModuleHandleA (nullptr);
    }

    bool registerClass (const char* className, WindowProcedure procedure, ModuleHandle instance)
    {
        WNDCLASSA windowClass {};
        windowClass.style = 0;
        windowClass.lpfnWndProc = reinterpret_cast<WNDPROC> (procedure);
        windowClass.cbClsExtra = 0;
        windowClass.cbWndExtra = 0;
        windowClass.hInstance = static_cast<HINSTANCE> (instance);
        windowClass.hIcon = nullptr;
        windowClass.hCursor = ::LoadCursorA (nullptr, IDC_ARROW);
        windowClass.hbrBackground = static_cast<HBRUSH> (::GetStockObject (BLACK_BRUSH));
        windowClass.lpszMenuName = nullptr;
        windowClass.lpszClassName = className;
        return ::RegisterClassA (&windowClass) != 0;
    }

    WindowHandle createWindow (const char* className, const char* title, ModuleHandle instance)
    {
        return ::CreateWindowExA (0, className, title, WS_OVERLAPPEDWINDOW | WS_DISABLED,
                                  0, 0, 10, 10, nullptr, nullptr, static_cast<HINSTANCE> (instance), nullptr);
    }

    void hideWindow (WindowHandle window)
    {
        ::ShowWindow (static_cast<HWND> (window), SW_HIDE);
    }

    intptr_t defaultProcedure (WindowHandle window, unsigned int message, uintptr_t wParam, intptr_t lParam)
    {
        return ::DefWindowProcA (static_cast<HWND> (window), message, wParam, lParam);
    }

    bool destroyWindow (WindowHandle window)
    {
        return ::DestroyWindow (static_cast<HWND> (window)) != 0;
    }

    bool unregisterClass (const char* className, ModuleHandle instance)
    {
        return ::UnregisterClassA (className, static_cast<HINSTANCE> (instance)) != 0;
    }
}
