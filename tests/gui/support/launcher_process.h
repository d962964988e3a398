#pragma once
// The launcher program itself, run as its user runs it, for the display tests that need the real
// start-up (its signal handling, its tray icon) rather than a session built inside the test.

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gui/support/launcher_session.h"

namespace veltrin::testing {

// The launcher program itself, with its own HOME and any further variables; ended when the test
// is over. Its standard output (the diagnostic log) goes to `output` when one is given.
class LauncherProcess {
  public:
    explicit LauncherProcess(const std::filesystem::path& home,
                             const std::vector<std::pair<std::string, std::string>>& extra = {},
                             const std::filesystem::path& output = {}) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        if (!output.empty())
            g_subprocess_launcher_set_stdout_file_path(launcher, output.c_str());
        g_subprocess_launcher_setenv(launcher, "HOME", home.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "NO_COLOR", "1", TRUE);
        for (const auto& [name, value] : extra)
            g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
        const gchar* argv[] = {VELTRIN_LAUNCHER_PATH, nullptr};
        process_ = g_subprocess_launcher_spawnv(launcher, argv, nullptr);
        g_object_unref(launcher);
        g_subprocess_wait_async(
            process_, nullptr,
            [](GObject*, GAsyncResult*, gpointer self) {
                static_cast<LauncherProcess*>(self)->ended_ = true;
            },
            this);
    }
    ~LauncherProcess() {
        if (!ended_) {
            g_subprocess_force_exit(process_);
            LauncherSession::wait_until([this] { return ended_; });
        }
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

  private:
    std::string ending() const {
        if (g_subprocess_get_if_exited(process_))
            return "exit status " + std::to_string(g_subprocess_get_exit_status(process_));
        return "killed by signal " + std::to_string(g_subprocess_get_term_sig(process_));
    }

    GSubprocess* process_ = nullptr;
    bool ended_ = false;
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
