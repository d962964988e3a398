#pragma once
// Which host operations the page may call. The launcher's own commands need no entry: the page
// may call every one of them. Every host operation outside the set is refused.

#include <string>
#include <string_view>
#include <vector>

namespace veltrin {

struct PermissionSet {
    std::vector<std::string> operations;  // "window.start_dragging", "event.listen", ...
    std::string window_pattern;           // a shell pattern for the calling window's label
    bool local_pages_only = true;         // only pages served from the asset table
};

// Event listening, the window drag, the maximise toggle and reading the window's state, for
// window "main" and local pages. Showing, hiding, moving, resizing, closing, minimising and
// focusing the window stay closed to the page.
PermissionSet launcher_permission_set();

bool is_permitted(const PermissionSet& set, std::string_view operation,
                  std::string_view window_label, bool local_page);

// The page's rejection of an operation outside the set: "window.hide not allowed".
std::string not_allowed_text(std::string_view operation);

}  // namespace veltrin
