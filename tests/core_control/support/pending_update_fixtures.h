#pragma once
// Pieces of the pending-update tests: the file the agent core writes, a staged "new launcher"
// that records its start, and a copy of veltrin-launcher run in a folder of its own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core_control/support/fixtures.h"

namespace veltrin::testing {

// The record as the agent core writes it, armed unless told otherwise.
std::string pending_update_json(const std::string& tag, const std::filesystem::path& staged,
                                const std::string& kind = "binary_swap", bool armed = true);

// A shell script standing for the new launcher: started, it writes the path it was started as
// to `marker`. Written executable at `staged`; answers its bytes.
std::string write_staged_launcher(const std::filesystem::path& staged,
                                  const std::filesystem::path& marker);

// Waits (up to `timeout`) until `done` holds.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// What a launcher run printed. The process-wide log's lines are kept as their messages.
struct LauncherRun {
    int exit_code = -1;
    std::vector<std::string> messages;
    std::string errors;
};

// A copy of the built veltrin-launcher in a temporary folder, with a HOME of its own beside it.
class LauncherCopy {
  public:
    LauncherCopy();

    // The copy is still the launcher that was built: nothing was put in its place.
    bool untouched() const;

    const std::filesystem::path& root() const { return root_.path(); }
    const std::filesystem::path& launcher() const { return launcher_; }
    std::filesystem::path updater() const { return launcher_.parent_path() / "veltrin-updater"; }
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path pending_file() const {
        return home_ / ".veltrin" / "pending_update.json";
    }
    std::filesystem::path staging() const { return home_ / ".veltrin" / "staging"; }

    // Runs the copy without a display and waits for it and for everything that holds its output
    // (the updater does) to end.
    LauncherRun run() const;

  private:
    TempDir root_;
    std::filesystem::path launcher_;
    std::filesystem::path home_;
};

}  // namespace veltrin::testing
