#pragma once
// The real launcher (window, page, bridge and tray) inside the test process, built the way
// start-up builds it, with a temporary HOME, fake programs first on PATH and a few test commands
// beside the launcher's own. One session per process: ctest runs each test in its own process,
// under its own X server and session bus.

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/command_table.h"
#include "platform/web_view_window.h"
#include "shell/desktop_application.h"
#include "support/programs.h"

namespace veltrin::testing {

class LauncherSession {
  public:
    // Runs on the temporary HOME before the launcher starts, e.g. to write a configuration.
    using HomePreparation = std::function<void(const std::filesystem::path& home)>;

    // Creates the session on first use and waits until the page has loaded and app.js has sent
    // its first command. A preparation is only possible for the session that get() creates: a
    // test that needs one must be the first of its process, as it is under ctest.
    static LauncherSession& get();
    static LauncherSession& get(const HomePreparation& prepare);
    // Removes the session's temporary files, if there is a session; for the end of the process.
    static void remove_files();

    DesktopApplication& app() { return *app_; }
    WebViewWindow& view();
    GtkWindow* window();
    const std::filesystem::path& home() const { return home_; }
    const FakePrograms& programs() const { return programs_; }

    // Runs `body` as an async function in the page and answers the JSON of its result; a thrown
    // value or a time-out fails the test and answers null.
    nlohmann::json eval(const std::string& body,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Runs the main loop until `done` holds; false after the time-out.
    static bool wait_until(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    static void pump_for(std::chrono::milliseconds duration);

    // The names of the commands the page has sent, in order.
    std::vector<std::string> page_calls() const;

    // Use get(); public only so that get() can make it.
    explicit LauncherSession(const HomePreparation& prepare);

  private:
    void add_test_commands();

    std::filesystem::path home_;
    FakePrograms programs_;
    CommandTable test_commands_;
    mutable std::mutex calls_mutex_;
    std::vector<std::string> calls_;
    std::unique_ptr<DesktopApplication> app_;
};

}  // namespace veltrin::testing
