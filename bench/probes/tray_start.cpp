// Plays a desktop tray for one launcher: owns the StatusNotifierWatcher name, waits for the
// launcher with the given pid to register its icon, chooses "Start Veltrin" in its menu, prints
// "started" once the menu shows "Stop Veltrin", then keeps serving the bus until it is ended, so
// the icon never loses its host during a measurement. With "host" it only hosts the icon (and
// prints "hosting" once it registered), for measurements with the agent core stopped.
//
//   tray_start PID TIMEOUT_SECONDS [start|host]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/support/notifier_watcher.h"

using namespace veltrin::testing;

namespace {

bool run_until(const auto& condition, double seconds) {
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    while (!condition()) {
        if (g_get_monotonic_time() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(10000);
    }
    return true;
}

int entry_labelled(const std::vector<MenuEntry>& entries, const std::string& label) {
    for (const MenuEntry& entry : entries)
        if (entry.label == label)
            return entry.id;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: tray_start PID TIMEOUT_SECONDS [start|host]\n");
        return 2;
    }
    const std::string pid = argv[1];
    const double timeout = std::atof(argv[2]);
    const bool only_host = argc == 4 && std::string(argv[3]) == "host";
    NotifierWatcher watcher;
    if (!run_until([&] { return watcher.item_of(pid).has_value(); }, timeout)) {
        std::fprintf(stderr, "the tray icon never registered\n");
        return 1;
    }
    const NotifierItem item = *watcher.item_of(pid);
    GDBusConnection* bus = watcher.connection();
    const std::string menu = item_property(bus, item, "Menu");
    if (only_host) {
        std::printf("hosting\n");
        std::fflush(stdout);
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(loop);
        return 0;
    }
    int start = -1;
    if (!run_until(
            [&] {
                return (start = entry_labelled(menu_entries(bus, item.service, menu),
                                               "Start Veltrin")) >= 0;
            },
            timeout)) {
        std::fprintf(stderr, "the menu never offered Start Veltrin\n");
        return 1;
    }
    click_menu_entry(bus, item.service, menu, start);
    if (!run_until(
            [&] {
                return entry_labelled(menu_entries(bus, item.service, menu), "Stop Veltrin") >= 0;
            },
            timeout)) {
        std::fprintf(stderr, "the agent core never started\n");
        return 1;
    }
    std::printf("started\n");
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);  // until the bench ends us
    return 0;
}
