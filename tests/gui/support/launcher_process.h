#pragma once
// The launcher program itself, run as its user runs it, for the display tests that need the real
// start-up (its signal handling, its tray icon) rather than a session built inside the test.

#include <gio/gio.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/support/launcher_session.h"
#include "gui/support/leftover_processes.h"

namespace veltrin::testing {

// Whether the launcher's log lines are kept for the test to read (they are passed on to the test's
// own output too). They are read while the test's main loop runs; a launcher whose pipe fills
// meanwhile waits, so only a test that reads them asks for it.
enum class LauncherLog { Inherited, Kept };

// The launcher program itself, with its own HOME and any further variables; ended when the test
// is over.
class LauncherProcess {
  public:
    explicit LauncherProcess(const std::filesystem::path& home,
                             const std::vector<std::pair<std::string, std::string>>& extra = {},
                             LauncherLog log = LauncherLog::Inherited) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(
            log == LauncherLog::Kept ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_NONE);
        g_subprocess_launcher_setenv(launcher, "HOME", home.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "NO_COLOR", "1", TRUE);
        // Its runtime folder (the tray icon's folder goes there) is in its HOME unless the test
        // names another, so even a launcher killed outright leaves nothing outside that HOME.
        const std::filesystem::path runtime = home / "run";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
        for (const auto& [name, value] : extra)
            g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
        // It leads a process group of its own, as it does when a shell or a desktop starts it, so
        // that what it leaves behind (the engine's helpers, for a moment) is found once it ended.
        g_subprocess_launcher_set_child_setup(
            launcher, [](gpointer) { ::setpgid(0, 0); }, nullptr, nullptr);
        const gchar* argv[] = {VELTRIN_LAUNCHER_PATH, nullptr};
        process_ = g_subprocess_launcher_spawnv(launcher, argv, nullptr);
        g_object_unref(launcher);
        if (const gchar* identifier = g_subprocess_get_identifier(process_))
            group_ = static_cast<pid_t>(std::stol(identifier));
        g_subprocess_wait_async(
            process_, nullptr,
            [](GObject*, GAsyncResult*, gpointer self) {
                static_cast<LauncherProcess*>(self)->ended_ = true;
            },
            this);
        if (log == LauncherLog::Kept) {
            log_ = std::make_shared<Log>();
            log_->stream = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
            read_next_line(log_);
        }
    }
    ~LauncherProcess() {
        if (!ended_) {
            g_subprocess_force_exit(process_);
            LauncherSession::wait_until([this] { return ended_; });
        }
        // Before the test removes its HOME, which they still write into.
        end_what_is_left_of_group(group_);
        g_object_unref(process_);
    }
    LauncherProcess(const LauncherProcess&) = delete;
    LauncherProcess& operator=(const LauncherProcess&) = delete;

    bool ended() const { return ended_; }
    // Once the launcher has ended and been reaped it has no pid: asking then throws, saying how it
    // ended, so the test fails over that rather than over a pid that names no process.
    std::string pid() const {
        const gchar* identifier = g_subprocess_get_identifier(process_);
        if (identifier == nullptr)
            throw std::runtime_error("the launcher had already ended (" + ending() +
                                     ") when its pid was asked for; its output is above");
        return identifier;
    }
    // Ends it at once, as SIGKILL does, and waits until it is reaped.
    void kill() {
        g_subprocess_force_exit(process_);
        LauncherSession::wait_until([this] { return ended_; });
    }
    int exit_status() const {
        return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
    }

    // How many of the log lines read so far contain `text` (LauncherLog::Kept only).
    int times_logged(std::string_view text) const {
        int count = 0;
        if (!log_)
            return count;
        for (const std::string& line : log_->lines)
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    bool logged(std::string_view text) const { return times_logged(text) > 0; }

  private:
    struct Log {
        Log() = default;
        Log(const Log&) = delete;
        Log& operator=(const Log&) = delete;
        ~Log() { g_clear_object(&stream); }

        GDataInputStream* stream = nullptr;
        std::vector<std::string> lines;
    };

    // Reads the launcher's output a line at a time on the test's main loop; the log outlives the
    // process object until its last read has come back.
    static void read_next_line(const std::shared_ptr<Log>& log) {
        g_data_input_stream_read_line_async(
            log->stream, G_PRIORITY_DEFAULT, nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Log>> log(static_cast<std::shared_ptr<Log>*>(data));
                gchar* line =
                    g_data_input_stream_read_line_finish((*log)->stream, result, nullptr, nullptr);
                if (line == nullptr)
                    return;  // the end, or a failed read
                std::cout << line << std::endl;
                (*log)->lines.emplace_back(line);
                g_free(line);
                read_next_line(*log);
            },
            std::make_unique<std::shared_ptr<Log>>(log).release());
    }

    std::string ending() const {
        if (g_subprocess_get_if_exited(process_))
            return "exit status " + std::to_string(g_subprocess_get_exit_status(process_));
        return "killed by signal " + std::to_string(g_subprocess_get_term_sig(process_));
    }

    GSubprocess* process_ = nullptr;
    pid_t group_ = 0;
    bool ended_ = false;
    std::shared_ptr<Log> log_;
};

// The launcher's own agent core: its child whose program is named "veltrin".
inline std::string agent_core_child(const std::string& launcher_pid) {
    std::error_code ignored;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + launcher_pid + "/task", ignored)) {
        std::ifstream children(task.path() / "children");
        std::string child;
        while (children >> child) {
            const auto exe = std::filesystem::read_symlink("/proc/" + child + "/exe", ignored);
            if (exe.filename() == "veltrin")
                return child;
        }
    }
    return "none";
}

}  // namespace veltrin::testing
