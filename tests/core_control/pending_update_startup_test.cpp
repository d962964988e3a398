// The start-up check, through a copy of the real launcher: the hand-over ends it before it starts.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core_control/embedded_binaries.h"
#include "core_control/support/pending_update_fixtures.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::LauncherCopy;
using testing::LauncherRun;
using testing::pending_update_json;
using testing::read_file;
using testing::write_file;

// Only the first of the launcher's usual start-up lines; messages_before_start stops collecting
// when it sees it.
constexpr const char* kStarting = "Veltrin Launcher starting";

// The messages the launcher logged before its usual start-up lines. The agent core may be
// extracted before them; that line belongs to start-up, not to the update.
std::vector<std::string> messages_before_start(const LauncherRun& run) {
    std::vector<std::string> before;
    // Collects messages in order up to, but not including, kStarting, leaving out the
    // core-extraction line wherever it falls.
    for (const std::string& message : run.messages) {
        if (message == kStarting)
            return before;
        if (!message.starts_with("Extracted bundled veltrin core to "))
            before.push_back(message);
    }
    // Running out of messages means the launcher never reached its start-up, for example because
    // it handed over to the updater. The test fails, but what was collected is still returned, so
    // the caller's comparison shows it.
    ADD_FAILURE() << "the launcher did not go on with its start-up; errors:\n" << run.errors;
    return before;
}

TEST(StartupUpdate, HandsOverToTheUpdaterWhichPutsTheStagedLauncherInPlace) {
    LauncherCopy copy;
    const fs::path staged_folder = copy.staging() / "v2.1";
    const fs::path staged = staged_folder / "veltrin-launcher";
    const fs::path marker = copy.root() / "started";
    // The returned text is the staged launcher's content. It is compared with the installed
    // launcher once the updater has done its work.
    const std::string new_launcher = testing::write_staged_launcher(staged, marker);
    // With no kind or armed argument given, this record asks for a binary swap.
    write_file(copy.pending_file(), pending_update_json("v2.1", staged));

    const LauncherRun run = copy.run();

    EXPECT_EQ(run.exit_code, 0) << run.errors;
    const std::string updater = copy.updater().string();
    EXPECT_EQ(run.messages, (std::vector<std::string>{
                                "Startup: pending update v2.1 found, applying",
                                "Extracted bundled updater to " + updater,
                                "Using embedded updater: " + updater,
                                "Updater spawned successfully, exiting launcher for update",
                            }));
    // The stand-in refuses anything but exactly its ten arguments, with a valid pid.
    EXPECT_EQ(run.errors, "");
    // The run that applies the record deletes the pending file before handing over.
    EXPECT_FALSE(fs::exists(copy.pending_file()));
    // The updater written beside the launcher must be byte for byte the embedded image.
    EXPECT_EQ(read_file(copy.updater()), std::string(updater_image()));

    // --launch names the launcher's own path, which --old named for the replacement.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(marker); }));
    // The marker can exist before its content is complete, so its content is polled as well.
    EXPECT_TRUE(testing::eventually([&] { return read_file(marker) == copy.launcher().string(); }))
        << read_file(marker);
    EXPECT_EQ(read_file(copy.launcher()), new_launcher);
    // --cleanup named the staged file's folder, and only that.
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(staged_folder); }));
    // Only the version's folder is removed; the staging folder that holds it must remain.
    EXPECT_TRUE(fs::exists(copy.staging()));
}

// Only the staged path's existence is checked before hand-over: a directory passes that check, and
// the updater is the one that refuses it.
TEST(StartupUpdate, HandsAStagedFolderOverAsItIs) {
    LauncherCopy copy;
    const fs::path staged = copy.staging() / "v3" / "veltrin-launcher";
    fs::create_directories(staged);
    write_file(copy.pending_file(), pending_update_json("v3", staged));

    const LauncherRun run = copy.run();

    EXPECT_EQ(run.exit_code, 0);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.back(), "Updater spawned successfully, exiting launcher for update");
    EXPECT_FALSE(fs::exists(copy.pending_file()));
    // The updater got the folder as --new and would not install it.
    EXPECT_NE(run.errors.find("refusing to install " + staged.string()), std::string::npos)
        << run.errors;
    // The installed launcher must be left exactly as it was after the updater's refusal.
    EXPECT_TRUE(copy.untouched());
}

// Read failures (a folder in place of the file, bad UTF-8) and an unarmed record keep the pending
// file. Parse failures, a missing staged file and the other outcomes delete it.
TEST(StartupUpdate, GoesOnWithTheStartUpWhenNothingIsHandedOver) {
    struct Case {
        const char* name;
        // Prepares the copy; answers the lines expected before the start-up's own.
        std::function<std::vector<std::string>(const LauncherCopy&)> prepare;
        bool file_stays;
        // Only the case that puts a folder where the updater goes sets this.
        bool updater_is_a_folder = false;
    };
    const std::string parse_failure = "Failed to parse pending update file: ";
    const std::string valid_rest = R"(,"created_at":"2024-05-01T12:00:00Z"})";
    const std::vector<Case> cases = {
        {"no pending update", [](const LauncherCopy&) { return std::vector<std::string>{}; },
         false},
        {"not armed",
         [](const LauncherCopy& copy) {
             const fs::path staged = copy.staging() / "v2" / "veltrin-launcher";
             write_file(staged, "new");
             write_file(copy.pending_file(),
                        pending_update_json("v2", staged, "binary_swap", false));
             return std::vector<std::string>{};
         },
         true},
        {"a folder in place of the file",
         [](const LauncherCopy& copy) {
             fs::create_directories(copy.pending_file());
             return std::vector<std::string>{
                 "Failed to read pending update file: Is a directory (os error 21)"};
         },
         true},
        {"bytes that are not UTF-8",
         [](const LauncherCopy& copy) {
             write_file(copy.pending_file(), "{\"tag\":\"\xFF\"}");
             return std::vector<std::string>{
                 "Failed to read pending update file: stream did not contain valid UTF-8"};
         },
         true},
        {"a byte-order mark",
         [&](const LauncherCopy& copy) {
             write_file(copy.pending_file(),
                        "\xEF\xBB\xBF{\"tag\":\"v2\",\"staged_path\":\"/s\"" + valid_rest);
             // The same column 1 as read_pending_update reports: the launcher passes the record's
             // text through unchanged.
             return std::vector<std::string>{parse_failure + "expected value at line 1 column 1"};
         },
         false},
        {"a repeated key",
         [&](const LauncherCopy& copy) {
             write_file(copy.pending_file(),
                        R"({"tag":"v2","staged_path":"/s","armed":true,"armed":true)" + valid_rest);
             return std::vector<std::string>{parse_failure +
                                             "duplicate field `armed` at line 1 column 51"};
         },
         false},
        {"the path under both its names",
         [&](const LauncherCopy& copy) {
             write_file(copy.pending_file(),
                        R"({"tag":"v2","launcher_path":"/s","staged_path":"/s")" + valid_rest);
             // launcher_path ends at column 27 and staged_path ends at column 46, and the fault is
             // still named after staged_path.
             return std::vector<std::string>{parse_failure +
                                             "duplicate field `staged_path` at line 1 column 46"};
         },
         false},
        {"no created_at",
         [&](const LauncherCopy& copy) {
             write_file(copy.pending_file(), "{\"tag\":\"v2\",\n\"staged_path\":\"/s\"}\n");
             // Lines count from 1. On the second line, "staged_path":"/s" fills columns 1 to 18,
             // so the closing brace is at column 19. The trailing newline comes after the fault
             // and does not move it.
             return std::vector<std::string>{parse_failure +
                                             "missing field `created_at` at line 2 column 19"};
         },
         false},
        {"an impossible date",
         [&](const LauncherCopy& copy) {
             write_file(copy.pending_file(),
                        R"({"tag":"v2","staged_path":"/s","created_at":"2024-02-30T10:00:00Z"})");
             // 2024 is a leap year, but February still stops at 29; column 66 is the closing quote
             // of the date string.
             return std::vector<std::string>{
                 parse_failure +
                 "invalid value: string \"2024-02-30T10:00:00Z\", expected an RFC 3339 date and "
                 "time with its UTC offset at line 1 column 66"};
         },
         false},
        {"a staged file that is missing",
         [](const LauncherCopy& copy) {
             const fs::path staged = copy.staging() / "v2" / "veltrin-launcher";
             write_file(copy.pending_file(), pending_update_json("v2", staged));
             return std::vector<std::string>{"Staged update does not exist: " + staged.string()};
         },
         false},
        {"an installer",
         [](const LauncherCopy& copy) {
             const fs::path staged = copy.staging() / "v4" / "veltrin-setup.pkg";
             write_file(staged, "package");
             write_file(copy.pending_file(), pending_update_json("v4", staged, "installer"));
             // An installer record is announced and its file removed, but nothing is handed over
             // and start-up goes on.
             return std::vector<std::string>{"Startup: pending update v4 found, applying"};
         },
         false},
        {"an updater that cannot be written",
         [](const LauncherCopy& copy) {
             const fs::path staged = copy.staging() / "v5" / "veltrin-launcher";
             write_file(staged, "new");
             write_file(copy.pending_file(), pending_update_json("v5", staged));
             // The folder makes extracting the updater fail. The launcher then falls back to the
             // legacy script, which is not supported here, so start-up continues.
             fs::create_directories(copy.updater());
             return std::vector<std::string>{
                 "Startup: pending update v5 found, applying",
                 "Could not write the bundled updater to " + copy.updater().string() +
                     ": Is a directory (os error 21)",
                 "Embedded updater not available, falling back to legacy script",
                 "Auto-update not supported on this platform without embedded updater"};
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh copy, so one case's pending file or folders cannot leak into the
        // next.
        LauncherCopy copy;
        const std::vector<std::string> expected = c.prepare(copy);

        const LauncherRun run = copy.run();

        EXPECT_EQ(messages_before_start(run), expected);
        EXPECT_EQ(fs::exists(copy.pending_file()), c.file_stays);
        // No updater ran: it was not even written, and the launcher is the one that ran.
        EXPECT_EQ(fs::is_directory(copy.updater()), c.updater_is_a_folder);
        // In no case is a regular updater file left behind, including when extraction was
        // attempted.
        EXPECT_FALSE(fs::is_regular_file(copy.updater()));
        EXPECT_TRUE(copy.untouched());
    }
}

}  // namespace
}  // namespace veltrin
