#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A connection to the X server that reads a component's pixels back as a screenshot
    would. A hosted plug-in editor lives in its own embedded X window, drawn by the
    plug-in's copy of the framework; a snapshot through JUCE's own painting would leave
    that area empty, while the server's pixels of the host window include it.

    Create it before the first window: on a bare X server without a window manager
    (Xvfb) it interns the window-manager atoms that JUCE only looks up and would
    otherwise pass to the server as 0, and its open connection keeps the server from
    resetting them.
*/
class WindowCapture final
{
public:
    WindowCapture();
    ~WindowCapture();

    /** False when no X display could be opened (DISPLAY unset or unreachable). */
    bool isConnected() const noexcept  { return display != nullptr; }

    /** The on-screen pixels of component, which must be showing in a window. Returns an
        invalid image and sets error when the read fails. */
    juce::Image grab (juce::Component& component, juce::String& error);

private:
    void* display = nullptr;   // the Xlib Display, kept opaque so Xlib's macros stay out of this header

    JUCE_DECLARE_NON_COPYABLE (WindowCapture)
};
