/*
 * Checks the application description built from the embedded asset table: product metadata, the
 * single main window's geometry and flags, the content security policy, the icons and the host
 * script. It then covers the semantic version parser's accepted and refused forms. Last comes the
 * permission set, which lets the page listen for events and drag, maximise or read the state of
 * the main window, and nothing more.
 */
#include <gtest/gtest.h>

#include "shell/app_context.h"
#include "shell/embedded_assets.h"

namespace veltrin {
namespace {

TEST(AppContext, DescribesTheLauncherAndItsOneWindow) {
    const AppContext context = create_app_context(embedded_asset_table());
    EXPECT_EQ(context.product_name, "Veltrin Launcher");
    EXPECT_EQ(context.version, "0.1.0-rc15");
    EXPECT_EQ(context.identifier, "com.veltrin.launcher");
    EXPECT_EQ(context.package.name, "Veltrin Launcher");
    EXPECT_EQ(context.package.description,
              "Veltrin modern launcher with system tray and window management");
    EXPECT_EQ(context.package.package_name, "veltrin-launcher");
    EXPECT_EQ(context.package.version.minor, 1u);
    EXPECT_EQ(context.package.version.pre_release, "rc15");

    ASSERT_EQ(context.windows.size(), 1u);
    const WindowSettings& main = context.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.title, "Veltrin Launcher");
    EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(700, 620));
    EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(620, 500));
    EXPECT_TRUE(main.centred);
    EXPECT_FALSE(main.decorated);
    EXPECT_TRUE(main.resizable && main.visible && main.focused);

    EXPECT_EQ(context.content_security_policy,
              "default-src 'self' http://localhost:*; script-src 'self' 'unsafe-inline'; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' data:");
    EXPECT_EQ(context.content_security_policy.size(), 128u);
    EXPECT_EQ(context.icons, (std::vector<std::string>{"icons/thinking-indicator.png",
                                                       "icons/thinking-indicator.ico"}));
    EXPECT_EQ(context.default_window_icon.width, 256);
    // 262144 bytes is 256 × 256 pixels at 4 bytes of RGBA each, matching the width checked above.
    EXPECT_EQ(context.default_window_icon.rgba.size(), 262144u);
    EXPECT_NE(context.host_script.find("__VELTRIN__"), std::string::npos);
}

TEST(AppContext, ReadsSemanticVersions) {
    const auto launcher = parse_semantic_version("0.1.0-rc15");
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->major, 0u);
    EXPECT_EQ(launcher->minor, 1u);
    EXPECT_EQ(launcher->patch, 0u);
    EXPECT_EQ(launcher->pre_release, "rc15");
    EXPECT_EQ(launcher->build, "");
    const auto full = parse_semantic_version("10.20.30-alpha.1+build.7");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->patch, 30u);
    EXPECT_EQ(full->pre_release, "alpha.1");
    EXPECT_EQ(full->build, "build.7");
    // Each refused form breaks one rule. These are: fewer or more than three numbers, a leading
    // zero in a number or in a numeric pre-release part, an empty pre-release, build or dotted
    // part, a 'v' prefix, a sign, or a non-digit.
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                            "v1.2.3", "1.2.3+", "1.-2.3", "1.2.x"}) {
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
    }
}

TEST(Permissions, OpenOnlyListeningDragMaximiseAndStateReadsToTheMainWindow) {
    const PermissionSet set = launcher_permission_set();
    for (const char* open : {"event.listen", "window.start_dragging", "window.toggle_maximize",
                             "window.is_maximized", "window.inner_size", "window.title"}) {
        EXPECT_TRUE(is_permitted(set, open, "main", true)) << open;
    }
    // window.start_draggingx shows that names must match exactly, not by prefix.
    for (const char* closed :
         {"window.show", "window.hide", "window.close", "window.minimize", "window.unminimize",
          "window.set_focus", "window.set_size", "window.set_position", "window.maximize",
          "event.emit", "shell.open", "window.start_draggingx"}) {
        EXPECT_FALSE(is_permitted(set, closed, "main", true)) << closed;
    }
    // The permission holds only for the window labelled main, and only with the final argument
    // true; either mismatch refuses it.
    EXPECT_FALSE(is_permitted(set, "event.listen", "other", true));
    EXPECT_FALSE(is_permitted(set, "event.listen", "main", false));
    EXPECT_EQ(not_allowed_text("window.hide"), "window.hide not allowed");
}

}  // namespace
}  // namespace veltrin
