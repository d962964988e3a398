#include "core_control/output_capture.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/json_string.h"
#include "common/text.h"
#include "common/utf8_check.h"
#include "core_control/output_line_batches.h"
#include "core_control/output_log_file.h"
#include "host/app_state.h"
#include "host/application.h"

namespace veltrin {

namespace {

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// trim(lossy_utf8(raw)). Nearly every line only needs its ASCII blanks cut off in place; a line
// that is not valid UTF-8 is converted into `converted`, which owns its text for the batch and is
// reserved for the whole batch at its first use (a conversion at most triples the bytes), so the
// views into it stay valid. Unicode blanks at either end take the general path.
std::string_view clean_line(std::string_view raw, std::string& converted, size_t batch_bytes) {
    while (!raw.empty() && is_ascii_space(raw.front()))
        raw.remove_prefix(1);
    while (!raw.empty() && is_ascii_space(raw.back()))
        raw.remove_suffix(1);
    if (raw.empty())
        return raw;
    const bool ascii_ends = static_cast<unsigned char>(raw.front()) < 0x80 &&
                            static_cast<unsigned char>(raw.back()) < 0x80;
    const size_t valid = valid_utf8_length(raw);
    if (ascii_ends && valid == raw.size())
        return raw;
    if (converted.empty())
        converted.reserve(3 * batch_bytes);
    const size_t start = converted.size();
    converted.append(raw.substr(0, valid));
    append_lossy_utf8(converted, raw.substr(valid));
    if (!ascii_ends) {
        std::string trimmed = trim(std::string_view(converted).substr(start));
        converted.resize(start);
        converted += trimmed;
    }
    return std::string_view(converted).substr(start);
}

uint64_t load_word(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Whether any byte of `word` is zero (the classic bit trick; exact about whether, not where).
bool has_zero_byte(uint64_t word) {
    return ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) != 0;
}

// Whether any byte of `word` is E, e, W or w: the first letters of every level word.
bool may_start_level_word(uint64_t word) {
    const uint64_t folded = word | 0x2020202020202020ULL;  // E and e (W and w) become alike
    return has_zero_byte(folded ^ 0x6565656565656565ULL) ||
           has_zero_byte(folded ^ 0x7777777777777777ULL);
}

// The level from the wording: "ERROR", "error" or "Error" anywhere makes "error"; otherwise
// "WARN", "warn" or "Warning" makes "warn". One pass that skips eight bytes at a time where no
// level word can start.
std::string_view output_line_level(std::string_view line) {
    bool warn = false;
    const size_t size = line.size();
    size_t i = 0;
    while (i < size) {
        if (i + 32 <= size) {
            const char* block = line.data() + i;
            // Four words tested together, so the common case is one branch per 32 bytes.
            if (!(may_start_level_word(load_word(block)) |
                  may_start_level_word(load_word(block + 8)) |
                  may_start_level_word(load_word(block + 16)) |
                  may_start_level_word(load_word(block + 24)))) {
                i += 32;
                continue;
            }
        }
        if (i + 8 <= size && !may_start_level_word(load_word(line.data() + i))) {
            i += 8;
            continue;
        }
        const std::string_view rest = line.substr(i);
        switch (line[i]) {
            case 'E':
                if (rest.starts_with("ERROR") || rest.starts_with("Error"))
                    return "error";
                break;
            case 'e':
                if (rest.starts_with("error"))
                    return "error";
                break;
            case 'W':
                warn = warn || rest.starts_with("WARN") || rest.starts_with("Warning");
                break;
            case 'w':
                warn = warn || rest.starts_with("warn");
                break;
            default:
                break;
        }
        ++i;
    }
    return warn ? "warn" : "info";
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
    size_t batch_bytes = 0;
    for (std::string_view raw : raw_lines)
        batch_bytes += raw.size();
    thread_local std::string converted;
    converted.clear();
    // Kept by each reader thread from batch to batch: a flood would otherwise grow and give back a
    // buffer of up to a read's size for every read.
    thread_local std::vector<CleanLine> lines;
    lines.clear();
    size_t text_size = 0;
    for (std::string_view raw : raw_lines) {
        const std::string_view message = clean_line(raw, converted, batch_bytes);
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
    thread_local std::string file_text;
    file_text.clear();
    file_text.reserve(text_size + lines.size() * (stamp.size() + 12));
    for (const CleanLine& line : lines)
        append_log_file_line_text(file_text, stamp, line.level, line.message);
    append_log_file_text(log_file, file_text);  // lost file lines are not worth stopping for

    // The list keeps its newest entries and the main-loop queue its newest waiting "log-line"
    // events, and a batch is posted at once: older lines of a long batch could never stay in
    // either, so nothing is built for them.
    const auto for_list = newest(lines, kMaxLogEntries);
    const auto for_page = newest(lines, kMaxWaitingThinnableEvents);
    std::vector<LogEntry> entries;
    entries.reserve(for_list.size());
    for (const CleanLine& line : for_list)
        entries.push_back(LogEntry{stamp, std::string(line.level), std::string(line.message)});
    std::vector<EventMessage> events;
    events.reserve(for_page.size());
    for (const CleanLine& line : for_page)
        events.push_back({std::string(kLogLineEvent), log_line_payload(stamp, line)});
    add_log_entries(app.state().logs, std::move(entries));
    app.emit_all(std::move(events));
}

void capture_output_line(Application& app, const std::filesystem::path& log_file,
                         std::string_view raw_line) {
    capture_output_lines(app, log_file, std::span<const std::string_view>(&raw_line, 1));
}

void read_output_to_file(UniqueFd stream, Application& app, std::filesystem::path log_file) {
    read_line_batches(stream.get(), LineEnds::line_feed,
                      [&](std::span<const std::string_view> lines) {
                          capture_output_lines(app, log_file, lines);
                      });
}

}  // namespace veltrin
