#pragma once
// The launcher's one shared state and its log list.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json_format.h"
#include "common/locked.h"
#include "common/timestamps.h"

namespace veltrin {

class ChildProcess;

// One line of the launcher log list that the page shows.
struct LogEntry {
    std::string timestamp;  // local time of day, "%H:%M:%S"
    std::string level;      // "info", "warn" or "error" by convention
    std::string message;

    ordered_json to_json() const;
};

inline constexpr size_t kMaxLogEntries = 500;
// The most bytes of get_logs' answer. The page asks every 2 seconds; a list of short lines fits
// whole, and of longer entries the answer holds the newest that fit (always the newest one).
inline constexpr size_t kMaxLogListAnswerBytes = 64 * 1024;

// The log list: the newest kMaxLogEntries entries, oldest first.
class LogList {
  public:
    // Appends, then drops the oldest entries beyond kMaxLogEntries. Of a batch longer than that
    // only the newest entries are copied in.
    void add(std::vector<LogEntry> entries);
    // The same, leaving in `entries` the entries that dropped out of the list, oldest first: a
    // writer that adds many entries reuses their strings' memory rather than allocating anew.
    void add_and_take_dropped(std::vector<LogEntry>& entries);

    std::deque<LogEntry> entries() const;

    // The JSON array get_logs answers with (what dump() writes for it): the newest entries, oldest
    // first, that fit in kMaxLogListAnswerBytes. The page asks every 2 seconds whether or not
    // anything changed, so the text is built once per change of the list and shared until the
    // next one.
    std::shared_ptr<const std::string> json() const;

  private:
    mutable std::mutex mutex_;
    std::deque<LogEntry> entries_;
    uint64_t generation_ = 0;  // counts changes
    mutable std::shared_ptr<const std::string> json_;
    mutable uint64_t json_generation_ = 0;
};

// The launcher's view of the agent core, as the page receives it.
struct AgentStatus {
    bool running = false;
    std::optional<uint32_t> pid;
    std::string veltrin_path;
    std::string config_path;

    ordered_json to_json() const;
};

// Every changeable field has its own lock. Lock order where two are held (only the process
// monitor does): veltrin_running, then veltrin_process, then one of veltrin_pid or logs.
struct AppState {
    AppState(std::filesystem::path veltrin_path, std::filesystem::path config_path)
        : veltrin_path(std::move(veltrin_path)), config_path(std::move(config_path)) {}

    Locked<std::shared_ptr<ChildProcess>> veltrin_process;
    Locked<std::optional<uint32_t>> veltrin_pid;
    Locked<bool> veltrin_running{false};
    Locked<bool> build_running{false};
    Locked<std::string> run_profile{std::string("release")};
    const std::filesystem::path veltrin_path;  // fixed for the whole run
    const std::filesystem::path config_path;   // fixed for the whole run
    LogList logs;
};

// Appends an entry stamped now, keeping the newest 500. Writes no file and emits no event.
void add_log_to_state(LogList& logs, std::string level, std::string message);
void add_log(AppState& state, std::string level, std::string message);

// Appends an entry that already carries its time stamp, for callers that use one reading of the
// clock for several sinks.
void add_log_entry(LogList& logs, LogEntry entry);
// The same for a batch, under one lock.
void add_log_entries(LogList& logs, std::vector<LogEntry> entries);

AgentStatus get_status(const AppState& state);
std::deque<LogEntry> get_logs(const AppState& state);

}  // namespace veltrin
