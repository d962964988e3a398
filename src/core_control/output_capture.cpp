#include "core_control/output_capture.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "common/json_string.h"
#include "common/text.h"
#include "common/utf8_check.h"
#include "core_control/listed_line.h"
#include "core_control/output_line_batches.h"
#include "core_control/output_log_file.h"
#include "core_control/output_log_writer.h"
#include "host/app_state.h"
#include "host/application.h"

namespace veltrin {

namespace {

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim_ascii_blanks(std::string_view raw) {
    while (!raw.empty() && is_ascii_space(raw.front()))
        raw.remove_prefix(1);
    while (!raw.empty() && is_ascii_space(raw.back()))
        raw.remove_suffix(1);
    return raw;
}

// The converted lines of one batch. It has room for the whole batch converted (a conversion at
// most triples the bytes) from the first conversion on, so views into it stay valid until the next
// batch; kept by each reader thread from batch to batch.
class ConvertedLines {
  public:
    void start_batch(size_t batch_bytes) {
        used_ = 0;
        batch_room_ = 3 * batch_bytes;
    }

    // trim(lossy_utf8(raw)) of a line that holds a byte outside ASCII. A line that is valid UTF-8
    // with ASCII ends stays as it is; any other is converted in one pass over its bytes. Unicode
    // blanks at either end take the general path.
    std::string_view clean(std::string_view raw) {
        const bool ascii_ends = static_cast<unsigned char>(raw.front()) < 0x80 &&
                                static_cast<unsigned char>(raw.back()) < 0x80;
        const size_t valid = valid_utf8_length(raw);
        if (ascii_ends && valid == raw.size())
            return raw;
        if (used_ == 0 && room_ < batch_room_) {
            bytes_ = std::make_unique_for_overwrite<char[]>(batch_room_);
            room_ = batch_room_;
        }
        char* start = bytes_.get() + used_;
        std::memcpy(start, raw.data(), valid);
        size_t size = valid + write_lossy_utf8(raw.substr(valid), start + valid);
        if (!ascii_ends) {
            const std::string trimmed = trim(std::string_view(start, size));
            size = trimmed.size();
            std::memcpy(start, trimmed.data(), size);
        }
        used_ += size;
        return std::string_view(start, size);
    }

  private:
    std::unique_ptr<char[]> bytes_;
    size_t room_ = 0;
    size_t batch_room_ = 0;
    size_t used_ = 0;
};

// The most message memory a reader thread keeps in spare list entries: two reads' worth.
constexpr size_t kMaxSpareEntryBytes = 2 * 1024 * 1024;

// In the order in which one level word wins over another.
enum class Level : uint8_t { info, warn, error };
constexpr std::string_view kLevelNames[] = {"info", "warn", "error"};

std::string_view level_name(Level level) {
    return kLevelNames[static_cast<size_t>(level)];
}

// The level a word starting at the front of `text` gives: "ERROR", "error" or "Error" make
// "error"; "WARN", "warn" or "Warning" make "warn".
Level level_word_at(std::string_view text) {
    if (text.starts_with("ERROR") || text.starts_with("Error") || text.starts_with("error"))
        return Level::error;
    if (text.starts_with("WARN") || text.starts_with("warn") || text.starts_with("Warning"))
        return Level::warn;
    return Level::info;
}

// Sixteen bytes as one value; the compiler keeps it in a vector register where there is one.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
// What comparing two of them gives: all ones in each byte where the comparison holds.
using Mask16 = signed char __attribute__((vector_size(16)));

Bytes16 load16(const char* bytes) {
    Bytes16 value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

template <typename Vector>
bool any_set(Vector value) {
    uint64_t halves[2];
    std::memcpy(halves, &value, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

struct LineScan {
    bool ascii = true;
    // Whether a JSON string of the line needs an escape: a control character, '"' or '\\'.
    bool needs_json_escape = false;
    Level level = Level::info;
};

bool needs_json_escape(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
}

// Whether the line is all ASCII, whether it needs a JSON escape, and its level, in one pass. Every
// level word starts with E, e, W or w followed by R, r, A or a, so sixteen places at a time are
// tested for such a pair (with the byte after each) and only a place that has one is compared with
// the words. The level depends only on ASCII letters, which the lossy conversion and the trimming
// of a line that is not ASCII leave as they are, so it is the level of the cleaned message too.
LineScan scan_line(std::string_view line) {
    LineScan scan;
    const char* bytes = line.data();
    const size_t size = line.size();
    constexpr size_t kStep = sizeof(Bytes16);
    if (size <= kStep) {
        for (size_t i = 0; i < size; ++i) {
            scan.ascii = scan.ascii && static_cast<unsigned char>(bytes[i]) < 0x80;
            scan.needs_json_escape = scan.needs_json_escape || needs_json_escape(bytes[i]);
            const char c = static_cast<char>(bytes[i] | 0x20);
            if (c == 'e' || c == 'w')
                scan.level = std::max(scan.level, level_word_at(line.substr(i)));
        }
        return scan;
    }
    Bytes16 seen{};
    Mask16 escapes{};
    // The places from `at` on: the step that would run past the end is taken from size - 17
    // instead, so it tests a few places twice rather than leaving a tail to test one by one.
    const auto test_places = [&](size_t at) {
        const Bytes16 here = load16(bytes + at);
        const Bytes16 next = load16(bytes + at + 1);
        seen |= here;
        escapes |= (here < 0x20) | (here == '"') | (here == '\\');
        const Bytes16 first = here | 0x20;  // E and e (W and w, R and r, A and a) become alike
        const Bytes16 second = next | 0x20;
        const auto pairs = ((first == 'e') | (first == 'w')) & ((second == 'r') | (second == 'a'));
        if (any_set(pairs)) [[unlikely]] {
            for (size_t j = 0; j < kStep; ++j) {
                if (pairs[j] != 0)
                    scan.level = std::max(scan.level, level_word_at(line.substr(at + j)));
            }
        }
    };
    size_t at = 0;
    for (; at + kStep < size; at += kStep)
        test_places(at);
    if (at + 1 < size)
        test_places(size - kStep - 1);
    // The steps' first sixteen bytes together held every byte but the last.
    const char last = bytes[size - 1];
    scan.ascii = !any_set(seen & 0x80) && static_cast<unsigned char>(last) < 0x80;
    scan.needs_json_escape = any_set(escapes) || needs_json_escape(last);
    return scan;
}

struct CleanLine {
    std::string_view message;
    Level level;
    bool plain_json;  // written between quotes as it is
    WholeLine whole_line = WholeLine::in_output_log;
};

void append_message_json(std::string& json, const CleanLine& line) {
    if (!line.plain_json) {
        append_json_string(json, line.message);
        return;
    }
    json += '"';
    json += line.message;
    json += '"';
}

std::string log_line_payload(std::string_view timestamp, const CleanLine& whole_line) {
    // The event carries what the list holds of the line, so the page can match the two.
    thread_local std::string listed;
    CleanLine line = whole_line;
    if (is_listed_shortened(line.message)) {
        assign_listed_line(listed, line.message, line.whole_line);
        line.message = listed;
    }
    // The field order of LogEntry::to_json(), written directly.
    std::string json;
    json.reserve(line.message.size() + 64);
    json += "{\"timestamp\":";
    append_json_string(json, timestamp);
    json += ",\"level\":";
    append_json_string(json, level_name(line.level));
    json += ",\"message\":";
    append_message_json(json, line);
    json += '}';
    return json;
}

// The lines of a batch from `count` before its end.
std::span<const CleanLine> newest(const std::vector<CleanLine>& lines, size_t count) {
    const size_t skip = lines.size() > count ? lines.size() - count : 0;
    return std::span<const CleanLine>(lines).subspan(skip);
}

// What comes before the message on a file line of each level. The batch shares one time stamp, so
// each level's "[HH:MM:SS] [LEVEL] " is made once and copied before each message.
using FilePrefixes = std::array<std::string, std::size(kLevelNames)>;

FilePrefixes file_prefixes(std::string_view stamp) {
    FilePrefixes prefixes;
    for (size_t level = 0; level < std::size(kLevelNames); ++level)
        append_log_file_line_prefix(prefixes[level], stamp, kLevelNames[level]);
    return prefixes;
}

size_t file_line_size(const FilePrefixes& prefixes, const CleanLine& line) {
    return prefixes[static_cast<size_t>(line.level)].size() + line.message.size() + 1;
}

// The file lines of a batch, in one buffer for one append.
void write_file_text(std::string& out, const FilePrefixes& prefixes,
                     std::span<const CleanLine> lines) {
    size_t size = 0;
    for (const CleanLine& line : lines)
        size += file_line_size(prefixes, line);
    // Every byte is written below; only growth beyond the last batch's size is filled first.
    out.resize(size);
    char* at = out.data();
    for (const CleanLine& line : lines) {
        const std::string& prefix = prefixes[static_cast<size_t>(line.level)];
        std::memcpy(at, prefix.data(), prefix.size());
        at += prefix.size();
        std::memcpy(at, line.message.data(), line.message.size());
        at += line.message.size();
        *at++ = '\n';
    }
}

// Notes for each line whether the file took it whole, of the first `written` bytes of their file
// text.
void note_lines_kept(std::span<CleanLine> lines, const FilePrefixes& prefixes, size_t written) {
    size_t end = 0;
    for (CleanLine& line : lines) {
        end += file_line_size(prefixes, line);
        line.whole_line = whole_line_within(end, written);
    }
}

}  // namespace

std::string level_of_output_line(std::string_view line) {
    return std::string(level_name(scan_line(line).level));
}

void capture_output_lines(Application& app, const std::filesystem::path& log_file,
                          std::span<const std::string_view> raw_lines) {
    size_t batch_bytes = 0;
    for (std::string_view raw : raw_lines)
        batch_bytes += raw.size();
    thread_local ConvertedLines converted;
    converted.start_batch(batch_bytes);
    // Kept by each reader thread from batch to batch: a flood would otherwise grow and give back a
    // buffer of up to a read's size for every read.
    thread_local std::vector<CleanLine> lines;
    lines.clear();
    for (std::string_view raw : raw_lines) {
        std::string_view message = trim_ascii_blanks(raw);
        if (message.empty())
            continue;
        const LineScan scan = scan_line(message);
        if (!scan.ascii) {
            message = converted.clean(message);
            if (message.empty())
                continue;
        }
        // The scan saw the message itself only when it is ASCII; a converted one takes the
        // general path.
        lines.push_back({message, scan.level, scan.ascii && !scan.needs_json_escape});
    }
    if (lines.empty())
        return;

    // One clock reading for all three sinks, so the page can match the event with the list entry
    // and the file line when it removes duplicates; lines that arrived together share it.
    const std::string stamp = local_time_of_day();
    thread_local std::string file_text;  // kept from batch to batch like `lines`
    const FilePrefixes prefixes = file_prefixes(stamp);
    write_file_text(file_text, prefixes, lines);
    // Lost file lines are not worth stopping for, but the list and the page must not send the
    // reader to the file for the rest of a line it never took.
    const size_t written = append_output_log_lines(app.state().logs, log_file, file_text);
    if (written < file_text.size())
        note_lines_kept(lines, prefixes, written);

    // The list keeps its newest entries and the main-loop queue its newest waiting "log-line"
    // events, and a batch is posted at once: older lines of a long batch could never stay in
    // either, so nothing is built for them.
    const auto for_list = newest(lines, kMaxLogEntries);
    const auto for_page = newest(lines, kMaxWaitingLogLineEvents);
    // Entries that dropped out of the list come back to be filled again, so a flood of long lines
    // reuses their memory rather than allocating and giving back a batch's worth each time. At most
    // kMaxSpareEntryBytes of them are kept, so a burst of the longest lines is not held on to.
    thread_local std::vector<LogEntry> spare;
    thread_local std::vector<LogEntry> entries;
    entries.clear();
    for (const CleanLine& line : for_list) {
        if (spare.empty()) {
            entries.push_back(LogEntry{stamp, std::string(level_name(line.level)), {}});
        } else {
            entries.emplace_back(std::move(spare.back()));
            spare.pop_back();
            entries.back().timestamp = stamp;
            entries.back().level = level_name(line.level);
        }
        assign_listed_line(entries.back().message, line.message, line.whole_line);
    }
    std::vector<EventMessage> events;
    events.reserve(for_page.size());
    for (const CleanLine& line : for_page)
        events.push_back({std::string(kLogLineEvent), log_line_payload(stamp, line)});
    app.state().logs.add_and_take_dropped(entries);
    size_t kept_bytes = 0;
    for (const LogEntry& entry : spare)
        kept_bytes += entry.message.capacity();
    for (LogEntry& entry : entries) {
        kept_bytes += entry.message.capacity();
        if (kept_bytes > kMaxSpareEntryBytes)
            break;
        spare.push_back(std::move(entry));
    }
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
