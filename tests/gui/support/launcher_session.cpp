/*
 * Creates one launcher application per test process on a temporary HOME, and drives it from the
 * test's GLib main loop. get() builds the session on its first call and returns that same object
 * afterwards. The constructor sets HOME, XDG_RUNTIME_DIR and PATH before GTK and the application
 * start, so they see only the test's folder and fake programs. Page commands pass through a
 * dispatcher that records each name, tries the test commands first and falls back to the
 * launcher's own. wait_until, pump_for and eval all turn the default main context from the calling
 * thread.
 */
#include "gui/support/launcher_session.h"
#include "gui/support/leftover_processes.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "common/paths.h"
#include "core_control/veltrin_location.h"
#include "host/app_state.h"
#include "host/worker_pool.h"
#include "platform/web_view_window.h"
#include "shell/embedded_assets.h"
#include "shell/launcher_commands.h"

namespace veltrin::testing {

namespace {

std::filesystem::path make_home() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "veltrin-gui-home-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string, and it
    // creates the folder with owner-only permissions.
    return mkdtemp(pattern.data());
}

// The one session of the process, set on the first get() and never reset.
LauncherSession* created_session = nullptr;

}  // namespace

LauncherSession& LauncherSession::get() {
    return get(nullptr);
}

LauncherSession& LauncherSession::get(const HomePreparation& prepare) {
    return get(prepare, nullptr);
}

LauncherSession& LauncherSession::get(const HomePreparation& prepare,
                                      const CommandPreparation& add_commands) {
    if (created_session != nullptr) {
        // The preparations cannot reach a launcher that already started, so the test is marked
        // failed but still gets the existing session.
        if (prepare || add_commands)
            ADD_FAILURE() << "the launcher already runs, so its HOME can no longer be prepared: "
                             "run this test in a process of its own";
        return *created_session;
    }
    // Never destroyed: the process monitor and worker threads keep using the application.
    created_session = std::make_unique<LauncherSession>(prepare, add_commands).release();
    return *created_session;
}

void LauncherSession::remove_files() {
    if (created_session == nullptr)
        return;
    // The engine helpers are ended first, since they may still be writing into the HOME that is
    // removed next.
    end_own_engine_helpers();
    std::error_code ignored;
    std::filesystem::remove_all(created_session->home_, ignored);
    std::filesystem::remove_all(created_session->programs_.dir(), ignored);
}

LauncherSession::LauncherSession(const HomePreparation& prepare,
                                 const CommandPreparation& add_commands)
    : home_(make_home()) {
    // Set before the preparation and before anything below starts, so everything started
    // afterwards sees the temporary HOME.
    setenv("HOME", home_.c_str(), 1);
    if (prepare)
        prepare(home_);
    // The tray icon's private folder goes there too, and with it at the end.
    std::filesystem::create_directories(home_ / "run");
    setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    const char* path = std::getenv("PATH");
    // The fake programs' folder goes first: with PATH "/usr/bin" this gives "<programs
    // dir>:/usr/bin". An unset PATH leaves just the folder and a colon.
    setenv("PATH", (programs_.dir().string() + ":" + (path != nullptr ? path : "")).c_str(), 1);
    programs_.add_recorder("xdg-open");
    add_test_commands();
    // Runs after the built-in test commands are in the table, so it adds to them.
    if (add_commands)
        add_commands(test_commands_);

    g_set_prgname("veltrin-launcher-test");
    // gtk_init_check fails without a display, and nothing in this process can go on without one,
    // hence the abort.
    if (!gtk_init_check(nullptr, nullptr)) {
        ADD_FAILURE() << "no display: run the display tests under xvfb-run";
        std::abort();
    }
    ApplicationParts parts = launcher_application_parts(
        std::make_unique<AppState>(get_veltrin_path(), get_config_path()));
    // calls_ is also read by page_calls, so both take calls_mutex_.
    parts.invoke_dispatcher = [this](Application& app, std::shared_ptr<Window> window,
                                     const std::string& name, json::Value args, ReplyFn reply) {
        {
            std::lock_guard guard(calls_mutex_);
            calls_.push_back(name);
        }
        // The test table answers first, so a name in both tables reaches the test command. A true
        // result means the command was taken.
        if (test_commands_.dispatch(app, window, name, args, reply))
            return true;
        return launcher_commands().dispatch(app, std::move(window), name, std::move(args),
                                            std::move(reply));
    };
    app_ = std::make_unique<DesktopApplication>(std::move(parts),
                                                create_app_context(embedded_asset_table()));
    app_->start();
    // The first page load starts the web process, which takes far longer on a busy machine than
    // anything the tests do afterwards.
    const bool loaded = wait_until(
        [this] { return !webkit_web_view_is_loading(view().web_view()) && !page_calls().empty(); },
        std::chrono::seconds(60));
    if (!loaded)
        ADD_FAILURE() << "the page did not load and call the launcher";
}

void LauncherSession::add_test_commands() {
    // Emits "test-event" with {"n": n} from the main thread.
    test_commands_.add_sync("test_emit", [](CommandContext& call) {
        // A missing "n" emits 0.
        call.app().emit("test-event", {{"n", call.optional_count("n").value_or(0)}});
        return ordered_json(nullptr);
    });
    // Emits "test-event" for every n in [from, to) from a worker thread, then answers.
    test_commands_.add_async("test_emit_from_worker", [](CommandContext& call) {
        const uint64_t to = call.optional_count("to").value_or(0);
        // For example, from 2 and to 5 emit 2, 3 and 4. A from at or past to emits nothing, and
        // missing values count as 0.
        for (uint64_t n = call.optional_count("from").value_or(0); n < to; ++n) {
            call.app().emit("test-event", {{"n", n}});
        }
        return ordered_json(nullptr);
    });
    // Answers with the text it is given.
    test_commands_.add_sync(
        "test_echo", [](CommandContext& call) { return ordered_json(call.required_text("text")); });
    test_commands_.add_sync("test_fail", [](CommandContext&) -> ordered_json {
        throw CommandError("It failed: \"quoted\" <b>text</b>");
    });
}

WebViewWindow& LauncherSession::view() {
    return *app_->main_web_view();
}
GtkWindow* LauncherSession::window() {
    return view().gtk_window();
}

std::vector<std::string> LauncherSession::page_calls() const {
    std::lock_guard guard(calls_mutex_);
    return calls_;
}

bool LauncherSession::wait_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // A non-blocking iteration returns false when nothing was dispatched, and the 2 ms sleep
        // keeps that from spinning. done is checked before the deadline, so a condition that
        // already holds returns true even with a zero time-out.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

void LauncherSession::pump_for(std::chrono::milliseconds duration) {
    // The condition never holds, so this always runs the loop for the whole duration.
    wait_until([] { return false; }, duration);
}

nlohmann::json LauncherSession::eval(const std::string& body, std::chrono::milliseconds timeout) {
    struct Outcome {
        bool finished = false;
        bool ok = false;
        std::string text;
    };
    // Shared with the callback, which may still come after a time-out.
    auto outcome = std::make_shared<Outcome>();
    view().call_function(body, {}, [outcome](bool success, std::string text) {
        *outcome = Outcome{true, success, std::move(text)};
    });
    // On a time-out the callback's copy keeps outcome alive, so a late answer writes into memory
    // that still exists.
    if (!wait_until([&] { return outcome->finished; }, timeout)) {
        ADD_FAILURE() << "the page did not answer in time: " << body;
        return nullptr;
    }
    if (!outcome->ok) {
        ADD_FAILURE() << "the page threw: " << outcome->text << "\nfor: " << body;
        return nullptr;
    }
    // nlohmann::json::parse throws on text that is not JSON.
    return nlohmann::json::parse(outcome->text);
}

}  // namespace veltrin::testing
