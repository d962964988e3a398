/*
 * Runs one veltrin-invoke at a time inside a temporary tree of folders it owns. run sets up the
 * environment and spawns the child, possibly through setpriv. It then starts two threads that copy
 * stdout and stderr line by line into vectors guarded by mutex_ and signal changed_. wait_for
 * consumes output lines through a shared cursor, and finish waits for the child and joins the
 * readers. The destructor kills any child still running and cleans up cores left behind.
 */
#include "core_control/support/invoke_session.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "core_control/stray_core_cleanup.h"
#include "support/line_reader.h"

namespace veltrin::testing {

namespace fs = std::filesystem;

InvokeSession::InvokeSession(const fs::path& app_subdir)
    : root_("veltrin.core+run"),
      app_dir_(app_subdir.empty() ? root_.path() : root_.path() / app_subdir),
      home_(root_.path() / "home"),
      bin_(root_.path() / "bin") {
    fs::create_directories(app_dir_);
    fs::create_directories(home_);
    const fs::path invoke = app_dir_ / "veltrin-invoke";
    // A hard link is tried first and a copy is the fallback when linking fails, for example across
    // file systems.
    if (::link(VELTRIN_INVOKE_PATH, invoke.c_str()) != 0)
        fs::copy_file(VELTRIN_INVOKE_PATH, invoke);
}

InvokeSession::~InvokeSession() {
    if (child_) {
        try {
            // The child is killed so its pipes close and the reader threads see end of input and
            // can be joined; errors are swallowed because a destructor must not throw.
            child_->kill();
            child_->wait();
        } catch (const std::exception&) {
        }
    }
    if (output_reader_.joinable())
        output_reader_.join();
    if (error_reader_.joinable())
        error_reader_.join();
    // A failed test may have left its agent core running without the launcher that started it.
    end_stray_cores(core_path(), config_path());
}

// Runs on a reader thread until the stream ends; each line is appended under the lock and waiters
// are woken, so wait_for sees lines as they arrive.
void InvokeSession::collect(UniqueFd stream, std::vector<std::string>& lines) {
    LineReader reader(stream.get());
    while (auto line = reader.next_line()) {
        std::lock_guard guard(mutex_);
        lines.push_back(std::move(*line));
        changed_.notify_all();
    }
}

void InvokeSession::run_as_user(uid_t uid, bool home) {
    with_home_ = home;
    fs::create_directories(work_dir());
    fs::create_directories(bin_);
    // For our own uid nothing is handed over and user_ stays unset, so run starts the program
    // directly.
    if (uid == ::getuid())
        return;
    user_ = uid;
    for (const fs::path& folder : {root_.path(), app_dir_, home_, bin_, work_dir()}) {
        // Every folder the invoke touches, the root included, goes to that user so that only
        // permission bits decide what the invoke can reach.
        if (::chown(folder.c_str(), uid, uid) != 0)
            throw std::runtime_error("cannot give " + folder.string() + " to the other user");
    }
}

void InvokeSession::run(const std::string& script_lines, const std::string& core_script) {
    {
        // The previous run's output and the cursor are cleared under the lock, because reader
        // threads from an earlier run may be looked at concurrently.
        std::lock_guard guard(mutex_);
        output_.clear();
        errors_.clear();
        cursor_ = 0;
    }
    const fs::path script = root_.path() / "script";
    write_file(script, script_lines);
    // PATH is read before the ScopedEnv below replaces it; a missing PATH falls back to
    // "/usr/bin:/bin" behind bin_.
    const char* path = std::getenv("PATH");
    // ScopedEnv changes this process's environment only until run returns; the child takes its
    // copy at spawn.
    ScopedEnv home;
    if (with_home_) {
        home.set("HOME", home_.string());
    } else {
        home.unset("HOME");
    }
    ScopedEnv search("PATH", bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    ScopedEnv plain("NO_COLOR", "1");
    ScopedEnv core("VELTRIN_STANDIN_SCRIPT", core_script);

    SpawnRequest request;
    request.program = app_dir_ / "veltrin-invoke";
    request.arguments = options_;
    request.arguments.insert(request.arguments.end(), {"--script", script.string()});
    if (!with_home_)
        request.working_directory = work_dir();
    if (user_) {
        // setpriv changes the ids and then starts the program itself, so nothing of ours runs in
        // between.
        const std::string id = std::to_string(*user_);
        // Turns the call into "setpriv --reuid=N --regid=N --clear-groups -- <veltrin-invoke>
        // <options>", with setpriv looked up on PATH.
        request.arguments.insert(
            request.arguments.begin(),
            {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", request.program.string()});
        request.program = "setpriv";
        request.search_path = true;
    }
    request.input = ChildStream::discard;
    request.output = ChildStream::pipe;
    request.error = ChildStream::pipe;
    child_ = ChildProcess::spawn(request);
    // Readers start only once the child exists; each thread gets ownership of its pipe end.
    output_reader_ =
        std::thread(&InvokeSession::collect, this, child_->take_output(), std::ref(output_));
    error_reader_ =
        std::thread(&InvokeSession::collect, this, child_->take_error(), std::ref(errors_));
}

std::optional<std::string> InvokeSession::wait_for(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    while (true) {
        // The cursor moves past lines that do not match, so later calls never test them again; the
        // post-increment makes the next call start after the returned line.
        for (; cursor_ < output_.size(); ++cursor_) {
            if (match(output_[cursor_]))
                return output_[cursor_++];
        }
        // Every wake-up, whether a notify or a spurious one, rescans only the new lines; reaching
        // the deadline ends the wait with nullopt.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout)
            return std::nullopt;
    }
}

std::optional<std::string> InvokeSession::wait_for_prefix(const std::string& prefix,
                                                          std::chrono::milliseconds timeout) {
    return wait_for([&](const std::string& line) { return line.starts_with(prefix); }, timeout);
}

std::vector<std::string> InvokeSession::finish() {
    // A status with no exit code, such as an end by signal, becomes -1; the readers are joined
    // only after the exit, when their pipes reach end of input.
    const ExitStatus status = child_->wait();
    exit_code_ = status.exit_code().value_or(-1);
    output_reader_.join();
    error_reader_.join();
    child_.reset();
    std::lock_guard guard(mutex_);
    return output_;
}

std::string InvokeSession::error_text() const {
    std::lock_guard guard(mutex_);
    std::string text;
    for (const std::string& line : errors_)
        text += line + "\n";
    return text;
}

}  // namespace veltrin::testing
