// Output that arrives at any rate: lines captured in batches stay complete and in order in the
// file, the log list and the events; the tail of a large file is read in bounded memory.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>

#include "common/json_format.h"
#include "common/json_string.h"
#include "common/text.h"
#include "common/thinning_queue.h"
#include "core_control/output_capture.h"
#include "core_control/output_line_batches.h"
#include "core_control/output_log_file.h"
#include "core_control/support/fixtures.h"
#include "core_control/support/heap_peak.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::read_lines;
using testing::RecordingApplication;
using testing::TempDir;

std::string numbered(size_t i) {
    return "line " + std::to_string(i);
}

std::string numbered_lines(size_t count) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i)
        bytes += numbered(i) + (i % 3 == 0 ? "\r\n" : "\n");
    return bytes + "last without a line feed";
}

// Writes `bytes` through a pipe in uneven pieces of up to `max_piece` bytes, so batches end in the
// middle of lines. With `wait_for_capture`, each piece is written only once every line written
// before it has been captured: a reader that keeps up.
void capture_through_pipe(RecordingApplication& app, const fs::path& log_file,
                          std::string_view bytes, size_t max_piece, bool wait_for_capture) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    std::thread writer([&] {
        std::string_view rest = bytes;
        size_t piece = 1;
        size_t lines_written = 0;
        while (!rest.empty()) {
            const size_t size = std::min(rest.size(), piece);
            const ssize_t written = ::write(write_end.get(), rest.data(), size);
            if (written <= 0)
                break;
            lines_written += std::count(rest.begin(), rest.begin() + written, '\n');
            rest.remove_prefix(static_cast<size_t>(written));
            piece = piece * 7 % max_piece + 1;
            while (wait_for_capture && app.event_count() < lines_written)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        write_end.reset();
    });
    read_output_to_file(std::move(read_end), app, log_file);
    writer.join();
}

void expect_whole_file_and_newest_list(const fs::path& log_file, size_t count,
                                       RecordingApplication& app) {
    const auto file_lines = read_lines(log_file);
    ASSERT_EQ(file_lines.size(), count + 1);
    for (size_t i = 0; i < count; ++i)
        ASSERT_TRUE(file_lines[i].ends_with("] [INFO] " + numbered(i))) << file_lines[i];
    EXPECT_TRUE(file_lines.back().ends_with("] [INFO] last without a line feed"));

    const auto logs = get_logs(app.state());
    ASSERT_EQ(logs.size(), kMaxLogEntries);
    for (size_t i = 0; i + 1 < logs.size(); ++i)
        ASSERT_EQ(logs[i].message, numbered(count - kMaxLogEntries + 1 + i));
    EXPECT_EQ(logs.back().message, "last without a line feed");
}

TEST(OutputBatching, EveryLineReachesTheFileTheListAndTheEventsInOrderWhileTheyKeepUp) {
    TempDir dir;
    RecordingApplication app("/core", "/config");
    const fs::path log_file = dir.path() / "launcher_output.log";
    constexpr size_t kLines = 20000;
    // Pieces of at most 8 KiB hold fewer lines than the events that may wait.
    capture_through_pipe(app, log_file, numbered_lines(kLines), 8191, true);

    expect_whole_file_and_newest_list(log_file, kLines, app);
    const auto events = app.events();
    ASSERT_EQ(events.size(), kLines + 1);
    for (size_t i = 0; i < kLines; ++i) {
        ASSERT_EQ(events[i].name, "log-line");
        ASSERT_EQ(events[i].payload["message"], numbered(i));
    }
    EXPECT_EQ(events.back().payload["message"], "last without a line feed");
}

TEST(OutputBatching, AFloodKeepsEveryLineInTheFileAndTheListAndTheNewestEventsInOrder) {
    TempDir dir;
    RecordingApplication app("/core", "/config");
    const fs::path log_file = dir.path() / "launcher_output.log";
    constexpr size_t kLines = 200000;
    capture_through_pipe(app, log_file, numbered_lines(kLines), 100003, false);

    expect_whole_file_and_newest_list(log_file, kLines, app);
    // Lines read together are posted together, so only the newest of a long batch can still be
    // waiting when the page takes the next events; none is repeated or out of order, and the
    // last lines are all there.
    const auto events = app.events();
    ASSERT_GE(events.size(), kMaxWaitingLogLineEvents);
    EXPECT_LT(events.size(), kLines / 2) << "a flood should come in batches longer than the limit";
    EXPECT_EQ(events.back().payload["message"], "last without a line feed");
    long previous = -1;
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        const std::string message = events[i].payload["message"];
        const long number = std::stol(message.substr(5));
        ASSERT_GT(number, previous) << message;
        previous = number;
        if (i + kMaxWaitingLogLineEvents >= events.size()) {
            ASSERT_EQ(number, static_cast<long>(kLines - (events.size() - 1 - i))) << message;
        }
    }
}

// Entries that drop out of a full list are filled again for later lines: each batch's entries
// hold its own lines and levels, whatever the entries they replaced held.
TEST(OutputBatching, AFullListTakesEachBatchsLinesAndLevels) {
    TempDir dir;
    RecordingApplication app("/core", "/config");
    const fs::path log_file = dir.path() / "launcher_output.log";
    const std::tuple<size_t, std::string, const char*> batches[] = {
        {kMaxLogEntries + 100,
         "Error: a long message that needs memory of its own " + std::string(200, 'e'), "error"},
        {kMaxLogEntries / 2, "short", "info"},
        {kMaxLogEntries, "Warning " + std::string(40, 'w'), "warn"},
        {3, "", "info"}};
    for (const auto& [count, text, level] : batches) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < count; ++i)
            lines.push_back(text + " " + std::to_string(i));
        const std::vector<std::string_view> views(lines.begin(), lines.end());
        const size_t events_before = app.event_count();
        capture_output_lines(app, log_file, views);

        const auto events = app.events();
        const auto logs = get_logs(app.state());
        ASSERT_EQ(logs.size(), kMaxLogEntries);
        const size_t in_list = std::min(count, kMaxLogEntries);
        for (size_t i = 0; i < in_list; ++i) {
            const LogEntry& entry = logs[kMaxLogEntries - in_list + i];
            const std::string& line = lines[count - in_list + i];
            ASSERT_EQ(entry.message, trim(line));
            ASSERT_EQ(entry.level, level) << line;
            ASSERT_EQ(entry.timestamp, events[events_before].payload["timestamp"]) << line;
        }
    }
}

TEST(OutputBatching, ABatchStampsTrimsAndDropsBlankLinesLikeSingleLines) {
    TempDir dir;
    RecordingApplication app("/core", "/config");
    const fs::path log_file = dir.path() / "launcher_output.log";
    const std::string_view lines[] = {"  plain  ",    "",
                                      " \t ",         "Warning: disk",
                                      "an Error",     "\xE2\x80\x83wide space\xE2\x80\x83",
                                      "bad \xFF byte"};
    capture_output_lines(app, log_file, lines);

    const auto events = app.events();
    ASSERT_EQ(events.size(), 5u);
    const std::tuple<const char*, const char*, const char*> expected[] = {
        {"info", "INFO", "plain"},
        {"warn", "WARN", "Warning: disk"},
        {"error", "ERROR", "an Error"},
        {"info", "INFO", "wide space"},
        {"info", "INFO", "bad \uFFFD byte"}};
    const auto file_lines = read_lines(log_file);
    ASSERT_EQ(file_lines.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const auto& [level, file_level, message] = expected[i];
        EXPECT_EQ(events[i].payload["level"], level);
        EXPECT_EQ(events[i].payload["message"], message);
        // One time stamp for the whole batch, the same in the file as in the events.
        const std::string timestamp = events[0].payload["timestamp"];
        EXPECT_EQ(events[i].payload["timestamp"], timestamp);
        EXPECT_EQ(file_lines[i],
                  "[" + timestamp + "] [" + file_level + "] " + std::string(message));
    }
}

TEST(JsonString, WritesWhatDumpWrites) {
    const std::string texts[] = {"",
                                 "plain",
                                 "quote \" and \\ back",
                                 "\b\f\n\r\t",
                                 std::string("nul \0 x", 7),
                                 "\x01\x1f\x7f",
                                 "caf\u00e9 \u2603 \U0001F600"};
    for (const std::string& text : texts) {
        std::string out;
        append_json_string(out, text);
        EXPECT_EQ(out, dump(ordered_json(text))) << text;
    }
}

TEST(ThinningQueue, KeepsTheNewestThinnableItemsAndEveryOtherItemInOrder) {
    ThinningQueue<int> queue(3);
    // Negative numbers are never thinned.
    for (int i = 1; i <= 20; ++i) {
        queue.push(i, true);
        if (i % 5 == 0)
            queue.push(-i, false);
    }
    queue.compact();
    std::vector<int> kept;
    while (!queue.empty())
        kept.push_back(queue.pop_front());
    EXPECT_EQ(kept, (std::vector<int>{-5, -10, -15, 18, 19, 20, -20}));
    EXPECT_EQ(queue.dropped(), 17u);
}

TEST(LogFileTail, StreamsALargeFileInBoundedMemory) {
    TempDir dir;
    const fs::path file = dir.path() / "launcher_output.log";
    {
        std::string text;
        for (size_t i = 0; i < 400000; ++i)
            text += "[12:00:00] [INFO] " + numbered(i) + " with some padding to look like output\n";
        std::FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    ASSERT_GT(fs::file_size(file), 20u * 1024 * 1024);

    std::vector<LogEntry> entries;
    size_t peak = 0;
    {
        testing::HeapPeak heap;
        entries = read_log_file_tail(file, 3, 1000);
        peak = heap.peak_growth();
    }
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, numbered(398997) + " with some padding to look like output");
    EXPECT_EQ(entries[2].message, numbered(398999) + " with some padding to look like output");
    // The window of entry starts plus one read buffer; the whole file's entries would be ~60 MB.
    EXPECT_LT(peak, 1024u * 1024) << "peak heap growth " << peak;
}

TEST(LogFileTail, LinesAcrossReadBuffersAndDamageAfterThem) {
    TempDir dir;
    const fs::path file = dir.path() / "launcher_output.log";
    const std::string long_message(200000, 'x');
    testing::write_file(file, "[01:02:03] [WARN] first\n\n[01:02:04] [INFO] " + long_message +
                                  "\r\n   \n[01:02:05] [ERROR] third\nbad \xC0 line\n[01:02:06] "
                                  "[INFO] after the damage\n");
    const auto all = read_log_file_tail(file, std::nullopt, std::nullopt);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].level, "warn");
    EXPECT_EQ(all[1].message, long_message);
    EXPECT_EQ(all[2].message, "third");
    const auto middle = read_log_file_tail(file, 1, 1);
    ASSERT_EQ(middle.size(), 1u);
    EXPECT_EQ(middle[0].message, long_message);
    EXPECT_TRUE(read_log_file_tail(file, 5, 3).empty());
    EXPECT_TRUE(read_log_file_tail(file, 5, UINT64_MAX).empty());
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

// Writes `total` bytes of one line without a line feed into a pipe (then "\nafter\n") while the
// shared line reader takes it; answers the longest line handed on and all bytes handed on.
struct LongLineResult {
    size_t longest = 0;
    size_t lines = 0;
    std::string head;  // the first 100 bytes handed on
    uint64_t bytes = 0;
    std::string last;
};

LongLineResult read_one_long_line(uint64_t total) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    std::thread writer([&] {
        const std::string piece(1 << 20, 'x');
        uint64_t left = total;
        while (left > 0) {
            const size_t size = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
            const ssize_t written = ::write(write_end.get(), piece.data(), size);
            if (written <= 0)
                break;
            left -= static_cast<uint64_t>(written);
        }
        (void)!::write(write_end.get(), "\nafter\n", 7);
        write_end.reset();
    });
    LongLineResult result;
    read_line_batches(read_end.get(), LineEnds::line_feed,
                      [&](std::span<const std::string_view> lines) {
                          for (std::string_view line : lines) {
                              result.longest = std::max(result.longest, line.size());
                              result.bytes += line.size();
                              ++result.lines;
                              result.last = line;
                          }
                      });
    writer.join();
    return result;
}

TEST(OutputBatching, ALineOfAnyLengthIsCutSoMemoryStaysBounded) {
    constexpr uint64_t kTotal = 300ull << 20;
    LongLineResult result;
    size_t peak = 0;
    {
        testing::HeapPeak heap;
        result = read_one_long_line(kTotal);
        peak = heap.peak_growth();
    }
    EXPECT_EQ(result.longest, kMaxOutputLineBytes);
    EXPECT_EQ(result.bytes, kTotal + 5) << "every byte is handed on";
    EXPECT_EQ(result.lines, kTotal / kMaxOutputLineBytes + 1);
    EXPECT_EQ(result.last, "after");
    // One read buffer (1 MiB at most) and the pieces of one read; the line itself is 300 MiB.
    EXPECT_LT(peak, 8u << 20) << "peak heap growth " << peak;
}

TEST(OutputBatching, ALongLineReachesTheFileWholeInPiecesCutBetweenCharacters) {
    TempDir dir;
    RecordingApplication app("/core", "/config");
    const fs::path log_file = dir.path() / "launcher_output.log";
    // Three-byte characters after one ASCII byte: the bound falls inside a character.
    std::string line = "a";
    while (line.size() < 3 * kMaxOutputLineBytes)
        line += "\xE2\x82\xAC";
    capture_through_pipe(app, log_file, line + "\r\nnext\n", 100003, false);

    const auto file_lines = read_lines(log_file);
    ASSERT_EQ(file_lines.size(), 5u);
    std::string joined;
    for (size_t i = 0; i < 4; ++i) {
        const std::string message = file_lines[i].substr(file_lines[i].find("] [INFO] ") + 9);
        EXPECT_LE(message.size(), kMaxOutputLineBytes);
        EXPECT_EQ(lossy_utf8(message), message) << "a character was cut in line " << i;
        joined += message;
    }
    EXPECT_EQ(joined, line);
    EXPECT_TRUE(file_lines[4].ends_with("] [INFO] next"));
}

}  // namespace
}  // namespace veltrin
