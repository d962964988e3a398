// The run command's screenshot without a display (scripts/screenshot-under-xvfb.sh), taken of the
// real launcher on an X server of the script's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gui/support/picture.h"
#include "support/programs.h"
#include "support/temp_home.h"

namespace veltrin::testing {
namespace {

const std::string kScript = std::string(VELTRIN_SOURCE_DIR) + "/scripts/screenshot-under-xvfb.sh";

// The close button's square in styles.css: 32 px wide, 4 px from the window's right edge, in the
// middle of the 40 px high title bar. The page's script adds the button.
PixelBox close_button(const PixelBox& window) {
    constexpr int kButtonSize = 32;
    constexpr int kButtonRightGap = 4;
    constexpr int kTitleBarHeight = 40;
    return {window.x + window.width - kButtonRightGap - kButtonSize,
            window.y + (kTitleBarHeight - kButtonSize) / 2, kButtonSize, kButtonSize};
}

bool dark_ground(unsigned colour) {
    for (const unsigned shift : {16u, 8u, 0u}) {
        const unsigned channel = (colour >> shift) & 0xff;
        if (channel < 0x08 || channel > 0x30)
            return false;
    }
    return true;
}

// A page whose script reaches the engine 8 s late, as on a machine far busier than this one: the
// window and the page's markup are up long before. The screenshot must show the page its script
// made (the title bar's close button), not a black screen, a blank view or the bare markup.
TEST(RunScreenshot, ShowsThePageItsScriptMadeThoughTheScriptArrivesLate) {
    TempHome home;
    const std::filesystem::path runtime = home.path() / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::filesystem::path shot = home.path() / "screenshot.png";

    const ProgramResult run = run_program(
        {"/bin/bash", kScript, shot.string(), "env",
         std::string("LD_PRELOAD=") + VELTRIN_SHIM_LATE_PAGE_SCRIPT,
         "VELTRIN_LATE_PAGE_SCRIPT_MS=8000", VELTRIN_LAUNCHER_PATH},
        {{"HOME", home.path().string()}, {"XDG_RUNTIME_DIR", runtime.string()}, {"NO_COLOR", "1"}});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Screenshot: " + shot.string()), std::string::npos) << run.out;

    // The screen is black around the window.
    const std::optional<PixelBox> window = bounds_apart_from(shot, 0x000000);
    ASSERT_TRUE(window) << "the screenshot is all black";
    const std::optional<TextContrast> button = text_contrast(shot, close_button(*window));
    ASSERT_TRUE(button) << "the window is too small to hold a title bar";
    EXPECT_TRUE(dark_ground(button->background) && button->ratio >= 3)
        << "no close button on the title bar: its square's ground is " << std::hex
        << button->background << " and its strongest contrast " << std::dec << button->ratio;
}

}  // namespace
}  // namespace veltrin::testing
