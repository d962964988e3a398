// Launchers that share one HOME: a launcher's exit never ends the core of another one that is
// still running, a core whose launcher was killed ends with it, and a core left over all the same
// is ended before the next start spawns its own, so it cannot hold the web interface's port. And
// the output log is the user's alone.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "core_control/stray_core_cleanup.h"
#include "core_control/support/fixtures.h"
#include "core_control/support/invoke_session.h"
#include "core_control/support/process_watch.h"
#include "platform/child_process.h"
#include "support/held_port.h"
#include "support/line_reader.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::ended_within;
using testing::LineReader;
using testing::processes_running;
using testing::ScopedEnv;
using testing::TempDir;

// veltrin-invoke runs as a launcher would, all of them from one folder and on one HOME.
class SharedHome : public ::testing::Test {
  protected:
    SharedHome() : root_("veltrin.shared+home") {
        fs::create_directories(app_dir());
        fs::create_directories(home());
        if (::link(VELTRIN_INVOKE_PATH, invoke().c_str()) != 0)
            fs::copy_file(VELTRIN_INVOKE_PATH, invoke());
        testing::write_ready_config(config(), core_port_.port());
    }
    ~SharedHome() override { end_stray_cores(app_dir() / "veltrin", config()); }

    fs::path app_dir() const { return root_.path() / "app"; }
    fs::path home() const { return root_.path() / "home"; }
    fs::path invoke() const { return app_dir() / "veltrin-invoke"; }
    fs::path config() const { return home() / ".veltrin" / "config.toml"; }
    const testing::ReservedPort& core_port() const { return core_port_; }

    std::unique_ptr<ChildProcess> launch(const std::string& script_lines) {
        const fs::path script = root_.path() / ("script-" + std::to_string(scripts_++));
        testing::write_file(script, script_lines);
        ScopedEnv home_var("HOME", home().string());
        ScopedEnv plain("NO_COLOR", "1");
        ScopedEnv core_script("VELTRIN_STANDIN_SCRIPT", "");
        SpawnRequest request{invoke(), {"--script", script.string()}};
        request.input = ChildStream::discard;
        request.output = ChildStream::pipe;
        request.error = ChildStream::discard;
        return ChildProcess::spawn(request);
    }

    // The pid in the first "ok" reply on `launcher`'s output.
    static pid_t started_core(ChildProcess& launcher, UniqueFd& output) {
        if (!output)
            output = launcher.take_output();
        LineReader reader(output.get());
        while (auto line = reader.next_line()) {
            if (line->starts_with("ok ")) {
                const auto status = nlohmann::json::parse(line->substr(3));
                return status.value("pid", 0);
            }
        }
        return 0;
    }

  private:
    // Every core of this HOME serves on the one configured port, as the user's would.
    testing::ReservedPort core_port_;
    TempDir root_;
    int scripts_ = 0;
};

TEST_F(SharedHome, ExitSparesAnotherLaunchersCoreAndAKilledLaunchersCoreEnds) {
    auto first = launch("start_veltrin\nsleep 60000\n");
    UniqueFd first_output;
    const pid_t first_core = started_core(*first, first_output);
    ASSERT_NE(first_core, 0);
    const auto info = read_process_info(first_core);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->parent, first->pid());
    EXPECT_EQ(info->group, first_core) << "the core leads a process group of its own";

    // A second launcher comes and goes; its clean-up at exit leaves the first one's core alone.
    auto second = launch("get_status\n");
    EXPECT_EQ(second->wait().exit_code(), 0);
    EXPECT_TRUE(testing::process_exists(first_core));

    // The first launcher is killed outright: the kernel ends its core.
    first->kill();
    first->wait();
    EXPECT_TRUE(ended_within(first_core, std::chrono::seconds(5)))
        << "the core outlived its killed launcher";
}

TEST_F(SharedHome, TheNextStartEndsAStrayThatHoldsThePort) {
    // A core left running without a launcher, serving on the configured port.
    const std::vector<std::string> command_line = {(app_dir() / "veltrin").string(), "start",
                                                   "--config", config().string()};
    auto warm_up = launch("get_status\n");  // extracts the core beside veltrin-invoke
    ASSERT_EQ(warm_up->wait().exit_code(), 0);
    {
        ScopedEnv core_script("VELTRIN_STANDIN_SCRIPT", "");
        SpawnRequest request{"setsid", {"-f"}, true};
        request.arguments.insert(request.arguments.end(), command_line.begin(), command_line.end());
        run_to_completion(request);
    }
    pid_t stray = 0;
    for (int i = 0; i < 100 && stray == 0; ++i) {
        const auto found = processes_running(command_line);
        if (!found.empty())
            stray = found.front();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(stray, 0);
    ASSERT_TRUE(core_port().listened_on_within(std::chrono::seconds(10)))
        << "the stray never took the port";

    auto third = launch("start_veltrin\nsleep 1500\nget_status\n");
    UniqueFd third_output;
    const pid_t third_core = started_core(*third, third_output);
    EXPECT_NE(third_core, 0);
    EXPECT_TRUE(ended_within(stray, std::chrono::seconds(1))) << "the stray still runs";
    // The new core kept running: the port was free for it.
    const pid_t still = started_core(*third, third_output);
    EXPECT_EQ(still, third_core);
    EXPECT_EQ(third->wait().exit_code(), 0);
    EXPECT_FALSE(read_process_info(third_core).has_value());
}

TEST(OutputLogMode, IsOwnerOnlyWhenCreatedAndTightenedWhenFound) {
    for (const bool existing : {false, true}) {
        testing::InvokeSession session;
        testing::write_ready_config(session.config_path());
        if (existing)
            testing::write_file(session.output_log(), "[10:00:00] [INFO] old\n", fs::perms(0644));
        session.run("start_veltrin\nuntil get_log_file_tail => \"hello\"\n",
                    "out hello; sleep 60000");
        session.finish();
        struct stat info {};
        ASSERT_EQ(::stat(session.output_log().c_str(), &info), 0) << existing;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << existing;
        const std::string text = testing::read_file(session.output_log());
        EXPECT_NE(text.find("] [INFO] hello\n"), std::string::npos) << text;
        EXPECT_EQ(text.starts_with("[10:00:00] [INFO] old\n"), existing) << text;
    }
}

}  // namespace
}  // namespace veltrin
