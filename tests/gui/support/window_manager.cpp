/*
 * Runs openbox for the length of a test. The constructor spawns it with its output silenced,
 * registers an asynchronous wait that sets ended_, then waits until openbox either ends or owns
 * the WM_S0 selection; only the second counts as managing the screen. The destructor forces a
 * running openbox to exit and waits for that callback, which writes through `this`, before
 * releasing the process.
 */
#include "gui/support/window_manager.h"

#include <chrono>
#include <memory>

#include "gui/support/launcher_session.h"

// Xlib's headers define macros (None, True, Status) that would rename what comes after them.
#include <X11/Xlib.h>

namespace veltrin::testing {

namespace {

bool screen_has_manager() {
    // A connection of its own for each check, closed on return.
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr),
                                                               XCloseDisplay);
    if (!display)
        return false;
    // WM_S0 is the manager selection for screen 0; an owner means a window manager manages that
    // screen.
    const Atom selection = XInternAtom(display.get(), "WM_S0", False);
    return XGetSelectionOwner(display.get(), selection) != None;
}

}  // namespace

WindowManager::WindowManager() {
    const gchar* argv[] = {"openbox", nullptr};
    process_ = g_subprocess_newv(argv,
                                 static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                               G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                 nullptr);
    // A failed spawn leaves manages_screen_ false and makes the destructor do nothing.
    if (process_ == nullptr)
        return;
    g_subprocess_wait_async(
        process_, nullptr,
        [](GObject*, GAsyncResult*, gpointer self) {
            static_cast<WindowManager*>(self)->ended_ = true;
        },
        this);
    // ended_ is checked again after the wait so an openbox that exits early counts as a failure,
    // not as a manager.
    manages_screen_ = LauncherSession::wait_until([this] { return ended_ || screen_has_manager(); },
                                                  std::chrono::seconds(30)) &&
                      !ended_;
}

WindowManager::~WindowManager() {
    if (process_ == nullptr)
        return;
    if (!ended_) {
        g_subprocess_force_exit(process_);
        // Waits so the callback has run before the object it writes to is gone.
        LauncherSession::wait_until([this] { return ended_; });
    }
    g_object_unref(process_);
}

}  // namespace veltrin::testing
