// veltrin-invoke: runs page commands through the launcher's own command table without a window.
//
//   veltrin-invoke COMMAND [JSON-ARGS]
//   veltrin-invoke --script FILE      (FILE may be "-" for standard input)
//   veltrin-invoke --voice-from BASE [--voice-digest HEX] ...   install_voice downloads from BASE
//       (a loopback server): BASE/ggml-{id}.bin, BASE/piper.tar.gz (with the built-in digest, or
//       HEX), BASE/voices/...
//   veltrin-invoke --signin-from BASE ...  the sign-ins send their token requests to BASE/token and
//       device-code requests to BASE/device (a loopback server); the callback port stays 1455
//   veltrin-invoke --no-tray ...  the stand-in tray icon counts as shown by no tray host (it is
//       shown by default)
//
// A script holds lines "COMMAND JSON-ARGS" (the arguments may be left out) and "sleep MS"; blank
// lines and lines starting with "#" are skipped. Each reply is awaited before the next line is
// read.
// Standard output gets, in order:
//   ok <json>              a command's result
//   err <text>             a command's rejection
//   event <name> <json>    an event sent to the page
//   tray start|tray stop   the toggle item the tray menu now shows ("Start Veltrin"/"Stop Veltrin")
//   window <operation>     show, hide, minimize, unminimize or focus on the stand-in window "main"
// A test tool; not installed.

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "common/json_value.h"
#include "common/logging.h"
#include "common/text.h"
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
};

void print_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void usage_exit(const std::string& problem) {
    std::fprintf(stderr,
                 "veltrin-invoke: %s\nusage: veltrin-invoke [--no-tray] [--voice-from BASE "
                 "[--voice-digest HEX]] "
                 "[--signin-from BASE] COMMAND [JSON-ARGS] | "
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
        const size_t space = trimmed.find_first_of(" \t");
        Line line;
        line.command = trimmed.substr(0, space);
        if (space != std::string::npos)
            line.args = veltrin::trim(trimmed.substr(space + 1));
        if (line.command == "sleep") {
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
            g_main_loop_quit(loop_);
            return;
        }
        const Line& line = *next_line;
        if (line.is_sleep) {
            g_timeout_add_full(G_PRIORITY_DEFAULT, line.sleep_ms, &ScriptRunner::resume, this,
                               nullptr);
            return;
        }
        veltrin::json::Value args(veltrin::json::Object{});
        if (!line.args.empty()) {
            try {
                args = veltrin::json::parse_arguments(line.args);
            } catch (const std::exception& e) {
                usage_exit("bad JSON arguments for " + line.command + ": " + e.what());
            }
        }
        const bool handled = commands_.dispatch(
            app_, app_.main_window(), line.command, std::move(args), [this](CommandReply reply) {
                // Replies from worker threads join the main queue behind the events before them.
                veltrin::post_to_main_loop([this, reply = std::move(reply)] {
                    print_line(reply.ok ? "ok " + reply.value_json() : "err " + reply.error);
                    next();
                });
            });
        if (!handled) {
            veltrin::post_to_main_loop([this, name = line.command] {
                print_line("err " + veltrin::CommandTable::not_found_text(name));
                next();
            });
        }
    }

  private:
    static gboolean resume(gpointer self) {
        static_cast<ScriptRunner*>(self)->next();
        return G_SOURCE_REMOVE;
    }

    veltrin::HeadlessApplication& app_;
    const veltrin::CommandTable& commands_;
    std::function<std::optional<Line>()> lines_;
    GMainLoop* loop_;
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
            Line{false, 0, argv[1], argc == 3 ? argv[2] : ""});
        lines = [single] { return std::exchange(*single, std::nullopt); };
    } else {
        usage_exit("missing command");
    }

    std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                  g_main_loop_unref);
    veltrin::HeadlessApplication app(loop.get());
    app.set_tray_icon_shown(tray_shown);
    app.run_setup_step();
    ScriptRunner runner(app, commands, std::move(lines), loop.get());
    veltrin::post_to_main_loop([&runner] { runner.next(); });
    g_main_loop_run(loop.get());
    const int status = app.shutdown();
    veltrin::logging::flush();
    _exit(status);
}
