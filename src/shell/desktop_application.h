#pragma once
// The launcher as a desktop application: window "main" with the page, the bridge between page and
// native side, and the tray. GTK and WebKit are used on the main thread only; other threads reach
// them through the main loop's queue.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/app_state.h"
#include "host/application.h"
#include "host/command_table.h"
#include "shell/app_context.h"
#include "shell/page_event_outbox.h"
#include "shell/startup_step.h"
#include "shell/window_events.h"

namespace veltrin {

class WebViewWindow;
class TrayIndicator;
class ScriptReply;

// Routes one page command; false (reply untouched) when no command has the name.
using PageDispatcher = std::function<bool(Application&, std::shared_ptr<Window>, const std::string&,
                                          json::Value, ReplyFn)>;
using WindowEventHandler = std::function<void(Application&, Window&, WindowEvent&)>;
using SetupStep =
    std::function<std::optional<std::string>(Application&, TrayIcons&, const AppContext&)>;

// What start-up hands to the application, in the order it registers them.
struct ApplicationParts {
    std::unique_ptr<AppState> state;
    WindowEventHandler window_event_handler;
    PageDispatcher invoke_dispatcher;
    SetupStep setup;
};

// The launcher's own handlers around the given state.
ApplicationParts launcher_application_parts(std::unique_ptr<AppState> state);

class DesktopApplication final : public Application, public TrayIcons {
  public:
    // GTK must be initialised; call on the main thread.
    DesktopApplication(ApplicationParts parts, AppContext context);
    ~DesktopApplication() override;

    // Creates the window from the context and runs the set-up step. A failing set-up step ends
    // the process with "Failed to setup app: {}" on standard error.
    void start();
    // Runs the event loop until Exit; answers the exit status.
    int run();

    AppState& state() override { return *parts_.state; }
    void emit(std::string_view event, const ordered_json& payload) override;
    void emit_all(std::vector<EventMessage> events) override;
    std::shared_ptr<Window> main_window() override { return window_; }
    void update_tray_menu(bool running) override;
    bool tray_icon_shown() override;
    void exit(int status) override;
    void post_to_main(std::function<void()> task) override;

    void add_tray_icon(TrayIconSpec spec) override;

    const AppContext& context() const { return context_; }
    // The web view of window "main"; null before start().
    WebViewWindow* main_web_view() const { return web_view_.get(); }

  private:
    class MainWindow;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    void handle_page_message(std::string text, ScriptReply reply);
    void rebuild_tray_menu(bool running);
    void end_main_loop(int status);

    ApplicationParts parts_;
    AppContext context_;
    std::thread::id main_thread_;
    std::unique_ptr<WebViewWindow> web_view_;
    std::shared_ptr<Window> window_;
    std::map<std::string, std::unique_ptr<TrayIndicator>, std::less<>> trays_;
    int exit_status_ = 0;
    PageEventOutbox outbox_;
};

}  // namespace veltrin
