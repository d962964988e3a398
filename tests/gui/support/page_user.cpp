#include "gui/support/page_user.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "gui/support/keyboard.h"
#include "gui/support/pointer.h"
#include "gui/support/screenshot.h"

namespace veltrin::testing {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string script_string(const std::string& text) {
    return json(text).dump();
}

bool PageUser::sees(const std::string& condition, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (session_.eval("return Boolean(" + condition + ");") == true)
            return true;
        LauncherSession::pump_for(milliseconds(25));
    }
    return false;
}

void PageUser::click(const std::string& selector) {
    const json target =
        session_.eval("const element = document.querySelector(" + script_string(selector) + R"();
        if (!element) return null;
        element.scrollIntoView({ block: 'center' });
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const box = element.getBoundingClientRect();
        const x = box.left + box.width / 2;
        const y = box.top + box.height / 2;
        const top = document.elementFromPoint(x, y);
        return { x, y, on_top: top !== null && (top === element || element.contains(top)) };)");
    ASSERT_TRUE(target.is_object()) << "nothing to click at " << selector;
    ASSERT_TRUE(target["on_top"].get<bool>()) << selector << " is covered or not drawn";
    const double x = target["x"];
    const double y = target["y"];
    send_button(session_.view().web_view(), GDK_BUTTON_PRESS, x, y);
    send_button(session_.view().web_view(), GDK_BUTTON_RELEASE, x, y);
}

void PageUser::type_into(const std::string& selector, const std::string& text) {
    click(selector);
    const std::string element = "document.querySelector(" + script_string(selector) + ")";
    ASSERT_TRUE(sees("document.activeElement === " + element)) << selector << " took no focus";
    WebKitWebView* view = session_.view().web_view();
    press_key(view, GDK_KEY_a, GDK_CONTROL_MASK);
    type_text(view, text);
    ASSERT_TRUE(sees(element + ".value === " + script_string(text)))
        << selector << " holds " << session_.eval("return " + element + ".value;");
}

void PageUser::choose(const std::string& selector, const std::string& option_text) {
    const std::string element = "document.querySelector(" + script_string(selector) + ")";
    session_.eval(element + ".scrollIntoView({ block: 'center' }); " + element +
                  ".focus(); return null;");
    ASSERT_TRUE(sees("document.activeElement === " + element)) << selector << " took no focus";
    // A blank would open the list as a menu, so only the text before the first one is typed;
    // it must be enough to tell the option from the others.
    type_text(session_.view().web_view(), option_text.substr(0, option_text.find(' ')));
    ASSERT_TRUE(sees(element + ".selectedOptions[0]?.textContent.startsWith(" +
                     script_string(option_text) + ") === true"))
        << selector << " shows " << text_of(selector + " option:checked");
}

std::string PageUser::text_of(const std::string& selector) {
    const json text = session_.eval("return document.querySelector(" + script_string(selector) +
                                    ")?.textContent ?? null;");
    return text.is_string() ? text.get<std::string>() : "";
}

int PageUser::wizard_step() {
    const json step = session_.eval(
        "return Number(document.querySelector('.wizard-panel.active').dataset.stepPanel);");
    return step.is_number() ? step.get<int>() : -1;
}

void PageUser::continue_to(int step) {
    click("#wizard-next");
    ASSERT_TRUE(sees("document.querySelector('.wizard-panel.active').dataset.stepPanel === '" +
                     std::to_string(step) + "'"))
        << "Continue did not reach step " << step << ": " << text_of("#setup-error");
}

void PageUser::keep_screenshot(const std::string& name) {
    session_.eval("document.querySelector('.content').scrollTop = 0; return null;");
    // Gives WebKit time to composite the last change.
    LauncherSession::pump_for(milliseconds(400));
    const std::filesystem::path dir(VELTRIN_TEST_ARTIFACTS_DIR);
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(save_window_screenshot(session_.window(), dir / (name + ".png"))) << name;
}

}  // namespace veltrin::testing
