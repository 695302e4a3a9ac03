#pragma once

// What the update-path benchmarks share: the JUCE message thread, running its dispatch loop
// as the program's main thread does, so that the updater's notifications reach it as they
// reach the program; and a clock's reading in seconds.

#include <juce_events/juce_events.h>

#include <ctime>
#include <functional>
#include <future>
#include <thread>

namespace bench
{
    // The reading of `clock` (CLOCK_MONOTONIC, or a process's or thread's CPU time) in seconds.
    inline double seconds (clockid_t clock)
    {
        timespec now {};
        ::clock_gettime (clock, &now);
        return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
    }

    class MessageThread
    {
    public:
        MessageThread()
        {
            std::promise<void> ready;
            auto started = ready.get_future();
            thread = std::thread ([&ready]
            {
                juce::ScopedJuceInitialiser_GUI juce;
                ready.set_value();
                juce::MessageManager::getInstance()->runDispatchLoop();
            });
            started.wait();
        }

        ~MessageThread()
        {
            juce::MessageManager::getInstance()->stopDispatchLoop();
            thread.join();
        }

        // Runs `work` on the message thread and waits for it.
        void run (std::function<void()> work)
        {
            std::promise<void> done;
            auto finished = done.get_future();
            juce::MessageManager::callAsync ([&] { work(); done.set_value(); });
            finished.wait();
        }

    private:
        std::thread thread;
    };
}
