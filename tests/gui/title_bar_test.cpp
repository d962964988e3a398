// The page's title bar in the launcher program, under a window manager: its buttons answer from the
// moment they are drawn, also when the page's script reaches the engine late.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>

#include "gui/support/launcher_process.h"
#include "gui/support/launcher_session.h"
#include "gui/support/window_manager.h"
#include "gui/support/x_windows.h"
#include "support/temp_home.h"

namespace veltrin::testing {
namespace {

using std::chrono::seconds;

// The close button's square in styles.css: 32 px wide, 4 px from the right edge, in the middle of
// the 40 px high title bar.
constexpr int kButtonSize = 32;
constexpr int kButtonRightGap = 4;
constexpr int kTitleBarHeight = 40;

std::pair<int, int> close_button_centre(const ScreenWindow& window) {
    return {window.x + window.width - kButtonRightGap - kButtonSize / 2,
            window.y + kTitleBarHeight / 2};
}

// Whether the screen shows the close button's × on the title bar: the square's corner has the
// bar's dark ground (an undrawn view is black or light), and light strokes stand on it.
bool close_button_drawn(const ScreenWindow& window) {
    const auto [x, y] = close_button_centre(window);
    const std::vector<unsigned> square =
        screen_pixels(x - kButtonSize / 2, y - kButtonSize / 2, kButtonSize, kButtonSize);
    if (square.empty())
        return false;
    const auto channels_between = [](unsigned colour, unsigned low, unsigned high) {
        for (const unsigned shift : {16u, 8u, 0u}) {
            const unsigned channel = (colour >> shift) & 0xff;
            if (channel < low || channel > high)
                return false;
        }
        return true;
    };
    if (!channels_between(square.front(), 0x08, 0x30))
        return false;
    int strokes = 0;
    for (const unsigned colour : square) {
        if (channels_between(colour, 0x60, 0xff))
            ++strokes;
    }
    return strokes >= 8;
}

// A click as soon as the × is on screen. With no tray host the window is minimised, which takes a
// window manager; either way it leaves the screen.
TEST(TitleBar, TheCloseButtonPutsTheWindowAwayFromTheMomentItIsDrawn) {
    WindowManager manager;
    ASSERT_TRUE(manager.manages_screen()) << "openbox did not start managing the screen";
    TempHome home;
    LauncherProcess launcher(home.path(), {{"LD_PRELOAD", VELTRIN_SHIM_LATE_PAGE_SCRIPT}});

    std::optional<ScreenWindow> window;
    ASSERT_TRUE(LauncherSession::wait_until(
        [&] {
            window = largest_viewable_window(launcher.pid());
            return window && close_button_drawn(*window);
        },
        seconds(60)))
        << "the close button was never drawn";
    const auto [x, y] = close_button_centre(*window);
    click_screen_at(x, y);

    EXPECT_TRUE(LauncherSession::wait_until([&] { return !is_viewable(window->id); }, seconds(10)))
        << "the window stayed on screen after a click on its close button";
    EXPECT_FALSE(launcher.ended());
}

}  // namespace
}  // namespace veltrin::testing
