// The developer build's processes end with the launcher: Exit and the end of a veltrin-invoke run
// end a build tool that never ends and whatever it started, and a build counts as finished once
// the tool itself has exited, even while something it started holds its output pipes open. A line
// that comes just after the tool has exited still belongs to the build.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "core_control/stray_core_cleanup.h"
#include "core_control/support/fixtures.h"
#include "core_control/support/invoke_session.h"
#include "core_control/support/process_watch.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::ended_within;
using testing::InvokeSession;

// Starts `started` in the background sharing its output pipes (a sleeper unless told otherwise),
// notes "<own pid> <its pid>" in cargo.pids, writes one progress line and then, as `ending` says,
// exits or waits for ever.
std::string fake_cargo(const std::string& ending, const std::string& started = "sleep 600") {
    return "#!/bin/sh\n"
           "dir=$(dirname \"$0\")\n" +
           started +
           " &\n"
           "echo \"$$ $!\" > \"$dir/cargo.pids.tmp\"\n"
           "mv \"$dir/cargo.pids.tmp\" \"$dir/cargo.pids\"\n"
           "echo '   Compiling serde v1.0.0' >&2\n" +
           ending + "\n";
}

struct BuildPids {
    pid_t tool = 0;
    pid_t sleeper = 0;
};

BuildPids read_pids(const fs::path& file) {
    BuildPids pids;
    std::istringstream in(testing::read_file(file));
    in >> pids.tool >> pids.sleeper;
    return pids;
}

class BuildProcesses : public ::testing::Test {
  protected:
    BuildProcesses() : session_("checkout/target/release") {}
    ~BuildProcesses() override { end_leftovers(); }

    // A failed run may leave the fake tool and what it started behind.
    void end_leftovers() {
        const BuildPids pids = read_pids(session_.bin() / "cargo.pids");
        for (const pid_t pid : {pids.tool, pids.sleeper}) {
            if (pid > 0 && read_process_info(pid))
                ::kill(pid, SIGKILL);
        }
    }

    std::vector<std::string> run(const std::string& cargo, const std::string& script) {
        testing::write_file(session_.bin() / "cargo", cargo, fs::perms(0755));
        session_.run(script);
        std::vector<std::string> lines = session_.finish();
        EXPECT_EQ(session_.exit_code(), 0) << session_.error_text();
        return lines;
    }

    InvokeSession session_;
};

TEST_F(BuildProcesses, ExitAndTheEndOfTheRunEndABuildThatNeverEnds) {
    const std::pair<const char*, const char*> ways[] = {
        {"exit_app", "exit_app\n"},
        {"end of the run", ""},
    };
    for (const auto& [label, last_line] : ways) {
        fs::remove(session_.bin() / "cargo.pids");
        run(fake_cargo("wait"),
            std::string("build_veltrin {\"profile\": \"release\"}\nsleep 1000\n") + last_line);
        const BuildPids pids = read_pids(session_.bin() / "cargo.pids");
        ASSERT_GT(pids.tool, 0) << label;
        EXPECT_TRUE(ended_within(pids.tool, std::chrono::seconds(5)))
            << label << ": the build tool outlived the launcher";
        EXPECT_TRUE(ended_within(pids.sleeper, std::chrono::seconds(5)))
            << label << ": what the build tool started outlived the launcher";
        end_leftovers();
    }
}

TEST_F(BuildProcesses, TheBuildEndsWithTheToolThoughItsPipesStayOpen) {
    const auto lines = run(fake_cargo("exit 0"),
                           "build_veltrin {\"profile\": \"release\"}\n"
                           "sleep 2500\n"
                           "get_build_running\n"
                           "get_logs\n");
    const BuildPids pids = read_pids(session_.bin() / "cargo.pids");
    ASSERT_GT(pids.sleeper, 0);

    std::vector<std::string> replies;
    bool finished = false;
    for (const std::string& line : lines) {
        if (line.starts_with("ok "))
            replies.push_back(line);
        finished =
            finished || (line.starts_with("event build-progress ") &&
                         line.find("\"finished\":true,\"success\":true") != std::string::npos);
    }
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[1], "ok false") << "the build still counts as running";
    EXPECT_TRUE(finished) << "no closing build-progress event";
    EXPECT_NE(replies[2].find("Build completed successfully"), std::string::npos);
    // The line written before the tool ended was read in time.
    EXPECT_NE(replies[2].find("Compiling serde v1.0.0"), std::string::npos);
    // The end of the run ended the sleeper that held the pipes.
    EXPECT_TRUE(ended_within(pids.sleeper, std::chrono::seconds(5)));
}

TEST_F(BuildProcesses, ALineThatComesJustAfterTheToolExitedIsFiledBeforeTheClosingEntry) {
    // The tool exits at once; what it started writes one more line a moment later and ends.
    const auto lines = run(fake_cargo("exit 0", "(sleep 0.1; echo '   Compiling late v1.0.0' >&2)"),
                           "build_veltrin {\"profile\": \"release\"}\n"
                           "sleep 1500\n"
                           "get_logs\n");

    std::optional<nlohmann::json> closing;
    std::vector<std::string> messages;
    for (const std::string& line : lines) {
        constexpr std::string_view kProgress = "event build-progress ";
        if (line.starts_with(kProgress)) {
            const auto progress = nlohmann::json::parse(line.substr(kProgress.size()));
            if (progress.value("finished", false))
                closing = progress;
        } else if (line.starts_with("ok [")) {
            messages.clear();
            for (const auto& entry : nlohmann::json::parse(line.substr(3)))
                messages.push_back(entry.value("message", ""));
        }
    }
    ASSERT_TRUE(closing.has_value()) << "no closing build-progress event";
    EXPECT_EQ(closing->value("compiling", 0), 2) << "the late line was not counted";
    const auto late = std::find(messages.begin(), messages.end(), "Compiling late v1.0.0");
    const auto completed =
        std::find(messages.begin(), messages.end(), "Build completed successfully");
    ASSERT_NE(late, messages.end());
    ASSERT_NE(completed, messages.end());
    EXPECT_LT(late, completed) << "the closing entry came before the late line";
}

}  // namespace
}  // namespace veltrin
