/*
 * Tests that opening the web interface gives the opener the server port saved in the home
 * configuration, or the default one, and that the tray item does not wait for the opener to
 * finish. Each run puts a fake xdg-open first on PATH that records its arguments, so the test can
 * read back the address it was given.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/tray_menu.h"
#include "support/programs.h"
#include "support/recording_application.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;

TEST(WebUi, OpensTheSavedServerPortElseTheDefaultOne) {
    struct Case {
        const char* config;  // none: no configuration file
        const char* address;
    };
    // Only an integer port such as 9000 is taken. A port of 0, a port given as a string, no port
    // at all, and a file that does not parse all fall back to 8765.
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
        // Each case gets a fresh home, so a file written for one case cannot reach the next.
        TempHome home;
        if (c.config != nullptr)
            home.write(".veltrin/config.toml", c.config);
        testing::FakePrograms fake;
        fake.add_recorder("xdg-open");
        // PATH holds only the fake's folder, so the recorder stands in for any real opener.
        const auto run = testing::run_program({VELTRIN_INVOKE_PATH, "open_web_ui"},
                                              {{"PATH", fake.dir().string()}});
        // The call answers ok with a null result whatever the configuration holds.
        EXPECT_EQ(run.out, "ok null\n") << label;
        // The opener may run after the call has returned, so the test waits for its record before
        // reading it.
        ASSERT_TRUE(fake.wait_until_ran("xdg-open")) << label;
        EXPECT_EQ(fake.args("xdg-open"), std::string(c.address) + "\n") << label;
    }
}

TEST(WebUi, TheTrayItemReturnsWhileTheOpenerStillRuns) {
    TempHome home;
    const fs::path config = home.write(".veltrin/config.toml", "[server]\nport = 9000\n");
    testing::FakePrograms fake;
    const fs::path ended = fake.dir() / "ended";
    // Like an opener that runs the browser in the foreground until it is closed.
    fake.add("xdg-open", "PATH=/usr/bin:/bin\n" +
                             testing::write_record_whole("printf '%s\\n' \"$@\"",
                                                         fake.dir() / "xdg-open.args") +
                             "sleep 10\n: > '" + ended.string() + "'");
    ScopedEnv path("PATH", fake.dir().string());
    // The application only notes the calls the handler makes on it.
    test_support::RecordingApplication app("/nonexistent/veltrin", config);

    tray_menu_event_handler(app, "open_ui");
    ASSERT_TRUE(fake.wait_until_ran("xdg-open"));
    // The opener sleeps ten seconds before it writes `ended`, so the file's absence shows that the
    // handler returned without waiting.
    EXPECT_FALSE(fs::exists(ended));  // back before the opener ended
    EXPECT_EQ(fake.args("xdg-open"), "http://localhost:9000\n");
    // Opening the interface makes no call on the application.
    EXPECT_EQ(app.calls(), "");
}

}  // namespace
}  // namespace veltrin
