/*
 * Tests the launcher's output log file: how one "[time] [LEVEL] message" line is parsed, how lines
 * are appended, and how a slice of the newest entries, counted back from the end, is read. The
 * first tests pin down fixed cases for each rule. The second part builds a plain reference reader,
 * every_entry plus tail_slice, that scans every line from the start. It then checks
 * read_log_file_tail against that reader on generated files that mix blank, CRLF, unformatted,
 * very long and damaged lines. The last test reads the two newest entries that sit behind a 300
 * MiB line of zero bytes.
 */
#include "core_control/output_log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/text.h"
#include "common/unique_fd.h"
#include "core_control/support/fixtures.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Lines without the file's format are stamped with the time of reading, so a test can only check
// that the stamp has the shape of two-digit hours, minutes and seconds.
bool looks_like_now(const std::string& stamp) {
    return testing::matches_pattern(stamp, "[0-9]{2}:[0-9]{2}:[0-9]{2}");
}

// Bracket contents and messages are trimmed, the level is lower-cased (non-ASCII letters too), and
// any word counts as a level. Only the first two bracket groups are taken, so "[a] [b] [c] d"
// keeps "[c] d" as its message.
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
        // Names the input line in each failure, since every case runs inside one test.
        SCOPED_TRACE(c.line);
        const auto entry = parse_log_file_line(c.line);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->timestamp, c.expected.timestamp);
        EXPECT_EQ(entry->level, c.expected.level);
        EXPECT_EQ(entry->message, c.expected.message);
    }
}

// A line lacking either bracket group, or with no message after the level, is kept whole and
// trimmed as an info entry stamped with the current time.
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
    // Empty or blank-only lines give no entry at all; the second case expects the non-ASCII blank
    // after the space and tab to be trimmed away too.
    EXPECT_EQ(parse_log_file_line(""), std::nullopt);
    EXPECT_EQ(parse_log_file_line(" \t\u3000"), std::nullopt);
}

// Appending writes the level upper-cased, one line feed per entry, and reading lower-cases it
// again, so an entry survives the round trip.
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
    // Appending creates no missing folders: with the parent absent it returns false instead of
    // writing.
    EXPECT_FALSE(append_log_file_line(dir.path() / "missing-folder" / "x.log", {"t", "info", "m"}));
}

// Entries 1 to 10 with blank lines between them, which do not count.
fs::path ten_entry_file(const fs::path& dir) {
    // i % 10 gives entry 10 the stamp 00:00:00. Each entry is followed by an empty line and a line
    // of spaces ending in a carriage return, and both are skipped.
    std::string text;
    for (int i = 1; i <= 10; ++i)
        text += "[00:00:0" + std::to_string(i % 10) + "] [INFO] entry " + std::to_string(i) +
                "\n\n  \r\n";
    write_file(dir / "log", text);
    return dir / "log";
}

// Tests compare only messages, since the messages number the entries.
std::vector<std::string> messages(const std::vector<LogEntry>& entries) {
    std::vector<std::string> out;
    for (const LogEntry& entry : entries)
        out.push_back(entry.message);
    return out;
}

// Gives "entry first" through "entry last" inclusive, in file order, which is the order
// read_log_file_tail returns.
std::vector<std::string> entries_between(int first, int last) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i)
        out.push_back("entry " + std::to_string(i));
    return out;
}

// Offset skips that many newest entries and limit takes that many before them, oldest first; for
// example, limit 3 with offset 3 on 10 entries gives entries 5 to 7. An offset of 10 or more
// leaves nothing, a limit of 0 still gives one entry, and a UINT64_MAX limit is cut to 2000.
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

// With 2100 entries, a limit of 5000 returns the newest 2000, which are entries 101 to 2100.
// Without a limit, the newest 250 come back.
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

// The line with the 0xFF byte ends the reading, so "four" is dropped. Offsets count back from the
// last entry before that line, so offset 1 leaves only "one".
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

// A missing path and a folder both read as no entries rather than as an error.
TEST(ReadLogFileTail, GivesNothingForAFileThatCannotBeRead) {
    TempDir dir;
    EXPECT_TRUE(read_log_file_tail(dir.path() / "missing", std::nullopt, std::nullopt).empty());
    EXPECT_TRUE(read_log_file_tail(dir.path(), std::nullopt, std::nullopt).empty());
}

// HOME is set for the test's scope, so the log path and get_log_file_tail, which takes no path,
// both resolve inside the temporary folder.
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

namespace veltrin {
namespace {

// Every entry, reading each line from the start as the file's format says.
std::vector<LogEntry> every_entry(const std::string& bytes) {
    std::vector<LogEntry> all;
    size_t begin = 0;
    while (begin < bytes.size()) {
        // A last line without a line feed runs to the end of the bytes. A trailing line feed
        // leaves begin equal to the size, so no empty line is added after it.
        size_t end = bytes.find('\n', begin);
        if (end == std::string::npos)
            end = bytes.size();
        std::string_view line = std::string_view(bytes).substr(begin, end - begin);
        // Only one carriage return is removed, which matches CRLF line ends.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // The first line that is not valid UTF-8 ends the whole scan, as in the reader under test.
        if (!is_valid_utf8(line))
            break;
        // Blank lines give no entry and so never count toward limit or offset.
        if (auto entry = parse_log_file_line(line))
            all.push_back(*entry);
        begin = end + 1;
    }
    return all;
}

std::vector<LogEntry> tail_slice(const std::vector<LogEntry>& all, uint64_t limit,
                                 uint64_t offset) {
    // A limit of 0 becomes 1 and anything above 2000 becomes 2000, the clamps the earlier tests
    // show.
    limit = std::clamp<uint64_t>(limit, 1, 2000);
    // This check also catches offsets such as UINT64_MAX, which would otherwise underflow end.
    if (offset >= all.size())
        return {};
    const uint64_t end = all.size() - offset;
    // For example, 10 entries with limit 3 and offset 3 give end 7 and start 4, the indices of
    // entries 5 to 7. A limit larger than end starts at the first entry.
    const uint64_t start = limit > end ? 0 : end - limit;
    return {all.begin() + static_cast<ptrdiff_t>(start), all.begin() + static_cast<ptrdiff_t>(end)};
}

// Small deterministic generator, so each file mixes line kinds at different places.
struct Lcg {
    uint64_t state;
    // Returns the high bits of the new state modulo bound, so bound must not be zero.
    uint64_t next(uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % bound;
    }
};

std::string repeated(std::string_view piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A file of `lines` lines; `damage_every` 0 keeps it valid UTF-8.
std::string mixed_log(uint64_t seed, size_t lines, uint64_t damage_every) {
    // Each seed gives the same file on every run, but a different mix of lines from the other
    // seeds.
    Lcg random{seed};
    // Longer than every buffer of the reader, with characters of two and four bytes that cross
    // buffer ends at varying places.
    const std::string long_two_byte = repeated("\xC3\xA9", 150001 + seed);
    const std::string long_four_byte = repeated("\xF0\x9F\x98\x80", 70001 + seed);
    // Builds a line of three-byte characters followed by a space and a tab.
    const std::string long_blank = repeated("\xE3\x80\x80", 100000 + seed) + " \t";
    // Each string carries a malformed byte sequence of the kind its text names; in every_entry,
    // the first damaged line read ends the expected entries.
    const char* const damaged[] = {"bad \xFF byte", "cut \xE2\x82", "overlong \xC0\x80",
                                   "surrogate \xED\xA0\x80", "\x80 lone"};
    std::string text;
    for (size_t i = 0; i < lines; ++i) {
        // Minutes run from 10 to 59, always two digits.
        const std::string stamp = "[00:" + std::to_string(10 + i % 50) + ":00] ";
        // About one line in damage_every is damaged, and 0 turns damage off, since next(0) would
        // divide by zero.
        if (damage_every != 0 && random.next(damage_every) == 0) {
            text += stamp + "[INFO] " + damaged[random.next(5)] + "\n";
            continue;
        }
        // Cases 0 to 5 each come up about once in twelve draws, and the other half of the draws
        // are ordinary error entries.
        switch (random.next(12)) {
            case 0:
                text += "\n";
                break;
            case 1:
                text += "  \t \r\n";
                break;
            case 2:
                text += stamp + "[WARN] crlf " + std::to_string(i) + "\r\n";
                break;
            case 3:
                text += "no format " + std::to_string(i) + "\n";
                break;
            case 4:
                text += stamp + "[INFO] " + (i % 2 ? long_two_byte : long_four_byte) + "\n";
                break;
            case 5:
                text += long_blank + "\n";
                break;
            default:
                text += stamp + "[ERROR] entry " + std::to_string(i) + " caf\xC3\xA9\n";
        }
    }
    // Seeds 3, 6, 9 and 12 end with an entry that has no line feed.
    if (seed % 3 == 0)
        text += "[00:00:00] [INFO] last without a line feed";
    return text;
}

// Two reads may fall in different seconds, so for generated "no format" lines any HH:MM:SS stamp
// is accepted. Level and message must still match exactly.
bool same_entry(const LogEntry& a, const LogEntry& b) {
    // Lines without the file's format are stamped with the time they were read.
    const bool same_time = a.timestamp == b.timestamp ||
                           (testing::matches_pattern(a.timestamp, "[0-9]{2}:[0-9]{2}:[0-9]{2}") &&
                            a.message.starts_with("no format"));
    return same_time && a.level == b.level && a.message == b.message;
}

TEST(ReadLogFileTail, AgreesWithReadingEveryLineOnManyFiles) {
    TempDir dir;
    const fs::path file = dir.path() / "launcher_output.log";
    // The fixed files include a damaged first line and a 300000-byte line ending in a cut
    // character; both yield no entries.
    std::vector<std::string> texts = {
        "",
        "\n\n\n",
        "[t] [INFO] only line",
        "\xFF first line damaged\n[t] [INFO] after\n",
        "[t] [INFO] a\r\n\r\n[t] [INFO] b\r\n",
        std::string(300000, 'y') + " ends with a cut character \xE2\x82",
    };
    // Each read scans the whole file, and its lines longer than the reader's buffer are what
    // cost, so the files are short: twelve of them still put those lines, cut characters and
    // damaged lines at many places.
    for (uint64_t seed = 1; seed <= 12; ++seed)
        texts.push_back(mixed_log(seed, 12 + seed * 2, seed % 2 ? 0 : 10 + seed));
    const uint64_t limits[] = {1, 3, 2000};
    for (size_t t = 0; t < texts.size(); ++t) {
        write_file(file, texts[t]);
        const std::vector<LogEntry> all = every_entry(texts[t]);
        const size_t entries = all.size();
        // For a file with no entries, entries - 1 wraps to the largest size_t, which is one more
        // offset past the end.
        const uint64_t offsets[] = {0, 1, 7, entries / 2, entries - 1, entries, UINT64_MAX};
        for (const uint64_t limit : limits) {
            for (const uint64_t offset : offsets) {
                SCOPED_TRACE(::testing::Message() << "file " << t << " limit " << limit
                                                  << " offset " << offset << " of " << entries);
                const auto expected = tail_slice(all, limit, offset);
                const auto actual = read_log_file_tail(file, limit, offset);
                // ASSERT stops at the first mismatch, so one bad slice does not flood the output
                // with further failures.
                ASSERT_EQ(actual.size(), expected.size());
                for (size_t i = 0; i < expected.size(); ++i)
                    ASSERT_TRUE(same_entry(actual[i], expected[i])) << "entry " << i;
            }
        }
    }
}

TEST(ReadLogFileTail, ReadsTheNewestEntriesOfAFileOfAnySize) {
    TempDir dir;
    const fs::path file = dir.path() / "launcher_output.log";
    // 300 MiB without using the disk: a hole of zero bytes (one long line of NUL characters, valid
    // UTF-8), then the newest entries.
    {
        // ftruncate extends the new file to 300 << 20 bytes of zeros as a hole. The descriptor
        // closes at the end of the block, before the append.
        UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::ftruncate(fd.get(), 300 << 20), 0);
    }
    std::FILE* out = std::fopen(file.c_str(), "a");
    ASSERT_NE(out, nullptr);
    // The leading line feed ends the line of zero bytes, and limit 2 asks only for the two entries
    // after it.
    std::fputs("\n[10:00:00] [INFO] older\n\n[10:00:01] [WARN] newest\n", out);
    std::fclose(out);
    EXPECT_EQ(messages(read_log_file_tail(file, 2, std::nullopt)),
              (std::vector<std::string>{"older", "newest"}));
}

}  // namespace
}  // namespace veltrin
