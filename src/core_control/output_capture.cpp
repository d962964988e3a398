#include "core_control/output_capture.h"

#include <vector>

#include "common/json_string.h"
#include "common/text.h"
#include "core_control/output_line_batches.h"
#include "core_control/output_log_file.h"
#include "host/app_state.h"
#include "host/application.h"

namespace veltrin {

namespace {

bool contains_any(std::string_view line, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (line.find(word) != std::string_view::npos)
            return true;
    }
    return false;
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// trim(lossy_utf8(raw)), without the general path for the plain ASCII lines that nearly all are.
std::string clean_line(std::string_view raw) {
    if (!is_ascii(raw))
        return trim(lossy_utf8(raw));
    while (!raw.empty() && is_ascii_space(raw.front()))
        raw.remove_prefix(1);
    while (!raw.empty() && is_ascii_space(raw.back()))
        raw.remove_suffix(1);
    return std::string(raw);
}

std::string log_line_payload(const LogEntry& entry) {
    // The field order of LogEntry::to_json(), written directly.
    std::string json;
    json.reserve(entry.message.size() + 64);
    json += "{\"timestamp\":";
    append_json_string(json, entry.timestamp);
    json += ",\"level\":";
    append_json_string(json, entry.level);
    json += ",\"message\":";
    append_json_string(json, entry.message);
    json += '}';
    return json;
}

}  // namespace

std::string level_of_output_line(std::string_view line) {
    if (contains_any(line, {"ERROR", "error", "Error"}))
        return "error";
    if (contains_any(line, {"WARN", "warn", "Warning"}))
        return "warn";
    return "info";
}

void capture_output_lines(Application& app, const std::filesystem::path& log_file,
                          std::span<const std::string_view> raw_lines) {
    // One clock reading for all three sinks, so the page can match the event with the list entry
    // and the file line when it removes duplicates; lines that arrived together share it.
    std::string stamp;
    std::vector<LogEntry> entries;
    entries.reserve(raw_lines.size());
    std::string file_text;
    for (std::string_view raw : raw_lines) {
        std::string message = clean_line(raw);
        if (message.empty())
            continue;
        if (stamp.empty())
            stamp = local_time_of_day();
        entries.push_back(LogEntry{stamp, level_of_output_line(message), std::move(message)});
        append_log_file_line_text(file_text, entries.back());
    }
    if (entries.empty())
        return;
    append_log_file_text(log_file, file_text);  // lost file lines are not worth stopping for

    std::vector<EventMessage> events;
    events.reserve(entries.size());
    for (const LogEntry& entry : entries)
        events.push_back({std::string(kLogLineEvent), log_line_payload(entry)});
    add_log_entries(app.state().logs, std::move(entries));
    app.emit_all(std::move(events));
}

void capture_output_line(Application& app, const std::filesystem::path& log_file,
                         std::string_view raw_line) {
    capture_output_lines(app, log_file, std::span<const std::string_view>(&raw_line, 1));
}

void read_output_to_file(UniqueFd stream, Application& app, std::filesystem::path log_file) {
    read_line_batches(stream.get(), LineReader::Ends::line_feed,
                      [&](std::span<const std::string_view> lines) {
                          capture_output_lines(app, log_file, lines);
                      });
}

}  // namespace veltrin
