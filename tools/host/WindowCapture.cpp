/*
 * Reads a component's on-screen pixels from the X server through Xlib. The constructor opens a
 * display connection, interns a set of window-manager atoms and syncs; the destructor closes the
 * connection. grab converts the component's bounds into physical pixels of its peer's native
 * window. It fetches that rectangle with XGetImage while a temporary error handler records any X
 * error into the shared lastXError. It then converts each pixel with the image's colour masks into
 * an RGB juce::Image.
 */
#include "WindowCapture.h"

// After JUCE's headers: Xlib's macros (None, Bool, Status, ...) would clash with them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

// Shared between recordXError and grab; grab resets it to 0 before each read, so a nonzero value
// after the sync belongs to that read.
int lastXError = 0;

// Returning lets Xlib carry on instead of running its default handler, which ends the program.
int recordXError (Display*, XErrorEvent* event)
{
    lastXError = event->error_code;
    return 0;
}

// Counts trailing zero bits: 0xff00 gives 8 and 0xf800 gives 11, while a zero mask gives 0.
int shiftOf (unsigned long mask)
{
    int shift = 0;

    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }

    return shift;
}

}

WindowCapture::WindowCapture()
    : display (XOpenDisplay (nullptr))
{
    if (display == nullptr)
        return;

    // False as the last argument makes the server create each atom that does not exist yet.
    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                        "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (static_cast<Display*> (display), name, False);

    // Waits until the server has handled the requests, so the atoms exist before any window is
    // created.
    XSync (static_cast<Display*> (display), False);
}

WindowCapture::~WindowCapture()
{
    if (display != nullptr)
        XCloseDisplay (static_cast<Display*> (display));
}

juce::Image WindowCapture::grab (juce::Component& component, juce::String& error)
{
    auto* xDisplay = static_cast<Display*> (display);

    if (xDisplay == nullptr)
    {
        error = "cannot open the X display (is DISPLAY set?)";
        return {};
    }

    auto* peer = component.getPeer();

    if (peer == nullptr || ! component.isShowing())
    {
        error = "the component is not showing in a window";
        return {};
    }

    const auto scale = peer->getPlatformScaleFactor();
    // Takes the component's bounds in its peer's coordinates, scales them to physical pixels and
    // rounds outward: bounds (10, 10, 100, 50) at scale 1.5 become (15, 15, 150, 75).
    const auto area = (peer->getComponent().getLocalArea (&component, component.getLocalBounds()).toDouble() * scale)
                          .getSmallestIntegerContainer();

    if (area.isEmpty())
    {
        error = "the component has no area";
        return {};
    }

    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();

    lastXError = 0;
    auto* previousHandler = XSetErrorHandler (recordXError);
    auto* image = XGetImage (xDisplay, window, area.getX(), area.getY(),
                             (unsigned int) area.getWidth(), (unsigned int) area.getHeight(),
                             AllPlanes, ZPixmap);
    // X errors arrive asynchronously; the sync makes any error from XGetImage reach recordXError
    // before the previous handler is put back.
    XSync (xDisplay, False);
    XSetErrorHandler (previousHandler);

    juce::Image result;

    if (image == nullptr || lastXError != 0)
    {
        error = "XGetImage failed (X error " + juce::String (lastXError) + ")";
    }
    else
    {
        // Left uncleared, since the loop below writes every pixel.
        result = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        const juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);

        const auto redShift = shiftOf (image->red_mask);
        const auto greenShift = shiftOf (image->green_mask);
        const auto blueShift = shiftOf (image->blue_mask);
        // Scales a masked field to 0 to 255: with mask 0xf800 (shift 11, maximum 31), a field of
        // 31 gives 255 and a field of 16 gives 131.
        const auto channel = [] (unsigned long pixel, unsigned long mask, int shift)
        {
            const auto maximum = mask >> shift;
            return (juce::uint8) (maximum == 0 ? 0 : ((pixel & mask) >> shift) * 255 / maximum);
        };

        for (int y = 0; y < area.getHeight(); ++y)
        {
            for (int x = 0; x < area.getWidth(); ++x)
            {
                // XGetPixel handles any depth and byte order of the image, and the masks then pick
                // out each channel.
                const auto pixel = XGetPixel (image, x, y);
                pixels.setPixelColour (x, y, juce::Colour (channel (pixel, image->red_mask, redShift),
                                                           channel (pixel, image->green_mask, greenShift),
                                                           channel (pixel, image->blue_mask, blueShift)));
            }
        }
    }

    // Also freed on the error path, when XGetImage returned an image but an X error was recorded.
    if (image != nullptr)
        XDestroyImage (image);

    return result;
}
