#pragma once

// How the Windows library's notifications enter the program window's message queue, which
// holds a limited number of posted messages (10 000 by default):
// - at most one input notification per device waits in the queue; the program reading an
//   input report of the device (HID_Input) lets the next one go. A flood of reports can
//   then neither fill the queue nor push out an arrival or a removal.
// - an input notification the queue refuses is dropped; the device's next report, or
//   HID_Input finding more reports waiting, posts one again.
// - an arrival or removal the queue refuses is posted again until it is taken or the
//   window is gone (within a bound, so that HID_Stop is never held up for long).
// The window is reached only through the two functions given, so that this can be tested
// without one.

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace devhid
{
    class NotificationGate
    {
    public:
        struct Window
        {
            std::function<bool (unsigned int message, unsigned int hidNumber)> post;   // true when queued
            std::function<bool()> exists;
        };

        NotificationGate (Window w, unsigned int input, unsigned int removal,
                          std::chrono::milliseconds pause = std::chrono::milliseconds (10), int retries = 300)
            : window (std::move (w)), inputMessage (input), removalMessage (removal),
              retryPause (pause), retryLimit (retries)
        {
        }

        void notify (unsigned int message, unsigned int hidNumber)
        {
            if (message == inputMessage)
            {
                {
                    const std::lock_guard<std::mutex> guard (lock);
                    if (! waitingInput.insert (hidNumber).second)
                        return;
                }

                if (! window.post (message, hidNumber))
                    inputRead (hidNumber);

                return;
            }

            // A removed device's numbers are never used again.
            if (message == removalMessage)
                inputRead (hidNumber);

            for (int attempt = 0; ! window.post (message, hidNumber); ++attempt)
            {
                if (attempt == retryLimit || ! window.exists())
                    return;

                std::this_thread::sleep_for (retryPause);
            }
        }

        // The program is reading an input report of this device: the notification that
        // told it so has been handled.
        void inputRead (unsigned int hidNumber)
        {
            const std::lock_guard<std::mutex> guard (lock);
            waitingInput.erase (hidNumber);
        }

        const Window window;
        const unsigned int inputMessage;
        const unsigned int removalMessage;

    private:
        const std::chrono::milliseconds retryPause;
        const int retryLimit;
        std::mutex lock;
        std::set<unsigned int> waitingInput;
    };
}
