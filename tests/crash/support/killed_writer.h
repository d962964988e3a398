#pragma once
// Running a writer process and killing it at a chosen moment: the rounds of the crash tests.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace veltrin::testing {

struct KilledWriter {
    // Whether the writer was still running when the kill came (it did not end by itself).
    bool killed = false;
    // Every line it printed after its first one.
    std::vector<std::string> lines;
};

// Starts the writer (its standard output piped, in a process group of its own so that whatever it
// started goes with it), waits for its first line, which says it is set up, lets it run for
// `run_for`, then sends SIGKILL and collects the rest of its output. The error stream goes where
// `request` says.
KilledWriter run_and_kill(SpawnRequest request, std::chrono::microseconds run_for);

// How long one write takes on this machine now: starts the writer, times its first `count` writes
// (a line starting with `done_prefix` ends each) from its first line on and gives their median,
// then kills it. The kill moments are spread over a few writes' worth of time, so they fall evenly
// over every step of a write however busy the machine is.
std::chrono::microseconds time_per_write(SpawnRequest request, const std::string& done_prefix,
                                         int count);

// The random kill moments of one test: seeded from VELTRIN_CRASH_SEED when it is set, else at
// random; the seed goes into every failure message so a failing run can be repeated.
class KillSchedule {
  public:
    KillSchedule();
    uint64_t seed() const { return seed_; }
    std::string describe() const;
    // A moment spread evenly over [0, `window`].
    std::chrono::microseconds next(std::chrono::microseconds window);
    // True with probability 1/`n`.
    bool one_in(unsigned n);

  private:
    uint64_t seed_;
    std::mt19937_64 random_;
};

// The number after `prefix` on the last line that starts with it.
std::optional<unsigned long> last_numbered(const std::vector<std::string>& lines,
                                           const std::string& prefix);

// Entries of `folder` whose name starts with `prefix` (the temporary files an interrupted write
// may leave).
size_t count_entries_starting_with(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace veltrin::testing
