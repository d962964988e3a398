#pragma once
// A Wayland desktop of the test's own: a headless wlroots compositor (sway) with no input devices,
// whose one pointer the test moves and clicks through the compositor's control socket. Sway will
// not run as root, so it runs as the unprivileged "nobody" in a runtime folder of its own.
// With no input device the compositor offers its clients no pointer at all, so the test holds a
// virtual one of its own on a connection beside the launcher's.
// Windows float at the size they ask for, without borders, so a window's page sits where the
// compositor says the window is.

#include <gio/gio.h>
#include <wayland-client.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/support/picture.h"

namespace veltrin::testing {

class HeadlessSway {
  public:
    // The process's one compositor, started on first use. GTK ends the process when its
    // compositor goes away, so it stays until end() at the end of the process.
    static HeadlessSway& get();
    // Ends the compositor, if there is one, and removes its folder; for the end of the process,
    // when the main loop no longer runs.
    static void end();

    // Use get(); public only so that get() can make it. Starts the compositor and waits until it
    // accepts clients and commands.
    HeadlessSway();
    ~HeadlessSway();
    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;

    bool ready() const { return !socket_.empty() && !ended_ && pointer_device_; }
    // The full path of the compositor's client socket, for WAYLAND_DISPLAY.
    const std::string& socket() const { return socket_; }

    // Where the compositor shows the window of process `pid`'s, if it shows one.
    std::optional<PixelBox> window_of(int pid);

    // Moves the pointer to a point of the desktop; presses and releases its primary button.
    // Each returns once the compositor has acted on it.
    bool move_pointer_to(int x, int y);
    bool click();

  private:
    // Runs swaymsg with `arguments` and answers its output; nothing when it fails.
    std::optional<std::string> message(const std::vector<std::string>& arguments);

    // Connects beside the launcher and adds a virtual pointer to the compositor's seat.
    bool add_pointer_device();

    std::filesystem::path folder_;
    std::string socket_;
    GSubprocess* process_ = nullptr;
    bool ended_ = false;
    std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> device_connection_{
        nullptr, wl_display_disconnect};
    bool pointer_device_ = false;
};

}  // namespace veltrin::testing
