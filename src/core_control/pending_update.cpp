#include "core_control/pending_update.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <variant>

#include "common/file_system.h"
#include "common/logging.h"
#include "common/os_error.h"
#include "common/paths.h"
#include "common/read_file.h"
#include "common/text.h"
#include "core_control/pending_update_record.h"
#include "core_control/process_control.h"
#include "core_control/updater_handoff.h"
#include "host/app_state.h"
#include "host/application.h"

namespace veltrin {

namespace {

namespace fs = std::filesystem;

// The whole file in one read, as the agent core may rewrite it at any time. Throws OsError, also
// when the bytes are not UTF-8.
std::string read_utf8_file(const fs::path& path) {
    std::string bytes = read_whole_file(path);
    if (!is_valid_utf8(bytes))
        throw OsError(EILSEQ, "stream did not contain valid UTF-8");
    return bytes;
}

// The launcher's own executable, or the system's reason why it cannot be known.
std::variant<fs::path, std::string> own_executable() {
    ExecutablePath exe = read_current_exe_path();
    if (!exe.path)
        return os_error_text(exe.error);
    return std::move(*exe.path);
}

// Deleted by name; a file that cannot be deleted is met again by the next check.
void delete_pending_file(const fs::path& path) {
    ::unlink(path.c_str());
}

// What differs between the start-up check and the monitor's: where the lines go, a few texts,
// and ending the agent core before a hand-over.
class Check {
  public:
    // At start-up there is no application yet.
    explicit Check(Application* monitor) : monitor_(monitor) {}

    bool at_startup() const { return monitor_ == nullptr; }

    // Start-up lines go to the process-wide log, all at info; the monitor's to the log list.
    void log(const char* level, const std::string& text) const {
        if (at_startup()) {
            spdlog::info("{}", text);
        } else {
            add_log(monitor_->state(), level, text);
        }
    }

    // Only the monitor adds these lines.
    void monitor_log(const char* level, const std::string& text) const {
        if (!at_startup())
            log(level, text);
    }

    void end_agent_core() {
        if (!at_startup())
            ended_core_ = terminate_veltrin_processes(monitor_->state());
    }

    // Reached only when the launcher goes on: the page and the tray learn that the core it ended
    // is gone, as they do for a core that ends by itself. Under the flag's lock, so a start that
    // came meanwhile and announced its own core is not contradicted.
    void tell_views_the_core_ended() const {
        if (!ended_core_)
            return;
        monitor_->state().veltrin_running.with([&](const bool& running) {
            if (!running)
                announce_stopped(*monitor_);
        });
    }

  private:
    Application* monitor_;
    bool ended_core_ = false;
};

void run_check(Check& check) {
    const auto path = get_pending_update_path();
    if (!path || !path_exists(*path))
        return;
    const std::string shown_path = path_to_text(*path);
    check.monitor_log("info", "Pending update file found: " + shown_path);

    std::string text;
    try {
        text = read_utf8_file(*path);
    } catch (const OsError& e) {
        check.log("error", std::string("Failed to read pending update file: ") + e.what());
        return;
    }

    LauncherPendingUpdate update;
    try {
        update = read_pending_update(text);
    } catch (const json::Error& e) {
        check.log("error", std::string("Failed to parse pending update file: ") + e.what());
        delete_pending_file(*path);
        return;
    }
    if (!update.armed)
        return;

    const std::string shown_staged = path_to_text(update.staged_path);
    check.monitor_log("info", "Pending update: tag=" + update.tag + ", path=" + shown_staged);
    if (!path_exists(update.staged_path)) {
        check.log("error", (check.at_startup() ? "Staged update does not exist: "
                                               : "Staged update missing: ") +
                               shown_staged);
        delete_pending_file(*path);
        return;
    }

    const auto own = own_executable();
    if (const std::string* reason = std::get_if<std::string>(&own)) {
        check.log("error", (check.at_startup() ? "Failed to get current exe path: "
                                               : "Failed to get current exe: ") +
                               *reason);
        return;
    }
    const fs::path& launcher = std::get<fs::path>(own);

    check.log("info", check.at_startup()
                          ? "Startup: pending update " + update.tag + " found, applying"
                          : "Applying update " + update.tag + "...");
    delete_pending_file(*path);
    check.end_agent_core();
    if (update.kind == LauncherPendingUpdateKind::binary_swap)
        spawn_updater_and_exit(launcher, update.staged_path);
    check.tell_views_the_core_ended();
}

}  // namespace

void apply_pending_update_if_any() {
    Check check(nullptr);
    run_check(check);
}

void check_and_apply_pending_update(Application& app) {
    Check check(&app);
    run_check(check);
}

}  // namespace veltrin
