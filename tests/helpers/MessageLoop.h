#pragma once

// Runs JUCE's message loop for a while on the calling thread, which must be the message
// thread. Timer callbacks, asynchronous parameter updates and posted clicks arrive only
// through that loop; MessageManager::runDispatchLoopUntil would do the same but exists
// only in builds with modal loops, which a plug-in does not enable.

#include <juce_events/juce_events.h>

#include <functional>

#if JUCE_MAC || JUCE_IOS || JUCE_ANDROID
 #error "The editor tests pump JUCE's Linux or Windows message queue"
#endif

// JUCE's own one-message dispatcher (Linux and Windows back-ends).
#if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
#else
namespace juce
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
#endif

namespace pindro::test
{
    /** Dispatches messages until done() holds or timeoutMs have passed; returns done(). */
    inline bool runMessageLoopUntil (const std::function<bool()>& done, double timeoutMs)
    {
        jassert (juce::MessageManager::existsAndIsCurrentThread());
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! done())
        {
            if (juce::Time::getMillisecondCounterHiRes() >= end)
                return false;

           #if JUCE_MAJOR_VERSION >= 8
            const auto dispatched = juce::detail::dispatchNextMessageOnSystemQueue (true);
           #else
            const auto dispatched = juce::dispatchNextMessageOnSystemQueue (true);
           #endif

            if (! dispatched)
                juce::Thread::sleep (1);
        }

        return true;
    }

    /** Dispatches every message that arrives within the given time. */
    inline void runMessageLoopFor (double milliseconds)
    {
        runMessageLoopUntil ([] { return false; }, milliseconds);
    }
}
