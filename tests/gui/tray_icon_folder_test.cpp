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
#include "support/programs.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace veltrin::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using test_support::TempDir;
using Environment = std::vector<std::pair<std::string, std::string>>;

// The folder of the icon that `launcher` registered; empty when it never registered one.
fs::path registered_icon_folder(const NotifierWatcher& watcher, const LauncherProcess& launcher) {
    if (!LauncherSession::wait_until([&] { return watcher.item_of(launcher.pid()).has_value(); },
                                     seconds(30)))
        return {};
    return fs::path(
               item_property(watcher.connection(), *watcher.item_of(launcher.pid()), "IconName"))
        .parent_path();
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
    ASSERT_TRUE(fs::exists(folder / "main-tray.png"));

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
    const fs::path left = registered_icon_folder(watcher, killed);
    ASSERT_EQ(left.parent_path(), places.runtime) << "the tray icon never registered";
    killed.kill();
    ASSERT_TRUE(fs::exists(left / "main-tray.png"));

    TempHome home;
    write_ready_config(home.path());
    LauncherProcess launcher(home.path(), places.environment(), LauncherLog::Kept);
    const fs::path own = registered_icon_folder(watcher, launcher);
    ASSERT_EQ(own.parent_path(), places.runtime) << "the tray icon never registered";
    EXPECT_TRUE(LauncherSession::wait_until(
        [&] {
            return launcher.logged(
                "Removed 1 tray icon folder that launchers no longer running left behind");
        },
        seconds(30)));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(own / "main-tray.png"));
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

}  // namespace
}  // namespace veltrin::testing
