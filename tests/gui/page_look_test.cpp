// The wizard as the real window draws it under a light and a dark desktop theme: the text of each
// drop-down list stands out from the box it is drawn in, a list that takes the keyboard focus
// shows it, and a long provider description stays inside the card. A picture of every step is
// kept in build/test-artifacts/ (page-look-<theme>-<step>.png).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gui/support/keyboard.h"
#include "gui/support/launcher_session.h"
#include "gui/support/page_user.h"
#include "gui/support/picture.h"

namespace veltrin::testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

class PageLook : public ::testing::TestWithParam<std::string> {};

// The launcher on a first run, with GTK taking `theme` as the desktop's theme.
LauncherSession& first_run_under(const std::string& theme) {
    return LauncherSession::get(
        [theme](const std::filesystem::path&) { setenv("GTK_THEME", theme.c_str(), 1); });
}

std::filesystem::path artefact(const std::string& name) {
    return std::filesystem::path(VELTRIN_TEST_ARTIFACTS_DIR) / (name + ".png");
}

std::string hex(unsigned colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", colour);
    return text;
}

// The element's box in window pixels; the page fills the window at one pixel per CSS pixel.
PixelBox box_of(LauncherSession& session, const std::string& selector) {
    const json box = session.eval("const rect = document.querySelector(" + script_string(selector) +
                                  R"().getBoundingClientRect();
        return { x: rect.left, y: rect.top, width: rect.width, height: rect.height,
                 ratio: window.devicePixelRatio,
                 inView: rect.top >= 0 && rect.bottom <= window.innerHeight };)");
    if (!box.is_object())
        return {};
    EXPECT_EQ(box["ratio"], 1) << selector;
    EXPECT_EQ(box["inView"], true) << selector << " is not on screen";
    const int x = static_cast<int>(std::ceil(box["x"].get<double>()));
    const int y = static_cast<int>(std::ceil(box["y"].get<double>()));
    return PixelBox{x, y, static_cast<int>(std::floor(box["width"].get<double>())),
                    static_cast<int>(std::floor(box["height"].get<double>()))};
}

// Where a list draws its chosen option's text: inside its border, left of its arrow.
PixelBox text_area(PixelBox list) {
    constexpr int kBorder = 4;
    constexpr int kArrow = 36;
    return PixelBox{list.x + kBorder, list.y + kBorder, list.width - 2 * kBorder - kArrow,
                    list.height - 2 * kBorder};
}

PixelBox grown(PixelBox box, int by) {
    return PixelBox{box.x - by, box.y - by, box.width + 2 * by, box.height + 2 * by};
}

// Keeps the picture `name` and checks the list's text in it against its drawn background.
void expect_legible_list(PageUser& user, LauncherSession& session, const std::string& name,
                         const std::string& list) {
    user.keep_screenshot(name);
    const auto seen = text_contrast(artefact(name), text_area(box_of(session, list)));
    ASSERT_TRUE(seen.has_value()) << name;
    EXPECT_GE(seen->ratio, 4.5) << list << " in " << name << ": text " << hex(seen->text) << " on "
                                << hex(seen->background);
    // The box really is mostly background: the text was measured against the list's own fill.
    EXPECT_GT(seen->background_share, 0.5) << list << " in " << name;
}

// Tabs from the field before the list onto the list, and compares pictures of the list before
// and after.
void expect_focus_shows(PageUser& user, LauncherSession& session, const std::string& name,
                        const std::string& field_before, const std::string& list) {
    user.click(field_before);
    ASSERT_TRUE(user.sees("document.activeElement === document.querySelector(" +
                          script_string(field_before) + ")"));
    user.keep_screenshot(name + "-unfocused");
    press_key(session.view().web_view(), GDK_KEY_Tab);
    ASSERT_TRUE(
        user.sees("document.activeElement === document.querySelector(" + script_string(list) + ")"))
        << "Tab did not reach " << list;
    user.keep_screenshot(name + "-focused");
    const PixelBox box = box_of(session, list);
    // A change a user can see: pixels at least 3 : 1 apart between the two states, as many as a
    // line around the whole list has.
    const auto changed = changed_pixels(artefact(name + "-unfocused"), artefact(name + "-focused"),
                                        grown(box, 4), /*min_ratio=*/3.0);
    ASSERT_TRUE(changed.has_value()) << name;
    EXPECT_GE(*changed, 2 * (box.width + box.height)) << list << " looks the same with the focus";
}

TEST_P(PageLook, ListsStandOutAndShowTheFocusOnEveryWizardStep) {
    const std::string theme = GetParam();
    LauncherSession& session = first_run_under(theme);
    PageUser user(session);
    std::string shots = "page-look-" + theme;
    for (char& c : shots) {
        if (c == ':')
            c = '-';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    ASSERT_TRUE(
        user.sees("!document.getElementById('setup-view').classList.contains('hidden') && "
                  "document.getElementById('setup-config-path').textContent !== '-' && "
                  "document.querySelector('#provider-select option[value=\"vercel\"]') !== null",
                  seconds(30)));

    // A provider whose description holds a long address, which wraps inside the card.
    user.type_into("#provider-search", "vercel");
    user.choose("#provider-select", "Vercel AI Gateway");
    ASSERT_TRUE(user.sees("document.getElementById('provider-select').value === 'vercel'"));
    const json description = session.eval(R"(
        const desc = document.getElementById('provider-desc');
        const card = document.querySelector('.setup-card').getBoundingClientRect();
        return { length: desc.textContent.length, overflow: desc.scrollWidth - desc.clientWidth,
                 inside: desc.getBoundingClientRect().right <= card.right };)");
    EXPECT_GT(description["length"].get<int>(), 90);
    EXPECT_EQ(description["overflow"], 0);
    EXPECT_EQ(description["inside"], true);
    expect_legible_list(user, session, shots + "-1-provider", "#provider-select");
    expect_focus_shows(user, session, shots + "-1-provider-list", "#provider-search",
                       "#provider-select");

    user.continue_to(1);
    user.type_into("#provider-api-key", "sk-look");
    user.keep_screenshot(shots + "-2-auth");

    user.continue_to(2);
    expect_legible_list(user, session, shots + "-3-model", "#provider-model");
    expect_focus_shows(user, session, shots + "-3-model-list", "#model-search", "#provider-model");

    user.continue_to(3);
    user.type_into("#workspace-path", "/tmp/look");
    user.keep_screenshot(shots + "-4-workspace");

    user.continue_to(4);
    user.click("#tts-mode-toggle [data-mode='local']");
    ASSERT_TRUE(
        user.sees("!document.getElementById('tts-local-options').classList.contains('hidden')"));
    expect_legible_list(user, session, shots + "-5-voice", "#tts-lang-select");

    user.continue_to(5);
    user.keep_screenshot(shots + "-6-discord");
    // From the last field by keyboard to Continue, whose press into the review step hides it: the
    // focus goes on to the step's first control, not back to the page body.
    user.click("#discord-user-id");
    for (int tab = 0; tab < 3; ++tab)
        press_key(session.view().web_view(), GDK_KEY_Tab);
    ASSERT_TRUE(user.sees("document.activeElement === document.getElementById('wizard-next')"))
        << "three Tabs from the last field did not reach Continue";
    press_key(session.view().web_view(), GDK_KEY_Return);
    ASSERT_TRUE(
        user.sees("document.querySelector('.wizard-panel.active').dataset.stepPanel === '6'"));
    EXPECT_TRUE(user.sees("document.activeElement === document.getElementById('password-enabled')"))
        << "the focus is on "
        << session.eval("return document.activeElement.id || document.activeElement.tagName;");
    user.keep_screenshot(shots + "-7-review");
}

INSTANTIATE_TEST_SUITE_P(Themes, PageLook, ::testing::Values("Adwaita", "Adwaita:dark"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param == "Adwaita" ? std::string("Light")
                                                            : std::string("Dark");
                         });

}  // namespace
}  // namespace veltrin::testing
