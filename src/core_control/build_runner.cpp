/*
 * Runs a developer build. build_veltrin checks the profile, stops a running agent core, finds the
 * checkout and hands a BuildJob to a detached worker thread. The worker spawns the build tool and
 * starts one reader thread per pipe, each registered with an OutputDrain. It then waits for the
 * tool to end, then for the drain, and only then closes the BuildReport. The standard-error reader
 * parses lines to raise the shared counts and announce progress, while both readers file their
 * lines. The tool is reaped only after both readers are joined.
 */
#include "core_control/build_runner.h"

#include <chrono>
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

// Slept after the core is stopped and the page and tray are told, before the build goes on.
constexpr auto kPauseAfterStop = std::chrono::milliseconds(500);

// Everything the worker needs, moved into its thread so it outlives build_veltrin's frame. Only
// the Application is held by reference.
struct BuildJob {
    Application& app;
    std::string profile;
    fs::path working_directory;
    fs::path log_file;
    BuildOutputWait output_wait;
};

// The closing event of a build that ended before any output: one error, finished, not successful.
BuildProgress failed_before_output(const std::string& profile) {
    return BuildProgress{0, "", 0, 1, true, false, profile};
}

// Kills and reaps the core, clears its running state, then tells the page and the tray that it is
// stopped, in that order.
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
    // Three parents up from the executable. For <checkout>/target/release/veltrin the steps give
    // release, then target, then <checkout>. The loop stops early, leaving none, once
    // parent_directory gives none.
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

// A reader thread that failed to start is not joinable and is skipped.
void join_if_started(std::thread& reader) {
    if (reader.joinable())
        reader.join();
}

// Runs one build to its end. Every path clears build_running and sends a closing event while the
// window "main" exists, so the page is not left waiting.
void build_worker_thread(BuildJob job) {
    name_this_thread("veltrin-build");
    Application& app = job.app;
    AppState& state = app.state();
    std::shared_ptr<ChildProcess> tool;
    try {
        // A failure to start the process guard and a failure to spawn are logged with different
        // wording, but both end the build the same way.
        tool = ChildProcess::spawn(build_tool_request(job.profile, job.working_directory));
    } catch (const GuardStartError& e) {
        add_log(state, "error",
                "Failed to start the process guard for " + build_tool_program() + ": " + e.what());
        state.build_running.set(false);
        emit_build_progress_to_main_window(app, failed_before_output(job.profile));
        return;
    } catch (const OsError& e) {
        add_log(state, "error", "Failed to spawn " + build_tool_program() + ": " + e.what());
        state.build_running.set(false);
        emit_build_progress_to_main_window(app, failed_before_output(job.profile));
        return;
    }
    track_build_tool(tool);

    // Held by the worker and, by a copied pointer, by the standard-error reader thread.
    const auto report = std::make_shared<BuildReport>(app, job.profile);
    // Each pipe is registered through add, so drain.wait below can wait for both readers' output.
    OutputDrain drain;
    std::thread stdout_reader;
    std::thread stderr_reader;
    try {
        // A reader whose thread does not start counts as ended.
        stdout_reader = std::thread(
            [&app, stream = drain.add(tool->take_output()), log_file = job.log_file]() mutable {
                build_stdout_reader(std::move(stream), app, std::move(log_file));
            });
        stderr_reader = std::thread(
            [stream = drain.add(tool->take_error()), log_file = job.log_file, report]() mutable {
                build_stderr_reader(std::move(stream), std::move(log_file), report);
            });
    } catch (const std::system_error& e) {
        // Output nobody reads would stall the tool; end it and report it as failed.
        add_log(state, "error", "Failed to read build output: " + os_error_text(e.code().value()));
        // If only the stdout reader started, it is still joined below. A failed kill is ignored,
        // and the wait below still runs.
        try {
            tool->kill();
        } catch (const OsError&) {
        }
    }

    // The tool is left unreaped until its readers are done, so Exit can still end its group.
    std::optional<ExitStatus> status;
    std::string wait_error;
    try {
        // Blocks until the tool ends. On failure, status stays empty and the error text is kept
        // for the log.
        status = tool->wait_until_ended();
    } catch (const OsError& e) {
        wait_error = e.what();
    }
    // Every line the tool wrote, a last one without a line end included, is filed before the
    // closing entry.
    drain.wait(job.output_wait.quiet, job.output_wait.ceiling);

    // Only an exit code of exactly 0 succeeds. A signal, any other code or a failed wait each gets
    // its own log line.
    const bool success = status && status->exit_code() == 0;
    if (success)
        add_log(state, "info", "Build completed successfully");
    else if (status)
        add_log(state, "error", "Build failed with code: " + exit_code_text(*status));
    else
        add_log(state, "error", "Build process error: " + wait_error);

    // Closed before the readers are joined, so the page hears the end even while something the
    // tool started still holds a pipe open. Later standard-error lines are still counted and
    // filed, but announce nothing.
    report->close(success);
    state.build_running.set(false);

    // Whatever holds the pipes open ends some time, at the latest with the launcher's Exit.
    join_if_started(stdout_reader);
    join_if_started(stderr_reader);
    // Reaped only after both readers have ended.
    reap_build_tool(tool);
}

}  // namespace

// Files each stdout line at level info. The batch vector is reused across batches and cleared at
// the start of each.
void build_stdout_reader(OutputDrain::Reader stream, Application& app, fs::path log_file) {
    name_this_thread("veltrin-bld-out");
    std::vector<BuildOutputLine> batch;
    read_line_batches(stream, LineEnds::line_feed, [&](std::span<const std::string_view> lines) {
        batch.clear();
        for (std::string_view line : lines) {
            // Invalid UTF-8 is converted lossily before trimming, and a line that trims to nothing
            // is not filed.
            std::string message = trim(lossy_utf8(line));
            if (!message.empty())
                batch.push_back(BuildOutputLine{"info", std::move(message)});
        }
        // Called for every batch, with an empty vector when every line was dropped.
        file_build_output_lines(app, log_file, std::move(batch));
    });
}

void build_stderr_reader(OutputDrain::Reader stream, fs::path log_file,
                         std::shared_ptr<BuildReport> report) {
    name_this_thread("veltrin-bld-err");
    // Each redraw of the tool's progress display, ended by a carriage return, is a line.
    std::vector<BuildOutputLine> batch;
    read_line_batches(stream, LineEnds::line_feed_or_carriage_return,
                      [&](std::span<const std::string_view> lines) {
                          batch.clear();
                          for (std::string_view line : lines) {
                              if (line.empty())
                                  continue;
                              // parse_build_line raises the shared counters. A line it answers
                              // none for is neither filed nor announced.
                              std::optional<ParsedBuildLine> parsed = parse_build_line(
                                  lossy_utf8(line), report->counters(), report->profile());
                              if (!parsed)
                                  continue;
                              // announce() sends nothing once close() has run, so late progress
                              // from a lingering process is dropped.
                              if (parsed->progress)
                                  report->announce(*parsed->progress);
                              batch.push_back(BuildOutputLine{std::move(parsed->level),
                                                              std::move(parsed->message)});
                          }
                          file_build_output_lines(report->app(), log_file, std::move(batch));
                      });
}

std::optional<std::string> build_veltrin(Application& app, const std::string& profile,
                                         BuildOutputWait output_wait) {
    AppState& state = app.state();
    // The profile names a folder under target/; a path in it would steer where the tool runs.
    if (!is_plain_profile(profile)) {
        const std::string error = "Invalid build profile: " + profile;
        add_log(state, "error", error);
        return error;
    }
    // The core is stopped only when it is running, and stays stopped even if a later step returns
    // an error.
    if (state.veltrin_running.get())
        stop_agent_core_for_build(app);

    const std::optional<fs::path> working_directory =
        checkout_folder(get_veltrin_path_for_profile(profile));
    // None when the executable path has fewer than three parent levels.
    if (!working_directory)
        return std::string("Could not determine veltrin directory");

    const fs::path log_file = launcher_log_file_path();
    // The log file's folder must exist before either reader appends to it.
    create_folder_with_parents(log_file.parent_path());
    add_log(state, "info",
            fmt::format("Building veltrin ({}) in {}", profile, path_to_text(*working_directory)));
    // The flag and the opening event are set on the calling thread before the worker exists.
    // Unlike the worker's events, this one is sent without checking for the window "main".
    state.build_running.set(true);
    emit_build_progress(app, BuildProgress{0, "", 0, 0, false, false, profile});

    try {
        // Detached, so build_veltrin returns at once, and the build's end is reported only through
        // the log and events.
        std::thread(build_worker_thread,
                    BuildJob{app, profile, *working_directory, log_file, output_wait})
            .detach();
    } catch (const std::system_error& e) {
        const std::string error = "Failed to start build: " + os_error_text(e.code().value());
        add_log(state, "error", error);
        // Clears the flag and sends a failed closing event, as the worker does when the tool
        // cannot be spawned.
        state.build_running.set(false);
        emit_build_progress(app, failed_before_output(profile));
        return error;
    }
    return std::nullopt;
}

}  // namespace veltrin
