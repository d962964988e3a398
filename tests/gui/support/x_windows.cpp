/*
 * Asks the X server about another process's windows, reads screen pixels and fakes clicks. Each
 * public function opens its own connection from the environment's display, closed by DisplayPtr on
 * return. Windows are matched by their _NET_WM_PID property: viewable_windows looks only at the
 * root's direct children, while find_largest walks the whole tree to reach client windows inside a
 * window manager's frames. Around requests on windows that may vanish, X errors go to
 * ignore_error, by hand or through ErrorsIgnored, with XSync before and after so only errors of
 * that span are swallowed.
 */
#include "gui/support/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <vector>

namespace veltrin::testing {

namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

long window_pid(Display* display, Window window, Atom pid_atom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    // Reads exactly one 32-bit CARDINAL; any other type, format or count leaves -1.
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1) {
        // Xlib hands format-32 items back as C longs, so the value is read as unsigned long even
        // where long has 64 bits.
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr)
        XFree(data);
    return pid;
}

// A window may go between the listing and the questions about it; its errors are answers, not
// reasons to end the test program (Xlib's default handler exits).
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

// The viewable top-level windows of the process `pid`.
std::vector<Window> viewable_windows(Display* display, const std::string& pid) {
    std::vector<Window> found;
    // With only_if_exists set, a display where no client made _NET_WM_PID gives None, and no
    // window can match.
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None)
        return found;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only the root's direct children are listed; a window inside a manager's frame is not among
    // them.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return found;
    // The sync sends errors of earlier requests to the previous handler before the swap; the one
    // after the loop delivers the loop's errors while ignore_error is still set.
    XSync(display, False);
    const auto previous = XSetErrorHandler(ignore_error);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // The pid is compared as text; a window without the property yields "-1", which no pid
        // string equals. Attributes are fetched only for a matching pid.
        if (std::to_string(window_pid(display, children[i], pid_atom)) == pid &&
            XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable)
            found.push_back(children[i]);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    if (children != nullptr)
        XFree(children);
    return found;
}

}  // namespace

bool has_viewable_window(const std::string& pid) {
    DisplayPtr display(XOpenDisplay(nullptr), XCloseDisplay);
    return display && !viewable_windows(display.get(), pid).empty();
}

bool request_window_close(const std::string& pid) {
    DisplayPtr display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return false;
    const std::vector<Window> windows = viewable_windows(display.get(), pid);
    const Atom protocols = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display.get(), "WM_DELETE_WINDOW", False);
    const auto previous = XSetErrorHandler(ignore_error);
    for (Window window : windows) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        // A WM_DELETE_WINDOW request: the protocol atom in the first slot, a timestamp in the
        // second.
        event.xclient.data.l[0] = static_cast<long>(delete_window);
        event.xclient.data.l[1] = CurrentTime;
        // Sent to the window itself with no event mask, so it goes to the client that made the
        // window.
        XSendEvent(display.get(), window, False, NoEventMask, &event);
    }
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    // True when at least one window was asked, whether or not it then closed.
    return !windows.empty();
}

namespace {

// While it lives, X errors on the connection are answers, not reasons to end the test program.
class ErrorsIgnored {
  public:
    // The sync first sends errors of earlier requests to the handler that was set before.
    explicit ErrorsIgnored(Display* display) : display_(display) {
        XSync(display_, False);
        previous_ = XSetErrorHandler(ignore_error);
    }
    ~ErrorsIgnored() {
        // The sync delivers errors of requests made in scope while ignore_error is still set.
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    ErrorsIgnored(const ErrorsIgnored&) = delete;
    ErrorsIgnored& operator=(const ErrorsIgnored&) = delete;

  private:
    Display* display_;
    XErrorHandler previous_ = nullptr;
};

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// Walks the tree below `window`: a window manager puts each client window into a frame of its own.
void find_largest(Display* display, Window window, Atom pid_atom, long pid, ScreenWindow& best) {
    XWindowAttributes attributes{};
    // Strictly larger area wins, so of equal windows the first in tree order stays; best starts at
    // 0 by 0, so the first viewable match of any size replaces it.
    if (window_pid(display, window, pid_atom) == pid &&
        XGetWindowAttributes(display, window, &attributes) != 0 &&
        attributes.map_state == IsViewable &&
        attributes.width * attributes.height > best.width * best.height) {
        Window child = 0;
        int x = 0;
        int y = 0;
        // Where the window's inside begins on screen, which for a framed window lies inside its
        // frame.
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        best = ScreenWindow{window, x, y, attributes.width, attributes.height};
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // The walk continues below windows that did not match, because a client window sits under a
    // frame that carries no pid of its own.
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return;
    for (unsigned int i = 0; i < count; ++i)
        find_largest(display, children[i], pid_atom, pid, best);
    if (children != nullptr)
        XFree(children);
}

}  // namespace

std::optional<ScreenWindow> largest_viewable_window(const std::string& pid) {
    DisplayPtr display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return std::nullopt;
    const Atom pid_atom = XInternAtom(display.get(), "_NET_WM_PID", True);
    if (pid_atom == None)
        return std::nullopt;
    ScreenWindow best;
    {
        const ErrorsIgnored ignored(display.get());
        find_largest(display.get(), DefaultRootWindow(display.get()), pid_atom, std::stol(pid),
                     best);
    }
    // id 0 means no window of the process matched.
    if (best.id == 0)
        return std::nullopt;
    return best;
}

bool is_viewable(unsigned long window) {
    DisplayPtr display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return false;
    const ErrorsIgnored ignored(display.get());
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display.get(), window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

std::vector<unsigned> screen_pixels(int x, int y, int width, int height) {
    DisplayPtr display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return {};
    std::unique_ptr<XImage, ImageDestroyer> image;
    {
        const ErrorsIgnored ignored(display.get());
        // Errors are swallowed here, so a rectangle outside the screen gives a null image instead
        // of ending the program.
        image.reset(XGetImage(display.get(), DefaultRootWindow(display.get()), x, y,
                              static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap));
    }
    if (!image)
        return {};
    std::vector<unsigned> pixels;
    // One entry per pixel, row after row.
    pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image.get(), column, row);
            const auto channel = [&](unsigned long mask) {
                // The screen's own channel layout, whatever its depth.
                unsigned long value = pixel & mask;
                unsigned long top = mask;
                while (top != 0 && (top & 1) == 0) {
                    top >>= 1;
                    value >>= 1;
                }
                // The masked bits are shifted down to the mask's lowest set bit and scaled to
                // 0..255. With mask 0xff0000 and red 0x80 the result is 0x80 * 255 / 255 = 0x80;
                // with a 5-bit mask 0xf800 and all its bits set it is 31 * 255 / 31 = 255. An
                // empty mask gives 0.
                return top == 0 ? 0u : static_cast<unsigned>(value * 255 / top);
            };
            pixels.push_back(channel(image->red_mask) << 16 | channel(image->green_mask) << 8 |
                             channel(image->blue_mask));
        }
    }
    return pixels;
}

void click_screen_at(int x, int y) {
    DisplayPtr display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return;
    constexpr unsigned kPrimaryButton = 1;
    // Screen -1 moves the pointer on the current screen.
    XTestFakeMotionEvent(display.get(), -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display.get(), kPrimaryButton, True, CurrentTime);
    XTestFakeButtonEvent(display.get(), kPrimaryButton, False, CurrentTime);
    // Flushes the fake events to the server before the connection closes.
    XSync(display.get(), False);
}

}  // namespace veltrin::testing
