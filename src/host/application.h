#pragma once
// What commands, handlers and worker threads need of the running application, whether it is
// the real window and tray or the headless host of the command-line test tool.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_format.h"
#include "platform/main_queue.h"

namespace veltrin {

struct AppState;

// The event that carries one captured output line to the page.
inline constexpr std::string_view kLogLineEvent = "log-line";

// Of the "log-line" events a page has not taken yet, how many of the newest it still gets.
inline constexpr size_t kMaxWaitingLogLineEvents = 1000;
static_assert(kMaxThinnableEventsInMainQueue >= kMaxWaitingLogLineEvents,
              "the main loop's queue must not thin output lines below what the page gets");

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

    // Sends several events in order, as one batch: producers of work that arrives at any rate
    // (output lines, download progress, build lines) hand over what they have at once, which
    // costs one wake of the main loop and one call into the page. Payloads are JSON texts made
    // with dump(). Of "log-line" events that the page has not taken yet, only the newest are
    // kept; every other event is delivered.
    virtual void emit_all(std::vector<EventMessage> events) {
        for (const EventMessage& event : events)
            emit(event.name, ordered_json::parse(event.payload));
    }

    // The window labelled "main", looked up anew on every call; null when there is none.
    virtual std::shared_ptr<Window> main_window() = 0;

    // Sets the tray menu's toggle item to "Stop Veltrin" (running) or "Start Veltrin", in place.
    virtual void update_tray_menu(bool running) = 0;

    // Whether a tray host shows the launcher's tray icon, so a hidden window can be brought back
    // from it. Asked on the main thread; elsewhere the answer is false.
    virtual bool tray_icon_shown() = 0;

    // Asks the event loop to end; the process then exits with `status`.
    virtual void exit(int status) = 0;

    // Runs `task` on the main thread, after everything queued before it.
    virtual void post_to_main(std::function<void()> task) = 0;
};

// Event names may hold letters and digits of any script, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace veltrin
