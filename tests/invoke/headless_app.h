#pragma once
// The headless host of veltrin-invoke: the launcher's state and command table with a stand-in
// window "main" and tray that print what the real ones would show.

#include <glib.h>

#include <atomic>
#include <memory>
#include <string>

#include "host/app_state.h"
#include "host/application.h"
#include "platform/main_queue.h"
#include "tick_at_start_news.h"

namespace veltrin {

class HeadlessApplication : public Application {
  public:
    explicit HeadlessApplication(GMainLoop* loop);

    AppState& state() override { return *state_; }
    void emit(std::string_view event, const ordered_json& payload) override;
    void emit_all(std::vector<EventMessage> events) override;
    std::shared_ptr<Window> main_window() override { return window_; }
    void update_tray_menu(bool running) override;
    bool tray_icon_shown() override { return tray_icon_shown_; }
    void set_tray_icon_shown(bool shown) { tray_icon_shown_ = shown; }
    void exit(int status) override;
    void post_to_main(std::function<void()> task) override { post_to_main_loop(std::move(task)); }

    // In place of the monitor's thread: a monitor tick at each moment a start tells the page or
    // the tray that its core runs (see TickAtStartNews).
    void tick_at_start_news() { tick_at_start_news_ = true; }

    // What the real set-up step starts that matters without a display.
    void run_setup_step();
    // Ends what the launcher's Exit would end; answers the exit status.
    int shutdown();

    bool exit_requested() const { return exit_requested_; }
    // How many closing "build-progress" events have been printed (main thread only).
    size_t closed_builds() const { return closed_builds_; }

  private:
    GMainLoop* loop_;
    std::unique_ptr<AppState> state_;
    std::shared_ptr<Window> window_;
    std::atomic<bool> exit_requested_{false};
    bool tray_icon_shown_ = true;
    bool tick_at_start_news_ = false;
    TickAtStartNews start_news_ticks_;  // main thread only
    int exit_status_ = 0;
    size_t closed_builds_ = 0;
};

}  // namespace veltrin
