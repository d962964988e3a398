#pragma once
// Drives the launcher's page the way a user does: pointer clicks on what is drawn, key presses
// into the focused field, and a look at what the page shows. Scripts only read the page (and
// scroll it, or focus a drop-down list, which the pointer would open as a menu); every change
// comes from the pointer or the keyboard.

#include <chrono>
#include <string>

#include "gui/support/launcher_session.h"

namespace veltrin::testing {

class PageUser {
  public:
    explicit PageUser(LauncherSession& session) : session_(session) {}

    // Waits until the page expression `condition` holds; false after `timeout`.
    bool sees(const std::string& condition,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Scrolls the element into view and, once it has stopped moving (a click just before may
    // still be re-laying the page out), clicks its middle, where it must be the one drawn on top.
    void click(const std::string& selector);
    // Clicks the field, selects what it holds and types `text` over it.
    void type_into(const std::string& selector, const std::string& text);
    // Focuses the drop-down list and moves its choice with the arrow keys to the first option whose
    // text starts with `option_text`.
    void choose(const std::string& selector, const std::string& option_text);

    std::string text_of(const std::string& selector);
    // The wizard step that is showing, or -1.
    int wizard_step();
    // Clicks Continue and waits for step `step`.
    void continue_to(int step);

    // Keeps a picture of the window as build/test-artifacts/<name>.png.
    void keep_screenshot(const std::string& name);

  private:
    LauncherSession& session_;
};

// `text` as a script string literal.
std::string script_string(const std::string& text);

// Runs `condition` (a page expression) until it holds; false after `timeout`.
bool page_becomes(LauncherSession& session, const std::string& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace veltrin::testing
