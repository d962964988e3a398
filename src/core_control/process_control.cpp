#include "core_control/process_control.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include <spdlog/fmt/fmt.h>
#include <spdlog/spdlog.h>

#include "common/file_system.h"
#include "common/os_error.h"
#include "common/text.h"
#include "common/thread_name.h"
#include "core_control/output_capture.h"
#include "core_control/output_log_access.h"
#include "core_control/output_log_file.h"
#include "core_control/output_log_writer.h"
#include "core_control/running_build_tools.h"
#include "core_control/stray_core_cleanup.h"
#include "core_control/veltrin_location.h"
#include "host/application.h"
#include "platform/child_process.h"
#include "setup_config/setup_state.h"

namespace veltrin {

namespace {

namespace fs = std::filesystem;

constexpr auto kRestartPause = std::chrono::milliseconds(500);
// How long Stop and Exit wait for a killed core and then its group's guard, together. One that
// has not ended by then (frozen, or stuck in the kernel) must not hold them for ever.
constexpr auto kKilledCoreWait = std::chrono::seconds(5);
// How long the thread that reaps such a core late waits before it asks again.
constexpr auto kLateReapLookAgain = std::chrono::seconds(60);

// Reaps a killed core that was not waited for to its end, and then its group's guard, whenever
// they end: a core must not stay a zombie for the launcher's life once it does end.
void reap_when_ended(std::shared_ptr<ChildProcess> child) {
    try {
        std::thread([child] {
            name_this_thread("veltrin-reaper");
            try {
                while (!child->wait_for(kLateReapLookAgain)) {
                }
            } catch (const OsError&) {
                // Not ours to wait for any more.
            }
            while (!child->end_group_by(std::chrono::steady_clock::now() + kLateReapLookAgain)) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the handle's own end reaps what it can.
    }
}

AgentStatus stopped_status(const AppState& state) {
    return AgentStatus{false, std::nullopt, path_to_text(state.veltrin_path),
                       path_to_text(state.config_path)};
}

// Logs a refusal at `level` and throws it as the answer.
[[noreturn]] void refuse(AppState& state, const char* level, const std::string& text) {
    add_log(state, level, text);
    throw CommandError(text);
}

}  // namespace

fs::path kill_and_reap(AppState& state) {
    // Only the taking out happens under the lock: a monitor tick that wants the slot meanwhile
    // finds it empty instead of waiting for the reaping.
    const std::shared_ptr<ChildProcess> child = state.veltrin_process.with(
        [](std::shared_ptr<ChildProcess>& slot) { return std::exchange(slot, nullptr); });
    if (!child)
        return fs::path();
    const auto deadline = std::chrono::steady_clock::now() + kKilledCoreWait;
    try {
        child->kill();
    } catch (const OsError&) {
    }
    bool reaped = true;
    try {
        reaped = child
                     ->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(
                         deadline - std::chrono::steady_clock::now()))
                     .has_value();
    } catch (const OsError&) {
        // Not ours to wait for: nothing is left to reap.
    }
    if (!reaped) {
        const std::string text = fmt::format(
            "Veltrin (PID {}) has not ended within {} s of being killed; the launcher no longer "
            "waits for it",
            child->pid(), std::chrono::seconds(kKilledCoreWait).count());
        spdlog::warn("{}", text);
        add_log(state, "warn", text);
    }
    // The guard shares the core's deadline, so the whole wait keeps within the one bound.
    const bool guard_reaped = child->end_group_by(deadline);
    if (!reaped || !guard_reaped)
        reap_when_ended(child);
    return child->program();
}

void announce_stopped(Application& app) {
    app.emit("veltrin-status-changed", stopped_status(app.state()).to_json());
    app.update_tray_menu(false);
}

void clear_running(AppState& state) {
    state.veltrin_pid.set(std::nullopt);
    state.veltrin_running.set(false);
}

namespace {

SpawnRequest agent_core_command(const fs::path& executable, const fs::path& config_path) {
    SpawnRequest request;
    request.program = executable;
    request.arguments = {"start", "--config", config_path.string()};
    request.output = ChildStream::pipe;
    request.error = ChildStream::pipe;
    request.own_process_group = true;
    request.end_with_launcher = true;
    return request;
}

}  // namespace

AgentStatus start_veltrin(Application& app, Window* window,
                          std::optional<std::string> requested_profile) {
    AppState& state = app.state();
    if (state.veltrin_running.get())
        throw CommandError("Veltrin is already running");

    std::string profile = std::move(requested_profile).value_or("release");
    if (!is_plain_profile(profile))
        refuse(state, "error", "Invalid build profile: " + profile);
    state.run_profile.set(profile);

    const fs::path executable = get_veltrin_path_for_profile(profile);
    if (!path_exists(executable)) {
        refuse(state, "error",
               "veltrin binary not found at " + path_to_text(executable) + " — build it first");
    }
    if (setup_needed(state.config_path)) {
        add_log(state, "warn", "Finish setup before starting Veltrin");
        if (window != nullptr) {
            window->show();
            window->set_focus();
        }
        throw CommandError("Finish setup before starting Veltrin");
    }

    create_folder_with_parents(state.config_path.parent_path());
    add_log(state, "info",
            fmt::format("Starting veltrin ({}) from {}", profile, path_to_text(executable)));

    const fs::path log_file = launcher_log_file_path();
    create_folder_with_parents(log_file.parent_path());
    // A core that a killed launcher left running would hold the web interface's port.
    end_stray_cores(executable, state.config_path);
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(agent_core_command(executable, state.config_path));
    } catch (const GuardStartError& e) {
        refuse(state, "error",
               std::string("Failed to start the process guard for Veltrin: ") + e.what());
    } catch (const OsError& e) {
        refuse(state, "error", std::string("Failed to start Veltrin: ") + e.what());
    }
    UniqueFd output = child->take_output();
    UniqueFd error = child->take_error();
    const auto pid = static_cast<uint32_t>(child->pid());

    // The handle goes in before the flag: a monitor tick that sees the flag set must find this
    // child, never the ended one of an earlier run.
    state.veltrin_process.set(child);
    state.veltrin_pid.set(pid);
    add_log(state, "info", fmt::format("Veltrin started with PID: {}", pid));
    add_log(state, "info", "Output log: " + path_to_text(log_file));
    // The list says once, here, that the file will keep none; the capture then only counts the
    // lines it loses, for the note the file gets once it can be written.
    if (const std::optional<std::string> failure = output_log_append_failure(log_file)) {
        add_log(state, "warn",
                "The output log cannot be written, so the core's output is shown here only: " +
                    *failure);
        note_output_log_failure_told(log_file, *failure);
    }

    try {
        for (UniqueFd* stream : {&output, &error}) {
            std::thread([&app, log_file, fd = std::move(*stream)]() mutable {
                name_this_thread("veltrin-output");
                read_output_to_file(std::move(fd), app, log_file);
            }).detach();
        }
    } catch (const std::system_error& e) {
        // Without its readers the child would block on a full pipe; it must not count as running.
        kill_and_reap(state);
        clear_running(state);
        refuse(state, "error", "Failed to start Veltrin: " + os_error_text(e.code().value()));
    }

    // The page and the tray hear of the start under the flag's lock, as they hear of an end the
    // monitor finds under it: a core that has already ended is then reported after its start,
    // never before, so neither is left showing a running core that is gone.
    state.veltrin_running.with([&](bool& running) {
        running = true;
        app.emit("veltrin-status-changed", AgentStatus{true, pid, path_to_text(state.veltrin_path),
                                                       path_to_text(state.config_path)}
                                               .to_json());
        app.update_tray_menu(true);
    });
    return get_status(state);
}

AgentStatus stop_veltrin(Application& app) {
    AppState& state = app.state();
    if (!state.veltrin_running.get())
        throw CommandError("Veltrin is not running");
    add_log(state, "info", "Stopping Veltrin...");
    kill_and_reap(state);
    clear_running(state);
    add_log(state, "info", "Veltrin stopped");
    announce_stopped(app);
    return stopped_status(state);
}

AgentStatus restart_veltrin(Application& app, Window* window) {
    std::string profile = app.state().run_profile.get();
    try {
        stop_veltrin(app);
    } catch (const CommandError&) {
        // Not running: the start below is all a restart needs.
    }
    std::this_thread::sleep_for(kRestartPause);
    return start_veltrin(app, window, std::move(profile));
}

bool terminate_veltrin_processes(AppState& state) {
    // A developer build's tool and whatever it started go too.
    end_build_tools();
    // The stray to look for is a copy of what this launcher starts: the program of the child it
    // started, else the one a start of the latest profile would run.
    fs::path program = kill_and_reap(state);
    const bool took_child = !program.empty();
    clear_running(state);
    if (!took_child)
        program = get_veltrin_path_for_profile(state.run_profile.get());
    end_stray_cores(program, state.config_path);
    return took_child;
}

}  // namespace veltrin
