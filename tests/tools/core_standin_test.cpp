/*
 * Runs the core program at kCore as a child process, with HOME in a fresh folder that holds its
 * configuration and a statement script in VELTRIN_STANDIN_SCRIPT, and checks its usage errors, its
 * HTTP answers on loopback, its fallbacks for unusable configurations, its report of an address in
 * use, and what each script statement writes and how it ends. Each test writes the configuration
 * before start_core, which starts the core reading it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "tools/support/child_process.h"

namespace veltrin::tools_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A path compiled in through a build macro; kPatience bounds every wait below, so a hung core
// fails its test instead of stalling the run.
constexpr const char* kCore = VELTRIN_CORE_STANDIN_PATH;
constexpr auto kPatience = 10s;

class CoreStandinTest : public ::testing::Test {
  protected:
    fs::path config_path() const { return home_.path() / ".veltrin" / "config.toml"; }

    void write_config(const std::string& text) { write_file(config_path(), text); }

    // Port 0 lets the system pick a free port, which the test then reads from the core's listening
    // line.
    void write_server_config(std::uint16_t port) {
        write_config("[server]\nbind = \"127.0.0.1\"\nport = " + std::to_string(port) + "\n");
    }

    ChildProcess start_core(const std::string& script = "") {
        return ChildProcess({kCore, "start", "--config", config_path().string()},
                            {"VELTRIN_STANDIN_SCRIPT=" + script});
    }

    TempHome home_;
};

// The port from the stand-in's "Listening on http://127.0.0.1:PORT" line, once it has come.
int wait_for_listening_port(ChildProcess& core) {
    const std::string prefix = "Listening on http://127.0.0.1:";
    const bool listening = core.read_until(
        [&] {
            // Waiting for the line end keeps stoi from reading a port still arriving: with 8080
            // announced, output cut after 80 would yield 80.
            const auto at = core.out().find(prefix);
            return at != std::string::npos && core.out().find('\n', at) != std::string::npos;
        },
        kPatience);
    if (!listening)
        return -1;
    // stoi stops at the newline; -1 on timeout makes the callers' ASSERT_GT(port, 0) fail with the
    // output so far.
    return std::stoi(core.out().substr(core.out().find(prefix) + prefix.size()));
}

// One connection, the whole request sent, then reads until the core closes its side; a failed
// connect or short send yields an empty string, which fails the callers' starts_with checks, and
// MSG_NOSIGNAL keeps a closed peer from ending the test with SIGPIPE.
std::string exchange_over_loopback(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            response.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return response;
}

TEST_F(CoreStandinTest, AnyOtherCommandLineGetsUsageAndStatus64) {
    // Each differs from the one accepted form, start --config <path>: nothing, the verb alone, a
    // flag without value, another verb, the short flag, an extra argument.
    const std::vector<std::vector<std::string>> command_lines = {
        {},
        {"start"},
        {"start", "--config"},
        {"stop", "--config", "x.toml"},
        {"start", "-c", "x.toml"},
        {"start", "--config", "x.toml", "--verbose"},
    };
    for (const auto& arguments : command_lines) {
        std::vector<std::string> argv = {kCore};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // A script that would print is set, so an empty out shows the script does not run when the
        // command line is rejected.
        ChildProcess core(argv, {"VELTRIN_STANDIN_SCRIPT=out should not run"});
        const auto status = core.wait(kPatience);
        ASSERT_TRUE(status.has_value()) << argv.size();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 64) << argv.size();
        EXPECT_EQ(core.err(), "usage: veltrin start --config <path>\n");
        EXPECT_EQ(core.out(), "");
    }
}

TEST_F(CoreStandinTest, ServesThePageAndPrintsOneLinePerRequestUntilKilled) {
    write_server_config(0);
    ChildProcess core = start_core();
    const int port = wait_for_listening_port(core);
    ASSERT_GT(port, 0) << core.out() << core.err();
    EXPECT_TRUE(core.out().starts_with("Veltrin agent core stand-in starting with config " +
                                       config_path().string() + "\n"))
        << core.out();

    const std::string page =
        exchange_over_loopback(port, "GET /chat HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
    EXPECT_NE(page.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(page.find("The Veltrin agent core stand-in is running."), std::string::npos);

    const std::string head = exchange_over_loopback(port, "HEAD / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "a HEAD answer has no body";

    const std::string bad = exchange_over_loopback(port, "nonsense\r\n\r\n");
    EXPECT_TRUE(bad.starts_with("HTTP/1.1 400 Bad Request\r\n")) << bad;

    // The bad request is sent last, so once its line is printed the two before it are there too;
    // these lines may arrive after the answers were read.
    ASSERT_TRUE(core.read_until(
        [&] { return core.out().find("Bad request from") != std::string::npos; }, kPatience));
    // Cutting at the first Request line skips the startup lines; the GET must be the first request
    // line, the other two on lines of their own.
    const std::string requests = core.out().substr(core.out().find("Request "));
    EXPECT_TRUE(requests.starts_with("Request GET /chat from 127.0.0.1:")) << requests;
    EXPECT_NE(requests.find("\nRequest HEAD / from 127.0.0.1:"), std::string::npos) << requests;
    EXPECT_NE(requests.find("\nBad request from 127.0.0.1:"), std::string::npos) << requests;
    EXPECT_TRUE(core.running());
}

TEST_F(CoreStandinTest, FallsBackToTheDefaultAddressForWhatTheConfigurationCannotGive) {
    struct Case {
        const char* name;
        std::string config;  // empty: no file; "<folder>": a folder in its place
        bool warns;
    };
    const std::vector<Case> cases = {
        {"no file", "", false},
        {"a folder in place of the file", "<folder>", false},
        {"not TOML", "[server\nport = 1\n", true},
        {"port out of range", "[server]\nport = 70000\n", true},
        {"port as text", "[server]\nport = \"8765\"\n", true},
        {"bind as a number", "[server]\nbind = 127\nport = 8765\n", true},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        // All cases share one home, so what the previous case left, file or folder, goes first.
        fs::remove_all(config_path(), ignored);
        if (c.config == "<folder>") {
            fs::create_directories(config_path());
        } else if (!c.config.empty()) {
            write_config(c.config);
        }
        ChildProcess core = start_core();
        // The default port may be taken on this machine; either way the address is named.
        const std::string address = "127.0.0.1:8765";
        // Both waits match up to a closing character, the newline after the listening address and
        // the colon after the failing one, so a port such as 87650 cannot match.
        ASSERT_TRUE(core.read_until(
            [&] {
                return core.out().find("Listening on http://" + address + "\n") !=
                           std::string::npos ||
                       core.err().find("cannot listen on " + address + ": ") != std::string::npos;
            },
            kPatience))
            << c.name << "\n"
            << core.out() << core.err();
        // When another test's core holds the default port, the warning may not come first.
        if (core.err().find("cannot listen on ") == std::string::npos) {
            // Only configurations that exist but hold wrong content should warn; a missing file or
            // a folder in its place falls back silently.
            EXPECT_EQ(core.err().starts_with("Warning: "), c.warns) << c.name << "\n" << core.err();
        }
    }
}

TEST_F(CoreStandinTest, AnAddressInUseIsReportedAndTheCoreWaitsToBeKilled) {
    // Binding to port 0 lets the kernel choose a free loopback port, held by listen for the whole
    // test; getsockname reads the chosen port back for the configuration.
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);
    write_server_config(port);

    ChildProcess core = start_core();
    const std::string expected =
        "Error: cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use\n";
    EXPECT_TRUE(core.read_until([&] { return core.err().ends_with(expected); }, kPatience))
        << core.err();
    // A predicate that never holds makes this wait the full 300 ms unless both pipes close, giving
    // the core time to exit before running() checks that it has not.
    EXPECT_FALSE(core.read_until([] { return false; }, 300ms));
    EXPECT_TRUE(core.running());

    core.signal(SIGTERM);
    const auto status = core.wait(kPatience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    ::close(taken);
}

TEST_F(CoreStandinTest, ScriptWritesExactlyWhatItSays) {
    struct Case {
        std::string script;
        std::string out;
        std::string err;
        int status;
    };
    // Semicolons and newlines split statements, # comments and empty statements are skipped, and
    // spaces around an argument go while inner ones stay, as b c shows; out alone writes an empty
    // line, a hex token may hold several bytes in mixed case, as 0D0a gives \r\n, and exit stops
    // the script, so b is never written.
    const std::vector<Case> cases = {
        {"out hello; err oops", "hello\n", "oops\n", 0},
        {"out a\n# a comment\n\n   out  b c  ;;", "a\nb c\n", "", 0},
        {"out", "\n", "", 0},
        {"raw-out 48 ff 0D0a 41", "H\xff\r\nA", "", 0},
        {"raw-err c3 28", "", "\xc3\x28", 0},
        {"out a; exit 7; out b", "a\n", "", 7},
        {"err Warning: low disk\nexit 255", "", "Warning: low disk\n", 255},
    };
    for (const auto& c : cases) {
        ChildProcess core = start_core(c.script);
        const auto status = core.wait(kPatience);
        ASSERT_TRUE(status.has_value()) << c.script;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << c.script;
        EXPECT_EQ(core.out(), c.out) << c.script;
        EXPECT_EQ(core.err(), c.err) << c.script;
    }
}

TEST_F(CoreStandinTest, ABadScriptRunsNothingAndExits65) {
    // Each script has one unreadable statement: an unknown word, a status outside 0 to 255, a lone
    // or non-hex digit, a non-integer count, an unknown signal, an argument serve does not take, a
    // missing size. out first must not be written, so the whole script is checked before any
    // statement runs.
    const std::vector<std::string> scripts = {
        "out first; shout x", "exit 256",      "exit -1",     "raw-out 4", "raw-out zz",
        "sleep soon",         "flood-out 1e3", "signal NOPE", "serve now", "long-out",
    };
    for (const auto& script : scripts) {
        ChildProcess core = start_core(script);
        const auto status = core.wait(kPatience);
        ASSERT_TRUE(status.has_value()) << script;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 65) << script;
        EXPECT_EQ(core.out(), "") << script;
        EXPECT_TRUE(core.err().starts_with("veltrin stand-in: script statement `")) << core.err();
        EXPECT_EQ(std::count(core.err().begin(), core.err().end(), '\n'), 1) << core.err();
    }
}

TEST_F(CoreStandinTest, ScriptFloodAndLongLinesHaveTheAskedSizes) {
    // Flood lines are 64 bytes with the newline at index 63: 100000 bytes hold 1562 full lines
    // (99968 bytes) and a last line cut to 32 bytes still ending in a newline, so 1563 newlines;
    // long-err writes 130001 digits cycling 0 to 9 plus a newline.
    ChildProcess core = start_core("flood-out 100000; long-err 130001");
    const auto status = core.wait(kPatience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    const std::string& flood = core.out();
    ASSERT_EQ(flood.size(), 100000u);
    EXPECT_TRUE(flood.starts_with("flood line 0 ....")) << flood.substr(0, 64);
    EXPECT_EQ(flood[63], '\n');
    EXPECT_EQ(std::count(flood.begin(), flood.end(), '\n'), 1563);  // 1562 full lines and a cut one
    EXPECT_EQ(flood.back(), '\n');

    const std::string& line = core.err();
    ASSERT_EQ(line.size(), 130002u);
    EXPECT_EQ(line.find('\n'), 130001u);
    for (std::size_t i = 0; i < 130001; ++i) {
        ASSERT_EQ(line[i], static_cast<char>('0' + i % 10)) << "at " << i;
    }
}

TEST_F(CoreStandinTest, ScriptLinesArriveWhileTheCoreIsStillRunning) {
    const auto started = std::chrono::steady_clock::now();
    // The 400 ms sleep keeps the core alive after the first line, so seeing first\n while it runs
    // shows each line is written as its statement runs, not at exit.
    ChildProcess core = start_core("out first; sleep 400; out second");
    ASSERT_TRUE(core.read_until([&] { return core.out() == "first\n"; }, kPatience)) << core.out();
    EXPECT_TRUE(core.running());

    const auto status = core.wait(kPatience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(core.out(), "first\nsecond\n");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
}

TEST_F(CoreStandinTest, ScriptSignalEndsTheCoreByThatSignal) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"TERM", SIGTERM}, {"SIGKILL", SIGKILL}, {"INT", SIGINT}};
    for (const auto& [name, number] : cases) {
        ChildProcess core = start_core("out before; signal " + name + "; out after");
        const auto status = core.wait(kPatience);
        ASSERT_TRUE(status.has_value()) << name;
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number) << name;
        EXPECT_EQ(core.out(), "before\n") << name;
    }
}

TEST_F(CoreStandinTest, ScriptServeGoesOnToServeAsWithoutAScript) {
    write_server_config(0);
    // The scripted line must precede the startup line, so serve goes on to the normal startup only
    // after the statements before it.
    ChildProcess core = start_core("out scripted; serve");
    const int port = wait_for_listening_port(core);
    ASSERT_GT(port, 0) << core.out() << core.err();
    EXPECT_TRUE(
        core.out().starts_with("scripted\nVeltrin agent core stand-in starting with config "))
        << core.out();
    EXPECT_TRUE(
        exchange_over_loopback(port, "GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
}

}  // namespace
}  // namespace veltrin::tools_test
