/*
 * Fixtures for pending-update tests: a builder for the pending-update JSON, a staged fake launcher
 * script, a polling wait, and LauncherCopy. LauncherCopy links the built launcher into a temporary
 * app folder, and run starts it under a scoped HOME with no display. run drains stdout and stderr
 * together until every writer has closed them. It then keeps only the launcher's log messages from
 * stdout.
 */
#include "core_control/support/pending_update_fixtures.h"

#include <unistd.h>

#include <thread>

#include "platform/child_process.h"
#include "support/line_reader.h"
#include "support/scoped_env.h"
#include "support/shell_record.h"

namespace veltrin::testing {

namespace fs = std::filesystem;

namespace {

// The message of a process-wide log line "<time> info veltrin_launcher: <message>".
std::optional<std::string> log_message(const std::string& line) {
    // For "<time> info veltrin_launcher: hello" the message is "hello"; lines without the marker
    // are dropped.
    static const std::string kMarker = " veltrin_launcher: ";
    const size_t at = line.find(kMarker);
    if (at == std::string::npos)
        return std::nullopt;
    return line.substr(at + kMarker.size());
}

std::vector<std::string> read_lines_to_end(UniqueFd stream) {
    std::vector<std::string> lines;
    LineReader reader(stream.get());
    // Ends only when the read end reaches end of input, that is, when every process holding the
    // write end has closed it.
    while (auto line = reader.next_line())
        lines.push_back(std::move(*line));
    return lines;
}

}  // namespace

std::string pending_update_json(const std::string& tag, const fs::path& staged,
                                const std::string& kind, bool armed) {
    // The values are pasted in without escaping, so tag, path and kind must not contain quotes or
    // backslashes.
    return "{\n  \"tag\": \"" + tag + "\",\n  \"staged_path\": \"" + staged.string() +
           "\",\n  \"kind\": \"" + kind + "\",\n  \"armed\": " + (armed ? "true" : "false") +
           ",\n  \"created_at\": \"2024-05-01T12:00:00+02:00\"\n}\n";
}

std::string write_staged_launcher(const fs::path& staged, const fs::path& marker) {
    const std::string script = "#!/bin/sh\n" + write_record_whole("printf '%s' \"$0\"", marker);
    write_file(staged, script);
    // Mode 0755 makes the script executable so the launcher can start it directly through its #!
    // line.
    fs::permissions(staged, fs::perms(0755));
    return script;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // done is checked before the deadline, so a condition that holds at once returns true with no
    // sleep; polling happens every 20 ms.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

LauncherCopy::LauncherCopy()
    : root_("veltrin-update"),
      launcher_(root_.path() / "app" / "veltrin-launcher"),
      home_(root_.path() / "home") {
    fs::create_directories(launcher_.parent_path());
    fs::create_directories(home_);
    // A second name for the built file is enough: the updater renames the new launcher over this
    // name, which leaves the build's own name alone.
    if (::link(VELTRIN_LAUNCHER_PATH, launcher_.c_str()) != 0)
        fs::copy_file(VELTRIN_LAUNCHER_PATH, launcher_);
}

bool LauncherCopy::untouched() const {
    // Still the same file as the build, through the hard link, means nothing was renamed over it;
    // otherwise a size check comes first, then a byte comparison.
    if (fs::equivalent(launcher_, VELTRIN_LAUNCHER_PATH))
        return true;
    return fs::file_size(launcher_) == fs::file_size(VELTRIN_LAUNCHER_PATH) &&
           read_file(launcher_) == read_file(VELTRIN_LAUNCHER_PATH);
}

LauncherRun LauncherCopy::run() const {
    // The environment changes last until run returns; the child inherits them at spawn.
    // SPDLOG_LEVEL is cleared so the launcher logs at its own default level.
    test_support::ScopedEnv env;
    env.set("HOME", home_.string());
    env.set("NO_COLOR", "1");
    env.unset("SPDLOG_LEVEL");
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");

    SpawnRequest request;
    request.program = launcher_;
    request.input = ChildStream::discard;
    request.output = ChildStream::pipe;
    request.error = ChildStream::pipe;
    const auto child = ChildProcess::spawn(request);
    std::vector<std::string> error_lines;
    // stderr is drained on another thread while this one reads stdout, so neither pipe can fill up
    // and stall the child.
    std::thread errors([&error_lines, stream = child->take_error()]() mutable {
        error_lines = read_lines_to_end(std::move(stream));
    });
    const std::vector<std::string> output = read_lines_to_end(child->take_output());
    errors.join();

    LauncherRun result;
    // The exit status is collected only after both streams are fully read; an end with no exit
    // code becomes -1.
    result.exit_code = child->wait().exit_code().value_or(-1);
    for (const std::string& line : output) {
        if (auto message = log_message(line))
            result.messages.push_back(std::move(*message));
    }
    for (const std::string& line : error_lines)
        result.errors += line + "\n";
    return result;
}

}  // namespace veltrin::testing
