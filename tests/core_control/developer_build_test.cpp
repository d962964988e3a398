// The developer build end to end: veltrin-invoke runs build_veltrin against a fake build tool
// first on PATH that records how it was run and plays back scripted output.

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_control/support/fixtures.h"
#include "core_control/support/invoke_session.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::InvokeSession;
using testing::ScopedEnv;

// Records its arguments, working directory and the three output settings to cargo.log, waits
// until cargo.gate says "open", plays back cargo.stdout and cargo.stderr, and ends as line n of
// cargo.endings says for its n-th run: an exit code, or "signal" to be killed. Two runs may go at
// once, so each appends its whole record with one write rather than rewriting the file.
const char* const kFakeCargo = R"sh(#!/bin/sh
dir=$(dirname "$0")
run=$(cat "$dir/cargo.runs" 2>/dev/null | wc -l)
echo run >> "$dir/cargo.runs"
record=$(
    printf 'args:'; printf ' %s' "$@"; printf '\n'
    printf 'pwd: %s\n' "$(pwd -P)"
    printf 'env: %s %s %s\n' "$CARGO_TERM_PROGRESS_WHEN" "$CARGO_TERM_PROGRESS_WIDTH" "$CARGO_TERM_COLOR"
)
printf '%s\n' "$record" >> "$dir/cargo.log"
until [ "$(cat "$dir/cargo.gate" 2>/dev/null)" = open ]; do sleep 0.01; done
[ -f "$dir/cargo.stdout" ] && cat "$dir/cargo.stdout"
[ -f "$dir/cargo.stderr" ] && cat "$dir/cargo.stderr" >&2
ending=$(sed -n "$((run + 1))p" "$dir/cargo.endings" 2>/dev/null)
[ "$ending" = signal ] && kill -KILL $$
exit "${ending:-0}"
)sh";

// A build as the tool prints it: colours, a window title, progress redraws ended by carriage
// returns, one warning, one error with a code and the summary line.
const std::string kToolErrors =
    "\x1b[1m\x1b[32m   Compiling\x1b[0m serde v1.0.0\n"
    "   Compiling tokio v1.0.0\r\n"
    "\x1b]0;cargo\x07"
    "Building [=====>     ] 2/5: serde, tokio\u2026\r"
    "Building [=======>   ] 3/5: veltrin-core...\r"
    "\r"
    "warning: unused import\n"
    "error[E0308]: mismatched types\n"
    "   Compiling veltrin v0.1.0 (/src)\n"
    "    Finished `release` profile [optimized] target(s) in 3.2s\n";

std::string progress(uint32_t compiling, const std::string& component, uint32_t warnings,
                     uint32_t errors, bool finished, bool success, const std::string& profile) {
    nlohmann::ordered_json out;
    out["compiling"] = compiling;
    out["current_component"] = component;
    out["warnings"] = warnings;
    out["errors"] = errors;
    out["finished"] = finished;
    out["success"] = success;
    out["profile"] = profile;
    return "event build-progress " + out.dump();
}

std::vector<std::string> with_prefix(const std::vector<std::string>& lines,
                                     std::initializer_list<std::string_view> prefixes) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        for (std::string_view prefix : prefixes) {
            if (line.starts_with(prefix)) {
                out.push_back(line);
                break;
            }
        }
    }
    return out;
}

struct Entry {
    std::string level;
    std::string message;
    bool operator==(const Entry&) const = default;
};

// The entries of the last get_logs reply.
std::vector<Entry> logged(const std::vector<std::string>& lines) {
    std::vector<Entry> out;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->starts_with("ok [")) {
            for (const auto& entry : Json::parse(line->substr(3)))
                out.push_back({entry["level"], entry["message"]});
            break;
        }
    }
    return out;
}

ptrdiff_t index_of(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
}

class DeveloperBuild : public ::testing::Test {
  protected:
    // veltrin-invoke sits in <checkout>/target/release, so its extracted core does too.
    explicit DeveloperBuild(std::unique_ptr<InvokeSession> session =
                                std::make_unique<InvokeSession>("checkout/target/release"))
        : session_(std::move(session)) {
        write_file(session_->bin() / "cargo", kFakeCargo, fs::perms(0755));
        set_gate("open");
    }

    // What cargo.gate says, written whole and then renamed into place.
    void set_gate(const std::string& word) {
        write_file(bin() / "cargo.gate.tmp", word);
        fs::rename(bin() / "cargo.gate.tmp", bin() / "cargo.gate");
    }

    InvokeSession& session() { return *session_; }
    fs::path bin() const { return session_->bin(); }
    // Three levels above the extracted core.
    fs::path checkout() const { return fs::canonical(session_->app_dir() / "../.."); }
    // Four levels above veltrin-invoke, where target/<profile>/ of the other profiles lies.
    fs::path tree_root() const { return fs::canonical(session_->app_dir() / "../../.."); }

    std::vector<std::string> run(const std::string& script, const std::string& core = "") {
        session_->run(script, core);
        return finish();
    }

    // Runs `script` while the tool waits at its gate, so the build runs for certain when the
    // script asks get_build_running; the gate opens once that answer is in and `runs` runs of the
    // tool have started (the end of the veltrin-invoke run would end one still starting).
    std::vector<std::string> run_asking_while_the_tool_waits(const std::string& script,
                                                             size_t runs = 1) {
        set_gate("closed");
        session_->run(script);
        const auto answer = session_->wait_for(
            [](const std::string& line) { return line == "ok true" || line == "ok false"; });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::ranges::count(read_file(bin() / "cargo.runs"), '\n') <
                   static_cast<ptrdiff_t>(runs) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        set_gate("open");
        EXPECT_TRUE(answer.has_value()) << "get_build_running did not answer";
        return finish();
    }

    std::vector<std::string> finish() {
        std::vector<std::string> lines = session_->finish();
        EXPECT_EQ(session_->exit_code(), 0) << session_->error_text();
        return lines;
    }

    std::unique_ptr<InvokeSession> session_;
};

TEST_F(DeveloperBuild, RunsTheToolInTheCheckoutAndReportsParsedProgress) {
    write_file(bin() / "cargo.stderr", kToolErrors);
    write_file(bin() / "cargo.stdout", "  stdout says hello  \n");
    const auto lines = run_asking_while_the_tool_waits(
        "build_veltrin {\"profile\": \"release\"}\n"
        "get_build_running\n"
        "until get_build_running => ok false\n"
        "get_logs\n");

    EXPECT_EQ(testing::read_file(bin() / "cargo.log"),
              "args: build --release\n"
              "pwd: " +
                  checkout().string() +
                  "\n"
                  "env: always 60 never\n");

    EXPECT_EQ(with_prefix(lines, {"event build-progress"}),
              (std::vector<std::string>{
                  progress(0, "", 0, 0, false, false, "release"),
                  progress(1, "serde", 0, 0, false, false, "release"),
                  progress(2, "tokio", 0, 0, false, false, "release"),
                  progress(2, "serde, tokio", 0, 0, false, false, "release"),
                  progress(3, "veltrin-core", 0, 0, false, false, "release"),
                  progress(3, "veltrin", 1, 1, false, false, "release"),
                  progress(3, "", 1, 1, true, true, "release"),
                  progress(3, "", 1, 1, true, true, "release"),
              }));
    const auto replies = with_prefix(lines, {"ok ", "err "});
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0], "ok \"Build started\"");
    EXPECT_EQ(replies[1], "ok true");
    EXPECT_EQ(replies[2], "ok false");
    EXPECT_TRUE(with_prefix(lines, {"event log-line", "tray "}).empty());

    // The standard-error lines in order; the standard-output line somewhere among them.
    std::vector<Entry> entries = logged(lines);
    const auto building =
        std::find(entries.begin(), entries.end(),
                  Entry{"info", "Building veltrin (release) in " + checkout().string()});
    ASSERT_NE(building, entries.end());
    entries.erase(entries.begin(), building + 1);
    const auto stdout_line =
        std::find(entries.begin(), entries.end(), Entry{"info", "stdout says hello"});
    ASSERT_NE(stdout_line, entries.end());
    entries.erase(stdout_line);
    EXPECT_EQ(entries, (std::vector<Entry>{
                           {"info", "Compiling serde v1.0.0"},
                           {"info", "Compiling tokio v1.0.0"},
                           {"info", "Building [=====>     ] 2/5: serde, tokio\u2026"},
                           {"info", "Building [=======>   ] 3/5: veltrin-core..."},
                           {"warn", "warning: unused import"},
                           {"error", "error[E0308]: mismatched types"},
                           {"info", "Compiling veltrin v0.1.0 (/src)"},
                           {"info", "Finished `release` profile [optimized] target(s) in 3.2s"},
                           {"info", "Build completed successfully"},
                       }));

    const std::string file = testing::read_file(session().output_log());
    for (const char* line : {"] [INFO] stdout says hello\n", "] [WARN] warning: unused import\n",
                             "] [ERROR] error[E0308]: mismatched types\n",
                             "] [INFO] Compiling veltrin v0.1.0 (/src)\n"}) {
        EXPECT_NE(file.find(line), std::string::npos) << line;
    }
    // The closing entry belongs to the log list only.
    EXPECT_EQ(file.find("Build completed"), std::string::npos);
}

TEST_F(DeveloperBuild, ProfileChoosesTheFlagAndTheEndingIsReported) {
    struct Case {
        std::string profile;
        std::string ending;
        std::string args;
        fs::path working_directory;
        Entry closing;
        bool success;
    };
    const std::vector<Case> cases = {
        {"debug", "0", "build", tree_root(), {"info", "Build completed successfully"}, true},
        {"Debug",
         "101",
         "build --release",
         tree_root(),
         {"error", "Build failed with code: Some(101)"},
         false},
        {"release",
         "signal",
         "build --release",
         checkout(),
         {"error", "Build failed with code: None"},
         false},
    };
    std::string script;
    std::string endings;
    std::string expected_log;
    std::vector<std::string> expected_events;
    std::vector<Entry> expected_entries;
    for (const Case& c : cases) {
        script += "build_veltrin {\"profile\": \"" + c.profile +
                  "\"}\nuntil get_build_running => ok false\n";
        endings += c.ending + "\n";
        expected_log += "args: " + c.args + "\npwd: " + c.working_directory.string() +
                        "\nenv: always 60 never\n";
        expected_events.push_back(progress(0, "", 0, 0, false, false, c.profile));
        expected_events.push_back(progress(0, "", 0, 0, true, c.success, c.profile));
        expected_entries.push_back(
            {"info", "Building veltrin (" + c.profile + ") in " + c.working_directory.string()});
        expected_entries.push_back(c.closing);
    }
    write_file(bin() / "cargo.endings", endings);
    const auto lines = run(script + "get_build_running\nget_logs\n");

    EXPECT_EQ(testing::read_file(bin() / "cargo.log"), expected_log);
    EXPECT_EQ(with_prefix(lines, {"event build-progress"}), expected_events);
    EXPECT_EQ(
        with_prefix(lines, {"ok \"", "ok true", "ok false", "err "}),
        (std::vector<std::string>{"ok \"Build started\"", "ok false", "ok \"Build started\"",
                                  "ok false", "ok \"Build started\"", "ok false", "ok false"}));
    std::vector<Entry> entries = logged(lines);
    std::erase_if(entries, [](const Entry& e) { return !e.message.starts_with("Build"); });
    EXPECT_EQ(entries, expected_entries);
}

TEST_F(DeveloperBuild, ASecondBuildDuringABuildStartsASecondToolRun) {
    const auto lines = run_asking_while_the_tool_waits(
        "build_veltrin {\"profile\": \"release\"}\n"
        "build_veltrin {\"profile\": \"release\"}\n"
        "get_build_running\n"
        "until get_build_running => ok false\n",
        2);
    std::vector<std::string> answers;
    for (const std::string& line : lines) {
        if (line.starts_with("ok ") || line.starts_with("err "))
            answers.push_back(line);
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"ok \"Build started\"", "ok \"Build started\"",
                                                 "ok true", "ok false"}));
    EXPECT_EQ(read_file(bin() / "cargo.runs"), "run\nrun\n");
}

TEST_F(DeveloperBuild, StopsARunningAgentCoreFirstAndLeavesItStopped) {
    testing::write_ready_config(session().config_path());
    const auto lines =
        run("start_veltrin\n"
            "build_veltrin {\"profile\": \"release\"}\n"
            "until get_build_running => ok false\n"
            "get_status\n"
            "get_logs\n",
            "sleep 60000");

    const auto started = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("ok {\"running\":true");
    });
    ASSERT_NE(started, lines.end()) << session().error_text();
    const pid_t core = Json::parse(started->substr(3))["pid"].get<pid_t>();
    EXPECT_FALSE(testing::process_exists(core));

    nlohmann::ordered_json stopped;
    stopped["running"] = false;
    stopped["pid"] = nullptr;
    stopped["veltrin_path"] = session().core_path().string();
    stopped["config_path"] = session().config_path().string();
    const auto status_event = index_of(lines, "event veltrin-status-changed " + stopped.dump());
    const auto tray = index_of(lines, "tray start");
    const auto first_progress = index_of(lines, progress(0, "", 0, 0, false, false, "release"));
    const auto answer = index_of(lines, "ok \"Build started\"");
    EXPECT_LT(started - lines.begin(), status_event);
    EXPECT_LT(status_event, tray);
    EXPECT_LT(tray, first_progress);
    EXPECT_LT(first_progress, answer);
    EXPECT_LT(answer, index_of(lines, "ok " + stopped.dump()));
    EXPECT_LT(index_of(lines, "ok " + stopped.dump()), static_cast<ptrdiff_t>(lines.size()));

    std::vector<std::string> messages;
    for (const Entry& entry : logged(lines))
        messages.push_back(entry.message);
    const auto stopping = index_of(messages, "Stopping Veltrin before build...");
    const auto building =
        index_of(messages, "Building veltrin (release) in " + checkout().string());
    EXPECT_LT(stopping, building);
    EXPECT_LT(building, static_cast<ptrdiff_t>(messages.size()));
}

TEST_F(DeveloperBuild, MissingToolAndBadProfilesAreReported) {
    fs::remove(bin() / "cargo");
    // No build tool anywhere on the search path.
    ScopedEnv path("PATH", "/usr/bin:/bin");
    const auto lines =
        run("build_veltrin {}\n"
            "build_veltrin {\"profile\": \"../../elsewhere\"}\n"
            "build_veltrin {\"profile\": \"debug\"}\n"
            "until get_build_running => ok false\n"
            "get_logs\n");

    EXPECT_EQ(with_prefix(lines, {"ok \"", "ok true", "ok false", "err "}),
              (std::vector<std::string>{
                  "err invalid args `profile` for command `build_veltrin`: command "
                  "build_veltrin missing required key profile",
                  "err Invalid build profile: ../../elsewhere",
                  "ok \"Build started\"",
                  "ok false",
              }));
    EXPECT_EQ(with_prefix(lines, {"event build-progress"}),
              (std::vector<std::string>{progress(0, "", 0, 0, false, false, "debug"),
                                        progress(0, "", 0, 1, true, false, "debug")}));
    const std::vector<Entry> entries = logged(lines);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries.back(),
              (Entry{"error", "Failed to spawn cargo: No such file or directory (os error 2)"}));
    EXPECT_EQ(entries[entries.size() - 2],
              (Entry{"info", "Building veltrin (debug) in " + tree_root().string()}));
}

// A launcher in a folder right below the root: its extracted core has only two folders above it.
// Needs a root folder it may write to, as the test runs have; elsewhere the test skips itself.
std::unique_ptr<InvokeSession> shallow_session() {
    if (::access("/", W_OK) != 0)
        return std::make_unique<InvokeSession>();
    ScopedEnv temp("TMPDIR", "/");
    return std::make_unique<InvokeSession>("");
}

class ShallowDeveloperBuild : public DeveloperBuild {
  protected:
    ShallowDeveloperBuild() : DeveloperBuild(shallow_session()) {}
};

TEST_F(ShallowDeveloperBuild, FailsAfterStoppingTheAgentCoreWithoutABuildEvent) {
    if (session().app_dir().parent_path() != fs::path("/"))
        GTEST_SKIP() << "the root folder is not writable";
    testing::write_ready_config(session().config_path());
    const auto lines =
        run("start_veltrin\n"
            "build_veltrin {\"profile\": \"release\"}\n"
            "get_build_running\n"
            "get_logs\n",
            "sleep 60000");

    const auto replies = with_prefix(lines, {"ok {", "ok true", "ok false", "err "});
    ASSERT_EQ(replies.size(), 3u) << session().error_text();
    EXPECT_TRUE(replies[0].starts_with("ok {\"running\":true"));
    EXPECT_EQ(replies[1], "err Could not determine veltrin directory");
    EXPECT_EQ(replies[2], "ok false");
    EXPECT_LT(index_of(lines, "tray start"), index_of(lines, replies[1]));
    EXPECT_TRUE(with_prefix(lines, {"event build-progress"}).empty());
    const std::vector<Entry> entries = logged(lines);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), (Entry{"info", "Stopping Veltrin before build..."}));
    EXPECT_FALSE(fs::exists(bin() / "cargo.log"));
}

}  // namespace
}  // namespace veltrin
