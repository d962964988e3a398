/* Waits until a top-level window on the X display shows a given colour at one of the points of a
 * 9 x 9 grid over it, then prints the CLOCK_MONOTONIC time in seconds and exits 0 (1 on time-out).
 * The benchmarks use it to tell when a page has been drawn, the same way for every program.
 *
 *   wait_drawn RRGGBB TIMEOUT_SECONDS
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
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

static int shows_colour(Display* display, Window window, unsigned long colour) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) ||
        attributes.map_state != IsViewable || attributes.width < 200 || attributes.height < 200)
        return 0;
    /* Nine one-pixel rows rather than the whole window: cheap enough to ask every 5 ms. */
    int found = 0;
    for (int j = 1; j < 10 && !found; ++j) {
        XImage* image = XGetImage(display, window, 0, attributes.height * j / 10,
                                  attributes.width, 1, AllPlanes, ZPixmap);
        if (image == NULL)
            return 0;
        for (int i = 1; i < 10 && !found; ++i) {
            unsigned long pixel = XGetPixel(image, attributes.width * i / 10, 0);
            found = (pixel & 0xFFFFFF) == colour;
        }
        XDestroyImage(image);
    }
    return found;
}

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const unsigned long colour = strtoul(argv[1], NULL, 16);
    const double deadline = now() + atof(argv[2]);
    Display* display = NULL;
    while (display == NULL && now() < deadline) {
        display = XOpenDisplay(NULL);
        if (display == NULL)
            usleep(5000);
    }
    if (display == NULL)
        return 1;
    XSetErrorHandler(quiet_errors);
    while (now() < deadline) {
        Window root, parent, *children = NULL;
        unsigned int count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                if (shows_colour(display, children[i], colour)) {
                    printf("%.6f\n", now());
                    return 0;
                }
            }
            XFree(children);
        }
        usleep(5000);
    }
    return 1;
}
