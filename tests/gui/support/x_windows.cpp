#include "gui/support/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1) {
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
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None)
        return found;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return found;
    XSync(display, False);
    const auto previous = XSetErrorHandler(ignore_error);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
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
        event.xclient.data.l[0] = static_cast<long>(delete_window);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display.get(), window, False, NoEventMask, &event);
    }
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    return !windows.empty();
}

}  // namespace veltrin::testing
