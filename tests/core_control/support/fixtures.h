#pragma once
// Shared pieces of the agent core control tests: temporary folders and HOME, files, a recording
// application host, and free ports.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core_control/app_state.h"
#include "shell/application.h"
#include "support/free_port.h"
#include "support/temp_home.h"

namespace veltrin::testing {

// A fresh folder, removed with everything in it afterwards. `name` may hold characters that are
// special in regular expressions, to show that paths are escaped where they must be.
class TempDir {
  public:
    explicit TempDir(const std::string& name = "veltrin-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

using test_support::ScopedEnv;
using veltrin::read_file;
using veltrin::write_file;

std::vector<std::string> read_lines(const std::filesystem::path& path);

using veltrin::free_loopback_port;

// A configuration with which setup counts as done and the stand-in serves on a free port.
void write_ready_config(const std::filesystem::path& config_path);

// The stand-in agent core built with the tests, when there is one.
std::optional<std::filesystem::path> core_standin_path();

struct EmittedEvent {
    std::string name;
    ordered_json payload;
};

// An application host that records what the core control asks of the shell.
class RecordingApplication : public Application {
  public:
    RecordingApplication(std::filesystem::path veltrin_path, std::filesystem::path config_path)
        : state_(std::move(veltrin_path), std::move(config_path)) {}

    AppState& state() override { return state_; }
    void emit(std::string_view event, const ordered_json& payload) override;
    std::shared_ptr<Window> main_window() override { return nullptr; }
    void update_tray_menu(bool running) override;
    void exit(int) override {}
    void post_to_main(std::function<void()> task) override { task(); }

    std::vector<EmittedEvent> events() const;
    std::vector<bool> tray_updates() const;

  private:
    AppState state_;
    mutable std::mutex mutex_;
    std::vector<EmittedEvent> events_;
    std::vector<bool> tray_updates_;
};

// Whether the whole of `text` matches a POSIX extended regular expression.
bool matches_pattern(const std::string& text, const std::string& pattern);

// Whether a process with this id exists at all (a zombie counts).
bool process_exists(pid_t pid);

}  // namespace veltrin::testing
