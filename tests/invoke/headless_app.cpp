#include "headless_app.h"

#include <cstdio>

#include "core_control/paths.h"

namespace veltrin {

namespace {

void print_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class HeadlessWindow : public Window {
public:
    std::string label() const override { return "main"; }
    void show() override { print_line("window show"); }
    void hide() override { print_line("window hide"); }
    void minimize() override { print_line("window minimize"); }
    void unminimize() override { print_line("window unminimize"); }
    void set_focus() override { print_line("window focus"); }
};

std::filesystem::path launcher_core_path() {
    const auto exe = current_exe_path();
    return exe ? exe->parent_path() / "veltrin" : std::filesystem::path("veltrin");
}

}  // namespace

HeadlessApplication::HeadlessApplication(GMainLoop* loop)
    : loop_(loop),
      state_(std::make_unique<AppState>(launcher_core_path(), get_config_path())),
      window_(std::make_shared<HeadlessWindow>()) {}

void HeadlessApplication::emit(std::string_view event, const ordered_json& payload) {
    if (!is_valid_event_name(event)) return;
    post_to_main_loop([line = "event " + std::string(event) + " " + dump(payload)] { print_line(line); });
}

void HeadlessApplication::update_tray_menu(bool running) {
    post_to_main_loop([running] { print_line(running ? "tray stop" : "tray start"); });
}

void HeadlessApplication::exit(int status) {
    exit_status_ = status;
    exit_requested_ = true;
    g_main_loop_quit(loop_);
}

void HeadlessApplication::run_setup_step() {}

int HeadlessApplication::shutdown() { return exit_status_; }

}  // namespace veltrin
