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
#include "gui/support/x_windows.h"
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
    // A fresh registration, when the tray library's first one was lost, has an id of its own.
    const std::string id = item_property(bus, item, "Id");
    EXPECT_TRUE(id == "main-tray" || id.starts_with("main-tray-")) << id;
    EXPECT_EQ(item_property(bus, item, "Title"), "Veltrin Launcher");

    // The icon is the default window icon, written into a folder only this user may enter, and
    // given as a name in that folder: a host that looks icons up by name finds and draws it.
    const std::filesystem::path icon = icon_found_by_name(bus, item);
    ASSERT_FALSE(icon.empty()) << "no picture for the name " << item_property(bus, item, "IconName")
                               << " in " << item_property(bus, item, "IconThemePath");
    EXPECT_EQ(icon.parent_path(), item_property(bus, item, "IconThemePath"));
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

    // The toggle entry changes in place: the host keeps the menu it holds, and the same entry
    // now stops what it started.
    const int toggle = entries[3].id;
    click_menu_entry(bus, item.service, menu, toggle);
    EXPECT_TRUE(LauncherSession::wait_until([&] {
        entries = menu_entries(bus, item.service, menu);
        return menu_text(entries) == "Open Launcher|Open Web UI|-|Stop Veltrin|-|Exit";
    })) << menu_text(entries);
    const std::string core = agent_core_child(launcher.pid());
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[3].id, toggle);
    EXPECT_EQ(item_property(bus, item, "Menu"), menu);

    click_menu_entry(bus, item.service, menu, toggle);
    EXPECT_TRUE(LauncherSession::wait_until([&] {
        entries = menu_entries(bus, item.service, menu);
        return menu_text(entries) == "Open Launcher|Open Web UI|-|Start Veltrin|-|Exit";
    })) << menu_text(entries);
    EXPECT_EQ(entries[3].id, toggle);
    expect_agent_core_started_and_gone(core);

    ASSERT_EQ(entries.size(), 6u);
    click_menu_entry(bus, item.service, menu, entries[5].id);
    ASSERT_TRUE(LauncherSession::wait_until([&] { return launcher.ended(); }, seconds(20)));
    EXPECT_EQ(launcher.exit_status(), 0);
    EXPECT_FALSE(std::filesystem::exists(icon.parent_path()));
}

// Waits for the launcher's icon with the watcher and answers its menu's text, or why there is none.
std::string registered_menu(NotifierWatcher& watcher, const LauncherProcess& launcher) {
    if (!LauncherSession::wait_until([&] { return watcher.item_of(launcher.pid()).has_value(); },
                                     seconds(30)))
        return "the tray icon never registered";
    const NotifierItem item = *watcher.item_of(launcher.pid());
    const std::string menu = item_property(watcher.connection(), item, "Menu");
    std::string text;
    LauncherSession::wait_until([&] {
        text = menu_text(menu_entries(watcher.connection(), item.service, menu));
        return text == "Open Launcher|Open Web UI|-|Start Veltrin|-|Exit";
    });
    return text;
}

constexpr const char* kStartMenu = "Open Launcher|Open Web UI|-|Start Veltrin|-|Exit";
constexpr const char* kShown = "The tray host shows the tray icon";
constexpr const char* kNotShown = "No tray host shows the tray icon";
constexpr const char* kMinimised =
    "No tray icon is shown, so the closed window is minimised instead of hidden";

// The tray library's own registration loses a race when its bus connection comes after the tray
// host's name: the launcher notices that a present host does not show the icon and registers it
// afresh.
TEST(Tray, RegistersWhenTheLibrarysBusConnectionComesLate) {
    TempHome home;
    write_ready_config(home.path());
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));

    LauncherProcess launcher(home.path(), {{"LD_PRELOAD", VELTRIN_SHIM_LATE_INDICATOR_BUS}});
    EXPECT_EQ(registered_menu(watcher, launcher), kStartMenu);
    EXPECT_FALSE(launcher.ended());
    const NotifierItem item = *watcher.item_of(launcher.pid());
    // A fresh indicator can lose the same race (the bus connection it shares is there already,
    // yet its answer can still come after the host's name): it is then stuck in turn.
    const std::string id = item_property(watcher.connection(), item, "Id");
    ASSERT_TRUE(id.starts_with("main-tray-")) << id;
    const int fresh = std::stoi(id.substr(std::string("main-tray-").size()));
    // Once the fresh icon is shown the stuck ones leave the bus: a host that shows passive items
    // would show each as an icon of its own.
    for (int stuck = 1; stuck < fresh; ++stuck) {
        const std::string path = "/org/ayatana/NotificationItem/main_tray" +
                                 (stuck == 1 ? "" : "_" + std::to_string(stuck));
        EXPECT_TRUE(LauncherSession::wait_until([&] {
            return item_property(watcher.connection(), {item.service, path}, "Id").empty();
        })) << path
            << " is still on the bus";
    }
}

struct QuietTray {
    const char* name;
    WatcherBehaviour behaviour;
};

constexpr const char* kRegisteredAgain = "registering it again";

void expect_close_keeps_the_window_until_a_host_shows_the_icon(const QuietTray& tray) {
    TempHome home;
    write_ready_config(home.path());
    NotifierWatcher watcher(tray.behaviour);
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));

    LauncherProcess launcher(home.path(), {}, LauncherLog::Kept);
    ASSERT_TRUE(LauncherSession::wait_until([&] { return has_viewable_window(launcher.pid()); },
                                            seconds(30)));
    ASSERT_TRUE(
        LauncherSession::wait_until([&] { return launcher.logged(kNotShown); }, seconds(40)))
        << "the launcher never said that no host shows the icon";
    EXPECT_FALSE(launcher.logged(kShown));
    if (tray.behaviour.refuse_items) {
        // The three fresh indicators and no more; one that lost the library's race (see above)
        // sent nothing.
        EXPECT_EQ(launcher.times_logged(kRegisteredAgain), 3);
        EXPECT_LE(watcher.registrations_from(launcher.pid()), 4);
    } else {
        // An icon the watcher took is not registered again, though no host shows it.
        EXPECT_EQ(watcher.registrations_from(launcher.pid()), 1);
    }

    ASSERT_TRUE(request_window_close(launcher.pid()));
    ASSERT_TRUE(LauncherSession::wait_until([&] { return launcher.logged(kMinimised); }));
    EXPECT_TRUE(has_viewable_window(launcher.pid())) << "the window was hidden";

    if (tray.behaviour.host_registered)
        return;
    watcher.register_host();
    ASSERT_TRUE(LauncherSession::wait_until([&] { return launcher.logged(kShown); }))
        << "a host that registered later did not count";
    ASSERT_TRUE(request_window_close(launcher.pid()));
    EXPECT_TRUE(LauncherSession::wait_until([&] { return !has_viewable_window(launcher.pid()); }))
        << "a close did not hide the window to the shown icon";
    EXPECT_EQ(launcher.times_logged(kShown), 1);
    EXPECT_EQ(launcher.times_logged(kNotShown), 1);
}

// A watcher that says no host is registered, or one that refuses the icon, shows nothing the
// window could be brought back from: the launcher says no host shows the icon, and a close leaves
// the window on screen. A watcher without a host gets no fresh registrations (a refusing one
// gets the three fresh ones and no more). A host that registers later shows the icon, and a
// close then hides the window.
TEST(Tray, ACloseKeepsTheWindowOnScreenUntilATrayHostShowsTheIcon) {
    const QuietTray trays[] = {
        {"a watcher with no host registered", {.host_registered = false}},
        {"a watcher that refuses the icon", {.refuse_items = true}},
    };
    for (const QuietTray& tray : trays) {
        SCOPED_TRACE(tray.name);
        expect_close_keeps_the_window_until_a_host_shows_the_icon(tray);
    }
}

void expect_the_icon_shown_only_once_the_late_answer_came(const WatcherBehaviour& behaviour) {
    TempHome home;
    write_ready_config(home.path());
    NotifierWatcher watcher(behaviour);
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));

    LauncherProcess launcher(home.path(), {}, LauncherLog::Kept);
    ASSERT_TRUE(LauncherSession::wait_until(
        [&] { return watcher.registrations_from(launcher.pid()) == 1; }, seconds(30)));
    ASSERT_TRUE(LauncherSession::wait_until([&] { return has_viewable_window(launcher.pid()); },
                                            seconds(30)));
    ASSERT_TRUE(request_window_close(launcher.pid()));
    ASSERT_TRUE(LauncherSession::wait_until([&] { return launcher.logged(kMinimised); }));
    EXPECT_TRUE(has_viewable_window(launcher.pid())) << "the window was hidden";

    ASSERT_TRUE(LauncherSession::wait_until(
        [&] { return launcher.logged("waiting for its answer"); }, seconds(30)));
    EXPECT_FALSE(launcher.logged(kShown)) << "said shown before the host took the icon";
    EXPECT_EQ(watcher.registrations_from(launcher.pid()), 1);

    watcher.answer_held();
    ASSERT_TRUE(LauncherSession::wait_until([&] { return launcher.logged(kShown); }));
    EXPECT_EQ(registered_menu(watcher, launcher), kStartMenu);
    EXPECT_EQ(watcher.registrations_from(launcher.pid()), 1);
    EXPECT_FALSE(launcher.logged(kNotShown));
    ASSERT_TRUE(request_window_close(launcher.pid()));
    EXPECT_TRUE(LauncherSession::wait_until([&] { return !has_viewable_window(launcher.pid()); }))
        << "a close did not hide the window to the shown icon";
}

// A host that answers the registration late: until it has answered, a close keeps the window on
// screen, and the launcher waits for the answer past its grace time rather than registering the
// icon afresh; once answered, the icon is shown, also by a watcher whose list of items names it
// in a form of its own.
TEST(Tray, AHostThatAnswersTheRegistrationLateShowsTheIconOnlyOnceItHasAnswered) {
    const std::pair<const char*, WatcherBehaviour> watchers[] = {
        {"a watcher that lists the item", {.hold_answers = true}},
        {"a watcher that lists it in a form of its own",
         {.hold_answers = true, .list_items = false}},
    };
    for (const auto& [name, behaviour] : watchers) {
        SCOPED_TRACE(name);
        expect_the_icon_shown_only_once_the_late_answer_came(behaviour);
    }
}

// A host that leaves counts as gone from its word on, also when the watcher's properties cannot
// be read after it: the launcher says no host shows the icon, and a close keeps the window on
// screen.
TEST(Tray, AHostThatLeavesCountsAsGoneThoughTheWatcherCannotBeReadAfter) {
    TempHome home;
    write_ready_config(home.path());
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));

    LauncherProcess launcher(home.path(), {}, LauncherLog::Kept);
    ASSERT_TRUE(LauncherSession::wait_until([&] { return has_viewable_window(launcher.pid()); },
                                            seconds(30)));
    ASSERT_TRUE(LauncherSession::wait_until([&] { return launcher.logged(kShown); }, seconds(30)));

    watcher.unregister_host(false);
    ASSERT_TRUE(
        LauncherSession::wait_until([&] { return launcher.logged(kNotShown); }, seconds(40)))
        << "the host's leaving did not count";
    ASSERT_TRUE(request_window_close(launcher.pid()));
    ASSERT_TRUE(LauncherSession::wait_until([&] { return launcher.logged(kMinimised); }));
    EXPECT_TRUE(has_viewable_window(launcher.pid())) << "the window was hidden";
}

// A host that starts after the launcher, or restarts while it runs, shows the icon.
TEST(Tray, AHostThatComesLaterOrRestartsShowsTheIcon) {
    TempHome home;
    write_ready_config(home.path());
    LauncherProcess launcher(home.path());
    // Started up with no host: the window is there.
    ASSERT_TRUE(LauncherSession::wait_until([&] { return has_viewable_window(launcher.pid()); },
                                            seconds(30)));
    for (int host = 0; host < 2; ++host) {
        SCOPED_TRACE(host == 0 ? "host started later" : "host restarted");
        NotifierWatcher watcher;
        ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));
        EXPECT_EQ(registered_menu(watcher, launcher), kStartMenu);
    }
}

// The runtime folder is only where the icon file goes: without it the icon goes into a private
// folder under the temporary folder.
TEST(Tray, ComesUpWhenTheRuntimeFolderIsMissing) {
    TempHome home;
    write_ready_config(home.path());
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));

    LauncherProcess launcher(home.path(),
                             {{"XDG_RUNTIME_DIR", (home.path() / "no-such-folder").string()}});
    ASSERT_EQ(registered_menu(watcher, launcher), kStartMenu);
    const std::filesystem::path icon =
        icon_found_by_name(watcher.connection(), *watcher.item_of(launcher.pid()));
    ASSERT_FALSE(icon.empty()) << "no picture found by the icon's name";
    struct stat folder {};
    ASSERT_EQ(stat(icon.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "no-such-folder"));
}

// The real launcher comes up with its window and tray icon, also when its tray preparation thread
// and gtk_init race: with every type the thread registers made slow and gtk_init started late, a
// thread that registered a type gtk_init needs would hold it up for good.
TEST(Startup, ShowsTheWindowAndTrayIcon) {
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
        cases = {{"plain start", {}},
                 {"slow type registration on the tray thread",
                  {{"LD_PRELOAD", VELTRIN_SHIM_SLOW_TRAY_THREAD_TYPES}}}};
    NotifierWatcher watcher;
    ASSERT_TRUE(LauncherSession::wait_until([&] { return watcher.owns_name(); }));
    for (const auto& [name, environment] : cases) {
        SCOPED_TRACE(name);
        TempHome home;
        write_ready_config(home.path());
        LauncherProcess launcher(home.path(), environment);
        EXPECT_TRUE(LauncherSession::wait_until([&] { return has_viewable_window(launcher.pid()); },
                                                seconds(15)))
            << "no window";
        EXPECT_TRUE(LauncherSession::wait_until(
            [&] { return watcher.item_of(launcher.pid()).has_value(); }, seconds(15)))
            << "no tray icon";
    }
}

}  // namespace
}  // namespace veltrin::testing
