#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core_control/running_build_tools.h"
#include "host/app_state.h"
#include "host/application.h"
#include "platform/child_process.h"
#include "shell/app_context.h"
#include "shell/embedded_assets.h"
#include "shell/startup_step.h"
#include "shell/tray_menu.h"
#include "shell/window_events.h"
#include "support/death_test_report.h"
#include "support/line_reader.h"
#include "support/process_state.h"
#include "support/recording_application.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

class RecordingWindow : public Window {
  public:
    std::string calls;
    bool visible = true;

    std::string label() const override { return "main"; }
    void show() override { calls += "show,"; }
    void hide() override { calls += "hide,"; }
    void minimize() override { calls += "minimize,"; }
    void unminimize() override { calls += "unminimize,"; }
    void set_focus() override { calls += "focus,"; }
    bool is_visible() override { return visible; }
};

// The shared recording host, with a recording window "main".
class RecordingApp : public test_support::RecordingApplication {
  public:
    explicit RecordingApp(std::filesystem::path config = "/nonexistent/config.toml")
        : RecordingApplication("/nonexistent/veltrin", std::move(config)) {
        set_main_window(window);
    }

    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
};

std::string layout(const std::vector<TrayMenuItem>& entries) {
    std::string text;
    for (const auto& entry : entries)
        text += entry.is_separator() ? "-|" : entry.id + "=" + entry.label + "|";
    return text;
}

TEST(TrayMenu, HasSixEntriesWithTheToggleInFourthPlace) {
    EXPECT_EQ(layout(tray_menu_entries(false)),
              "open_launcher=Open Launcher|open_ui=Open Web UI|-|start_veltrin=Start "
              "Veltrin|-|exit=Exit|");
    EXPECT_EQ(
        layout(tray_menu_entries(true)),
        "open_launcher=Open Launcher|open_ui=Open Web UI|-|stop_veltrin=Stop Veltrin|-|exit=Exit|");
}

// Notes, when asked to end, whether the agent core it was given is still there.
class ExitWatchingApp : public RecordingApp {
  public:
    void exit(int status) override {
        core_there_at_exit = ::kill(core_pid, 0) == 0;
        RecordingApp::exit(status);
    }
    pid_t core_pid = 0;
    std::optional<bool> core_there_at_exit;
};

// Whether our child `child` ends within `limit`; it is reaped when it does.
bool ends_within(ChildProcess& child, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!child.try_wait()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(TrayMenu, EntriesActOnWindowMainAndExitEndsTheAgentCoreAndTheBuild) {
    ExitWatchingApp app;
    tray_menu_event_handler(app, "open_launcher");
    EXPECT_EQ(app.window->calls, "show,focus,unminimize,");

    // A running agent core: a program of its own name in a folder of its own, so that the look
    // for stray copies after it can find nothing else on this machine.
    test_support::TempHome home;
    const std::filesystem::path core = home.path() / "veltrin";
    std::filesystem::copy_file("/bin/sleep", core);
    SpawnRequest request;
    request.program = core;
    request.arguments = {"600"};
    std::shared_ptr<ChildProcess> child = ChildProcess::spawn(request);
    app.core_pid = child->pid();
    app.state().veltrin_process.with([&](std::shared_ptr<ChildProcess>& slot) { slot = child; });
    app.state().veltrin_pid.set(static_cast<uint32_t>(child->pid()));
    app.state().veltrin_running.set(true);

    // A developer build's tool that leads a process group of its own, with a program it started.
    SpawnRequest build{"/bin/sh", {"-c", "sleep 600 & echo $!; wait"}};
    build.output = ChildStream::pipe;
    build.own_process_group = true;
    const std::shared_ptr<ChildProcess> tool = ChildProcess::spawn(build);
    const UniqueFd tool_output = tool->take_output();
    const std::optional<std::string> started = testing::LineReader(tool_output.get()).next_line();
    ASSERT_TRUE(started.has_value());
    const pid_t started_by_tool = std::stoi(*started);
    track_build_tool(tool);

    tray_menu_event_handler(app, "exit");
    EXPECT_EQ(app.calls(), "exit 0,");
    ASSERT_TRUE(app.core_there_at_exit.has_value());
    EXPECT_FALSE(*app.core_there_at_exit) << "the agent core was still there when Exit ended";
    EXPECT_FALSE(app.state().veltrin_running.get());
    EXPECT_FALSE(app.state().veltrin_pid.get());
    if (*app.core_there_at_exit)
        ::kill(app.core_pid, SIGKILL);

    const bool tool_ended = ends_within(*tool, std::chrono::seconds(5));
    EXPECT_TRUE(tool_ended) << "the build tool outlived Exit";
    EXPECT_TRUE(testing::stops_running_within(started_by_tool, std::chrono::seconds(5)))
        << "what the build tool started outlived Exit";
    if (!tool_ended)
        tool->kill();
    reap_build_tool(tool);

    RecordingApp other;
    tray_menu_event_handler(other, "no_such_entry");
    tray_menu_event_handler(other, "Open_launcher");
    EXPECT_EQ(other.window->calls, "");
    EXPECT_EQ(other.calls(), "");
}

TEST(TrayMenu, StartIsRefusedWhileSetupIsIncomplete) {
    RecordingApp app;  // its configuration file does not exist
    tray_menu_event_handler(app, "start_veltrin");
    EXPECT_FALSE(app.state().veltrin_running.get());
    EXPECT_FALSE(app.state().veltrin_pid.get());
    EXPECT_EQ(app.calls(), "");  // no status event, no tray update
    EXPECT_EQ(app.window->calls, "show,focus,");
    const auto logs = get_logs(app.state());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, "warn");
    EXPECT_EQ(logs[0].message, "Finish setup before starting Veltrin");
}

TEST(TrayMenu, WindowEntriesDoNothingWithoutWindowMain) {
    RecordingApp app;
    app.set_main_window(nullptr);
    for (const char* id : {"open_launcher", "start_veltrin", "stop_veltrin"})
        tray_menu_event_handler(app, id);
    EXPECT_EQ(app.window->calls, "");
    EXPECT_EQ(app.calls(), "");
    EXPECT_TRUE(get_logs(app.state()).empty());
    EXPECT_FALSE(app.state().veltrin_running.get());
}

// The indicator the launcher's tray is built on delivers no icon clicks (its host opens the menu
// and tells the launcher nothing), so no click reaches this handler in the running launcher; it
// is driven directly here.
TEST(TrayIcon, HandlerTogglesOnLeftClickAndShowsOnDoubleClickThoughTheIndicatorDeliversNoClicks) {
    using Kind = TrayIconEvent::Kind;
    using Button = TrayIconEvent::Button;
    const struct {
        TrayIconEvent event;
        bool visible;
        const char* calls;
    } cases[] = {
        {{Kind::Click, Button::Left, true}, true, "hide,"},
        {{Kind::Click, Button::Left, true}, false, "show,focus,"},
        {{Kind::Click, Button::Left, false}, true, ""},
        {{Kind::DoubleClick, Button::Left, true}, true, "show,focus,"},
        {{Kind::DoubleClick, Button::Left, true}, false, "show,focus,"},
        {{Kind::Click, Button::Right, true}, false, ""},
        {{Kind::Click, Button::Middle, true}, true, ""},
        {{Kind::DoubleClick, Button::Right, true}, false, ""},
        {{Kind::Enter, Button::Left, true}, false, ""},
        {{Kind::Move, Button::Left, true}, false, ""},
        {{Kind::Leave, Button::Left, true}, true, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        RecordingApp app;
        app.window->visible = cases[i].visible;
        tray_icon_event_handler(app, cases[i].event);
        EXPECT_EQ(app.window->calls, cases[i].calls) << "case " << i;
    }
    RecordingApp windowless;
    windowless.set_main_window(nullptr);
    tray_icon_event_handler(windowless, {Kind::Click, Button::Left, true});
    EXPECT_EQ(windowless.window->calls, "");
}

TEST(WindowEvents, ACloseRequestHidesTheWindowToAShownTrayOrElseMinimisesItAndIsCancelled) {
    for (const bool tray_shown : {true, false}) {
        SCOPED_TRACE(tray_shown ? "tray icon shown" : "no tray icon shown");
        RecordingApp app;
        app.set_tray_icon_shown(tray_shown);
        RecordingWindow window;
        WindowEvent close{WindowEvent::Kind::CloseRequested, false};
        window_event_handler(app, window, close);
        EXPECT_TRUE(close.close_prevented);
        EXPECT_EQ(window.calls, tray_shown ? "hide," : "minimize,");

        RecordingWindow untouched;
        WindowEvent other{WindowEvent::Kind::Other, false};
        window_event_handler(app, untouched, other);
        EXPECT_FALSE(other.close_prevented);
        EXPECT_EQ(untouched.calls, "");
    }
}

class RecordingTrays : public TrayIcons {
  public:
    std::vector<TrayIconSpec> icons;
    std::optional<std::string> failure;

    void add_tray_icon(TrayIconSpec spec) override {
        if (failure)
            throw std::runtime_error(*failure);
        icons.push_back(std::move(spec));
    }
};

std::string log_messages(const AppState& state) {
    std::string text;
    for (const LogEntry& entry : get_logs(state))
        text += entry.level + " " + entry.message + "|";
    return text;
}

// Ends a death test's child with its verdict: its failures on its error output, status 1.
[[noreturn]] void end_with_the_verdict() {
    testing::write_failures_to_stderr();
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The set-up step starts the process monitor, which holds on to the application for the rest of
// the process, as the launcher's own application lives until the process ends. Each of these
// checks therefore runs in a fresh copy of this program ("threadsafe" re-runs the test alone)
// that ends before its application goes.
void in_a_process_of_its_own(const std::function<void()>& checks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            checks();
            end_with_the_verdict();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SetupApp, BuildsTheTrayIconAndWritesTheFirstLogEntries) {
    in_a_process_of_its_own([] {
        TempHome home;
        const AppContext context = create_app_context(embedded_asset_table());
        RecordingApp app(home.path() / ".veltrin/config.toml");
        RecordingTrays trays;
        EXPECT_EQ(setup_app(app, trays, context), std::nullopt);

        ASSERT_EQ(trays.icons.size(), 1u);
        const TrayIconSpec& tray = trays.icons.front();
        EXPECT_EQ(tray.id, "main-tray");
        EXPECT_EQ(tray.tooltip, "Veltrin Launcher");
        EXPECT_EQ(tray.icon.rgba.data(), context.default_window_icon.rgba.data());
        EXPECT_EQ(layout(tray.menu), layout(tray_menu_entries(false)));
        EXPECT_FALSE(tray.menu_on_left_click);
        tray.on_menu_entry("open_launcher");
        EXPECT_EQ(app.window->calls, "show,focus,unminimize,");
        tray.on_icon_event({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true});
        EXPECT_EQ(app.window->calls, "show,focus,unminimize,hide,");

        EXPECT_EQ(
            log_messages(app.state()),
            "info Veltrin Launcher initialized|info Launcher is ready to guide first-time setup|");
        EXPECT_EQ(app.calls(), "");  // no event, no tray rebuild
    });
}

TEST(SetupApp, ACompleteSetupLogsOnlyTheFirstLine) {
    in_a_process_of_its_own([] {
        TempHome home;
        home.write(".veltrin/config.toml",
                   "[[providers]]\nprovider_type = \"openai\"\nmodel = \"gpt-4.1\"\n[agent]\n"
                   "workspace = \"/w\"\n");
        RecordingApp app(home.path() / ".veltrin/config.toml");
        RecordingTrays trays;
        EXPECT_EQ(setup_app(app, trays, create_app_context(embedded_asset_table())), std::nullopt);
        EXPECT_EQ(log_messages(app.state()), "info Veltrin Launcher initialized|");
    });
}

// Fails before the monitor would start, so it needs no process of its own.
TEST(SetupApp, ATrayThatCannotBeBuiltFailsTheStepBeforeAnythingElse) {
    RecordingApp app;
    RecordingTrays trays;
    trays.failure = "the tray library libayatana-appindicator3 cannot be loaded: not found";
    EXPECT_EQ(setup_app(app, trays, create_app_context(embedded_asset_table())), trays.failure);
    EXPECT_TRUE(get_logs(app.state()).empty());
}

}  // namespace
}  // namespace veltrin
