#include "gui/support/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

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

}  // namespace

bool has_viewable_window(const std::string& pid) {
    DisplayPtr display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return false;
    const Atom pid_atom = XInternAtom(display.get(), "_NET_WM_PID", True);
    if (pid_atom == None)
        return false;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children,
                   &count) == 0)
        return false;
    bool found = false;
    XSync(display.get(), False);
    const auto previous = XSetErrorHandler(ignore_error);
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        found = std::to_string(window_pid(display.get(), children[i], pid_atom)) == pid &&
                XGetWindowAttributes(display.get(), children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable;
    }
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    if (children != nullptr)
        XFree(children);
    return found;
}

}  // namespace veltrin::testing
