/*
 * Checks the tray's start and stop toggle through the launcher's menu on the session bus. The test
 * waits for the watcher's bus name, starts a launcher, reads its menu until it shows the start,
 * clicks the toggle, kills the agent core with SIGKILL and expects the start again under the same
 * entry id. It then clicks that id again, expects a new core, and ends the launcher through Exit
 * with status 0.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "gui/support/agent_core.h"
#include "gui/support/launcher_process.h"
#include "gui/support/launcher_session.h"
#include "gui/support/notifier_watcher.h"
#include "support/temp_home.h"

namespace veltrin::testing {
namespace {

using std::chrono::seconds;

// Entry labels joined by "|", with "-" for each separator; the toggle is the fourth entry, Exit
// the sixth.
constexpr const char* kStartMenu = "Open Launcher|Open Web UI|-|Start Veltrin|-|Exit";
constexpr const char* kStopMenu = "Open Launcher|Open Web UI|-|Stop Veltrin|-|Exit";

// An agent core that ends by itself turns the tray's toggle back to a start, in place, and that
// start then starts the core again: the menu never keeps offering a stop that cannot act.
TEST(Tray, TheToggleOffersAStartAgainOnceTheCoreEndedByItself) {
    TempHome home;
    write_ready_config(home.path());
    NotifierWatcher watcher;
    // The watcher must own its bus name before the launcher starts, so the launcher's icon
    // registration reaches it.
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));

    LauncherProcess launcher(home.path());
    ASSERT_TRUE(LauncherSession::wait_until(
        [&] { return watcher.item_of(launcher.pid()).has_value(); }, seconds(30)))
        << "the tray icon never registered";
    const NotifierItem item = *watcher.item_of(launcher.pid());
    GDBusConnection* bus = watcher.connection();
    const std::string menu = item_property(bus, item, "Menu");
    std::vector<MenuEntry> entries;
    const auto menu_reads = [&](const char* text) {
        return LauncherSession::wait_until([&] {
            entries = menu_entries(bus, item.service, menu);
            return menu_text(entries) == text;
        });
    };
    ASSERT_TRUE(menu_reads(kStartMenu)) << menu_text(entries);
    // Kept so later clicks use the id first seen, which works only if the entry is changed in
    // place.
    const int toggle = entries[3].id;

    click_menu_entry(bus, item.service, menu, toggle);
    ASSERT_TRUE(menu_reads(kStopMenu)) << menu_text(entries);
    std::string core;
    ASSERT_TRUE(LauncherSession::wait_until([&] {
        core = agent_core_child(launcher.pid());
        // agent_core_child reports "none" while the launcher has no core child.
        return core != "none";
    })) << "the agent core did not start";

    // SIGKILL cannot be caught, so the core ends without the tray asking it to.
    ASSERT_EQ(kill(std::stoi(core), SIGKILL), 0);
    EXPECT_TRUE(menu_reads(kStartMenu)) << "after the core ended by itself: " << menu_text(entries);
    ASSERT_EQ(entries.size(), 6u);
    // The same id after the change shows the entry was updated, not replaced.
    EXPECT_EQ(entries[3].id, toggle);
    expect_agent_core_started_and_gone(core);

    click_menu_entry(bus, item.service, menu, toggle);
    EXPECT_TRUE(menu_reads(kStopMenu)) << menu_text(entries);
    std::string second;
    EXPECT_TRUE(LauncherSession::wait_until([&] {
        second = agent_core_child(launcher.pid());
        // Must differ from the killed core, so the old one is not taken for a new start.
        return second != "none" && second != core;
    })) << "the tray's start did not start the agent core again";

    ASSERT_EQ(entries.size(), 6u);
    click_menu_entry(bus, item.service, menu, entries[5].id);
    ASSERT_TRUE(LauncherSession::wait_until([&] { return launcher.ended(); }, seconds(20)));
    EXPECT_EQ(launcher.exit_status(), 0);
    // Checked only when a second core was seen at all.
    if (second != "none")
        expect_agent_core_started_and_gone(second);
}

}  // namespace
}  // namespace veltrin::testing
