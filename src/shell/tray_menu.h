#pragma once
// The tray's menu and what its entries and icon clicks do.

#include <string>
#include <string_view>
#include <vector>

#include "platform/tray_indicator.h"

namespace veltrin {

class Application;

inline constexpr std::string_view kTrayIconId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "Veltrin Launcher";

// Open Launcher, Open Web UI, a separator, Start Veltrin (or Stop Veltrin while the agent core
// runs), a separator, Exit. Every entry enabled, none with an accelerator.
std::vector<TrayMenuItem> tray_menu_entries(bool running);

// A chosen menu entry, by its id. Unknown ids do nothing.
void tray_menu_event_handler(Application& app, std::string_view entry_id);

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    bool button_up = true;  // for a click: whether the button went up (or down)
};

// A pointer event on the tray icon: a left click on button up toggles the window, a left double
// click shows it. The application indicator reports no clicks, so only hosts that report them
// reach this; elsewhere the menu is the way back to the window.
void tray_icon_event_handler(Application& app, const TrayIconEvent& event);

}  // namespace veltrin
