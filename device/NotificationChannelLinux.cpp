// The notification channel on Linux: a HID_NotifyTarget whose post hands each notification
// to the JUCE message thread (callAsync keeps their order), where hidWindowProc takes it.

#include "device/NotificationChannel.h"

#include "device/HidUtil.h"

#include "devhid/devhid.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <dlfcn.h>
#include <memory>

namespace notificationChannel
{
    namespace
    {
        struct Channel
        {
            HID_NotifyTarget target;

            // Cleared when the channel closes; notifications queued for the message thread
            // hold it and check it there, so that a closed channel's notifications are
            // dropped, also when a new channel has opened since.
            std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>> (true);
        };

        // Called on the library's thread while the channel is its target.
        void post (void* context, unsigned int message, unsigned int wParam)
        {
            auto* channel = static_cast<Channel*> (context);
            auto* target = &channel->target;

            juce::MessageManager::callAsync ([open = channel->open, target, message, wParam]
            {
                if (open->load())
                    hidWindowProc (target, message, (uintptr_t) wParam, 0);
            });
        }
    }

    ModuleHandle programModule()
    {
        Dl_info info {};
        if (::dladdr (reinterpret_cast<void*> (&programModule), &info) == 0)
            return nullptr;
        return info.dli_fbase;
    }

    // The handle owns its channel until close takes it back.
    Target open (ModuleHandle)
    {
        auto channel = std::make_unique<Channel>();
        channel->target = { post, channel.get() };
        return &channel.release()->target;
    }

    void close (Target target, ModuleHandle)
    {
        if (target == nullptr)
            return;

        const std::unique_ptr<Channel> channel (static_cast<Channel*> (static_cast<HID_NotifyTarget*> (target)->context));
        channel->open->store (false);
    }

    intptr_t defaultProcedure (Target, unsigned int, uintptr_t, intptr_t)
    {
        return 0;
    }
}
