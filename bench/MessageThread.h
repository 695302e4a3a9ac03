#pragma once

// The JUCE message thread of a benchmark, running its dispatch loop as the program's main
// thread does, so that the updater's notifications reach it as they reach the program.

#include <juce_events/juce_events.h>

#include <functional>
#include <future>
#include <thread>

namespace bench
{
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
