#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_control/build_output_log.h"
#include "core_control/build_runner.h"
#include "core_control/listed_line.h"
#include "core_control/output_capture.h"
#include "core_control/output_log_file.h"
#include "core_control/support/fixtures.h"
#include "support/file_size_limit.h"
#include "support/small_disk.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::file_levels_and_messages;
using testing::list_levels_and_messages;
using testing::RecordingApplication;
using testing::TempDir;

class StubWindow : public Window {
  public:
    std::string label() const override { return "main"; }
    void show() override {}
    void hide() override {}
    void minimize() override {}
    void unminimize() override {}
    void set_focus() override {}
};

// A host whose window "main" may be there or not.
class BuildHost : public RecordingApplication {
  public:
    explicit BuildHost(bool has_main_window)
        : RecordingApplication("/opt/veltrin/target/release/veltrin", "/tmp/config.toml"),
          window_(has_main_window ? std::make_shared<StubWindow>() : nullptr) {}
    std::shared_ptr<Window> main_window() override { return window_; }

  private:
    std::shared_ptr<Window> window_;
};

// Feeds `bytes` through a pipe to one reader, as the tool's output would arrive.
template <typename Reader>
void feed(const std::string& bytes, Reader reader) {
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
    reader(std::move(read_end));
    writer.join();
}

const std::string kFirstLines =
    "   Compiling serde v1\r\n"
    "\x1b[33mwarning\x1b[0m: unused\r"
    "Building [=>  ] 1/2: serde\u2026\r"
    "\r\n\r\n";
// Sized so that the three bytes of the ellipsis straddle the end of the reader's first read.
const std::string kLongName(8191 - kFirstLines.size() - std::string("Compiling ").size(), 'x');
const std::string kStandardError = kFirstLines + "Compiling " + kLongName +
                                   "\u2026 v1\n"
                                   "bad \xff byte\n"
                                   "error: could not compile";  // ends without a line break

TEST(BuildStderrReader, SplitsAtEveryLineEndCountsFilesAndSendsEvents) {
    for (const bool has_main_window : {true, false}) {
        SCOPED_TRACE(has_main_window ? "with the window main" : "without the window main");
        TempDir dir;
        const fs::path log_file = dir.path() / "launcher_output.log";
        BuildHost app(has_main_window);
        auto report = std::make_shared<BuildReport>(app, "release");
        feed(kStandardError, [&](UniqueFd stream) {
            build_stderr_reader(OutputDrain::Reader(std::move(stream)), log_file, report);
        });

        const std::vector<std::string> expected = {
            "info Compiling serde v1",
            "warn warning: unused",
            "info Building [=>  ] 1/2: serde\u2026",
            // The list holds the first KiB of a long line; the file has it whole.
            "info Compiling " + kLongName.substr(0, kMaxListedLineBytes - 10) + " \u2026 [" +
                std::to_string(kLongName.size() + 16 - kMaxListedLineBytes) +
                " more bytes in launcher_output.log]",
            "info bad \uFFFD byte",
            "error error: could not compile",
        };
        EXPECT_EQ(list_levels_and_messages(app.state()), expected);
        EXPECT_EQ(file_levels_and_messages(log_file),
                  (std::vector<std::string>{
                      "[INFO] Compiling serde v1",
                      "[WARN] warning: unused",
                      "[INFO] Building [=>  ] 1/2: serde\u2026",
                      "[INFO] Compiling " + kLongName + "\u2026 v1",
                      "[INFO] bad \uFFFD byte",
                      "[ERROR] error: could not compile",
                  }));
        EXPECT_EQ(report->counters().compiling, 2u);
        EXPECT_EQ(report->counters().warnings, 1u);
        EXPECT_EQ(report->counters().errors, 1u);

        std::vector<std::string> events;
        for (const auto& event : app.events()) {
            EXPECT_EQ(event.name, "build-progress");  // never "log-line"
            // Progress of the running build is marked for thinning; the closing event is not.
            EXPECT_EQ(event.replaced_by_newer, !event.payload["finished"].get<bool>())
                << event.payload.dump();
            events.push_back(event.payload.dump());
        }
        if (!has_main_window) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        EXPECT_EQ(
            events,
            (std::vector<std::string>{
                R"({"compiling":1,"current_component":"serde","warnings":0,"errors":0,"finished":false,"success":false,"profile":"release"})",
                R"({"compiling":1,"current_component":"serde","warnings":1,"errors":0,"finished":false,"success":false,"profile":"release"})",
                R"({"compiling":2,"current_component":")" + kLongName + "\u2026" +
                    R"(","warnings":1,"errors":0,"finished":false,"success":false,"profile":"release"})",
                R"({"compiling":2,"current_component":"","warnings":1,"errors":1,"finished":true,"success":false,"profile":"release"})",
            }));
    }
}

// Once the build has closed, what something the tool left running prints is still counted and
// filed, but nothing of the build reaches the page after its closing event.
TEST(BuildStderrReader, LinesAfterTheClosingEventAreFiledButSendNoEvent) {
    TempDir dir;
    const fs::path log_file = dir.path() / "launcher_output.log";
    BuildHost app(true);
    auto report = std::make_shared<BuildReport>(app, "release");
    report->close(true);
    feed("   Compiling late v1\nFinished `release` profile\n", [&](UniqueFd stream) {
        build_stderr_reader(OutputDrain::Reader(std::move(stream)), log_file, report);
    });
    EXPECT_EQ(
        list_levels_and_messages(app.state()),
        (std::vector<std::string>{"info Compiling late v1", "info Finished `release` profile"}));
    EXPECT_EQ(report->counters().compiling, 1u);
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(
        app.events()[0].payload.dump(),
        R"({"compiling":0,"current_component":"","warnings":0,"errors":0,"finished":true,"success":true,"profile":"release"})");
}

TEST(BuildStdoutReader, FilesTrimmedLinesAsInfoWithoutEvents) {
    TempDir dir;
    const fs::path log_file = dir.path() / "launcher_output.log";
    BuildHost app(true);
    feed("  first line \r\n\n   \nerror: from stdout\nbad \xfe\nlast", [&](UniqueFd stream) {
        build_stdout_reader(OutputDrain::Reader(std::move(stream)), app, log_file);
    });
    EXPECT_EQ(list_levels_and_messages(app.state()),
              (std::vector<std::string>{"info first line", "info error: from stdout",
                                        "info bad \uFFFD", "info last"}));
    EXPECT_EQ(file_levels_and_messages(log_file),
              (std::vector<std::string>{"[INFO] first line", "[INFO] error: from stdout",
                                        "[INFO] bad \uFFFD", "[INFO] last"}));
    EXPECT_TRUE(app.events().empty());
}

// Where the output log cannot take the lines (its path is a folder), the list's note of a long
// build line does not send the reader to the file for the rest of it.
TEST(BuildStdoutReader, ALongLineTheOutputLogDidNotTakeIsNotSaidToBeInIt) {
    TempDir dir;
    const fs::path log_file = dir.path() / "launcher_output.log";
    fs::create_directories(log_file);
    BuildHost app(true);
    const std::string x_max(kMaxListedLineBytes, 'x');
    feed(x_max + "y\nshort\n", [&](UniqueFd stream) {
        build_stdout_reader(OutputDrain::Reader(std::move(stream)), app, log_file);
    });
    EXPECT_EQ(list_levels_and_messages(app.state()),
              (std::vector<std::string>{
                  "warn The output log " + log_file.string() +
                      " cannot be written, so output is shown here only until it can be written "
                      "again: Is a directory (os error 21)",
                  "info " + x_max + " \u2026 [1 more byte not kept]", "info short"}));
    EXPECT_TRUE(fs::is_directory(log_file));
}

// An output log that fills up in the middle of a batch of build lines keeps the lines before the
// one it cut, and not the cut part; the list's notes say so line by line.
TEST(BuildOutputLog, AnOutputLogThatFillsUpMidwayKeptTheLinesBeforeTheCut) {
    TempDir dir;
    const fs::path log_file = dir.path() / "launcher_output.log";
    BuildHost app(true);
    const std::string x_max(kMaxListedLineBytes, 'x');
    std::vector<BuildOutputLine> lines = {
        {"info", x_max + "a"}, {"warn", x_max + "bc"}, {"error", x_max + "def"}};
    const size_t first_file_line = format_log_file_line({"00:00:00", "info", x_max + "a"}).size();
    {
        testing::FileSizeLimit limit(first_file_line + 10);
        file_build_output_lines(app, log_file, std::move(lines));
    }
    EXPECT_EQ(
        list_levels_and_messages(app.state()),
        (std::vector<std::string>{"warn The output log " + log_file.string() +
                                      " cannot be written, so output is shown here only until it "
                                      "can be written again: File too large (os error 27)",
                                  "info " + x_max + " \u2026 [1 more byte in launcher_output.log]",
                                  "warn " + x_max + " \u2026 [2 more bytes not kept]",
                                  "error " + x_max + " \u2026 [3 more bytes not kept]"}));
    EXPECT_EQ(fs::file_size(log_file), first_file_line);
}

// The developer build writes the output log through the same writer as the core's capture: on a
// full disk the two share one warning and one count of missing lines, and the note comes before
// the next line of either.
TEST(BuildOutputLog, SharesTheCoresWarningAndCountOfMissingLinesOnAFullDisk) {
    test_support::SmallDisk disk;
    const fs::path log_file = disk.path() / "launcher_output.log";
    BuildHost app(true);
    file_build_output_line(app, log_file, "info", "Compiling before");
    disk.fill();
    // Longer than the room left in the file's last block, so none of them fits.
    const std::string long_tail(8192, 'x');
    capture_output_line(app, log_file, "core line " + long_tail);
    file_build_output_lines(app, log_file,
                            {{"warn", "warning: " + long_tail}, {"error", "error: " + long_tail}});
    disk.free_up();
    file_build_output_line(app, log_file, "info", "Finished");

    EXPECT_EQ(file_levels_and_messages(log_file),
              (std::vector<std::string>{"[INFO] Compiling before",
                                        "[WARN] 3 lines are missing here, as the output log could "
                                        "not be written: No space left on device (os error 28)",
                                        "[INFO] Finished"}));
    const std::vector<std::string> list = list_levels_and_messages(app.state());
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[1], "warn The output log " + log_file.string() +
                           " cannot be written, so output is shown here only until it can be "
                           "written again: No space left on device (os error 28)");
    EXPECT_TRUE(list[2].starts_with("info core line x"));
    EXPECT_TRUE(list[3].starts_with("warn warning: x"));
    EXPECT_TRUE(list[4].starts_with("error error: x"));
    EXPECT_EQ(list[5], "info Finished");
}

}  // namespace
}  // namespace veltrin
