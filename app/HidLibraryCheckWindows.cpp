#include "app/HidLibraryCheck.h"

#include "devhid/devhid.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

namespace
{
#if defined (__i386__)
    // Calls `function` with one 32-bit argument on a 16-byte aligned stack and returns where
    // it left the stack pointer, relative to where it was before the argument was pushed:
    // 0 when the callee took the argument off (__stdcall), -4 when it left it to the caller
    // (__cdecl). The stack pointer is put back either way.
    int stackLeftBy (void* function, uint32_t argument)
    {
        int moved;
        void* savedStack;
        void* reference;
        asm volatile (
            "movl %%esp, %%esi\n\t"
            "andl $-16, %%esp\n\t"
            "subl $12, %%esp\n\t"
            "movl %%esp, %%edi\n\t"
            "pushl %%eax\n\t"
            "call *%%edx\n\t"
            "movl %%esp, %%ecx\n\t"
            "subl %%edi, %%ecx\n\t"
            "movl %%esi, %%esp\n\t"
            : "=&c" (moved), "=&S" (savedStack), "=&D" (reference), "+a" (argument), "+d" (function)
            :
            : "memory", "cc");
        (void) savedStack;
        (void) reference;
        return moved;
    }
#endif
}

namespace hidLibraryCheck
{
    bool conventionMatches()
    {
#if defined (__i386__)
       #if defined (DEVHID_CDECL)
        constexpr int expected = -4;
       #else
        constexpr int expected = 0;
       #endif
        const auto self = (uint32_t) (uintptr_t) ::GetModuleHandleA (nullptr);
        const bool matches = stackLeftBy (reinterpret_cast<void*> (&HID_Initialize), self) == expected;

        // The probe's initialisation is balanced at once: the device link initialises the
        // library again when it opens it. HID_Finalize takes no arguments, so either
        // convention leaves the stack as it was.
        HID_Finalize();
        return matches;
#else
        return true;
#endif
    }

    void reportMismatch()
    {
       #if defined (DEVHID_CDECL)
        const char* const text =
            "devhid.dll does not fit this program: it takes its arguments as __stdcall functions, "
            "while this program was built for __cdecl. Use the program built for it.";
       #else
        const char* const text =
            "devhid.dll does not fit this program: it takes its arguments as __cdecl functions, "
            "while this program was built for __stdcall. Use the program built for it.";
       #endif
        ::MessageBoxA (nullptr, text, "KVXUpdateProgram", MB_OK | MB_ICONERROR | MB_TOPMOST);
    }
}
