#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "shell/tray_menu.h"
#include "support/programs.h"
#include "support/recording_application.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;

// The opener runs on after the command has answered, so its record may come a moment later.
bool wait_for_file(const fs::path& path, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!fs::exists(path) || testing::read_text(path).empty()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(WebUi, OpensTheSavedServerPortElseTheDefaultOne) {
    struct Case {
        const char* config;  // none: no configuration file
        const char* address;
    };
    const Case cases[] = {
        {nullptr, "http://localhost:8765"},
        {"[server]\nport = 9000\n", "http://localhost:9000"},
        {"[server]\nbind = \"0.0.0.0\"\nport = 0\n", "http://localhost:8765"},
        {"[server]\nbind = \"0.0.0.0\"\n", "http://localhost:8765"},
        {"[server]\nport = \"9000\"\n", "http://localhost:8765"},  // the view cannot be read
        {"[server\nport = 9000\n", "http://localhost:8765"},       // not TOML
    };
    for (const Case& c : cases) {
        const std::string label = c.config != nullptr ? c.config : "no configuration";
        TempHome home;
        if (c.config != nullptr)
            home.write(".veltrin/config.toml", c.config);
        testing::FakePrograms fake;
        fake.add_recorder("xdg-open");
        const auto run = testing::run_program({VELTRIN_INVOKE_PATH, "open_web_ui"},
                                              {{"PATH", fake.dir().string()}});
        EXPECT_EQ(run.out, "ok null\n") << label;
        ASSERT_TRUE(wait_for_file(fake.dir() / "xdg-open.args")) << label;
        EXPECT_EQ(fake.args("xdg-open"), std::string(c.address) + "\n") << label;
    }
}

TEST(WebUi, TheTrayItemReturnsWhileTheOpenerStillRuns) {
    TempHome home;
    const fs::path config = home.write(".veltrin/config.toml", "[server]\nport = 9000\n");
    testing::FakePrograms fake;
    const fs::path ended = fake.dir() / "ended";
    // Like an opener that runs the browser in the foreground until it is closed.
    fake.add("xdg-open", "PATH=/usr/bin:/bin\nprintf '%s\\n' \"$@\" > '" +
                             (fake.dir() / "xdg-open.args").string() + "'\nsleep 10\n: > '" +
                             ended.string() + "'");
    ScopedEnv path("PATH", fake.dir().string());
    test_support::RecordingApplication app("/nonexistent/veltrin", config);

    tray_menu_event_handler(app, "open_ui");
    ASSERT_TRUE(wait_for_file(fake.dir() / "xdg-open.args"));
    EXPECT_FALSE(fs::exists(ended));  // back before the opener ended
    EXPECT_EQ(fake.args("xdg-open"), "http://localhost:9000\n");
    EXPECT_EQ(app.calls(), "");
}

}  // namespace
}  // namespace veltrin
