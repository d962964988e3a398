/*
 * Checks each host operation against the permission set for window "main", then maps the operation
 * name to a call on the web view and wraps the result as a command reply. An event subscription
 * only has its name checked here; the page script keeps the listeners itself. Sizes and positions
 * become small objects with width/height or x/y members, and state reads return the web view's
 * value as the reply value directly.
 */
#include "shell/host_operations.h"

#include "host/application.h"
#include "platform/web_view_window.h"

namespace veltrin {

namespace {

// Turns a (width, height) pair such as (800, 600) into {"width":800,"height":600}.
ordered_json size_json(std::pair<int, int> size) {
    return ordered_json{{"width", size.first}, {"height", size.second}};
}

ordered_json position_json(std::pair<int, int> position) {
    return ordered_json{{"x", position.first}, {"y", position.second}};
}

// The last "event" member decides when the key repeats. A missing member, a non-string value or a
// name that fails the check all give the same failure; {"event":"log-line"} succeeds with null.
CommandReply listen_reply(const json::Value& args) {
    const json::Object* members = args.object();
    const std::string* event = nullptr;
    if (members != nullptr) {
        for (const auto& [key, value] : *members) {
            if (key == "event")
                event = value.string();
        }
    }
    if (event == nullptr || !is_valid_event_name(*event)) {
        return CommandReply::failure(
            "Event names may only hold letters, digits, \"-\", \"/\", \":\" and \"_\".");
    }
    return CommandReply::success(nullptr);
}

}  // namespace

CommandReply run_host_operation(const PermissionSet& permissions, WebViewWindow& window,
                                bool local_page, std::string_view operation,
                                const json::Value& args) {
    // The permission check comes first, so a refused operation answers before the window is
    // touched at all.
    if (!is_permitted(permissions, operation, "main", local_page)) {
        return CommandReply::failure(not_allowed_text(operation));
    }
    if (operation == "event.listen")
        return listen_reply(args);
    if (operation == "window.start_dragging") {
        // Fails when the web view has no button press to start from, such as a call that was not
        // preceded by a mouse-down.
        if (!window.start_drag()) {
            return CommandReply::failure(
                "There is no mouse button press to start a window drag from.");
        }
        return CommandReply::success(nullptr);
    }
    if (operation == "window.toggle_maximize") {
        window.toggle_maximize();
        return CommandReply::success(nullptr);
    }
    if (operation == "window.scale_factor")
        return CommandReply::success(window.scale_factor());
    if (operation == "window.inner_position")
        return CommandReply::success(position_json(window.inner_position()));
    if (operation == "window.outer_position")
        return CommandReply::success(position_json(window.outer_position()));
    if (operation == "window.inner_size")
        return CommandReply::success(size_json(window.inner_size()));
    if (operation == "window.outer_size")
        return CommandReply::success(size_json(window.outer_size()));
    if (operation == "window.title")
        return CommandReply::success(json_text(window.title()));
    if (operation == "window.is_maximized")
        return CommandReply::success(window.is_maximized());
    if (operation == "window.is_minimized")
        return CommandReply::success(window.is_minimized());
    if (operation == "window.is_visible")
        return CommandReply::success(window.is_visible());
    if (operation == "window.is_focused")
        return CommandReply::success(window.is_focused());
    if (operation == "window.is_decorated")
        return CommandReply::success(window.is_decorated());
    if (operation == "window.is_resizable")
        return CommandReply::success(window.is_resizable());
    if (operation == "window.is_fullscreen")
        return CommandReply::success(window.is_fullscreen());
    // Granted but not offered by this host: treat it like any operation outside the set.
    return CommandReply::failure(not_allowed_text(operation));
}

}  // namespace veltrin
