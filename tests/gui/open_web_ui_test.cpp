/*
 * Runs open_web_ui with a fake xdg-open that records its arguments, sleeps ten seconds and then
 * creates a marker file. The opener must receive the server address built from the configured
 * port, and get_status calls must be answered while it is still sleeping.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gui/support/launcher_session.h"

namespace veltrin::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Some openers run the browser in the foreground and only end when it is closed; this one takes
// ten seconds. Meanwhile the window must go on answering the page.
TEST(OpenWebUi, TheWindowKeepsAnsweringWhileTheOpenerRuns) {
    LauncherSession& session = LauncherSession::get([](const fs::path& home) {
        fs::create_directories(home / ".veltrin");
        std::ofstream(home / ".veltrin/config.toml") << "[server]\nport = 9000\n";
    });
    const FakePrograms& programs = session.programs();
    const fs::path args = programs.dir() / "xdg-open.args";
    const fs::path ended = programs.dir() / "xdg-open.ended";
    // The ended file appears only after the sleep, so its absence shows the opener is still
    // running.
    programs.add("xdg-open", "PATH=/usr/bin:/bin\n" +
                                 write_record_whole("printf '%s\\n' \"$@\"", args) +
                                 "sleep 10\n: > '" + ended.string() + "'");

    EXPECT_EQ(session.eval("return await window.__VELTRIN__.invoke('open_web_ui');"), nullptr);
    ASSERT_TRUE(LauncherSession::wait_until([&] { return programs.ran("xdg-open"); }))
        << "the opener did not start";
    EXPECT_EQ(read_text(args), "http://localhost:9000\n");

    // Five calls 200 ms apart take about a second, well inside both the 5-second eval limit and
    // the opener's ten seconds.
    const auto answers = session.eval(R"(
        const answers = [];
        for (let i = 0; i < 5; ++i) {
            answers.push((await window.__VELTRIN__.invoke('get_status')).running);
            await new Promise((resolve) => setTimeout(resolve, 200));
        }
        return answers;)",
                                      std::chrono::seconds(5));
    EXPECT_EQ(answers, (json{false, false, false, false, false}));
    EXPECT_FALSE(fs::exists(ended)) << "the calls were only answered once the opener had ended";
}

}  // namespace
}  // namespace veltrin::testing
