#include "host/app_state.h"

#include <ctime>

#include "common/text.h"
#include "common/timestamps.h"

namespace veltrin {

ordered_json LogEntry::to_json() const {
    ordered_json out = ordered_json::object();
    out["timestamp"] = json_text(timestamp);
    out["level"] = json_text(level);
    out["message"] = json_text(message);
    return out;
}

ordered_json AgentStatus::to_json() const {
    ordered_json out = ordered_json::object();
    out["running"] = running;
    out["pid"] = pid ? ordered_json(*pid) : ordered_json(nullptr);
    out["veltrin_path"] = json_text(veltrin_path);
    out["config_path"] = json_text(config_path);
    return out;
}

void add_log_entry(LogList& logs, LogEntry entry) {
    logs.with([&](std::deque<LogEntry>& list) {
        list.push_back(std::move(entry));
        while (list.size() > kMaxLogEntries)
            list.pop_front();
    });
}

void add_log_to_state(LogList& logs, std::string level, std::string message) {
    add_log_entry(logs, LogEntry{local_time_of_day(), std::move(level), std::move(message)});
}

void add_log(AppState& state, std::string level, std::string message) {
    add_log_to_state(state.logs, std::move(level), std::move(message));
}

AgentStatus get_status(const AppState& state) {
    AgentStatus status;
    status.running = state.veltrin_running.get();
    status.pid = state.veltrin_pid.get();
    status.veltrin_path = path_to_text(state.veltrin_path);
    status.config_path = path_to_text(state.config_path);
    return status;
}

std::deque<LogEntry> get_logs(const AppState& state) {
    return state.logs.get();
}

}  // namespace veltrin
