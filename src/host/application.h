#pragma once
// What commands, handlers and worker threads need of the running application, whether it is
// the real window and tray or the headless host of the command-line test tool.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json_format.h"

namespace veltrin {

struct AppState;

// A launcher window with its page. Events emitted through it still go to every listener.
class Window {
  public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void set_focus() = 0;
    // Whether the window is shown. A window that cannot tell counts as not visible.
    virtual bool is_visible() { return false; }
};

class Application {
  public:
    virtual ~Application() = default;

    virtual AppState& state() = 0;

    // Sends an event to every listener of every page. Callable from any thread; the event is
    // queued behind everything queued before it. Failures are ignored by design.
    virtual void emit(std::string_view event, const ordered_json& payload) = 0;

    // The window labelled "main", looked up anew on every call; null when there is none.
    virtual std::shared_ptr<Window> main_window() = 0;

    // Rebuilds the tray menu with "Stop Veltrin" (running) or "Start Veltrin" as its toggle item.
    virtual void update_tray_menu(bool running) = 0;

    // Asks the event loop to end; the process then exits with `status`.
    virtual void exit(int status) = 0;

    // Runs `task` on the main thread, after everything queued before it.
    virtual void post_to_main(std::function<void()> task) = 0;
};

// Event names may hold letters and digits of any script, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace veltrin
