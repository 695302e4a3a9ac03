#pragma once

#include <functional>
#include <string>

// What the application shell needs of the operating system beyond JUCE. The Windows side
// is the system's own calls; the Linux side supplies what JUCE does not do there.
namespace platform
{
    // Lets a second start hand the foreground to this instance's window
    // (AllowSetForegroundWindow (ASFW_ANY) on Windows; nothing to do on Linux).
    void allowSetForegroundWindow();

    // One instance per user. On Windows the framework's lock on the application name serves
    // (keepsOwnInstanceLock false, the other two do nothing). On Linux the framework's lock
    // is one file for every user of the machine, so the platform keeps a lock per user in
    // the user's runtime folder and the framework is told to take none.
    bool keepsOwnInstanceLock();

    // Takes this user's lock keyed on `name`; false when another instance of the same user
    // holds it. The lock lasts until releaseInstanceLock or the end of the process.
    bool takeInstanceLock (const std::string& name);
    void releaseInstanceLock();

    // The framework on Linux never tells the running instance about a second start. The
    // running instance listens on a channel beside its lock and runs `onSecondStart` on the
    // message thread when a second start knocks.
    void listenForSecondStarts (std::function<void()> onSecondStart);
    void stopListeningForSecondStarts();

    // Called by a second start, which found the lock taken, before it exits.
    void tellRunningInstance();

    // The system's request to end the program (Windows: the end-of-session message, which
    // JUCE turns into systemRequestedQuit itself; Linux: SIGTERM) reaches `onQuitRequest`
    // on the message thread.
    void routeSystemQuitRequests (std::function<void()> onQuitRequest);
    void stopRoutingSystemQuitRequests();

    // JUCE 7's Windows windows repaint only when a vertical-blank wait succeeds, which Wine
    // does not provide: there a window would paint once and never again. Under Wine the
    // windows are repainted from a 60 Hz timer instead; elsewhere this does nothing.
    void startRepaintFallback();
    void stopRepaintFallback();

    // Why no window can be shown, in one line; empty when it can. On Linux the X display
    // must open (the framework's window would crash in its constructor without one); on
    // Windows there is always a desktop.
    std::string displayProblem();
}
