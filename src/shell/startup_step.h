#pragma once
// The application's set-up step, run once on the main thread after the window exists and before
// the event loop handles anything else.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_context.h"
#include "shell/tray_menu.h"

namespace veltrin {

class Application;

struct TrayIconSpec {
    std::string id;
    std::string tooltip;
    RgbaImage icon;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = false;
    std::function<void(std::string_view entry_id)> on_menu_entry;
    std::function<void(const TrayIconEvent&)> on_icon_event;
};

// Where the set-up step registers the tray icon; the application keeps it under its id.
class TrayIcons {
  public:
    virtual ~TrayIcons() = default;
    // Throws std::runtime_error when the icon or its menu cannot be built. An icon that no
    // folder can hold is no failure: the launcher then runs without one.
    virtual void add_tray_icon(TrayIconSpec spec) = 0;
};

// Builds the tray icon "main-tray" with its menu, starts the process monitor and writes the first
// log entries. Answers the failure text when the tray cannot be built; nothing else has happened
// then.
std::optional<std::string> setup_app(Application& app, TrayIcons& trays, const AppContext& context);

}  // namespace veltrin
