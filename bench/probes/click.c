/* Clicks the first mouse button at X, Y of the top-level window on the X display that is viewable
 * and at least 200 x 200 pixels (the launcher's window; its page draws its own title bar), through
 * the XTEST extension, as a user's click arrives. Exits 0 once the click is sent, 1 when no such
 * window shows within TIMEOUT_SECONDS.
 *
 *   click X Y TIMEOUT_SECONDS
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int quiet_errors(Display* display, XErrorEvent* event) {
    (void)display;
    (void)event;
    return 0;
}

static int click_in(Display* display, Window window, int x, int y) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
        attributes.width < 200 || attributes.height < 200)
        return 0;
    int root_x = 0, root_y = 0;
    Window child;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y,
                               &child))
        return 0;
    XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, 50);
    XTestFakeButtonEvent(display, 1, False, 50);
    XSync(display, False);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const int x = atoi(argv[1]), y = atoi(argv[2]);
    const double deadline = now() + atof(argv[3]);
    Display* display = XOpenDisplay(NULL);
    if (display == NULL)
        return 1;
    XSetErrorHandler(quiet_errors);
    while (now() < deadline) {
        Window root, parent, *children = NULL;
        unsigned int count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                if (click_in(display, children[i], x, y)) {
                    XFree(children);
                    XCloseDisplay(display);
                    return 0;
                }
            }
            XFree(children);
        }
        usleep(20000);
    }
    return 1;
}
