// The tray icon's private folder through the real launcher: where it goes, and that it does not
// outlive its launcher, however the launcher ends.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gui/support/agent_core.h"
#include "gui/support/launcher_process.h"
#include "gui/support/launcher_session.h"
#include "gui/support/notifier_watcher.h"
#include "gui/support/private_x_server.h"
#include "gui/support/tray_icon_folders.h"
#include "gui/support/x_windows.h"
#include "support/programs.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace veltrin::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using test_support::SmallDisk;
using test_support::TempDir;
using Environment = std::vector<std::pair<std::string, std::string>>;

// The picture of the icon that `launcher` registered, as a host finds it by the icon's name;
// empty when it never registered one.
fs::path registered_icon(const NotifierWatcher& watcher, const LauncherProcess& launcher) {
    if (!LauncherSession::wait_until([&] { return watcher.item_of(launcher.pid()).has_value(); },
                                     seconds(30)))
        return {};
    return icon_found_by_name(watcher.connection(), *watcher.item_of(launcher.pid()));
}

// The private folder that holds it.
fs::path registered_icon_folder(const NotifierWatcher& watcher, const LauncherProcess& launcher) {
    return registered_icon(watcher, launcher).parent_path();
}

// A runtime and a temporary folder of the test's own, so that what a launcher leaves in them is
// its alone.
struct IconPlaces {
    TempDir places;
    fs::path runtime = places.path() / "run";
    fs::path temporary = places.path() / "tmp";

    IconPlaces() {
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::create_directory(temporary);
    }
    Environment environment() const {
        return {{"XDG_RUNTIME_DIR", runtime.string()}, {"TMPDIR", temporary.string()}};
    }
};

// GDK ends the launcher from its X I/O error handler when the X server goes away, without
// destructors; the icon's folder goes all the same, and the exit status stays GDK's.
TEST(Tray, TheIconFolderGoesWhenTheXServerGoesAndTheLauncherEndsWithStatusOne) {
    TempHome home;
    write_ready_config(home.path());
    const IconPlaces places;
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not come up";
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));

    Environment environment = places.environment();
    environment.emplace_back("DISPLAY", server.display());
    LauncherProcess launcher(home.path(), environment);
    const fs::path folder = registered_icon_folder(watcher, launcher);
    ASSERT_EQ(folder.parent_path(), places.runtime) << "the tray icon never registered";

    server.end();
    ASSERT_TRUE(LauncherSession::wait_until([&] { return launcher.ended(); }, seconds(30)));
    EXPECT_EQ(launcher.exit_status(), 1);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(holds_tray_icon_folder(places.runtime));
    EXPECT_FALSE(holds_tray_icon_folder(places.temporary));
}

// A launcher killed outright leaves its folder; the next start removes it, and keeps its own.
TEST(Tray, AStartRemovesTheIconFolderThatALauncherKilledOutrightLeft) {
    const IconPlaces places;
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));

    TempHome killed_home;
    write_ready_config(killed_home.path());
    LauncherProcess killed(killed_home.path(), places.environment());
    const fs::path left_icon = registered_icon(watcher, killed);
    const fs::path left = left_icon.parent_path();
    ASSERT_EQ(left.parent_path(), places.runtime) << "the tray icon never registered";
    killed.kill();
    ASSERT_TRUE(fs::exists(left_icon));

    TempHome home;
    write_ready_config(home.path());
    LauncherProcess launcher(home.path(), places.environment(), LauncherLog::Kept);
    const fs::path own_icon = registered_icon(watcher, launcher);
    ASSERT_EQ(own_icon.parent_path().parent_path(), places.runtime)
        << "the tray icon never registered";
    EXPECT_TRUE(LauncherSession::wait_until(
        [&] {
            return launcher.logged(
                "Removed 1 tray icon folder that launchers no longer running left behind");
        },
        seconds(30)));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(own_icon));
}

// Without a usable runtime folder the icon goes to the temporary folder, and the log says where
// and why, in one line.
TEST(Tray, TheIconFolderFallbackToTheTemporaryFolderIsLoggedWithItsReason) {
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));
    for (const bool runtime_named : {true, false}) {
        SCOPED_TRACE(runtime_named ? "a runtime folder that does not exist" : "no runtime folder");
        TempHome home;
        write_ready_config(home.path());
        const IconPlaces places;
        const fs::path missing = places.runtime / "no-such-folder";
        const std::string runtime = runtime_named ? missing.string() : "";
        const std::string reason =
            runtime_named ? "the runtime folder " + runtime +
                                " cannot hold it: No such file or directory (os error 2)"
                          : "XDG_RUNTIME_DIR is not set";
        LauncherProcess launcher(
            home.path(), {{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", places.temporary.string()}},
            LauncherLog::Kept);
        const fs::path folder = registered_icon_folder(watcher, launcher);
        ASSERT_EQ(folder.parent_path(), places.temporary) << "the tray icon never registered";
        // Logged before the icon was handed to the tray library; the test reads the log as it
        // comes, so it waits for the line.
        const std::string line = " info veltrin_launcher: The tray icon goes to " +
                                 folder.string() + " in the temporary folder: " + reason;
        EXPECT_TRUE(LauncherSession::wait_until([&] { return launcher.logged(line); }));
        EXPECT_EQ(launcher.times_logged("The tray icon goes to"), 1);
    }
}

// A full runtime folder takes the icon file, not its folder: the icon goes to the temporary folder,
// the log says why, and nothing of the failed attempt stays behind.
TEST(Tray, AFullRuntimeFolderSendsTheIconToTheTemporaryFolder) {
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));
    TempHome home;
    write_ready_config(home.path());
    const IconPlaces places;
    SmallDisk runtime;
    runtime.fill();

    LauncherProcess launcher(
        home.path(),
        {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"TMPDIR", places.temporary.string()}},
        LauncherLog::Kept);
    const fs::path folder = registered_icon_folder(watcher, launcher);
    ASSERT_EQ(folder.parent_path(), places.temporary) << "the tray icon never registered";
    EXPECT_FALSE(holds_tray_icon_folder(runtime.path()));
    const std::string line = "The tray icon goes to " + folder.string() +
                             " in the temporary folder: the runtime folder " +
                             runtime.path().string() +
                             " cannot hold it: cannot write the tray icon";
    EXPECT_TRUE(LauncherSession::wait_until([&] { return launcher.logged(line); }));
}

// Where no folder can hold the icon the launcher still comes up, without a tray icon, and says so
// once, with the reason for each folder; a close then minimises the window, as with no tray host.
void expect_a_launcher_without_tray_icon(const std::filesystem::path& home,
                                         const std::string& runtime, const std::string& temporary,
                                         const std::string& reason) {
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));
    write_ready_config(home);
    LauncherProcess launcher(home, {{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", temporary}},
                             LauncherLog::Kept);
    const std::string without =
        "The launcher runs without a tray icon: no folder can hold the tray icon: the runtime "
        "folder " +
        runtime + " cannot hold it: ";
    // A launcher that ends instead (a tray icon that stops it) fails the test at once.
    LauncherSession::wait_until([&] { return launcher.logged(without) || launcher.ended(); },
                                seconds(30));
    ASSERT_TRUE(launcher.logged(without)) << "the launcher never said it runs without a tray icon";
    EXPECT_TRUE(launcher.logged(reason)) << "the reason was not said";
    ASSERT_TRUE(LauncherSession::wait_until([&] { return has_viewable_window(launcher.pid()); },
                                            seconds(30)));
    ASSERT_TRUE(request_window_close(launcher.pid()));
    ASSERT_TRUE(LauncherSession::wait_until([&] {
        return launcher.logged(
            "No tray icon is shown, so the closed window is minimised instead of hidden");
    }));
    EXPECT_TRUE(has_viewable_window(launcher.pid())) << "the window was hidden";
    EXPECT_FALSE(launcher.ended());
    EXPECT_EQ(launcher.times_logged("without a tray icon"), 1);
    EXPECT_EQ(watcher.registrations_from(launcher.pid()), 0);
}

TEST(Tray, WithNoRoomForTheIconAnywhereTheLauncherRunsWithoutOneAndACloseMinimises) {
    TempHome home;
    SmallDisk runtime;
    SmallDisk temporary;
    runtime.fill();
    temporary.fill();
    expect_a_launcher_without_tray_icon(home.path(), runtime.path().string(),
                                        temporary.path().string(), "cannot write the tray icon");
    EXPECT_FALSE(holds_tray_icon_folder(runtime.path()));
    EXPECT_FALSE(holds_tray_icon_folder(temporary.path()));
}

TEST(Tray, WhereNoFolderCanBeMadeForTheIconTheLauncherRunsWithoutOne) {
    TempHome home;
    home.write("not-a-folder", "a file where the runtime and temporary folders are expected");
    expect_a_launcher_without_tray_icon(
        home.path(), (home.path() / "not-a-folder" / "run").string(),
        (home.path() / "not-a-folder" / "tmp").string(), "Not a directory");
}

}  // namespace
}  // namespace veltrin::testing
