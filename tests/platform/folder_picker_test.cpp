/*
 * Tests for pick_folder, run on a private session bus and with PATH narrowed to a directory of
 * fake zenity and kdialog programs. The tests expect the desktop portal to be asked first. A
 * chosen folder comes back as its decoded path, and Cancel or Close ends the search. A portal that
 * refuses or vanishes hands over to zenity, then to kdialog. Zenity's exit code 1 ends the search,
 * while other failures move on. The fixture's TempHome restores the environment it changes, and
 * the loops restart the bus on each pass.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "platform/folder_picker.h"
#include "platform/support/private_bus.h"
#include "platform/support/standin_portal.h"
#include "support/fake_program.h"
#include "support/scoped_env.h"

namespace veltrin {
namespace {

using test_support::FakeProgram;
using test_support::PrivateBus;
using test_support::StandinPortal;

class FolderPickerTest : public ::testing::Test {
  protected:
    // The bus address points at a path inside the temporary home, so a test that starts no
    // PrivateBus talks to no session bus of the real desktop.
    FolderPickerTest() {
        home_.env().set("DBUS_SESSION_BUS_ADDRESS",
                        "unix:path=" + (home_.path() / "no-bus").string());
        home_.env().set("PATH", system_path_);  // put back after the test
        std::filesystem::create_directories(programs());
    }

    // Only the fake dialog programs can be found on PATH (the bus daemon is started before).
    void hide_system_programs() { ::setenv("PATH", programs().c_str(), 1); }
    // Each loop pass shows the system programs again before it starts a new PrivateBus, since the
    // previous pass left PATH narrowed and the bus daemon must be found on it.
    void show_system_programs() { ::setenv("PATH", system_path_.c_str(), 1); }

    std::filesystem::path programs() const { return home_.path() / "bin"; }
    std::filesystem::path start() const { return home_.path() / "start here"; }

    // Declared before home_, so it is read before the constructor body rewrites PATH;
    // "/usr/bin:/bin" stands in when PATH is unset.
    const std::string system_path_ = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
    test_support::TempHome home_;
};

TEST_F(FolderPickerTest, PortalIsAskedForOneFolderInTheStartFolder) {
    PrivateBus bus(home_.path() / "bus");
    hide_system_programs();
    const FakeProgram zenity(programs(), "zenity", "/from/zenity\n", 0);
    const StandinPortal portal(StandinPortal::Answer::choose, "file:///chosen/with%20space");

    EXPECT_EQ(pick_folder(start()), std::filesystem::path("/chosen/with space"));
    const auto calls = portal.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The one portal call carries an empty parent window and title, asks for a directory, and
    // sends the start folder as nul-terminated bytes with no other options.
    EXPECT_EQ(calls[0].parent_window, "");
    EXPECT_EQ(calls[0].title, "");
    EXPECT_TRUE(calls[0].directory);
    EXPECT_EQ(calls[0].current_folder, start().string());
    EXPECT_TRUE(calls[0].folder_nul_terminated);
    EXPECT_EQ(calls[0].other_options, std::vector<std::string>{});
    EXPECT_FALSE(zenity.ran());
}

// Each pass builds and drops its own bus, programs and portal. A dialog ended without a choice
// yields nullopt, and neither fallback program is run.
TEST_F(FolderPickerTest, PortalCancelOrEscapeOrCloseGivesNoneAndNoSecondDialog) {
    // 1: the Cancel button; 2: the dialog ended some other way (Escape, its close button).
    for (const auto answer : {StandinPortal::Answer::cancel, StandinPortal::Answer::close}) {
        show_system_programs();
        PrivateBus bus(home_.path() / "bus");
        hide_system_programs();
        const FakeProgram zenity(programs(), "zenity", "/from/zenity\n", 0);
        const FakeProgram kdialog(programs(), "kdialog", "/from/kdialog\n", 0);
        const StandinPortal portal(answer, "");
        EXPECT_EQ(pick_folder(start()), std::nullopt);
        EXPECT_EQ(portal.calls().size(), 1u);
        EXPECT_FALSE(zenity.ran());
        EXPECT_FALSE(kdialog.ran());
    }
}

TEST_F(FolderPickerTest, PortalThatRefusesOrVanishesGivesWayToTheDialogPrograms) {
    for (const auto answer : {StandinPortal::Answer::refuse, StandinPortal::Answer::vanish}) {
        show_system_programs();
        PrivateBus bus(home_.path() / "bus");
        hide_system_programs();
        const FakeProgram zenity(programs(), "zenity", "/from/zenity\n", 0);
        const StandinPortal portal(answer, "");
        // Zenity's trailing newline is dropped: "/from/zenity\n" yields "/from/zenity".
        EXPECT_EQ(pick_folder(start()), std::filesystem::path("/from/zenity"));
        EXPECT_EQ(portal.calls().size(), 1u);
        EXPECT_TRUE(zenity.ran());
    }
}

TEST_F(FolderPickerTest, WithoutAPortalZenityGetsAnAbsoluteStartFolder) {
    PrivateBus bus(home_.path() / "bus");  // a bus on which no portal answers
    hide_system_programs();
    const FakeProgram zenity(programs(), "zenity", "/picked/folder\n", 0);
    EXPECT_EQ(pick_folder(start()), std::filesystem::path("/picked/folder"));
    // Zenity is given the absolute start folder with a "/" appended after it.
    EXPECT_EQ(zenity.arguments(),
              (std::vector<std::string>{"--file-selection", "--directory",
                                        "--filename=" + start().string() + "/"}));

    // A relative folder that looks like an option is made absolute before any program sees it.
    ASSERT_EQ(::chdir(home_.path().c_str()), 0);
    const FakeProgram kdialog(programs(), "kdialog", "/picked/by/kdialog\n", 0);
    // With zenity gone, kdialog is the next program tried.
    std::filesystem::remove(programs() / "zenity");
    // Run from the home directory, "--help" reaches kdialog as home/--help and never as a bare
    // option.
    EXPECT_EQ(pick_folder("--help"), std::filesystem::path("/picked/by/kdialog"));
    EXPECT_EQ(kdialog.arguments(), (std::vector<std::string>{"--getexistingdirectory",
                                                             (home_.path() / "--help").string()}));
    // Moves out of the temporary home before it is removed.
    ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(FolderPickerTest, CancelledZenityEndsTheSearch) {
    hide_system_programs();
    // Exit code 1 counts as the user cancelling, so kdialog is never tried.
    const FakeProgram zenity(programs(), "zenity", "", 1);
    const FakeProgram kdialog(programs(), "kdialog", "/picked/by/kdialog\n", 0);
    EXPECT_EQ(pick_folder(start()), std::nullopt);
    EXPECT_TRUE(zenity.ran());
    EXPECT_FALSE(kdialog.ran());
}

TEST_F(FolderPickerTest, ZenityThatFailsGivesWayToKdialog) {
    hide_system_programs();
    // Exit code 255 counts as a failure, so kdialog runs and gets the start folder with no
    // trailing "/".
    const FakeProgram zenity(programs(), "zenity", "", 255);
    const FakeProgram kdialog(programs(), "kdialog", "/picked/by/kdialog\n", 0);
    EXPECT_EQ(pick_folder(start()), std::filesystem::path("/picked/by/kdialog"));
    EXPECT_EQ(kdialog.arguments(),
              (std::vector<std::string>{"--getexistingdirectory", start().string()}));
}

// No bus is started, so the portal cannot answer. The first call finds no program at all, and the
// second finds a kdialog that cancels; both give nullopt.
TEST_F(FolderPickerTest, NoPickerAtAllAnswersNone) {
    hide_system_programs();
    EXPECT_EQ(pick_folder(start()), std::nullopt);
    const FakeProgram kdialog(programs(), "kdialog", "", 1);
    EXPECT_EQ(pick_folder(start()), std::nullopt);
    EXPECT_TRUE(kdialog.ran());
}

}  // namespace
}  // namespace veltrin
