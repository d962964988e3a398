#pragma once
// What the display server itself says about another program's windows.

#include <string>

namespace veltrin::testing {

// Whether the process `pid` has a top-level window that the display server shows (mapped and
// viewable), found by the window's _NET_WM_PID.
bool has_viewable_window(const std::string& pid);

}  // namespace veltrin::testing
