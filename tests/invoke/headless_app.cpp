#include "headless_app.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

#include "common/paths.h"
#include "core_control/build_progress.h"
#include "core_control/process_control.h"
#include "core_control/process_monitor.h"
#include "core_control/veltrin_location.h"
#include "shell/page_event_outbox.h"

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

// Standard output belongs to the ok/err/event lines that tests read, so the process-wide log
// (extraction, monitor start) goes to standard error here, in the same format.
void send_process_log_to_stderr() {
    const auto logger = spdlog::default_logger();
    if (!logger)
        return;
    const char* no_color = std::getenv("NO_COLOR");
    const bool colour = no_color == nullptr || *no_color == '\0';
    logger->sinks().assign({std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
        colour ? spdlog::color_mode::always : spdlog::color_mode::never)});
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc);
}

// The state as the launcher's start-up builds it, the agent core extracted beside this program.
std::unique_ptr<AppState> make_state() {
    send_process_log_to_stderr();
    return std::make_unique<AppState>(get_veltrin_path(), get_config_path());
}

}  // namespace

HeadlessApplication::HeadlessApplication(GMainLoop* loop)
    : loop_(loop), state_(make_state()), window_(std::make_shared<HeadlessWindow>()) {
    // A batch of events leaves in one write, as the real window hands it to the page in one call.
    set_main_loop_event_sink([this](std::vector<EventMessage>& batch) {
        size_t size = 0;
        for (const EventMessage& event : batch) {
            size += event.name.size() + event.payload.size() + 8;
            // A build's closing event is the one no newer progress replaces.
            if (event.name == kBuildProgressEvent && !event.replaced_by_newer)
                ++closed_builds_;
        }
        std::string text;
        text.reserve(size);
        for (const EventMessage& event : batch) {
            text += "event ";
            text += event.name;
            text += ' ';
            text += event.payload;
            text += '\n';
        }
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    });
}

void HeadlessApplication::emit(std::string_view event, const ordered_json& payload) {
    if (tick_at_start_news_ && event == "veltrin-status-changed" && payload.value("running", false))
        start_news_ticks_.tick(*this);
    std::vector<EventMessage> events;
    events.push_back({std::string(event), dump(payload)});
    emit_all(std::move(events));
}

void HeadlessApplication::emit_all(std::vector<EventMessage> events) {
    post_event_batch(std::move(events));
}

void HeadlessApplication::update_tray_menu(bool running) {
    if (tick_at_start_news_ && running)
        start_news_ticks_.tick(*this);
    post_to_main_loop([running] { print_line(running ? "tray stop" : "tray start"); });
}

void HeadlessApplication::exit(int status) {
    exit_status_ = status;
    exit_requested_ = true;
    g_main_loop_quit(loop_);
}

void HeadlessApplication::run_setup_step() {
    if (!tick_at_start_news_)
        start_process_monitor(*this);
}

int HeadlessApplication::shutdown() {
    start_news_ticks_.join();
    terminate_veltrin_processes(*state_);
    return exit_status_;
}

}  // namespace veltrin
