#include "core_control/process_monitor.h"

#include <unistd.h>

#include <spdlog/fmt/fmt.h>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "common/logging.h"
#include "common/os_error.h"
#include "common/text.h"
#include "common/thread_name.h"
#include "core_control/pending_update.h"
#include "core_control/process_control.h"
#include "host/app_state.h"
#include "host/application.h"
#include "platform/child_process.h"

namespace veltrin {

namespace {

constexpr auto kFirstTickDelay = std::chrono::seconds(1);
constexpr auto kTickPause = std::chrono::seconds(2);

[[noreturn]] void process_monitor_thread(Application& app) {
    name_this_thread("veltrin-monitor");
    spdlog::info("Starting process monitor thread");
    std::this_thread::sleep_for(kFirstTickDelay);
    while (true) {
        process_monitor_tick(app);
        std::this_thread::sleep_for(kTickPause);
    }
}

}  // namespace

void process_monitor_tick(Application& app) {
    check_and_apply_pending_update(app);

    AppState& state = app.state();
    // Held in this order for the whole check (every other path takes one lock at a time): a stop
    // takes the child out before clearing the flag, so a child the launcher killed is never
    // reported here.
    state.veltrin_running.with([&](bool& running) {
        if (!running)
            return;
        state.veltrin_process.with([&](const std::shared_ptr<ChildProcess>& child) {
            if (!child)
                return;
            try {
                const std::optional<ExitStatus> status = child->try_wait();
                if (!status)
                    return;
                const int code = status->exit_code().value_or(-1);
                add_log(state, "warn", fmt::format("Veltrin exited with code: {}", code));
                running = false;
                state.veltrin_pid.set(std::nullopt);
                // The tray's toggle follows too, so it offers a start again rather than a stop
                // that can no longer act.
                announce_stopped(app);
            } catch (const OsError& e) {
                add_log(state, "error", std::string("Failed to check process: ") + e.what());
                running = false;
                state.veltrin_pid.set(std::nullopt);
                app.update_tray_menu(false);
            }
        });
    });
}

void start_process_monitor(Application& app) {
    try {
        std::thread(process_monitor_thread, std::ref(app)).detach();
    } catch (const std::system_error& e) {
        const std::string text = "failed to spawn thread: " + os_error_text(e.code().value());
        std::fprintf(stderr, "%s\n", text.c_str());
        logging::flush();
        _exit(101);
    }
}

}  // namespace veltrin
