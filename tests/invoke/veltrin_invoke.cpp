// veltrin-invoke: runs page commands through the launcher's own command table without a window.
//
//   veltrin-invoke COMMAND [JSON-ARGS]
//   veltrin-invoke --script FILE      (FILE may be "-" for standard input)
//   veltrin-invoke --voice-from BASE [--voice-digest HEX] ...   install_voice downloads from BASE
//       (a loopback server): BASE/ggml-{id}.bin, BASE/piper.tar.gz (with the built-in digest, or
//       HEX), BASE/voices/...
//   veltrin-invoke --signin-from BASE ...  the sign-ins send their token requests to BASE/token and
//       device-code requests to BASE/device (a loopback server); the callback port stays 1455
//   veltrin-invoke --build-output-ceiling MS ...  a build waits for its tool's output at most MS
//       milliseconds once the tool has ended (10 s by default)
//   veltrin-invoke --no-tray ...  the stand-in tray icon counts as shown by no tray host (it is
//       shown by default)
//   veltrin-invoke [--no-tray] --tick-at-start-news ...  no process monitor thread; instead, each
//       time a start tells the page or the tray that its core runs, once that core has ended (a
//       stand-in that exits at once), a monitor tick runs on a thread of its own, and the start
//       goes on when that tick is through or waits for the running flag's lock
//
// A script holds lines "COMMAND JSON-ARGS" (the arguments may be left out), "sleep MS" and
// "until COMMAND JSON-ARGS => TEXT"; blank lines and lines starting with "#" are skipped. Each
// reply is awaited before the next line is read. An "until" line sends its command again, 20 ms
// after each reply, until the printed reply holds TEXT, and prints that reply only; after 90 s it
// prints the last reply, says on standard error that it gave up, and goes on.
// After the last line it prints every event already queued before it ends, and when a build that
// the script started is over (`build_running` is false) but its closing "build-progress" event has
// not come yet (the event follows the flag), it waits for that event, as long as 90 s.
// Standard output gets, in order:
//   ok <json>              a command's result
//   err <text>             a command's rejection
//   event <name> <json>    an event sent to the page
//   tray start|tray stop   the toggle item the tray menu now shows ("Start Veltrin"/"Stop Veltrin")
//   window <operation>     show, hide, minimize, unminimize or focus on the stand-in window "main"
// A test tool; not installed.

#include <glib.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "common/json_value.h"
#include "common/logging.h"
#include "common/text.h"
#include "core_control/build_commands.h"
#include "headless_app.h"
#include "host/app_state.h"
#include "platform/http_client.h"
#include "providers/signin_commands.h"
#include "providers/signin_endpoints.h"
#include "shell/launcher_commands.h"
#include "voice/voice_commands.h"

namespace {

using veltrin::CommandReply;

struct Line {
    bool is_sleep = false;
    unsigned sleep_ms = 0;
    std::string command;
    std::string args;
    std::optional<std::string> until_text;  // an "until" line's TEXT
};

constexpr std::chrono::milliseconds kUntilPause{20};
constexpr std::chrono::seconds kUntilBound{90};

void print_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void usage_exit(const std::string& problem) {
    std::fprintf(stderr,
                 "veltrin-invoke: %s\nusage: veltrin-invoke [--no-tray] [--tick-at-start-news] "
                 "[--voice-from BASE "
                 "[--voice-digest HEX]] "
                 "[--signin-from BASE] [--build-output-ceiling MS] COMMAND [JSON-ARGS] | "
                 "--script FILE|-\n",
                 problem.c_str());
    std::fflush(stderr);
    _exit(2);
}

// The next command or sleep line of the script; none at its end.
std::optional<Line> read_line(std::istream& in) {
    std::string text;
    while (std::getline(in, text)) {
        const std::string trimmed = veltrin::trim(text);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        std::string rest = trimmed;
        Line line;
        constexpr std::string_view kUntil = "until ";
        if (rest.starts_with(kUntil)) {
            constexpr std::string_view kArrow = " => ";
            const size_t arrow = rest.rfind(kArrow);
            if (arrow == std::string_view::npos || arrow < kUntil.size())
                usage_exit("bad until line: " + trimmed);
            line.until_text = rest.substr(arrow + kArrow.size());
            rest = veltrin::trim(rest.substr(kUntil.size(), arrow - kUntil.size()));
        }
        const size_t space = rest.find_first_of(" \t");
        line.command = rest.substr(0, space);
        if (space != std::string::npos)
            line.args = veltrin::trim(rest.substr(space + 1));
        if (line.command == "sleep" && !line.until_text) {
            line.is_sleep = true;
            try {
                line.sleep_ms = static_cast<unsigned>(std::stoul(line.args));
            } catch (const std::exception&) {
                usage_exit("bad sleep line: " + trimmed);
            }
        }
        return line;
    }
    return std::nullopt;
}

class ScriptRunner {
  public:
    ScriptRunner(veltrin::HeadlessApplication& app, const veltrin::CommandTable& commands,
                 std::function<std::optional<Line>()> lines, GMainLoop* loop)
        : app_(app), commands_(commands), lines_(std::move(lines)), loop_(loop) {}

    void next() {
        std::optional<Line> next_line;
        if (!app_.exit_requested())
            next_line = lines_();
        if (!next_line) {
            finish_deadline_ = std::chrono::steady_clock::now() + kUntilBound;
            finish();
            return;
        }
        current_ = std::move(*next_line);
        if (current_.is_sleep) {
            g_timeout_add_full(G_PRIORITY_DEFAULT, current_.sleep_ms, &ScriptRunner::resume, this,
                               nullptr);
            return;
        }
        until_deadline_ = std::chrono::steady_clock::now() + kUntilBound;
        send();
    }

  private:
    // Sends the current line's command; its reply leads to the next line, or for an "until" line
    // that is still waiting, to sending it again.
    void send() {
        veltrin::json::Value args(veltrin::json::Object{});
        if (!current_.args.empty()) {
            try {
                args = veltrin::json::parse_arguments(current_.args);
            } catch (const std::exception& e) {
                usage_exit("bad JSON arguments for " + current_.command + ": " + e.what());
            }
        }
        const bool handled = commands_.dispatch(
            app_, app_.main_window(), current_.command, std::move(args),
            [this](CommandReply reply) {
                // Replies from worker threads join the main queue behind the events before them.
                veltrin::post_to_main_loop([this, reply = std::move(reply)] {
                    answered(reply.ok ? "ok " + reply.value_json() : "err " + reply.error);
                });
            });
        if (!handled) {
            veltrin::post_to_main_loop([this] {
                answered("err " + veltrin::CommandTable::not_found_text(current_.command));
            });
        }
    }

    // Ends the loop once what the script's commands still owe the page is out: the closing event
    // of a build that has ended, and every event queued before this.
    void finish() {
        const bool closing_event_due = !app_.exit_requested() &&
                                       app_.closed_builds() < started_builds_ &&
                                       !app_.state().build_running.get();
        if (closing_event_due) {
            if (std::chrono::steady_clock::now() < finish_deadline_) {
                g_timeout_add_full(G_PRIORITY_DEFAULT, kUntilPause.count(), &ScriptRunner::refinish,
                                   this, nullptr);
                return;
            }
            std::fprintf(stderr, "veltrin-invoke: no closing build-progress event within %llds\n",
                         static_cast<long long>(kUntilBound.count()));
            std::fflush(stderr);
        }
        // The queue runs in order, so everything posted before this task has been handled by then.
        veltrin::post_to_main_loop([loop = loop_] { g_main_loop_quit(loop); });
    }

    void answered(const std::string& reply) {
        if (current_.command == "build_veltrin" && reply.starts_with("ok "))
            ++started_builds_;
        if (current_.until_text && reply.find(*current_.until_text) == std::string::npos) {
            if (std::chrono::steady_clock::now() < until_deadline_) {
                g_timeout_add_full(G_PRIORITY_DEFAULT, kUntilPause.count(), &ScriptRunner::resend,
                                   this, nullptr);
                return;
            }
            std::fprintf(stderr, "veltrin-invoke: no reply to %s held \"%s\" within %llds\n",
                         current_.command.c_str(), current_.until_text->c_str(),
                         static_cast<long long>(kUntilBound.count()));
            std::fflush(stderr);
        }
        print_line(reply);
        next();
    }

    static gboolean resume(gpointer self) {
        static_cast<ScriptRunner*>(self)->next();
        return G_SOURCE_REMOVE;
    }

    static gboolean refinish(gpointer self) {
        static_cast<ScriptRunner*>(self)->finish();
        return G_SOURCE_REMOVE;
    }

    static gboolean resend(gpointer self) {
        static_cast<ScriptRunner*>(self)->send();
        return G_SOURCE_REMOVE;
    }

    veltrin::HeadlessApplication& app_;
    const veltrin::CommandTable& commands_;
    std::function<std::optional<Line>()> lines_;
    GMainLoop* loop_;
    Line current_;
    std::chrono::steady_clock::time_point until_deadline_;
    std::chrono::steady_clock::time_point finish_deadline_;
    size_t started_builds_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // As in the launcher: libcurl's process-wide set-up comes before any thread.
    if (!veltrin::http_global_init())
        usage_exit("cannot initialise the HTTP client");
    if (!veltrin::logging::install())
        usage_exit("cannot install the log");
    veltrin::CommandTable commands = veltrin::launcher_commands();
    bool tray_shown = true;
    if (argc >= 2 && std::string(argv[1]) == "--no-tray") {
        tray_shown = false;
        argc -= 1;
        argv += 1;
    }
    bool tick_at_start_news = false;
    if (argc >= 2 && std::string(argv[1]) == "--tick-at-start-news") {
        tick_at_start_news = true;
        argc -= 1;
        argv += 1;
    }
    if (argc >= 3 && std::string(argv[1]) == "--voice-from") {
        const std::string base = argv[2];
        veltrin::VoiceLocations locations = veltrin::VoiceLocations::built_in();
        locations.whisper_model_url_template = base + "/ggml-{id}.bin";
        locations.piper_release_archive_url = base + "/piper.tar.gz";
        locations.piper_voices_base_url = base + "/voices";
        argc -= 2;
        argv += 2;
        if (argc >= 3 && std::string(argv[1]) == "--voice-digest") {
            locations.piper_release_archive_digest = argv[2];
            argc -= 2;
            argv += 2;
        }
        veltrin::register_voice_commands(commands, veltrin::VoiceInstallSettings{locations});
    }
    if (argc >= 3 && std::string(argv[1]) == "--signin-from") {
        const std::string base = argv[2];
        veltrin::SigninEndpoints endpoints = veltrin::builtin_signin_endpoints();
        for (auto& [id, urls] : endpoints.providers) {
            if (urls.token_url)
                urls.token_url = base + "/token";
            if (urls.device_code_url)
                urls.device_code_url = base + "/device";
        }
        veltrin::register_signin_commands(commands, std::move(endpoints));
        argc -= 2;
        argv += 2;
    }
    if (argc >= 3 && std::string(argv[1]) == "--build-output-ceiling") {
        const std::string_view text = argv[2];
        unsigned ceiling_ms = 0;
        const char* const text_end = text.data() + text.size();
        const auto [parsed_to, error] = std::from_chars(text.data(), text_end, ceiling_ms);
        if (error != std::errc() || parsed_to != text_end)
            usage_exit("--build-output-ceiling takes a number of milliseconds");
        veltrin::BuildOutputWait output_wait;
        output_wait.ceiling = std::chrono::milliseconds(ceiling_ms);
        veltrin::register_build_commands(commands, output_wait);
        argc -= 2;
        argv += 2;
    }
    std::function<std::optional<Line>()> lines;
    if (argc >= 2 && std::string(argv[1]) == "--script") {
        if (argc != 3)
            usage_exit("--script takes one file");
        const std::string file = argv[2];
        if (file == "-") {
            // Each line is read when the one before it has been answered, so a program that
            // feeds standard input can send a command at a moment of its choosing (a bench
            // times a download from the moment it sends the command).
            lines = [] { return read_line(std::cin); };
        } else {
            std::ifstream in(file);
            if (!in)
                usage_exit("cannot read " + file);
            auto all = std::make_shared<std::deque<Line>>();
            while (std::optional<Line> line = read_line(in))
                all->push_back(std::move(*line));
            lines = [all]() -> std::optional<Line> {
                if (all->empty())
                    return std::nullopt;
                Line line = std::move(all->front());
                all->pop_front();
                return line;
            };
        }
    } else if (argc == 2 || argc == 3) {
        auto single = std::make_shared<std::optional<Line>>(
            Line{false, 0, argv[1], argc == 3 ? argv[2] : "", std::nullopt});
        lines = [single] { return std::exchange(*single, std::nullopt); };
    } else {
        usage_exit("missing command");
    }

    std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                  g_main_loop_unref);
    veltrin::HeadlessApplication app(loop.get());
    app.set_tray_icon_shown(tray_shown);
    if (tick_at_start_news)
        app.tick_at_start_news();
    app.run_setup_step();
    ScriptRunner runner(app, commands, std::move(lines), loop.get());
    veltrin::post_to_main_loop([&runner] { runner.next(); });
    g_main_loop_run(loop.get());
    const int status = app.shutdown();
    veltrin::logging::flush();
    _exit(status);
}
