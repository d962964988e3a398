// The run command's screenshot without a display (scripts/screenshot-under-xvfb.sh), taken of the
// real launcher on an X server of the script's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "gui/support/picture.h"
#include "support/programs.h"
#include "support/temp_dir.h"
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

// A stand-in launcher that says its page is drawn at once, while the screen stays one flat colour
// (the black of a fresh X server) for two looks, then shows a first picture for one look and its
// final one after. Each look (the script's `import`) is followed by what the screen shows next, so
// the screenshot is the final picture only if the script waits past the flat screen and for two
// looks that agree: the picture as the engine's frames settle, not the first one that has colour.
TEST(RunScreenshot, WaitsPastAFlatScreenAndForTwoLooksThatAgree) {
    test_support::TempDir work("veltrin-screenshot");
    FakePrograms programs;
    // Tiles of the root window: mostly the first colour, a strip of the second.
    const auto make_tile = [&](const std::string& name, const std::string& most,
                               const std::string& strip) {
        const ProgramResult made =
            run_program({"/usr/bin/convert", "-size", "48x32", "xc:" + most, "-size", "16x32",
                         "xc:" + strip, "+append", "+repage", (programs.dir() / name).string()});
        ASSERT_EQ(made.exit_status, 0) << made.err;
    };
    make_tile("first.png", "#ff0000", "#ffffff");
    make_tile("final.png", "#0000ff", "#ffff00");
    const std::string dir = programs.dir().string();
    programs.add("import", "dir=" + dir + R"(
/usr/bin/import "$@" || exit
looks=$(($(cat "$dir/looks" 2>/dev/null || echo 0) + 1))
echo "$looks" > "$dir/looks"
case $looks in
  2) /usr/bin/display -window root "$dir/first.png" ;;
  3) /usr/bin/display -window root "$dir/final.png" ;;
esac
# display ends with status 1 once it has set the root window's picture.
exit 0)");
    // It keeps a connection to the X server open (an off-screen window), as a launcher does, so
    // the server does not reset the root window each time a look leaves it without clients.
    programs.add("launcher", R"(holder=
trap 'kill $holder; wait $holder; exit 0' TERM
tries=0
until /usr/bin/xwininfo -name xlogo >/dev/null 2>&1; do
  # The server drops a client that connects while it resets, as it does when its last one leaves.
  if [ -z "$holder" ] || ! ps -o stat= -p "$holder" | grep -qv Z; then
    /usr/bin/xlogo -geometry 1x1+5000+5000 2>/dev/null &
    holder=$!
  fi
  tries=$((tries + 1))
  [ $tries -lt 600 ] || exit 1
  sleep 0.05
done
echo 'The page is drawn'
wait $holder)");

    const std::filesystem::path shot = work.path() / "screenshot.png";
    const char* path = std::getenv("PATH");
    const ProgramResult run =
        run_program({"/bin/bash", kScript, shot.string(), (programs.dir() / "launcher").string()},
                    {{"PATH", dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Screenshot: " + shot.string()), std::string::npos) << run.out;
    const std::optional<TextContrast> tile = text_contrast(shot, {0, 0, 64, 32});
    ASSERT_TRUE(tile) << "no screenshot";
    EXPECT_EQ(tile->background, 0x0000ffu)
        << "the screenshot shows " << std::hex << tile->background
        << " (0: the flat screen, ff0000: the first picture) rather than the final picture";
}

}  // namespace
}  // namespace veltrin::testing
