#pragma once
// Runs veltrin-invoke the way the tests need it: from a folder of its own (so the agent core is
// extracted beside it there, not shared with other tests), with a temporary HOME, a folder of its
// own first on PATH, and its standard output readable line by line while it runs.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core_control/support/fixtures.h"
#include "platform/child_process.h"

namespace veltrin::testing {

class InvokeSession {
  public:
    // The folder name carries "." and "+" so that a pattern built from it must be escaped.
    // veltrin-invoke runs from `app_subdir` below it (the folder itself when empty).
    explicit InvokeSession(const std::filesystem::path& app_subdir = "app");
    ~InvokeSession();

    const std::filesystem::path& app_dir() const { return app_dir_; }
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path config_path() const { return home_ / ".veltrin" / "config.toml"; }
    std::filesystem::path core_path() const { return app_dir_ / "veltrin"; }
    std::filesystem::path output_log() const { return home_ / ".veltrin" / "launcher_output.log"; }
    // First on the PATH of veltrin-invoke: a place for fake programs.
    const std::filesystem::path& bin() const { return bin_; }

    // Runs the next invokes as the user `uid` (with the group of the same number and no others),
    // where permission bits must decide, which they cannot for root: the session's folders become
    // that user's. With `home` false HOME is unset, and the invoke runs in work_dir(). A `uid`
    // equal to ours runs it as it is.
    void run_as_user(uid_t uid, bool home);
    // The current directory of the invokes that run_as_user() set up.
    std::filesystem::path work_dir() const { return root_.path() / "work"; }

    // Starts `veltrin-invoke --script` on these lines; `core_script` becomes the stand-in
    // agent core's VELTRIN_STANDIN_SCRIPT, and `options` come before "--script". A session runs
    // one invoke at a time, each after the previous one has finished, in the same folders.
    void run(const std::string& script_lines, const std::string& core_script = "",
             const std::vector<std::string>& options = {});
    // Starts `veltrin-invoke --script -` on what the program `feeder` writes, each line read once
    // the one before it has been answered: the script ends when the feeder does.
    void run_fed_by(const std::filesystem::path& feeder);

    // The next output line (after the last one returned) that satisfies `match`.
    std::optional<std::string> wait_for(
        const std::function<bool(const std::string&)>& match,
        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::optional<std::string> wait_for_prefix(
        const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The next line that tells the page or the tray whether the agent core runs, in short:
    // "tray start", "tray stop", "event running" or "event stopped" (a status event with a pid
    // only when running). `pid` gets a running status's pid.
    std::optional<std::string> wait_for_core_news(pid_t* pid = nullptr);

    // The running veltrin-invoke's pid; 0 when none runs.
    pid_t pid() const { return child_ ? child_->pid() : 0; }

    // Waits for the end; answers every output line.
    std::vector<std::string> finish();
    int exit_code() const { return exit_code_; }
    std::string error_text() const;

  private:
    void start(const std::string& script_lines, const std::string& core_script,
               const std::vector<std::string>& options,
               const std::optional<std::filesystem::path>& feeder);
    void collect(UniqueFd stream, std::vector<std::string>& lines);

    TempDir root_;
    std::filesystem::path app_dir_;
    std::filesystem::path home_;
    std::filesystem::path bin_;
    std::unique_ptr<ChildProcess> child_;
    std::thread output_reader_;
    std::thread error_reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> output_;
    std::vector<std::string> errors_;
    size_t cursor_ = 0;
    int exit_code_ = -1;
    std::optional<uid_t> user_;
    bool with_home_ = true;
};

}  // namespace veltrin::testing
