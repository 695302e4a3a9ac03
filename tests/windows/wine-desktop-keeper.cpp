// wine-desktop-keeper: holds Wine's desktop for a test session, so that its desktop process
// (explorer.exe /desktop) stays up between the programs a test starts. Not shipped.
//   wine-desktop-keeper [--help]
//
// Wine ends the desktop process as soon as no program uses the desktop, and a program that
// starts it again waits only 10 s for it to load its display driver; under emulation that takes
// longer, and the program then can make no window. The keeper makes a message-only window,
// which uses the desktop but needs no display driver and shows nothing on the screen, and waits
// for messages until it is ended. It prints "wine-desktop-keeper: desktop ready" once the
// desktop process has loaded its display driver (it then marks the desktop window with the
// property Wine's programs look for before they load the driver themselves). Both its lines
// tell the seconds since it started.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace
{
    // Set by Wine's desktop process on the desktop window once its display driver is loaded.
    constexpr const char* displayDriverProperty = "__wine_display_device_guid";
    constexpr DWORD readinessPollMs = 250;

    bool desktopReady()
    {
        return ::GetPropA (::GetDesktopWindow(), displayDriverProperty) != nullptr;
    }
}

int main (int argc, char** argv)
{
    if (argc > 1)
    {
        if (std::strcmp (argv[1], "--help") == 0 || std::strcmp (argv[1], "-h") == 0)
        {
            std::printf ("wine-desktop-keeper: holds Wine's desktop until it is ended; says when the desktop is ready\n");
            return 0;
        }
        std::fprintf (stderr, "wine-desktop-keeper: takes no arguments, not '%s'\n", argv[1]);
        return 2;
    }

    const DWORD started = ::GetTickCount();
    const auto seconds = [started] { return (::GetTickCount() - started) / 1000.0; };

    WNDCLASSA windowClass {};
    windowClass.lpfnWndProc = ::DefWindowProcA;
    windowClass.hInstance = ::GetModuleHandleA (nullptr);
    windowClass.lpszClassName = "wine-desktop-keeper";
    ::RegisterClassA (&windowClass);
    const HWND window = ::CreateWindowExA (0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                           windowClass.hInstance, nullptr);
    if (window == nullptr)
    {
        std::fprintf (stderr, "wine-desktop-keeper: cannot create a window (error %lu)\n", ::GetLastError());
        return 1;
    }
    std::printf ("wine-desktop-keeper: holding the desktop after %.1f s\n", seconds());
    std::fflush (stdout);

    bool ready = false;
    for (;;)
    {
        MSG message;
        while (::PeekMessageA (&message, nullptr, 0, 0, PM_REMOVE))
        {
            if (message.message == WM_QUIT)
                return 0;
            ::DispatchMessageA (&message);
        }
        if (! ready && desktopReady())
        {
            ready = true;
            std::printf ("wine-desktop-keeper: desktop ready after %.1f s\n", seconds());
            std::fflush (stdout);
        }
        ::MsgWaitForMultipleObjects (0, nullptr, FALSE, ready ? INFINITE : readinessPollMs, QS_ALLINPUT);
    }
}
