/*
 * Decides whether the page may call a host operation. A call passes only when every check holds,
 * in this order: a local page if the set demands one, a window label that matches the set's shell
 * pattern, and an exact entry in the operation list.
 */
#include "shell/permissions.h"

#include <fnmatch.h>

#include <algorithm>

namespace veltrin {

PermissionSet launcher_permission_set() {
    return PermissionSet{
        {
            "event.listen",
            "window.start_dragging",
            "window.toggle_maximize",
            "window.scale_factor",
            "window.inner_position",
            "window.outer_position",
            "window.inner_size",
            "window.outer_size",
            "window.title",
            "window.is_maximized",
            "window.is_minimized",
            "window.is_visible",
            "window.is_focused",
            "window.is_decorated",
            "window.is_resizable",
            "window.is_fullscreen",
        },
        "main",
        true,
    };
}

bool is_permitted(const PermissionSet& set, std::string_view operation,
                  std::string_view window_label, bool local_page) {
    if (set.local_pages_only && !local_page)
        return false;
    // fnmatch needs a NUL-terminated string, which a string_view does not promise.
    const std::string label(window_label);
    // With flags 0 the pattern "main" matches only a window labelled exactly "main"; any nonzero
    // answer, an error included, refuses.
    if (fnmatch(set.window_pattern.c_str(), label.c_str(), 0) != 0)
        return false;
    // Exact, case-sensitive comparison of whole names, with no prefix or wildcard matching.
    return std::find(set.operations.begin(), set.operations.end(), operation) !=
           set.operations.end();
}

std::string not_allowed_text(std::string_view operation) {
    return std::string(operation) + " not allowed";
}

}  // namespace veltrin
