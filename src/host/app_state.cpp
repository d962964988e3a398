/*
 * Converts log entries and agent status to JSON and keeps the bounded log list. Writers add
 * entries under the list's mutex and bump a generation counter. json() copies the entries, builds
 * the page's log answer outside the lock and caches it against that generation. Repeated polls
 * with no change in between share one string.
 */
#include "host/app_state.h"

#include <ctime>

#include "common/json_string.h"
#include "common/text.h"
#include "common/timestamps.h"
#include "common/utf8_check.h"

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
    // A missing pid is written as JSON null rather than left out.
    out["pid"] = pid ? ordered_json(*pid) : ordered_json(nullptr);
    out["veltrin_path"] = json_text(veltrin_path);
    out["config_path"] = json_text(config_path);
    return out;
}

namespace {

void append_entry_json(std::string& out, const LogEntry& entry) {
    // The field order of LogEntry::to_json(), written directly.
    const auto add_text = [&out](std::string_view text) {
        // Text that is entirely valid UTF-8 is escaped directly; anything else is first passed
        // through json_text, as to_json() does.
        if (valid_utf8_length(text) == text.size()) {
            append_json_string(out, text);
        } else {
            append_json_string(out, json_text(text));
        }
    };
    out += "{\"timestamp\":";
    add_text(entry.timestamp);
    out += ",\"level\":";
    add_text(entry.level);
    out += ",\"message\":";
    add_text(entry.message);
    out += '}';
}

}  // namespace

void LogList::add(std::vector<LogEntry> entries) {
    // The dropped entries are freed here, after the lock is let go.
    add_and_take_dropped(entries);
}

void LogList::add_and_take_dropped(std::vector<LogEntry>& entries) {
    if (entries.empty())
        return;
    // Only the newest entries can stay, so the older ones of a long batch are never copied in.
    const size_t skip = entries.size() > kMaxLogEntries ? entries.size() - kMaxLogEntries : 0;
    std::lock_guard lock(mutex_);
    for (size_t i = skip; i < entries.size(); ++i)
        entries_.push_back(std::move(entries[i]));
    // The caller's vector is emptied here, then reused to carry back the entries that fall out of
    // the list.
    entries.clear();
    // Example: 490 held plus 20 added gives 510, so the 10 oldest move to the caller's vector,
    // oldest first.
    while (entries_.size() > kMaxLogEntries) {
        entries.push_back(std::move(entries_.front()));
        entries_.pop_front();
    }
    // Bumped on every non-empty add, which makes any cached JSON text stale.
    ++generation_;
}

std::deque<LogEntry> LogList::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::shared_ptr<const std::string> LogList::json() const {
    std::deque<LogEntry> copy;
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        // Cache hit: nothing has been added since this text was built.
        if (json_ && json_generation_ == generation_)
            return json_;
        copy = entries_;
        generation = generation_;
    }
    // Built without the lock, so the output readers never wait for it. Entries are written
    // newest first until the next would pass the bound, then put back in list order.
    std::vector<std::string> newest_first;
    // Example: entries of 40, 40 and 40 bytes give 2 + 40 + 41 + 41 = 124, because the first entry
    // taken adds no comma.
    size_t size = 2;  // the brackets
    for (auto entry = copy.rbegin(); entry != copy.rend(); ++entry) {
        std::string one;
        append_entry_json(one, *entry);
        const size_t with_comma = one.size() + (newest_first.empty() ? 0 : 1);
        // The newest entry is always kept, even when it alone passes the bound. After it, building
        // stops at the first entry that would not fit, so the answer is an unbroken run of the
        // newest entries.
        if (!newest_first.empty() && size + with_comma > kMaxLogListAnswerBytes)
            break;
        size += with_comma;
        newest_first.push_back(std::move(one));
    }
    std::string text;
    text.reserve(size);
    text += '[';
    // Walking backwards restores oldest-first order; a size above 1 means an entry already follows
    // the bracket, so commas fall only between entries.
    for (auto entry = newest_first.rbegin(); entry != newest_first.rend(); ++entry) {
        if (text.size() > 1)
            text += ',';
        text += *entry;
    }
    text += ']';
    auto shared = std::make_shared<const std::string>(std::move(text));
    std::lock_guard lock(mutex_);
    // The text is cached only if no add happened while it was built; otherwise this caller still
    // gets it, and the next call rebuilds.
    if (generation == generation_) {
        json_ = shared;
        json_generation_ = generation;
    }
    return shared;
}

// Wraps the entry in a one-element batch, so every add goes through LogList::add.
void add_log_entry(LogList& logs, LogEntry entry) {
    std::vector<LogEntry> one;
    one.push_back(std::move(entry));
    logs.add(std::move(one));
}

void add_log_entries(LogList& logs, std::vector<LogEntry> entries) {
    logs.add(std::move(entries));
}

void add_log_to_state(LogList& logs, std::string level, std::string message) {
    add_log_entry(logs, LogEntry{local_time_of_day(), std::move(level), std::move(message)});
}

void add_log(AppState& state, std::string level, std::string message) {
    add_log_to_state(state.logs, std::move(level), std::move(message));
}

// Each Locked field is read under its own lock, one after another, so running and pid may be read
// at different moments.
AgentStatus get_status(const AppState& state) {
    AgentStatus status;
    status.running = state.veltrin_running.get();
    status.pid = state.veltrin_pid.get();
    status.veltrin_path = path_to_text(state.veltrin_path);
    status.config_path = path_to_text(state.config_path);
    return status;
}

std::deque<LogEntry> get_logs(const AppState& state) {
    return state.logs.entries();
}

}  // namespace veltrin
