/*
 * Starts the launcher (VELTRIN_LAUNCHER_PATH) with no display variables, so GTK cannot start, and
 * checks that it exits with status 101 and reports the GTK failure on its error output. Before
 * that it logs start-up lines on standard output, which are split into lines and cut down to their
 * message part for an exact comparison. A second run with SPDLOG_LEVEL=warn checks that those info
 * lines are hidden.
 */
#include <gtest/gtest.h>

#include "support/programs.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

// Splits on '\n' without keeping the separators; a trailing newline adds no empty last line and
// empty text gives none, so "a\nb\n" yields {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// The message part of a process-wide log line: "<time> <level> veltrin_launcher: <message>".
std::string message_of(const std::string& line) {
    const size_t marker = line.find(" veltrin_launcher: ");
    // 19 is the length of " veltrin_launcher: " (1 + 16 + 1 + 1); a line without the marker is
    // returned whole, so it shows up in the comparison instead of being dropped.
    return marker == std::string::npos ? line : line.substr(marker + 19);
}

TEST(Startup, WithoutADisplayLogsTheStartUpLinesAndExitsWith101) {
    TempHome home;
    // A usable runtime folder, so the tray icon's folder goes there without a line about a
    // fallback, whatever the environment the tests run in.
    const std::filesystem::path runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    const auto run =
        testing::run_program({VELTRIN_LAUNCHER_PATH}, {{"DISPLAY", std::nullopt},
                                                       {"WAYLAND_DISPLAY", std::nullopt},
                                                       {"XDG_RUNTIME_DIR", runtime.string()},
                                                       {"NO_COLOR", "1"},
                                                       {"SPDLOG_LEVEL", std::nullopt}});
    EXPECT_EQ(run.exit_status, 101);
    EXPECT_NE(run.err.find("Failed to initialize GTK"), std::string::npos) << run.err;

    std::vector<std::string> messages;
    for (const std::string& line : lines_of(run.out)) {
        // Every line on standard output must be an info line from the launcher; anything else
        // fails here before the messages are compared.
        EXPECT_NE(line.find(" info veltrin_launcher: "), std::string::npos) << line;
        messages.push_back(message_of(line));
    }
    const std::filesystem::path core =
        std::filesystem::path(VELTRIN_LAUNCHER_PATH).parent_path() / "veltrin";
    std::vector<std::string> expected;
    // The embedded agent core's extraction beside the launcher is logged first.
    expected.push_back("Extracted bundled veltrin core to " + core.string());
    // The extracted core must really exist beside the launcher, not just be announced in the log.
    EXPECT_TRUE(std::filesystem::exists(core));
    expected.push_back("Veltrin Launcher starting");
    expected.push_back("Veltrin path: " + core.string());
    expected.push_back("Config path: " + (home.path() / ".veltrin/config.toml").string());
    EXPECT_EQ(messages, expected);
}

TEST(Startup, SpdlogLevelWarnHidesTheStartUpLines) {
    TempHome home;
    const auto run =
        testing::run_program({VELTRIN_LAUNCHER_PATH}, {{"DISPLAY", std::nullopt},
                                                       {"WAYLAND_DISPLAY", std::nullopt},
                                                       {"NO_COLOR", "1"},
                                                       {"SPDLOG_LEVEL", "warn"}});
    EXPECT_EQ(run.exit_status, 101);
    EXPECT_NE(run.err.find("Failed to initialize GTK"), std::string::npos) << run.err;
    // At warn level none of the start-up lines appear, so standard output is entirely empty.
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace veltrin
