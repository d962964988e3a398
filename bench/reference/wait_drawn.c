/* Waits until a top-level window on the X display shows a given colour, then prints the
 * CLOCK_MONOTONIC time in seconds and exits 0 (1 on time-out). Without a place, any point of a
 * 9 x 9 grid over the window counts; with one, any pixel of the square of the given half-width
 * around the point X, Y of the window (e.g. an element only one view of a page has). The
 * benchmarks use it to tell when a page has been drawn, the same way for every program.
 *
 *   wait_drawn RRGGBB TIMEOUT_SECONDS [X Y HALF_WIDTH]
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

/* Any pixel of the square around (x, y) of the window, clipped to the window. */
static int shows_colour_near(Display* display, Window window, const XWindowAttributes* attributes,
                             unsigned long colour, int x, int y, int half) {
    int left = x - half < 0 ? 0 : x - half, top = y - half < 0 ? 0 : y - half;
    int right = x + half >= attributes->width ? attributes->width - 1 : x + half;
    int bottom = y + half >= attributes->height ? attributes->height - 1 : y + half;
    if (right < left || bottom < top)
        return 0;
    XImage* image = XGetImage(display, window, left, top, (unsigned)(right - left + 1),
                              (unsigned)(bottom - top + 1), AllPlanes, ZPixmap);
    if (image == NULL)
        return 0;
    int found = 0;
    for (int j = 0; j <= bottom - top && !found; ++j)
        for (int i = 0; i <= right - left && !found; ++i)
            found = (XGetPixel(image, i, j) & 0xFFFFFF) == colour;
    XDestroyImage(image);
    return found;
}

static int shows_colour(Display* display, Window window, unsigned long colour, const int* place) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
        attributes.width < 200 || attributes.height < 200)
        return 0;
    if (place != NULL)
        return shows_colour_near(display, window, &attributes, colour, place[0], place[1],
                                 place[2]);
    /* Nine one-pixel rows rather than the whole window: cheap enough to ask every 5 ms. */
    int found = 0;
    for (int j = 1; j < 10 && !found; ++j) {
        XImage* image = XGetImage(display, window, 0, attributes.height * j / 10, attributes.width,
                                  1, AllPlanes, ZPixmap);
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
    if (argc != 3 && argc != 6)
        return 2;
    int place_values[3] = {0, 0, 0};
    const int* place = NULL;
    if (argc == 6) {
        for (int i = 0; i < 3; ++i)
            place_values[i] = atoi(argv[3 + i]);
        place = place_values;
    }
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
                if (shows_colour(display, children[i], colour, place)) {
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
