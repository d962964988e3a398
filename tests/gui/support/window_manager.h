#pragma once
// A window manager on the test's own display, for behaviour that only a managed window shows:
// frames, focus on mapping, minimising. Started by the one test that needs it and ended with it.

#include <gio/gio.h>

namespace veltrin::testing {

class WindowManager {
  public:
    // Starts openbox and waits until it manages the screen (it owns the WM_S0 selection).
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool manages_screen() const { return manages_screen_; }

  private:
    GSubprocess* process_ = nullptr;
    bool ended_ = false;
    bool manages_screen_ = false;
};

}  // namespace veltrin::testing
