#pragma once
// What the display server itself says about another program's windows, what it shows on screen,
// and pointer clicks that it delivers as a user's.

#include <optional>
#include <string>
#include <vector>

namespace veltrin::testing {

// Whether the process `pid` has a top-level window that the display server shows (mapped and
// viewable), found by the window's _NET_WM_PID.
bool has_viewable_window(const std::string& pid);

// A window on screen: its id and where its inside is, in screen pixels.
struct ScreenWindow {
    unsigned long id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The largest viewable window of the process `pid` (by _NET_WM_PID), also inside a window
// manager's frame; none while it has none.
std::optional<ScreenWindow> largest_viewable_window(const std::string& pid);

// Whether the window is mapped and viewable: false once it is hidden, minimised or gone.
bool is_viewable(unsigned long window);

// The colours (0xRRGGBB) of a rectangle of the screen, row by row; empty when it cannot be read.
std::vector<unsigned> screen_pixels(int x, int y, int width, int height);

// Moves the pointer to a point of the screen and presses and releases the primary button there,
// through the X test extension on a connection of its own.
void click_screen_at(int x, int y);

// Asks each viewable top-level window of the process `pid` to close, as a window manager does when
// its user clicks the window's close button (WM_DELETE_WINDOW); false when there was none.
bool request_window_close(const std::string& pid);

}  // namespace veltrin::testing
