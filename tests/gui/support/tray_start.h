#pragma once
// Starting the agent core of a launcher program the way its user does: from the tray menu.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/support/launcher_process.h"
#include "gui/support/launcher_session.h"
#include "gui/support/notifier_watcher.h"

namespace veltrin::testing {

// Waits for the launcher's tray icon and its stopped menu, then chooses "Start Veltrin".
inline ::testing::AssertionResult start_core_from_tray(NotifierWatcher& watcher,
                                                       const LauncherProcess& launcher) {
    if (!LauncherSession::wait_until([&] { return watcher.item_of(launcher.pid()).has_value(); },
                                     std::chrono::seconds(30)))
        return ::testing::AssertionFailure() << "the tray icon never registered";
    const NotifierItem item = *watcher.item_of(launcher.pid());
    GDBusConnection* bus = watcher.connection();
    const std::string menu = item_property(bus, item, "Menu");
    std::vector<MenuEntry> entries;
    if (!LauncherSession::wait_until([&] {
            entries = menu_entries(bus, item.service, menu);
            return menu_text(entries) == "Open Launcher|Open Web UI|-|Start Veltrin|-|Exit";
        }))
        return ::testing::AssertionFailure() << "the tray menu showed " << menu_text(entries);
    click_menu_entry(bus, item.service, menu, entries[3].id);
    return ::testing::AssertionSuccess();
}

// A launcher program with its agent core started from the tray menu; null (with the reason on
// standard error) when its tray never offered the start.
inline std::unique_ptr<LauncherProcess> launcher_with_core_started(
    NotifierWatcher& watcher, const std::filesystem::path& home,
    const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    auto launcher = std::make_unique<LauncherProcess>(home, extra);
    const ::testing::AssertionResult started = start_core_from_tray(watcher, *launcher);
    if (started)
        return launcher;
    std::cerr << "launcher " << launcher->pid() << ": " << started.message() << "\n";
    return nullptr;
}

}  // namespace veltrin::testing
