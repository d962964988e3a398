#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "gui/support/agent_core.h"
#include "gui/support/launcher_process.h"
#include "gui/support/launcher_session.h"
#include "gui/support/notifier_watcher.h"
#include "support/programs.h"
#include "support/temp_home.h"

namespace veltrin::testing {
namespace {

using std::chrono::seconds;

TEST(Tray, RegistersItsMenuWhichFollowsAStartAndExitEndsTheLauncher) {
    TempHome home;
    write_ready_config(home.path());
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));

    LauncherProcess launcher(home.path());
    ASSERT_TRUE(LauncherSession::wait_until(
        [&] { return watcher.item_of(launcher.pid()).has_value(); }, seconds(30)))
        << "the tray icon never registered";
    const NotifierItem item = *watcher.item_of(launcher.pid());
    GDBusConnection* bus = watcher.connection();
    EXPECT_EQ(item_property(bus, item, "Id"), "main-tray");
    EXPECT_EQ(item_property(bus, item, "Title"), "Veltrin Launcher");

    // The icon is the default window icon, written into a folder only this user may enter.
    const std::filesystem::path icon = item_property(bus, item, "IconName");
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> image(
        gdk_pixbuf_new_from_file(icon.c_str(), nullptr), g_object_unref);
    ASSERT_TRUE(image) << icon;
    EXPECT_EQ(gdk_pixbuf_get_width(image.get()), 256);
    struct stat folder {};
    ASSERT_EQ(stat(icon.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    const std::string menu = item_property(bus, item, "Menu");
    ASSERT_FALSE(menu.empty());
    std::vector<MenuEntry> entries;
    ASSERT_TRUE(LauncherSession::wait_until([&] {
        entries = menu_entries(bus, item.service, menu);
        return entries.size() == 6;
    })) << menu_text(entries);
    EXPECT_EQ(menu_text(entries), "Open Launcher|Open Web UI|-|Start Veltrin|-|Exit");

    click_menu_entry(bus, item.service, menu, entries[3].id);
    EXPECT_TRUE(LauncherSession::wait_until([&] {
        entries = menu_entries(bus, item.service, menu);
        return menu_text(entries) == "Open Launcher|Open Web UI|-|Stop Veltrin|-|Exit";
    })) << menu_text(entries);
    const std::string core = agent_core_child(launcher.pid());

    ASSERT_EQ(entries.size(), 6u);
    click_menu_entry(bus, item.service, menu, entries[5].id);
    ASSERT_TRUE(LauncherSession::wait_until([&] { return launcher.ended(); }, seconds(20)));
    EXPECT_EQ(launcher.exit_status(), 0);
    EXPECT_FALSE(std::filesystem::exists(icon.parent_path()));
    expect_agent_core_started_and_gone(core);
}

}  // namespace
}  // namespace veltrin::testing
