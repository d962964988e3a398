/*
 * Implements PageUser and its two free helpers by reading the page through session eval, which
 * hands back JSON, and acting on it only through synthetic pointer and key events. Each action
 * reads where its target is, sends the input, then polls with page_becomes until the expected
 * effect shows. Failures are reported to the running gtest through ASSERT or ADD_FAILURE. Between
 * polls, pump_for lets the main loop run so WebKit can take the input and redraw. keep_screenshot
 * saves the window repeatedly until the picture is no longer one flat colour.
 */
#include "gui/support/page_user.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "gui/support/keyboard.h"
#include "gui/support/pointer.h"
#include "gui/support/screenshot.h"

namespace veltrin::testing {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// A picture of one colour only, as the window is before WebKit has drawn anything.
bool is_blank_picture(const std::filesystem::path& file) {
    // A file that cannot be loaded gives a null pixbuf, since the error is discarded, and counts
    // as blank so the caller tries again.
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> picture(
        gdk_pixbuf_new_from_file(file.c_str(), nullptr), g_object_unref);
    if (!picture)
        return true;
    const int width = gdk_pixbuf_get_width(picture.get());
    const int height = gdk_pixbuf_get_height(picture.get());
    const int stride = gdk_pixbuf_get_rowstride(picture.get());
    const int channels = gdk_pixbuf_get_n_channels(picture.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(picture.get());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Only the first three bytes of each pixel are compared with the top-left one, so
            // alpha is ignored. For example, in a 3-channel picture, pixel (1,1) starts at byte
            // stride + 3.
            if (std::memcmp(pixels + y * stride + x * channels, pixels, 3) != 0)
                return false;
        }
    }
    return true;
}

}  // namespace

std::string script_string(const std::string& text) {
    // A JSON string dump is a quoted and escaped literal that scripts accept as is; for example,
    // a"b becomes "a\"b".
    return json(text).dump();
}

bool page_becomes(LauncherSession& session, const std::string& condition, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Wrapping the condition in Boolean turns any truthy value into true. Only a JSON true
        // matches, so an error or any other result keeps the loop polling.
        if (session.eval("return Boolean(" + condition + ");") == true)
            return true;
        // The deadline is checked before each try, so a zero timeout evaluates nothing and returns
        // false.
        LauncherSession::pump_for(milliseconds(25));
    }
    return false;
}

bool PageUser::sees(const std::string& condition, milliseconds timeout) {
    return page_becomes(session_, condition, timeout);
}

void PageUser::click(const std::string& selector) {
    // After scrolling, the script waits one animation frame so the box is read after layout.
    // on_top holds only if the point at the centre hits the element or one of its descendants. The
    // script returns null when the selector matches nothing.
    const std::string locate =
        "const element = document.querySelector(" + script_string(selector) + R"();
        if (!element) return null;
        element.scrollIntoView({ block: 'center' });
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const box = element.getBoundingClientRect();
        const x = box.left + box.width / 2;
        const y = box.top + box.height / 2;
        const top = document.elementFromPoint(x, y);
        return { x, y, on_top: top !== null && (top === element || element.contains(top)) };)";
    json target = session_.eval(locate);
    // Re-reads the position every 50 ms until two reads in a row agree, for at most 40 tries
    // (about 2 s plus eval time). If the position never settles, the last read is used.
    for (int tries = 0; tries < 40; ++tries) {
        LauncherSession::pump_for(milliseconds(50));
        json again = session_.eval(locate);
        if (again == target)
            break;
        target = std::move(again);
    }
    // The ASSERTs return from this function early, so no event is sent at a missing or covered
    // spot.
    ASSERT_TRUE(target.is_object()) << "nothing to click at " << selector;
    ASSERT_TRUE(target["on_top"].get<bool>()) << selector << " is covered or not drawn";
    const double x = target["x"];
    const double y = target["y"];
    send_button(session_.view().web_view(), GDK_BUTTON_PRESS, x, y);
    send_button(session_.view().web_view(), GDK_BUTTON_RELEASE, x, y);
}

void PageUser::type_into(const std::string& selector, const std::string& text) {
    // The click is what gives the field focus; Ctrl+A then selects its current contents so the
    // typed text replaces them.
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
    const std::string list = "document.querySelector(" + script_string(selector) + ")";
    session_.eval(list + ".scrollIntoView({ block: 'center' }); " + list +
                  ".focus(); return null;");
    ASSERT_TRUE(sees("document.activeElement === " + list)) << selector << " took no focus";
    // The arrow keys move the choice one option at a time without opening the list, and each
    // move is awaited, so the outcome does not hang on how fast the page takes keys (typing an
    // option's name selects it only if each key comes within a second of the last).
    const std::string where = "const list = " + list +
                              ";\n return { now: list.selectedIndex, wanted: [...list.options]"
                              ".findIndex((option) => option.textContent.startsWith(" +
                              script_string(option_text) + ")) };";
    // Each pass re-reads both indexes; wanted is -1 when no option's text starts with option_text.
    // For example, with now 2 and wanted 5 the loop presses Down, waits for the index to leave 2,
    // and reads again. The bound of 500 moves stops an index that never reaches the target.
    for (int moves = 0; moves < 500; ++moves) {
        const json at = session_.eval(where);
        ASSERT_TRUE(at.is_object()) << selector;
        const int now = at["now"];
        const int wanted = at["wanted"];
        ASSERT_GE(wanted, 0) << selector << " has no option " << option_text;
        if (now == wanted)
            return;
        press_key(session_.view().web_view(), wanted > now ? GDK_KEY_Down : GDK_KEY_Up);
        // Waiting for the index to leave `now` before the next key keeps keys from arriving faster
        // than the page applies them.
        ASSERT_TRUE(sees(list + ".selectedIndex !== " + std::to_string(now)))
            << selector << " did not move from " << text_of(selector + " option:checked");
    }
    ADD_FAILURE() << selector << " never reached " << option_text;
}

std::string PageUser::text_of(const std::string& selector) {
    const json text = session_.eval("return document.querySelector(" + script_string(selector) +
                                    ")?.textContent ?? null;");
    // No match, or text that is not a string, gives an empty string, the same as an empty element.
    return text.is_string() ? text.get<std::string>() : "";
}

int PageUser::wizard_step() {
    const json step = session_.eval(
        "return Number(document.querySelector('.wizard-panel.active').dataset.stepPanel);");
    // Any result that is not a number, such as when no panel is active, yields -1.
    return step.is_number() ? step.get<int>() : -1;
}

void PageUser::continue_to(int step) {
    click("#wizard-next");
    // The data attribute is a string, so it is compared with the step's decimal text. The setup
    // error text is added to the failure message to explain a stalled step.
    ASSERT_TRUE(sees("document.querySelector('.wizard-panel.active').dataset.stepPanel === '" +
                     std::to_string(step) + "'"))
        << "Continue did not reach step " << step << ": " << text_of("#setup-error");
}

void PageUser::keep_screenshot(const std::string& name) {
    // Scrolling the content to the top makes each picture show the same part of the page.
    session_.eval("document.querySelector('.content').scrollTop = 0; return null;");
    const std::filesystem::path dir(VELTRIN_TEST_ARTIFACTS_DIR);
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / (name + ".png");
    // Gives WebKit time to composite the last change; right after the window first comes up it
    // may not have drawn anything yet.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Up to 20 tries of 400 ms each (about 8 s); a failed save or a blank picture leads to
        // another try.
        LauncherSession::pump_for(milliseconds(400));
        if (!save_window_screenshot(session_.window(), file))
            continue;
        if (!is_blank_picture(file))
            return;
    }
    ADD_FAILURE() << "no picture of the window for " << name;
}

}  // namespace veltrin::testing
