#include "core_control/build_runner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <spdlog/fmt/fmt.h>

#include "common/file_system.h"
#include "common/os_error.h"
#include "common/text.h"
#include "common/thread_name.h"
#include "core_control/build_output_log.h"
#include "core_control/build_output_parser.h"
#include "core_control/build_tool.h"
#include "core_control/output_line_batches.h"
#include "core_control/output_log_file.h"
#include "core_control/process_control.h"
#include "core_control/running_build_tools.h"
#include "core_control/veltrin_location.h"
#include "host/app_state.h"
#include "host/application.h"
#include "platform/child_process.h"

namespace veltrin {

namespace {

namespace fs = std::filesystem;

constexpr auto kPauseAfterStop = std::chrono::milliseconds(500);
// How long the output readers may go on once the tool itself has ended. Something the tool
// started may hold its pipes open for good; the build is over all the same.
constexpr auto kOutputDrain = std::chrono::milliseconds(500);

struct BuildJob {
    Application& app;
    std::string profile;
    fs::path working_directory;
    fs::path log_file;
};

// Sent as an event message, so that the mark of progress a newer event replaces goes with it.
void emit_progress(Application& app, const BuildProgress& progress) {
    std::vector<EventMessage> events;
    events.push_back(build_progress_event(progress));
    app.emit_all(std::move(events));
}

// Events after the first go out only while the window "main" exists.
void emit_to_main_window(Application& app, const BuildProgress& progress) {
    if (app.main_window())
        emit_progress(app, progress);
}

BuildProgress failed_before_output(const std::string& profile) {
    return BuildProgress{0, "", 0, 1, true, false, profile};
}

void stop_agent_core_for_build(Application& app) {
    AppState& state = app.state();
    add_log(state, "info", "Stopping Veltrin before build...");
    kill_and_reap(state);
    clear_running(state);
    app.emit("veltrin-status-changed",
             AgentStatus{false, std::nullopt, path_to_text(state.veltrin_path),
                         path_to_text(state.config_path)}
                 .to_json());
    app.update_tray_menu(false);
    std::this_thread::sleep_for(kPauseAfterStop);
}

// The checkout's top folder: the executable lies in <checkout>/target/<profile>/.
std::optional<fs::path> checkout_folder(const fs::path& executable) {
    std::optional<fs::path> level = executable;
    for (int step = 0; step < 3 && level; ++step)
        level = parent_directory(*level);
    return level;
}

// "Some(101)" for an exit code, "None" for an end by a signal.
std::string exit_code_text(const ExitStatus& status) {
    if (const auto code = status.exit_code())
        return fmt::format("Some({})", *code);
    return "None";
}

// Counts the output readers still running, so the worker can wait for them with a limit.
class ReadersRunning {
  public:
    void started() {
        std::lock_guard guard(mutex_);
        ++running_;
    }
    void finished() {
        std::lock_guard guard(mutex_);
        --running_;
        changed_.notify_all();
    }
    // Whether every reader finished within `limit`.
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return running_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
};

template <typename Body>
std::thread start_reader(const std::shared_ptr<ReadersRunning>& readers, Body body) {
    readers->started();
    try {
        return std::thread([readers, body = std::move(body)]() mutable {
            body();
            readers->finished();
        });
    } catch (...) {
        readers->finished();
        throw;
    }
}

void join_if_started(std::thread& reader) {
    if (reader.joinable())
        reader.join();
}

void build_worker_thread(BuildJob job) {
    name_this_thread("veltrin-build");
    Application& app = job.app;
    AppState& state = app.state();
    std::shared_ptr<ChildProcess> tool;
    try {
        tool = ChildProcess::spawn(build_tool_request(job.profile, job.working_directory));
    } catch (const GuardStartError& e) {
        add_log(state, "error",
                "Failed to start the process guard for " + build_tool_program() + ": " + e.what());
        state.build_running.set(false);
        emit_to_main_window(app, failed_before_output(job.profile));
        return;
    } catch (const OsError& e) {
        add_log(state, "error", "Failed to spawn " + build_tool_program() + ": " + e.what());
        state.build_running.set(false);
        emit_to_main_window(app, failed_before_output(job.profile));
        return;
    }
    track_build_tool(tool);

    const auto counters = std::make_shared<BuildCounters>();
    const auto readers = std::make_shared<ReadersRunning>();
    std::thread stdout_reader;
    std::thread stderr_reader;
    try {
        stdout_reader = start_reader(
            readers, [&app, stream = tool->take_output(), log_file = job.log_file]() mutable {
                build_stdout_reader(std::move(stream), app, std::move(log_file));
            });
        stderr_reader =
            start_reader(readers, [&app, stream = tool->take_error(), log_file = job.log_file,
                                   profile = job.profile, counters]() mutable {
                build_stderr_reader(std::move(stream), app, std::move(log_file), std::move(profile),
                                    counters);
            });
    } catch (const std::system_error& e) {
        // Output nobody reads would stall the tool; end it and report it as failed.
        add_log(state, "error", "Failed to read build output: " + os_error_text(e.code().value()));
        try {
            tool->kill();
        } catch (const OsError&) {
        }
    }

    // The tool is left unreaped until its readers are done, so Exit can still end its group.
    std::optional<ExitStatus> status;
    std::string wait_error;
    try {
        status = tool->wait_until_ended();
    } catch (const OsError& e) {
        wait_error = e.what();
    }
    // Every output line that comes soon enough is filed before the closing entry.
    readers->wait_for(kOutputDrain);

    const bool success = status && status->exit_code() == 0;
    if (success)
        add_log(state, "info", "Build completed successfully");
    else if (status)
        add_log(state, "error", "Build failed with code: " + exit_code_text(*status));
    else
        add_log(state, "error", "Build process error: " + wait_error);

    emit_to_main_window(app,
                        BuildProgress{counters->compiling.load(), "", counters->warnings.load(),
                                      counters->errors.load(), true, success, job.profile});
    state.build_running.set(false);

    // Whatever holds the pipes open ends some time, at the latest with the launcher's Exit.
    join_if_started(stdout_reader);
    join_if_started(stderr_reader);
    reap_build_tool(tool);
}

}  // namespace

namespace {

// Counts the line and sends its event when it calls for one; answers what to file, if anything.
std::optional<BuildOutputLine> parse_and_announce(std::string_view line, Application& app,
                                                  BuildCounters& counters,
                                                  const std::string& profile) {
    std::optional<ParsedBuildLine> parsed = parse_build_line(line, counters, profile);
    if (!parsed)
        return std::nullopt;
    if (parsed->progress)
        emit_to_main_window(app, *parsed->progress);
    return BuildOutputLine{std::move(parsed->level), std::move(parsed->message)};
}

}  // namespace

void process_line(std::string_view line, Application& app, BuildCounters& counters,
                  const std::string& profile, const fs::path& log_file) {
    if (auto filed = parse_and_announce(line, app, counters, profile))
        file_build_output_line(app, log_file, std::move(filed->level), std::move(filed->message));
}

void build_stdout_reader(UniqueFd stream, Application& app, fs::path log_file) {
    name_this_thread("veltrin-build");
    std::vector<BuildOutputLine> batch;
    read_line_batches(stream.get(), LineEnds::line_feed,
                      [&](std::span<const std::string_view> lines) {
                          batch.clear();
                          for (std::string_view line : lines) {
                              std::string message = trim(lossy_utf8(line));
                              if (!message.empty())
                                  batch.push_back(BuildOutputLine{"info", std::move(message)});
                          }
                          file_build_output_lines(app, log_file, std::move(batch));
                      });
}

void build_stderr_reader(UniqueFd stream, Application& app, fs::path log_file, std::string profile,
                         std::shared_ptr<BuildCounters> counters) {
    name_this_thread("veltrin-build");
    // Each redraw of the tool's progress display, ended by a carriage return, is a line.
    std::vector<BuildOutputLine> batch;
    read_line_batches(
        stream.get(), LineEnds::line_feed_or_carriage_return,
        [&](std::span<const std::string_view> lines) {
            batch.clear();
            for (std::string_view line : lines) {
                if (line.empty())
                    continue;
                if (auto filed = parse_and_announce(lossy_utf8(line), app, *counters, profile))
                    batch.push_back(std::move(*filed));
            }
            file_build_output_lines(app, log_file, std::move(batch));
        });
}

std::optional<std::string> build_veltrin(Application& app, const std::string& profile) {
    AppState& state = app.state();
    // The profile names a folder under target/; a path in it would steer where the tool runs.
    if (!is_plain_profile(profile)) {
        const std::string error = "Invalid build profile: " + profile;
        add_log(state, "error", error);
        return error;
    }
    if (state.veltrin_running.get())
        stop_agent_core_for_build(app);

    const std::optional<fs::path> working_directory =
        checkout_folder(get_veltrin_path_for_profile(profile));
    if (!working_directory)
        return std::string("Could not determine veltrin directory");

    const fs::path log_file = launcher_log_file_path();
    create_folder_with_parents(log_file.parent_path());
    add_log(state, "info",
            fmt::format("Building veltrin ({}) in {}", profile, path_to_text(*working_directory)));
    state.build_running.set(true);
    emit_progress(app, BuildProgress{0, "", 0, 0, false, false, profile});

    try {
        std::thread(build_worker_thread, BuildJob{app, profile, *working_directory, log_file})
            .detach();
    } catch (const std::system_error& e) {
        const std::string error = "Failed to start build: " + os_error_text(e.code().value());
        add_log(state, "error", error);
        state.build_running.set(false);
        emit_progress(app, failed_before_output(profile));
        return error;
    }
    return std::nullopt;
}

}  // namespace veltrin
