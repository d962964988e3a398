#pragma once
// The one stand-in for the running application in tests without a display: it records every
// event, tray update and exit asked of it, runs posted tasks at once, and answers with the main
// window the test gives it (none by default).

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/app_state.h"
#include "host/application.h"

namespace veltrin::test_support {

struct EmittedEvent {
    std::string name;
    ordered_json payload;
    bool replaced_by_newer = false;  // as the event message was marked
};

class RecordingApplication : public Application {
  public:
    explicit RecordingApplication(std::filesystem::path veltrin_path = "/nonexistent/veltrin",
                                  std::filesystem::path config_path = "/nonexistent/config.toml")
        : state_(std::move(veltrin_path), std::move(config_path)) {}

    AppState& state() override { return state_; }
    void emit(std::string_view event, const ordered_json& payload) override;
    void emit_all(std::vector<EventMessage> events) override;
    std::shared_ptr<Window> main_window() override;
    void update_tray_menu(bool running) override;
    bool tray_icon_shown() override { return tray_icon_shown_; }
    void set_tray_icon_shown(bool shown) { tray_icon_shown_ = shown; }
    void exit(int status) override;
    void post_to_main(std::function<void()> task) override { task(); }

    void set_main_window(std::shared_ptr<Window> window);

    std::vector<EmittedEvent> events() const;
    size_t event_count() const;
    std::vector<bool> tray_updates() const;
    // Everything asked of the application in order: "emit <name>,", "tray start," or
    // "tray stop,", "exit <status>,".
    std::string calls() const;

  private:
    AppState state_;
    mutable std::mutex mutex_;
    std::shared_ptr<Window> window_;
    std::vector<EmittedEvent> events_;
    std::vector<bool> tray_updates_;
    std::string calls_;
    bool tray_icon_shown_ = true;
};

}  // namespace veltrin::test_support
