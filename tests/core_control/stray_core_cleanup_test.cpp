#include "core_control/stray_core_cleanup.h"

#include <gtest/gtest.h>

#include <regex.h>
#include <chrono>
#include <thread>

#include "core_control/process_control.h"
#include "core_control/support/fixtures.h"
#include "platform/child_process.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(StrayCorePattern, MatchesOnlyTheExactCommandLine) {
    const std::string pattern = stray_core_pattern("/opt/v.1+x/(a)[b]{c}|d*e?^$\\/veltrin",
                                                   "/home/u s/.veltrin/config.toml");
    EXPECT_EQ(pattern,
              "^/opt/v\\.1\\+x/\\(a\\)\\[b\\]\\{c\\}\\|d\\*e\\?\\^\\$\\\\/veltrin start --config "
              "/home/u s/\\.veltrin/config\\.toml$");
    // Matched the way pkill matches it: POSIX extended syntax against the whole command line.
    regex_t regex;
    ASSERT_EQ(regcomp(&regex, pattern.c_str(), REG_EXTENDED | REG_NOSUB), 0);
    const auto matches = [&](const std::string& command_line) {
        return regexec(&regex, command_line.c_str(), 0, nullptr, 0) == 0;
    };
    const std::string exact =
        "/opt/v.1+x/(a)[b]{c}|d*e?^$\\/veltrin start --config /home/u s/.veltrin/config.toml";
    EXPECT_TRUE(matches(exact));
    EXPECT_FALSE(matches("vim " + exact));
    EXPECT_FALSE(matches(exact + ".bak"));
    EXPECT_FALSE(matches(
        "/opt/vX1+x/(a)[b]{c}|d*e?^$\\/veltrin start --config /home/u s/.veltrin/config.toml"));
    EXPECT_FALSE(matches("/usr/bin/vim /tmp/veltrin"));
    regfree(&regex);
}

// The real pkill ends a copy of our own agent core command line and nothing else.
TEST(TerminateVeltrinProcesses, EndsStrayCoresOfThisConfigurationOnly) {
    const auto standin = testing::core_standin_path();
    if (!standin)
        GTEST_SKIP() << "built without the stand-in agent core";
    TempDir dir("veltrin.stray+test");
    const fs::path core = dir.path() / "app" / "veltrin";
    fs::create_directories(core.parent_path());
    fs::copy_file(*standin, core);
    const fs::path config = dir.path() / "home" / ".veltrin" / "config.toml";
    const fs::path other_config = dir.path() / "other" / ".veltrin" / "config.toml";
    ScopedEnv script("VELTRIN_STANDIN_SCRIPT", "sleep 60000");

    auto ours = std::shared_ptr<ChildProcess>(
        ChildProcess::spawn({core, {"start", "--config", config.string()}}));
    auto stray = ChildProcess::spawn({core, {"start", "--config", config.string()}});
    auto other_launchers =
        ChildProcess::spawn({core, {"start", "--config", other_config.string()}});
    // A viewer open on a file named veltrin: its command line ends in "/veltrin" as well.
    auto editor = ChildProcess::spawn({"/usr/bin/tail", {"-f", core.string()}});
    auto longer = ChildProcess::spawn({core, {"start", "--config", config.string() + ".old"}});

    AppState state(core, config);
    state.veltrin_process.set(ours);
    state.veltrin_pid.set(static_cast<uint32_t>(ours->pid()));
    state.veltrin_running.set(true);
    terminate_veltrin_processes(state);

    EXPECT_EQ(state.veltrin_process.get(), nullptr);
    EXPECT_FALSE(state.veltrin_pid.get().has_value());
    EXPECT_FALSE(state.veltrin_running.get());
    EXPECT_TRUE(ours->try_wait().has_value());
    std::optional<ExitStatus> stray_status;
    for (int i = 0; i < 100 && !(stray_status = stray->try_wait()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(stray_status.has_value()) << "the stray agent core is still running";
    EXPECT_TRUE(stray_status->signal().has_value());
    for (ChildProcess* survivor : {other_launchers.get(), editor.get(), longer.get()}) {
        EXPECT_FALSE(survivor->try_wait().has_value()) << "pid " << survivor->pid() << " was ended";
        survivor->kill();
        survivor->wait();
    }

    // Twice in a row, with nothing left to end, is harmless. (A profile without a core here keeps
    // the test from extracting one beside itself.)
    state.run_profile.set("debug");
    EXPECT_NO_FATAL_FAILURE(terminate_veltrin_processes(state));
}

}  // namespace
}  // namespace veltrin
