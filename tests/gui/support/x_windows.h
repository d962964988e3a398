#pragma once
// What the display server itself says about another program's windows.

#include <string>

namespace veltrin::testing {

// Whether the process `pid` has a top-level window that the display server shows (mapped and
// viewable), found by the window's _NET_WM_PID.
bool has_viewable_window(const std::string& pid);

// Asks each viewable top-level window of the process `pid` to close, as a window manager does when
// its user clicks the window's close button (WM_DELETE_WINDOW); false when there was none.
bool request_window_close(const std::string& pid);

}  // namespace veltrin::testing
