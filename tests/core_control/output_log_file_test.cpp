#include "core_control/output_log_file.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "core_control/support/fixtures.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

bool looks_like_now(const std::string& stamp) {
    return testing::matches_pattern(stamp, "[0-9]{2}:[0-9]{2}:[0-9]{2}");
}

TEST(ParseLogFileLine, ReadsTheFileFormatBack) {
    struct Case {
        const char* line;
        LogEntry expected;
    };
    const Case cases[] = {
        {"[12:34:56] [INFO] hello world", {"12:34:56", "info", "hello world"}},
        {"  [01:02:03] [WARN]    spaced out   \t", {"01:02:03", "warn", "spaced out"}},
        {"[ 01:02:03 ] [ Error ] x", {"01:02:03", "error", "x"}},
        {"[t] [DEBUG] any level word", {"t", "debug", "any level word"}},
        {"[t] [ÄRGER] Ünïcode", {"t", "ärger", "Ünïcode"}},
        {"[a] [b] [c] d", {"a", "b", "[c] d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto entry = parse_log_file_line(c.line);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->timestamp, c.expected.timestamp);
        EXPECT_EQ(entry->level, c.expected.level);
        EXPECT_EQ(entry->message, c.expected.message);
    }
}

TEST(ParseLogFileLine, KeepsOtherLinesWholeAsInfoStampedNow) {
    for (const char* line :
         {"no brackets here", "[12:00:00] [INFO]", "[12:00:00]INFO] x", "  [only one] bracket  "}) {
        SCOPED_TRACE(line);
        const auto entry = parse_log_file_line(line);
        ASSERT_TRUE(entry.has_value());
        EXPECT_TRUE(looks_like_now(entry->timestamp)) << entry->timestamp;
        EXPECT_EQ(entry->level, "info");
        EXPECT_EQ(entry->message, trim(line));
    }
    EXPECT_EQ(parse_log_file_line(""), std::nullopt);
    EXPECT_EQ(parse_log_file_line(" \t\u3000"), std::nullopt);
}

TEST(LogFileLine, RoundTripsThroughTheFile) {
    TempDir dir;
    const fs::path file = dir.path() / "launcher_output.log";
    ASSERT_TRUE(append_log_file_line(file, {"09:08:07", "warn", "Warning: disk"}));
    ASSERT_TRUE(append_log_file_line(file, {"09:08:08", "error", "boom"}));
    EXPECT_EQ(testing::read_file(file),
              "[09:08:07] [WARN] Warning: disk\n[09:08:08] [ERROR] boom\n");
    const auto entries = read_log_file_tail(file, std::nullopt, std::nullopt);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].to_json(), (LogEntry{"09:08:07", "warn", "Warning: disk"}.to_json()));
    EXPECT_FALSE(append_log_file_line(dir.path() / "missing-folder" / "x.log", {"t", "info", "m"}));
}

// Entries 1 to 10 with blank lines between them, which do not count.
fs::path ten_entry_file(const fs::path& dir) {
    std::string text;
    for (int i = 1; i <= 10; ++i)
        text += "[00:00:0" + std::to_string(i % 10) + "] [INFO] entry " + std::to_string(i) +
                "\n\n  \r\n";
    write_file(dir / "log", text);
    return dir / "log";
}

std::vector<std::string> messages(const std::vector<LogEntry>& entries) {
    std::vector<std::string> out;
    for (const LogEntry& entry : entries)
        out.push_back(entry.message);
    return out;
}

std::vector<std::string> entries_between(int first, int last) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i)
        out.push_back("entry " + std::to_string(i));
    return out;
}

TEST(ReadLogFileTail, SlicesEntriesCountedFromTheEnd) {
    TempDir dir;
    const fs::path file = ten_entry_file(dir.path());
    struct Case {
        std::optional<uint64_t> limit;
        std::optional<uint64_t> offset;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, entries_between(1, 10)},
        {3, std::nullopt, entries_between(8, 10)},
        {3, 3, entries_between(5, 7)},
        {5, 9, entries_between(1, 1)},
        {std::nullopt, 10, {}},
        {std::nullopt, 11, {}},
        {std::nullopt, UINT64_MAX, {}},
        {0, std::nullopt, entries_between(10, 10)},
        {0, 4, entries_between(6, 6)},
        {UINT64_MAX, 2, entries_between(1, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "limit " << c.limit.value_or(999) << " offset " << c.offset.value_or(999));
        EXPECT_EQ(messages(read_log_file_tail(file, c.limit, c.offset)), c.expected);
    }
}

TEST(ReadLogFileTail, ClampsTheLimitTo2000) {
    TempDir dir;
    std::string text;
    for (int i = 1; i <= 2100; ++i)
        text += "[t] [INFO] entry " + std::to_string(i) + "\n";
    write_file(dir.path() / "log", text);
    const auto entries = read_log_file_tail(dir.path() / "log", 5000, std::nullopt);
    ASSERT_EQ(entries.size(), 2000u);
    EXPECT_EQ(entries.front().message, "entry 101");
    EXPECT_EQ(entries.back().message, "entry 2100");
    EXPECT_EQ(read_log_file_tail(dir.path() / "log", std::nullopt, std::nullopt).size(), 250u);
}

TEST(ReadLogFileTail, StopsAtTheFirstLineThatIsNotUtf8) {
    TempDir dir;
    write_file(dir.path() / "log",
               "[t] [INFO] one\n[t] [INFO] two\n[t] [INFO] bad \xff here\n[t] [INFO] four\n");
    EXPECT_EQ(messages(read_log_file_tail(dir.path() / "log", std::nullopt, std::nullopt)),
              (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(messages(read_log_file_tail(dir.path() / "log", std::nullopt, 1)),
              (std::vector<std::string>{"one"}));
    // A last line without a line feed is an entry too.
    write_file(dir.path() / "log", "[t] [INFO] one\n[t] [INFO] two");
    EXPECT_EQ(messages(read_log_file_tail(dir.path() / "log", std::nullopt, std::nullopt)),
              (std::vector<std::string>{"one", "two"}));
}

TEST(ReadLogFileTail, GivesNothingForAFileThatCannotBeRead) {
    TempDir dir;
    EXPECT_TRUE(read_log_file_tail(dir.path() / "missing", std::nullopt, std::nullopt).empty());
    EXPECT_TRUE(read_log_file_tail(dir.path(), std::nullopt, std::nullopt).empty());
}

TEST(LauncherLogFilePath, LivesInTheHomeVeltrinFolder) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    EXPECT_EQ(launcher_log_file_path(), dir.path() / ".veltrin" / "launcher_output.log");
    write_file(launcher_log_file_path(), "[t] [ERROR] from home\n");
    EXPECT_EQ(messages(get_log_file_tail(std::nullopt, std::nullopt)),
              (std::vector<std::string>{"from home"}));
}

}  // namespace
}  // namespace veltrin
