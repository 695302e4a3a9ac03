// devhid-probe: devhid.dll on its own, to see what it finds under Wine or on Windows without
// the updater's window. Lists the devices, optionally times status queries to the first
// controller, then prints every arrival, removal and input message for a while. Run it with
// DEVHID_DEBUG=1 to see why each HID device was taken or skipped. Not shipped.
//   devhid-probe [--queries N] [SECONDS]

#include "devhid/devhid.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
    // These numbers are given to HID_SetCallback in main. nextMessage accepts the range removal to
    // input, so they must stay consecutive, just above WM_USER.
    constexpr UINT removalMessage = 1025, arrivalMessage = 1026, inputMessage = 1027;
    // The first byte of every query report; the other 63 bytes stay zero.
    constexpr uint8_t statusQuery = 0xF2;
    // The limit applies to each single wait in timeQueries, not to a whole query.
    constexpr DWORD answerTimeoutMs = 5000;

    using Clock = std::chrono::steady_clock;

    // The firmware version is asked for by type, not by HID number, so all devices of one type
    // print the same version. Versions come in hundredths: 123 prints as 1.23.
    void list()
    {
        int32_t numbers[HID_LIST_CAPACITY];
        const int32_t count = HID_EnumHIDno (numbers);
        std::printf ("devices: %d\n", (int) count);

        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t type = HID_GetDeviceType (numbers[i]);
            int32_t versions[2] = {};
            HID_GetFirmwareVersion (type, versions, 1);
            std::printf ("  HID %d: type %d, firmware of its type %d.%02d\n", (int) numbers[i], (int) type,
                         (int) (versions[0] / 100), (int) (versions[0] % 100));
        }
        std::fflush (stdout);
    }

    // Returns the first listed HID number of controller type, or -1 when none is listed.
    int32_t firstController()
    {
        int32_t numbers[HID_LIST_CAPACITY];
        const int32_t count = HID_EnumHIDno (numbers);
        for (int32_t i = 0; i < count; ++i)
            if (HID_GetDeviceType (numbers[i]) == HID_DEVICE_TYPE_KVX70)
                return numbers[i];
        return -1;
    }

    // Waits for the next message for `window` among the library's three, at most `timeoutMs`.
    bool nextMessage (HWND window, MSG& message, DWORD timeoutMs)
    {
        // The deadline is fixed once, so waking for unrelated messages does not lengthen the wait.
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

        for (;;)
        {
            // Empties the whole queue. Messages for other windows and other message numbers are
            // removed and dropped, and the first of the library's three ends the wait.
            while (::PeekMessageA (&message, nullptr, 0, 0, PM_REMOVE))
                if (message.hwnd == window && message.message >= removalMessage && message.message <= inputMessage)
                    return true;

            // With no handles, MsgWaitForMultipleObjects only sleeps until a message is queued or
            // the time left runs out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            ::MsgWaitForMultipleObjects (0, nullptr, FALSE, (DWORD) left, QS_ALLINPUT);
        }
    }

    // length goes in as the buffer's capacity and comes back as the bytes read. A negative result
    // gives an empty report.
    std::vector<uint8_t> input (int32_t hidNumber)
    {
        std::vector<uint8_t> report (HID_REPORT_CAPACITY);
        int32_t length = (int32_t) report.size();
        HID_Input (hidNumber, report.data(), &length);
        report.resize ((size_t) std::max (length, 0));
        return report;
    }

    // Status queries, one at a time, each waiting for the controller's answer.
    bool timeQueries (HWND window, int count)
    {
        const int32_t controller = firstController();
        if (controller < 0)
        {
            std::fprintf (stderr, "devhid-probe: no controller (type %d) to query\n", HID_DEVICE_TYPE_KVX70);
            return false;
        }

        std::vector<double> times;
        // The query byte, followed by zeros up to 64 bytes.
        uint8_t report[64] = { statusQuery };

        for (int i = 0; i < count; ++i)
        {
            const auto sent = Clock::now();
            // HID_Write gives 0 on failure, and one failed query ends the timing.
            if (! HID_Write (controller, report, sizeof (report)))
            {
                std::fprintf (stderr, "devhid-probe: query %d: HID_Write failed\n", i + 1);
                return false;
            }

            MSG message;
            bool answered = false;
            // Only a non-empty input report from the controller counts as the answer; other
            // messages are taken and ignored. Each wait gets the full 5000 ms again, so a steady
            // stream of other messages can stretch a query's total wait.
            while (! answered && nextMessage (window, message, answerTimeoutMs))
                answered = message.message == inputMessage && (int32_t) message.wParam == controller
                           && ! input (controller).empty();

            if (! answered)
            {
                std::fprintf (stderr, "devhid-probe: query %d: no answer within %lu ms\n", i + 1, answerTimeoutMs);
                return false;
            }

            // Time from just before the write to the answer having been read.
            times.push_back (std::chrono::duration<double, std::milli> (Clock::now() - sent).count());
        }

        // Sorting lets the statistics be read by index. With 10 queries the median is times[5] and
        // p90 is times[9]. times is never empty here, because main calls this only with count
        // above 0 and every query either adds a time or returns.
        std::sort (times.begin(), times.end());
        std::printf ("%d status queries: median %.2f ms, min %.2f ms, p90 %.2f ms, max %.2f ms\n", count,
                     times[times.size() / 2], times.front(), times[times.size() * 9 / 10], times.back());
        std::fflush (stdout);
        return true;
    }

    void watch (HWND window, int seconds)
    {
        const auto end = Clock::now() + std::chrono::seconds (seconds);
        MSG message;

        // Ends when the time is up or when nextMessage reports that no message came in time.
        for (auto left = end - Clock::now(); left.count() > 0; left = end - Clock::now())
        {
            if (! nextMessage (window, message, (DWORD) std::chrono::duration_cast<std::chrono::milliseconds> (left).count()))
                break;

            // For an arrival, the number is not printed; the list below shows the new device.
            const auto hidNumber = (int32_t) message.wParam;
            if (message.message == removalMessage)
                std::printf ("removal %d\n", (int) hidNumber);
            else if (message.message == arrivalMessage)
                std::printf ("arrival\n");
            else
                std::printf ("input %d: %u bytes\n", (int) hidNumber, (unsigned) input (hidNumber).size());

            // After an arrival or removal, the whole list is printed again.
            if (message.message != inputMessage)
                list();
            std::fflush (stdout);
        }
    }
}

int main (int argc, char** argv)
{
    // With neither given, no query is sent and watch returns at once.
    int queries = 0, seconds = 0;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::printf ("devhid-probe [--queries N] [SECONDS]: lists devhid.dll's devices, times N status queries to\n"
                         "the first controller, then prints its messages for SECONDS. DEVHID_DEBUG=1 says why each\n"
                         "HID device was taken or skipped.\n");
            return 0;
        }
        // "--queries" as the last argument falls through to the unknown-argument error. A
        // non-numeric count becomes 0 through atoi, which means no queries.
        if (std::strcmp (argv[i], "--queries") == 0 && i + 1 < argc)
            queries = std::atoi (argv[++i]);
        else if (argv[i][0] != '-')
            seconds = std::atoi (argv[i]);
        else
        {
            std::fprintf (stderr, "devhid-probe: unknown argument '%s' (see --help)\n", argv[i]);
            return 2;
        }
    }

    // A message-only window (HWND_MESSAGE) receives the library's messages. nextMessage reads them
    // itself, so the default window procedure is enough.
    WNDCLASSA windowClass {};
    windowClass.lpfnWndProc = ::DefWindowProcA;
    windowClass.hInstance = ::GetModuleHandleA (nullptr);
    windowClass.lpszClassName = "devhid-probe";
    ::RegisterClassA (&windowClass);
    const HWND window = ::CreateWindowExA (0, "devhid-probe", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                           windowClass.hInstance, nullptr);
    if (window == nullptr)
    {
        std::fprintf (stderr, "devhid-probe: cannot create a window (error %lu)\n", ::GetLastError());
        return 1;
    }

    // The printed time covers HID_Initialize, HID_SetCallback and HID_Start together.
    const auto started = Clock::now();
    HID_Initialize (windowClass.hInstance);
    HID_SetCallback (window, (int32_t) inputMessage, (int32_t) arrivalMessage, (int32_t) removalMessage);
    HID_Start();
    std::printf ("HID_Start took %.0f ms\n", std::chrono::duration<double, std::milli> (Clock::now() - started).count());
    list();

    // A failed query run only changes the exit code; the watch still runs.
    const bool ok = queries <= 0 || timeQueries (window, queries);
    watch (window, seconds);

    // Teardown in the reverse order of setup, with the callback cleared before HID_Finalize.
    HID_Stop();
    HID_SetCallback (nullptr, 0, 0, 0);
    HID_Finalize();
    ::DestroyWindow (window);
    return ok ? 0 : 1;
}
