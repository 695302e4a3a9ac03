/* devhid: the HID library the updater reaches its controller through.
 *
 * The same ten functions as the device maker's closed library, for Linux and Windows (as
 * a 32-bit devhid.dll with its import library, so that the maker's DLL, a 32-bit DLL, can
 * take its place). On Windows every argument and result is 32 bits wide, the window and
 * module handles included; on Linux the two handles are pointers of the machine's width.
 * A HID number is the library's number for one attached device: 1, 2, 3, ... in the order
 * the devices arrive, never reused within the process (HID_Stop and HID_Start go on
 * counting). All functions may be called from any thread.
 *
 * The virtual HID bus. On Linux the library listens on a Unix socket file: the path in the
 * environment variable DEVHID_BUS when it is set, else $XDG_RUNTIME_DIR/devhid/bus when
 * XDG_RUNTIME_DIR is a directory of the user's that nobody else can enter, else
 * /tmp/devhid-<uid>/bus. Its directory is created with mode 0700 and refused, with one line on
 * stderr, when it belongs to another user, lets anyone else in or is a symbolic link; only
 * peers of the same user become devices. On Windows it listens on TCP on 127.0.0.1, on a port
 * the system picks, and writes the port with a fresh random key to the user's bus file
 * (%LOCALAPPDATA%\devhid\bus); a peer becomes a device only when its HELLO proves that it
 * knows the key.
 *
 * Delivery. A device's input messages and its removal reach the program in the order the
 * device sent them. Reports that were announced stay readable with HID_Input after the
 * device's removal, until they have been taken or the session ends (the unread reports of the
 * last 16 departed devices are kept). A device whose 1024 waiting reports are not read loses
 * the oldest to each new one and keeps its connection; such a report posts no message of its
 * own, so at most 1024 input messages are ever on their way for one device nobody reads. On
 * Windows, whose window message queue is bounded, at most one input message per device waits
 * there: HID_Input finding more reports of the device waiting posts the next one.
 *
 * Notifications. On Windows HID_SetCallback's first argument is the window handle (HWND)
 * that receives the messages: the library posts them with PostMessage, wParam as below and
 * lParam 0. Linux has no hidden window, so there the first argument is a pointer to a
 * HID_NotifyTarget that the program fills in. The library calls its `post` for every event,
 * from one thread, in the order of the events (as PostMessage would):
 *   removal message  device removed         wParam = its HID number
 *   arrival message  device arrived         wParam = its HID number
 *   input message    input report waiting   wParam = its HID number
 * `post` must return quickly and must not call HID_SetCallback, HID_Stop or HID_Finalize.
 * After HID_SetCallback or HID_Stop has returned, the previous target is never called again.
 */
#ifndef DEVHID_H
#define DEVHID_H

#include <stdint.h>

/* Calling convention. On 32-bit Windows a function is called either as __stdcall (the
 * callee removes the arguments; the convention of the Windows API, WINAPI, and of DLLs meant
 * to be called from any language) or as __cdecl (the caller removes them; C's default), and
 * caller and library must agree. The maker's header is not available, so the program
 * assumes what a Windows C library most plausibly has: __stdcall, exported under the
 * undecorated names "HID_Initialize" ... "HID_Write" through a module-definition file (as
 * the Windows API's own DLLs do), which also lets any language import them by name.
 * For a library that uses __cdecl, rebuild with DEVHID_CDECL defined (CMake option
 * KVX_DEVHID_CDECL=ON); the export names stay the same. Should the two ever disagree, the
 * Windows program refuses to start (it checks the convention with its first call) rather
 * than run on a damaged stack; a library with decorated names ("HID_Start@0") fails to load
 * with a missing entry point. 64-bit x86 and Linux have one convention: the macro is empty. */
#if defined(_WIN32) && ! defined(_WIN64) && defined(DEVHID_CDECL)
#  define DEVHID_CALL __cdecl
#elif defined(_WIN32) && ! defined(_WIN64)
#  define DEVHID_CALL __stdcall
#else
#  define DEVHID_CALL
#endif

/* On Windows the exports come from devhid.def (undecorated names); the program imports. */
#if defined(_WIN32) && defined(DEVHID_BUILDING)
#  define DEVHID_API
#elif defined(_WIN32)
#  define DEVHID_API __declspec(dllimport)
#elif defined(DEVHID_BUILDING)
#  define DEVHID_API __attribute__((visibility("default")))
#else
#  define DEVHID_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The largest report HID_Input returns and HID_Write accepts, and the room
 * HID_EnumHIDno needs. */
#define HID_REPORT_CAPACITY 256
#define HID_LIST_CAPACITY 128

/* The device type code HID_GetDeviceType gives for the KVX-70 controller. */
#define HID_DEVICE_TYPE_KVX70 13

typedef void (*HID_PostProc) (void* context, unsigned int message, unsigned int wParam);

typedef struct HID_NotifyTarget
{
    HID_PostProc post;
    void* context;
} HID_NotifyTarget;

/* Prepares the library; `instance` is the program's module handle (not used on Linux).
 * Returns 1. */
DEVHID_API int32_t DEVHID_CALL HID_Initialize (void* instance);

/* Sets where the three messages go: `target` is the window's HWND on Windows and a
 * HID_NotifyTarget* (copied at once) on Linux. A null
 * target (the program passes null, 0, 0, 0 on closing) stops all notifications. Returns 1. */
DEVHID_API int32_t DEVHID_CALL HID_SetCallback (void* target, int32_t inputMessage,
                                    int32_t arrivalMessage, int32_t removalMessage);

/* Starts listening for devices; events flow from here on. Returns 1 when listening, 0 when
 * the bus is taken (another library listens on its socket, on Windows on its TCP port) or its
 * directory is refused; the library then keeps trying in the background. Should waiting on the
 * bus fail later, every device's removal is posted and the session ends; HID_Start starts
 * a new one. */
DEVHID_API int32_t DEVHID_CALL HID_Start (void);

/* Stops listening and drops every device without notifications. Returns 1. */
DEVHID_API int32_t DEVHID_CALL HID_Stop (void);

/* Stops if running and forgets the notification target. Returns 1. */
DEVHID_API int32_t DEVHID_CALL HID_Finalize (void);

/* Writes the HID numbers of the attached devices, in ascending order, to `hidNumbers`
 * (room for HID_LIST_CAPACITY) and returns how many it wrote: never more than HID_LIST_CAPACITY. */
DEVHID_API int32_t DEVHID_CALL HID_EnumHIDno (int32_t* hidNumbers);

/* The device type code of a HID number; -1 when no such device is attached. */
DEVHID_API int32_t DEVHID_CALL HID_GetDeviceType (int32_t hidNumber);

/* versions[0] = firmware version (major × 100 + minor) of the first listed device of
 * `deviceType`, 0 when there is none; versions[1] = 0. `reserved` is not interpreted (the
 * updater passes 1). Returns 1 when such a device is attached, else 0. */
DEVHID_API int32_t DEVHID_CALL HID_GetFirmwareVersion (int32_t deviceType, int32_t* versions, int32_t reserved);

/* Moves the oldest waiting input report of `hidNumber` (attached, or gone with reports
 * unread) into `buffer`. On entry *length is
 * the buffer's size; on return the number of bytes stored, 0 when no report waits. A report
 * longer than the buffer is cut to it. Returns 1 when a report was stored, else 0. */
DEVHID_API int32_t DEVHID_CALL HID_Input (int32_t hidNumber, uint8_t* buffer, int32_t* length);

/* Sends one output report of 1 to HID_REPORT_CAPACITY bytes to the device. Returns non-zero when the whole
 * report was handed to the device, 0 otherwise. Never blocks for more than about half a
 * second: a device that stops reading makes the write fail, and stays attached (only its
 * going is a removal). */
DEVHID_API int32_t DEVHID_CALL HID_Write (int32_t hidNumber, const uint8_t* data, int32_t length);

#ifdef __cplusplus
}
#endif

#endif
