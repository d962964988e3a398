// The wizard as the real window draws it under a light and a dark desktop theme: the text of each
// drop-down list and the number of a step still ahead stand out from what they are drawn on, a
// list or a text field that takes the keyboard focus shows it, a check box the engine draws takes
// its dark look, and a long provider description stays inside the card. A picture of every
// step is kept in build/test-artifacts/ (page-look-<theme>-<step>.png).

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

// Checks the text drawn in `area` of the picture `name` against the background it is drawn on.
void expect_legible(const std::string& name, const std::string& what, PixelBox area) {
    const auto seen = text_contrast(artefact(name), area);
    ASSERT_TRUE(seen.has_value()) << what << " in " << name;
    EXPECT_GE(seen->ratio, 4.5) << what << " in " << name << ": text " << hex(seen->text) << " on "
                                << hex(seen->background);
    // The box really is mostly background: the text was measured against its own fill.
    EXPECT_GT(seen->background_share, 0.5) << what << " in " << name;
}

// Keeps the picture `name` and checks the list's text in it against its drawn background.
void expect_legible_list(PageUser& user, LauncherSession& session, const std::string& name,
                         const std::string& list) {
    user.keep_screenshot(name);
    expect_legible(name, list, text_area(box_of(session, list)));
}

// The check box as the engine draws it, not styled by the page. The engine takes the dark look
// only when the page says it is dark: then the box has a frame lighter than the card it sits on
// (about 1.8 : 1) around its light fill; in the light look the frame is darker than the card and
// the fill's edge meets the card directly.
void expect_dark_check_box(PageUser& user, LauncherSession& session, const std::string& name,
                           const std::string& check_box) {
    user.keep_screenshot(name);
    constexpr unsigned kCardBackground = 0x111111;
    const PixelBox box = box_of(session, check_box);
    const auto frame =
        pixels_apart(artefact(name), grown(box, 1), kCardBackground, /*min_ratio=*/1.5,
                     /*max_ratio=*/3.0);
    ASSERT_TRUE(frame.has_value()) << check_box << " in " << name;
    EXPECT_GE(*frame, 2 * (box.width + box.height))
        << check_box << " in " << name << " is drawn in the engine's light look";
}

// Tabs from the field before the control (a list or a text field) onto it, and compares pictures
// of it before and after.
void expect_focus_shows(PageUser& user, LauncherSession& session, const std::string& name,
                        const std::string& field_before, const std::string& control) {
    user.click(field_before);
    ASSERT_TRUE(user.sees("document.activeElement === document.querySelector(" +
                          script_string(field_before) + ")"));
    user.keep_screenshot(name + "-unfocused");
    press_key(session.view().web_view(), GDK_KEY_Tab);
    ASSERT_TRUE(user.sees("document.activeElement === document.querySelector(" +
                          script_string(control) + ")"))
        << "Tab did not reach " << control;
    user.keep_screenshot(name + "-focused");
    const PixelBox box = box_of(session, control);
    // A change a user can see: pixels at least 3 : 1 apart between the two states, as many as a
    // line around the whole control has.
    const auto changed = changed_pixels(artefact(name + "-unfocused"), artefact(name + "-focused"),
                                        grown(box, 4), /*min_ratio=*/3.0);
    ASSERT_TRUE(changed.has_value()) << name;
    EXPECT_GE(*changed, 2 * (box.width + box.height))
        << control << " looks the same with the focus";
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
    // The last step's number, inside its circle.
    expect_legible(shots + "-1-provider", "the number of a step still ahead",
                   grown(box_of(session, ".wizard-pill[data-step='6'] .wizard-pill-num"), -6));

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
    expect_dark_check_box(user, session, shots + "-6-discord", "#discord-enabled");
    expect_focus_shows(user, session, shots + "-6-discord-field", "#discord-token",
                       "#discord-user-id");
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
