#include "core_control/output_capture.h"

#include <deque>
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

// trim(lossy_utf8(raw)). Nearly every line is plain ASCII and is only trimmed in place; the others
// are converted into `converted`, which owns their text (a deque, so earlier views stay valid).
std::string_view clean_line(std::string_view raw, std::deque<std::string>& converted) {
    if (!is_ascii(raw))
        return converted.emplace_back(trim(lossy_utf8(raw)));
    while (!raw.empty() && is_ascii_space(raw.front()))
        raw.remove_prefix(1);
    while (!raw.empty() && is_ascii_space(raw.back()))
        raw.remove_suffix(1);
    return raw;
}

std::string_view output_line_level(std::string_view line) {
    if (contains_any(line, {"ERROR", "error", "Error"}))
        return "error";
    if (contains_any(line, {"WARN", "warn", "Warning"}))
        return "warn";
    return "info";
}

struct CleanLine {
    std::string_view message;
    std::string_view level;
};

std::string log_line_payload(std::string_view timestamp, const CleanLine& line) {
    // The field order of LogEntry::to_json(), written directly.
    std::string json;
    json.reserve(line.message.size() + 64);
    json += "{\"timestamp\":";
    append_json_string(json, timestamp);
    json += ",\"level\":";
    append_json_string(json, line.level);
    json += ",\"message\":";
    append_json_string(json, line.message);
    json += '}';
    return json;
}

// The lines of a batch from `count` before its end.
std::span<const CleanLine> newest(const std::vector<CleanLine>& lines, size_t count) {
    const size_t skip = lines.size() > count ? lines.size() - count : 0;
    return std::span<const CleanLine>(lines).subspan(skip);
}

}  // namespace

std::string level_of_output_line(std::string_view line) {
    return std::string(output_line_level(line));
}

void capture_output_lines(Application& app, const std::filesystem::path& log_file,
                          std::span<const std::string_view> raw_lines) {
    std::deque<std::string> converted;
    std::vector<CleanLine> lines;
    lines.reserve(raw_lines.size());
    size_t text_size = 0;
    for (std::string_view raw : raw_lines) {
        const std::string_view message = clean_line(raw, converted);
        if (message.empty())
            continue;
        lines.push_back({message, output_line_level(message)});
        text_size += message.size();
    }
    if (lines.empty())
        return;

    // One clock reading for all three sinks, so the page can match the event with the list entry
    // and the file line when it removes duplicates; lines that arrived together share it.
    const std::string stamp = local_time_of_day();
    std::string file_text;
    file_text.reserve(text_size + lines.size() * (stamp.size() + 12));
    for (const CleanLine& line : lines)
        append_log_file_line_text(file_text, stamp, line.level, line.message);
    append_log_file_text(log_file, file_text);  // lost file lines are not worth stopping for

    // The list keeps its newest entries and the main-loop queue its newest waiting "log-line"
    // events, and a batch is posted at once: older lines of a long batch could never stay in
    // either, so nothing is built for them.
    std::vector<LogEntry> entries;
    for (const CleanLine& line : newest(lines, kMaxLogEntries))
        entries.push_back(LogEntry{stamp, std::string(line.level), std::string(line.message)});
    std::vector<EventMessage> events;
    for (const CleanLine& line : newest(lines, kMaxWaitingThinnableEvents))
        events.push_back({std::string(kLogLineEvent), log_line_payload(stamp, line)});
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
