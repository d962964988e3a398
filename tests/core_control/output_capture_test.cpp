#include "core_control/output_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/json_value.h"
#include "common/text.h"
#include "core_control/core_commands.h"
#include "core_control/listed_line.h"
#include "core_control/output_line_batches.h"
#include "core_control/output_log_file.h"
#include "core_control/support/fixtures.h"
#include "host/command_table.h"
#include "platform/child_process.h"
#include "support/file_size_limit.h"
#include "support/small_disk.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::file_levels_and_messages;
using testing::FileSizeLimit;
using testing::list_levels_and_messages;
using testing::read_file;
using testing::read_lines;
using testing::RecordingApplication;
using testing::ScopedEnv;
using testing::TempDir;

TEST(LevelOfOutputLine, ErrorWordsWinOverWarningWords) {
    struct Case {
        const char* line;
        const char* level;
    };
    const Case cases[] = {
        {"plain line", "info"},       {"ERROR: bad", "error"},     {"an error occurred", "error"},
        {"Error", "error"},           {"0 errors found", "error"}, {"Terrors", "error"},
        {"WARN low disk", "warn"},    {"warning: x", "warn"},      {"Warning: y", "warn"},
        {"forewarned", "warn"},       {"WARN and ERROR", "error"}, {"Warn only", "info"},
        {"eRRor mixed case", "info"}, {"WARNING", "warn"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(level_of_output_line(c.line), c.level) << c.line;

    // Long lines are scanned in blocks: a level word at any place, across a block's end too, and
    // letters that only look alike once case is folded.
    for (const auto& word : {std::pair{"ERROR", "error"},
                             {"Error", "error"},
                             {"error", "error"},
                             {"WARN", "warn"},
                             {"warn", "warn"},
                             {"Warning", "warn"},
                             {"Warn", "info"},
                             {"eRRor", "info"}}) {
        for (size_t at = 0; at < 80; ++at) {
            std::string line(90, at % 2 ? '.' : 'E');
            line.replace(at, std::strlen(word.first), word.first);
            SCOPED_TRACE(line);
            EXPECT_EQ(level_of_output_line(line), word.second);
        }
    }
}

// Lines are scanned sixteen places at a time, the last step taken back from the end: a line of any
// length is tested up to its last byte, for a level word, for a byte that is not ASCII and for one
// that a JSON string must escape.
TEST(CaptureOutputLines, ScansLinesOfEveryLengthToTheirLastByte) {
    TempDir dir;
    const fs::path log_file = dir.path() / "launcher_output.log";
    for (size_t length = 5; length <= 40; ++length) {
        struct Case {
            std::string line;
            std::string message;
            const char* level;
        };
        std::vector<Case> cases;
        const std::string dots(length, '.');
        cases.push_back({dots.substr(5) + "ERROR", dots.substr(5) + "ERROR", "error"});
        cases.push_back({dots.substr(4) + "warn", dots.substr(4) + "warn", "warn"});
        // A byte that is not UTF-8 becomes U+FFFD where it stands; a level word cut by one is no
        // word, and one beside it still counts.
        for (size_t at = 1; at + 1 < length; ++at) {
            cases.push_back({dots.substr(0, at) + "\xFF" + dots.substr(at + 1),
                             dots.substr(0, at) + "\uFFFD" + dots.substr(at + 1), "info"});
        }
        // What a JSON string must escape, at each place too.
        for (size_t at = 0; at < length; ++at) {
            for (const char* special : {"\"", "\\", "\x01"}) {
                const std::string line = dots.substr(0, at) + special + dots.substr(at + 1);
                if (at > 0 && at + 1 < length)  // a control character at an end is trimmed
                    cases.push_back({line, line, "info"});
            }
        }
        cases.push_back({"ER\xFFROR" + dots, "ER\uFFFDROR" + dots, "info"});
        cases.push_back({"\u2003" + dots + "Error\xFF", dots + "Error\uFFFD", "error"});

        RecordingApplication app("/core", "/config");
        std::vector<std::string_view> lines;
        for (const Case& c : cases)
            lines.push_back(c.line);
        capture_output_lines(app, log_file, lines);

        const auto events = app.events();
        ASSERT_EQ(events.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(events[i].payload["message"], cases[i].message) << cases[i].line;
            EXPECT_EQ(events[i].payload["level"], cases[i].level) << cases[i].line;
        }
    }
}

// A line that is not UTF-8 is converted in one pass that copies its ASCII runs many bytes at a
// time: wherever a valid or ill-formed sequence stands, in a line of any length, the message is the
// trimmed lossy conversion, in the list and in the file too.
TEST(CaptureOutputLines, ConvertsLinesThatAreNotUtf8AtAnyPlace) {
    TempDir dir;
    const fs::path log_file = dir.path() / "launcher_output.log";
    const char* sequences[] = {
        "\xFF",              // never in UTF-8
        "\xC3\xA9",          // é, valid
        "\xE2\x82\xAC",      // €, valid
        "\xF0\x9F\x98\x80",  // four bytes, valid
        "\xE2\x82",          // cut short: one maximal subpart
        "\xC0\xAF",          // overlong: two
        "\xED\xA0\x80",      // a surrogate: three
        "\xEF\xBF\xBD",      // U+FFFD itself, valid
    };
    for (size_t length = 1; length <= 72; ++length) {
        const std::string dots(length, '.');
        std::vector<std::string> lines;
        for (size_t at = 0; at <= length; ++at) {
            for (const char* sequence : sequences)
                lines.push_back("x" + dots.substr(0, at) + "\xFF" + sequence + dots.substr(at) +
                                "x");
        }
        // Ends that are not ASCII take the general trimming path.
        lines.push_back("\xFF" + dots);
        lines.push_back(dots + "\xE2\x82");
        lines.push_back("\xE2\x80\x83" + dots + "\xC3\xA9\xFF \xE2\x80\x83");

        RecordingApplication app("/core", "/config");
        const std::vector<std::string_view> views(lines.begin(), lines.end());
        fs::remove(log_file);
        capture_output_lines(app, log_file, views);

        const auto events = app.events();
        const auto list = get_logs(app.state());
        const auto file = read_lines(log_file);
        ASSERT_EQ(events.size(), lines.size());
        ASSERT_EQ(file.size(), lines.size());
        const size_t list_from = lines.size() - list.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string expected = trim(lossy_utf8(lines[i]));
            EXPECT_EQ(events[i].payload["message"], expected) << ::testing::PrintToString(lines[i]);
            EXPECT_TRUE(file[i].ends_with("] " + expected)) << ::testing::PrintToString(lines[i]);
            if (i >= list_from) {
                EXPECT_EQ(list[i - list_from].message, expected);
            }
        }
    }
}

// Feeds `bytes` through a pipe to a reader, as a child's output would arrive.
void capture(RecordingApplication& app, const fs::path& log_file, const std::string& bytes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    std::thread writer([&] {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const ssize_t count = ::write(write_end.get(), rest.data(), rest.size());
            if (count <= 0)
                break;
            rest.remove_prefix(static_cast<size_t>(count));
        }
        write_end.reset();
    });
    read_output_to_file(std::move(read_end), app, log_file);
    writer.join();
}

struct Captured {
    std::vector<LogEntry> events;
    std::vector<LogEntry> list;
    std::vector<std::string> file;
};

Captured captured(RecordingApplication& app, const fs::path& log_file) {
    Captured out;
    for (const auto& event : app.events()) {
        EXPECT_EQ(event.name, "log-line");
        out.events.push_back(
            {event.payload["timestamp"], event.payload["level"], event.payload["message"]});
    }
    for (const LogEntry& entry : get_logs(app.state()))
        out.list.push_back(entry);
    out.file = read_lines(log_file);
    return out;
}

TEST(ReadOutputToFile, SendsEachLineToFileListAndPageWithOneTimeStamp) {
    TempDir dir;
    RecordingApplication app("/core", "/config");
    const fs::path log_file = dir.path() / "launcher_output.log";
    capture(app, log_file,
            "  plain line  \r\n"
            "\n"
            " \t \r\n"
            "Warning: low disk\n"
            "WARN and ERROR together\r\n"
            "\u3000wide blanks\u00a0\n"
            "last line without a line feed");

    const Captured out = captured(app, log_file);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"info", "plain line"},
        {"warn", "Warning: low disk"},
        {"error", "WARN and ERROR together"},
        {"info", "wide blanks"},
        {"info", "last line without a line feed"},
    };
    ASSERT_EQ(out.events.size(), expected.size());
    ASSERT_EQ(out.list.size(), expected.size());
    ASSERT_EQ(out.file.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& [level, message] = expected[i];
        EXPECT_EQ(out.events[i].level, level);
        EXPECT_EQ(out.events[i].message, message);
        EXPECT_EQ(out.list[i].to_json(), out.events[i].to_json());
        EXPECT_EQ(out.file[i],
                  "[" + out.events[i].timestamp + "] [" + to_upper(level) + "] " + message);
    }
}

// The file keeps a long line whole; the list and the page get its first whole characters and a
// note of how many bytes only the file holds, the same text in both so the page can match them.
TEST(ReadOutputToFile, KeepsALongLineWholeInTheFileAndItsStartInListAndPage) {
    struct Case {
        std::string line;
        std::string listed;
    };
    const std::string x_max(kMaxListedLineBytes, 'x');
    // "é" is two bytes: after one "x" the bound falls inside a character, which is left out.
    std::string accents = "x";
    while (accents.size() < 3000)
        accents += "\xC3\xA9";
    const Case cases[] = {
        {x_max, x_max},
        {x_max + "y", x_max + " \u2026 [1 more byte in launcher_output.log]"},
        {std::string(20000, 'x'), x_max + " \u2026 [" +
                                      std::to_string(20000 - kMaxListedLineBytes) +
                                      " more bytes in launcher_output.log]"},
        {accents, accents.substr(0, kMaxListedLineBytes - 1) + " \u2026 [" +
                      std::to_string(accents.size() - kMaxListedLineBytes + 1) +
                      " more bytes in launcher_output.log]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.size());
        TempDir dir;
        RecordingApplication app("/core", "/config");
        capture(app, dir.path() / "log", c.line + "\nafter\n");
        const Captured out = captured(app, dir.path() / "log");
        ASSERT_EQ(out.events.size(), 2u);
        ASSERT_EQ(out.list.size(), 2u);
        EXPECT_EQ(out.events[0].message, c.listed);
        EXPECT_EQ(out.list[0].to_json(), out.events[0].to_json());
        EXPECT_EQ(out.events[1].message, "after");
        EXPECT_EQ(out.file[0], "[" + out.events[0].timestamp + "] [INFO] " + c.line);
    }
}

// Where the output log cannot take the lines (its path is a folder), the note of a long line does
// not send the reader to the file for the rest of it.
TEST(ReadOutputToFile, ALongLineTheOutputLogDidNotTakeIsNotSaidToBeInIt) {
    TempDir dir;
    const fs::path log_file = dir.path() / "launcher_output.log";
    fs::create_directories(log_file);
    RecordingApplication app("/core", "/config");
    const std::string x_max(kMaxListedLineBytes, 'x');
    capture(app, log_file, x_max + "yz\n" + x_max + "\n");
    const Captured out = captured(app, log_file);
    ASSERT_EQ(out.events.size(), 2u);
    ASSERT_EQ(out.list.size(), 3u);
    EXPECT_EQ(out.list[0].message, "The output log " + log_file.string() +
                                       " cannot be written, so output is shown here only until "
                                       "it can be written again: Is a directory (os error 21)");
    EXPECT_EQ(out.events[0].message, x_max + " \u2026 [2 more bytes not kept]");
    EXPECT_EQ(out.list[1].to_json(), out.events[0].to_json());
    EXPECT_EQ(out.events[1].message, x_max);
    EXPECT_EQ(out.list[2].to_json(), out.events[1].to_json());
    EXPECT_TRUE(fs::is_directory(log_file));
}

// An output log that fills up in the middle of a batch keeps the lines before the one it cut, and
// not the cut part: the note of a long line among those still sends the reader to the file; the
// cut line's note and the notes of the lines after it do not.
TEST(ReadOutputToFile, AnOutputLogThatFillsUpMidwayKeptTheLinesBeforeTheCut) {
    TempDir dir;
    const fs::path log_file = dir.path() / "launcher_output.log";
    RecordingApplication app("/core", "/config");
    const std::string x_max(kMaxListedLineBytes, 'x');
    const std::string lines[] = {x_max + "a", x_max + "bc", x_max + "def"};
    const size_t first_file_line = format_log_file_line({"00:00:00", "info", lines[0]}).size();
    {
        FileSizeLimit limit(first_file_line + 10);
        const std::string_view batch[] = {lines[0], lines[1], lines[2]};
        capture_output_lines(app, log_file, batch);
    }
    const Captured out = captured(app, log_file);
    ASSERT_EQ(out.events.size(), 3u);
    EXPECT_EQ(out.events[0].message, x_max + " \u2026 [1 more byte in launcher_output.log]");
    EXPECT_EQ(out.events[1].message, x_max + " \u2026 [2 more bytes not kept]");
    EXPECT_EQ(out.events[2].message, x_max + " \u2026 [3 more bytes not kept]");
    ASSERT_EQ(out.list.size(), 4u);
    EXPECT_TRUE(out.list[0].message.ends_with(": File too large (os error 27)"));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(out.list[i + 1].to_json(), out.events[i].to_json());
    EXPECT_EQ(fs::file_size(log_file), first_file_line);
}

// 600 lines of 64 KiB: the output file holds every byte, while each event and the get_logs answer
// (the page's 2-second poll) stay small.
TEST(ReadOutputToFile, AFloodOfTheLongestLinesKeepsWhatThePageIsSentSmall) {
    TempDir dir;
    RecordingApplication app("/core", "/config");
    const fs::path log_file = dir.path() / "launcher_output.log";
    constexpr size_t kLines = 600;
    constexpr size_t kLineBytes = kMaxOutputLineBytes - 1;
    std::string bytes;
    for (size_t i = 0; i < kLines; ++i) {
        std::string line = "long line " + std::to_string(i) + " ";
        line.resize(kLineBytes, '0' + static_cast<char>(i % 10));
        bytes += line + "\n";
    }
    capture(app, log_file, bytes);

    const auto file = read_lines(log_file);
    ASSERT_EQ(file.size(), kLines);
    for (size_t i = 0; i < kLines; ++i)
        ASSERT_EQ(file[i].size(), std::string("[00:00:00] [INFO] ").size() + kLineBytes) << i;

    const auto events = app.events();
    ASSERT_FALSE(events.empty());
    for (const auto& event : events)
        ASSERT_LT(event.payload["message"].get<std::string>().size(), kMaxListedLineBytes + 64);

    CommandTable table;
    register_core_control_commands(table);
    CommandReply answer = CommandReply::failure("no reply");
    ASSERT_TRUE(table.dispatch(app, nullptr, "get_logs", json::Value(json::Object{}),
                               [&](CommandReply reply) { answer = std::move(reply); }));
    ASSERT_TRUE(answer.ok);
    const std::string text = answer.value_json();
    EXPECT_LE(text.size(), kMaxLogListAnswerBytes);
    // The newest entries, in order, each as its event had it.
    const ordered_json entries = ordered_json::parse(text);
    ASSERT_GE(entries.size(), 10u);
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string message = entries[i]["message"];
        const size_t line = kLines - entries.size() + i;
        EXPECT_TRUE(message.starts_with("long line " + std::to_string(line) + " ")) << message;
    }
    EXPECT_EQ(entries.back(), events.back().payload);
}

TEST(ReadOutputToFile, LinesStillReachListAndPageWithoutTheFile) {
    TempDir dir;
    testing::write_file(dir.path() / "not-a-folder", "");
    RecordingApplication app("/core", "/config");
    capture(app, dir.path() / "not-a-folder" / "launcher_output.log", "one\ntwo\n");
    EXPECT_EQ(app.events().size(), 2u);
    EXPECT_EQ(get_logs(app.state()).size(), 3u);  // and the warning that the file cannot be written
}

// A disk that fills up while the core prints: the output log keeps whole lines only, the list and
// the page still get every line, the list says once per stretch which file cannot be written and
// why, and once there is room again the file says how many lines are missing before going on. With
// no inode left the file cannot even be made, and the same holds.
TEST(ReadOutputToFile, AFullDiskLeavesWholeLinesAndANoteOfTheMissingOnes) {
    struct Case {
        const char* name;
        void (test_support::SmallDisk::*fill)();
        bool file_exists;  // a file that exists needs no inode, so it is made only once there
        std::vector<std::string> stretches;
    };
    const Case cases[] = {
        {"blocks", &test_support::SmallDisk::fill, true, {"first", "second"}},
        {"inodes", &test_support::SmallDisk::fill_inodes, false, {"first"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::SmallDisk disk;
        RecordingApplication app("/core", "/config");
        const fs::path log_file = disk.path() / "launcher_output.log";
        std::vector<std::string> printed;
        const auto print = [&](const std::vector<std::string>& lines) {
            std::string bytes;
            for (const std::string& line : lines)
                bytes += line + "\n";
            capture(app, log_file, bytes);
            printed.insert(printed.end(), lines.begin(), lines.end());
        };
        const auto flood = [](const std::string& name, size_t count) {
            std::vector<std::string> lines;
            for (size_t i = 0; i < count; ++i)
                lines.push_back(name + " line " + std::to_string(i) + " " + std::string(40, '.'));
            return lines;
        };
        if (c.file_exists)
            print({"before the disk filled"});
        // Each stretch is said once and leaves its own note.
        std::vector<std::string> file_lines;
        if (c.file_exists)
            file_lines.push_back("[INFO] " + printed[0]);
        for (const std::string& stretch : c.stretches) {
            (disk.*c.fill)();
            const std::vector<std::string> lines = flood(stretch, 150);
            print(lines);
            disk.free_up();
            const std::vector<std::string> after = {"after the " + stretch + " stretch"};
            print(after);

            // Of the lines printed on the full disk, the file holds the first few whole ones.
            const std::vector<std::string> file = file_levels_and_messages(log_file);
            size_t kept = 0;
            while (file_lines.size() + kept < file.size() && kept < lines.size() &&
                   file[file_lines.size() + kept] == "[INFO] " + lines[kept])
                ++kept;
            if (!c.file_exists) {
                EXPECT_EQ(kept, 0u);
            }
            for (size_t i = 0; i < kept; ++i)
                file_lines.push_back("[INFO] " + lines[i]);
            file_lines.push_back("[WARN] " + std::to_string(lines.size() - kept) +
                                 " lines are missing here, as the output log could not be "
                                 "written: No space left on device (os error 28)");
            file_lines.push_back("[INFO] " + after[0]);
            EXPECT_EQ(file, file_lines);
        }

        // Every line of the file in the file's format, the note read back as a warning.
        const std::string text = read_file(log_file);
        EXPECT_TRUE(text.ends_with('\n'));
        for (const std::string& line : read_lines(log_file)) {
            EXPECT_TRUE(testing::matches_pattern(
                line, R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] \[(INFO|WARN)\] [a-z0-9][ -~]*)"))
                << line;
        }
        const std::vector<LogEntry> tail = read_log_file_tail(log_file, 2, std::nullopt);
        ASSERT_EQ(tail.size(), 2u);
        EXPECT_EQ(tail[0].level, "warn");
        EXPECT_TRUE(
            tail[0].message.ends_with("lines are missing here, as the output log could "
                                      "not be written: No space left on device (os "
                                      "error 28)"))
            << tail[0].message;

        // The page got every line; the list too, and a warning once per stretch.
        const auto events = app.events();
        ASSERT_EQ(events.size(), printed.size());
        for (size_t i = 0; i < printed.size(); ++i)
            EXPECT_EQ(events[i].payload["message"], printed[i]);
        const std::string warning = "warn The output log " + log_file.string() +
                                    " cannot be written, so output is shown here only until it "
                                    "can be written again: No space left on device (os error 28)";
        std::vector<std::string> list = list_levels_and_messages(app.state());
        EXPECT_EQ(std::count(list.begin(), list.end(), warning), std::ssize(c.stretches));
        std::erase(list, warning);
        ASSERT_EQ(list.size(), printed.size());
        for (size_t i = 0; i < printed.size(); ++i)
            EXPECT_EQ(list[i], "info " + printed[i]);
    }
}

TEST(ReadOutputToFile, KeepsDrainingAChildAfterInvalidUtf8) {
    const auto standin = testing::core_standin_path();
    if (!standin)
        GTEST_SKIP() << "built without the stand-in agent core";
    TempDir dir;
    RecordingApplication app("/core", "/config");
    const fs::path log_file = dir.path() / "launcher_output.log";
    ScopedEnv script("VELTRIN_STANDIN_SCRIPT",
                     "raw-out 41 ff fe 42 0a; flood-out 1048576; err Error at the end");

    SpawnRequest request{*standin, {"start", "--config", (dir.path() / "config.toml").string()}};
    request.output = ChildStream::pipe;
    request.error = ChildStream::pipe;
    auto child = ChildProcess::spawn(request);
    std::thread out_reader(read_output_to_file, child->take_output(), std::ref(app), log_file);
    std::thread err_reader(read_output_to_file, child->take_error(), std::ref(app), log_file);

    // A reader that gave up would leave the child blocked on a full pipe.
    std::optional<ExitStatus> status;
    for (int i = 0; i < 200 && !(status = child->try_wait()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!status)
        child->kill();
    out_reader.join();
    err_reader.join();
    ASSERT_TRUE(status.has_value()) << "the stand-in never finished writing";
    EXPECT_EQ(status->exit_code(), 0);

    const auto events = app.events();
    EXPECT_EQ(read_lines(log_file).size(), 1u + 1048576 / 64 + 1);
    const auto last_error = std::find_if(events.begin(), events.end(), [](const auto& event) {
        return event.payload["level"] == "error";
    });
    ASSERT_NE(last_error, events.end());
    EXPECT_EQ(last_error->payload["message"], "Error at the end");
    const std::string file = read_file(log_file);
    EXPECT_EQ(lossy_utf8(file), file) << "the file holds invalid UTF-8";
    EXPECT_NE(file.find("] [INFO] A\uFFFD\uFFFDB\n"), std::string::npos);
    EXPECT_EQ(get_logs(app.state()).size(), kMaxLogEntries);
}

}  // namespace
}  // namespace veltrin
