/*
 * Runs the veltrin-invoke program (VELTRIN_INVOKE_PATH) as a child process, giving it commands as
 * arguments or in a --script file inside a temporary home, and checks what it prints on standard
 * output. Each command is answered with an "ok <value>" line, and window actions print "window
 * <action>" lines before that answer. Fake programs on a controlled PATH record which web opener
 * was started and with what arguments, and the error output and exit status are checked where a
 * command affects them.
 */
#include <gtest/gtest.h>

#include "support/programs.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

TEST(ShellCommands, OpenWebUiAnswersNullEvenWhenTheOpenerFailsOrIsMissing) {
    TempHome home;
    testing::FakePrograms failing;
    // Two fake openers: xdg-open, set up with the extra value 4, and a plain gio; only xdg-open is
    // expected to run.
    failing.add_recorder("xdg-open", 4);
    failing.add_recorder("gio");
    // The answer comes before the opener ends; the tool stays a while after it, so an opener
    // tried once xdg-open has failed would still be started and recorded.
    home.write("script", "open_web_ui\nsleep 1000\n");
    const auto failed =
        testing::run_program({VELTRIN_INVOKE_PATH, "--script", (home.path() / "script").string()},
                             {{"PATH", failing.dir().string()}});
    EXPECT_EQ(failed.out, "ok null\n");
    // The wait is needed because the answer comes back before the opener has run.
    ASSERT_TRUE(failing.wait_until_ran("xdg-open"));
    // Only a start failure moves on to the next opener; xdg-open started.
    EXPECT_EQ(failing.args("xdg-open"), "http://localhost:8765\n");
    EXPECT_FALSE(failing.ran("gio"));

    // An empty folder as PATH means no opener exists at all; the answer must still be "ok null".
    testing::FakePrograms empty;
    EXPECT_EQ(
        testing::run_program({VELTRIN_INVOKE_PATH, "open_web_ui"}, {{"PATH", empty.dir().string()}})
            .out,
        "ok null\n");
}

TEST(ShellCommands, WindowCommandsActOnTheCallingWindowAndIgnoreThePageArguments) {
    TempHome home;
    // The object given to show_window and the empty array given to hide_to_tray stand for page
    // arguments that must change nothing.
    home.write("script",
               "hide_to_tray\nshow_window {\"profile\":1}\nminimize_window\nhide_to_tray []\n");
    const auto run =
        testing::run_program({VELTRIN_INVOKE_PATH, "--script", (home.path() / "script").string()});
    // show_window prints three window lines (show, focus, unminimize) before its single answer;
    // the other commands print one each.
    EXPECT_EQ(run.out,
              "window hide\nok null\n"
              "window show\nwindow focus\nwindow unminimize\nok null\n"
              "window minimize\nok null\n"
              "window hide\nok null\n");
}

TEST(ShellCommands, HideToTrayMinimisesWhenNoTrayHostShowsTheIconAndSaysSoOnce) {
    TempHome home;
    home.write("script", "hide_to_tray\nshow_window\nhide_to_tray\n");
    // --no-tray makes hide_to_tray minimise the window instead of hiding it.
    const auto run = testing::run_program(
        {VELTRIN_INVOKE_PATH, "--no-tray", "--script", (home.path() / "script").string()});
    EXPECT_EQ(run.out,
              "window minimize\nok null\n"
              "window show\nwindow focus\nwindow unminimize\nok null\n"
              "window minimize\nok null\n");
    const std::string said = "No tray icon is shown, so the closed window is minimised";
    const size_t first = run.err.find(said);
    EXPECT_NE(first, std::string::npos) << run.err;
    // Searching again from just past the first match finds nothing, so the message is written once
    // although hide_to_tray ran twice.
    EXPECT_EQ(run.err.find(said, first + 1), std::string::npos) << run.err;
}

TEST(ShellCommands, ExitAppEndsTheRunWithStatusZero) {
    TempHome home;
    home.write("script", "exit_app\nget_status\n");
    const auto run =
        testing::run_program({VELTRIN_INVOKE_PATH, "--script", (home.path() / "script").string()});
    EXPECT_EQ(run.exit_status, 0);
    // get_status would answer with a line starting "ok {", so its absence shows the script stopped
    // at exit_app.
    EXPECT_EQ(run.out.find("ok {"), std::string::npos) << run.out;  // nothing runs after Exit
}

}  // namespace
}  // namespace veltrin
