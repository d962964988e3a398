/*
 * Turns the VELTRIN_STANDIN_SCRIPT text into actions and carries them out. parse_script splits the
 * text at semicolons and newlines, trims each statement, skips blank and '#' ones and hands the
 * rest to parse_statement, which checks keyword and argument and builds a ScriptAction. The first
 * bad statement aborts parsing with a message, so nothing from a faulty script runs. run_script
 * then performs the actions in order through the output.h writers and returns as soon as it meets
 * exit or serve, while exec replaces the process and never returns.
 */
#include "script.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "output.h"

namespace veltrin::core_standin {
namespace {

// Newline is not a blank here because parse_script has already split statements at it.
constexpr std::string_view kBlanks = " \t\r";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars reads plain decimal and takes no sign; requiring stop == end refuses trailing
    // text such as "12ms", and values above 2^64-1 fail with result_out_of_range.
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> parse_hex(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        // Spaces and tabs are dropped wherever they fall, even inside a pair, so "f f0a" and "ff
        // 0a" both give the bytes 255 and 10.
        if (c == ' ' || c == '\t')
            continue;
        if (hex_digit(c) < 0)
            return std::nullopt;
        digits.push_back(c);
    }
    // No digits at all or an odd number of them is an error, so raw-out without an argument is
    // refused.
    if (digits.empty() || digits.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<char>(hex_digit(digits[i]) * 16 + hex_digit(digits[i + 1])));
    }
    return bytes;
}

std::optional<int> parse_signal(std::string_view name) {
    // Names match case-sensitively after an optional SIG prefix: "SIGTERM" and "TERM" are
    // accepted, "term" is not.
    if (name.starts_with("SIG"))
        name.remove_prefix(3);
    static constexpr std::pair<std::string_view, int> kSignals[] = {
        {"TERM", SIGTERM}, {"KILL", SIGKILL}, {"INT", SIGINT},   {"HUP", SIGHUP},
        {"QUIT", SIGQUIT}, {"ABRT", SIGABRT}, {"SEGV", SIGSEGV}, {"PIPE", SIGPIPE},
        {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"STOP", SIGSTOP}, {"CONT", SIGCONT},
    };
    for (const auto& [known, number] : kSignals) {
        if (name == known)
            return number;
    }
    return std::nullopt;
}

// Parses one trimmed, non-empty statement; the error text says what is wrong with it.
std::variant<ScriptAction, std::string> parse_statement(std::string_view statement) {
    // The keyword runs up to the first blank; everything after it, trimmed, is the argument, which
    // is empty when nothing follows.
    const auto keyword_end = statement.find_first_of(kBlanks);
    const std::string_view keyword = statement.substr(0, keyword_end);
    const std::string_view argument = keyword_end == std::string_view::npos
                                          ? std::string_view{}
                                          : trim(statement.substr(keyword_end));
    using Kind = ScriptAction::Kind;

    if (keyword == "out" || keyword == "err") {
        return ScriptAction{.kind = Kind::write_text,
                            .fd = keyword == "out" ? kStdout : kStderr,
                            .bytes = std::string(argument)};
    }
    if (keyword == "raw-out" || keyword == "raw-err") {
        auto bytes = parse_hex(argument);
        if (!bytes)
            return std::string("expects pairs of hex digits");
        return ScriptAction{.kind = Kind::write_bytes,
                            .fd = keyword == "raw-out" ? kStdout : kStderr,
                            .bytes = std::move(*bytes)};
    }
    if (keyword == "flood-out" || keyword == "flood-err" || keyword == "flood-bad-out") {
        // The argument is split at its first blank: "flood-out 1000 128" gives count 1000 and
        // width 128, while "flood-out 1000" takes the default width 64.
        const auto blank = argument.find_first_of(kBlanks);
        const auto count = parse_count(argument.substr(0, blank));
        const auto width = blank == std::string_view::npos
                               ? std::optional<std::uint64_t>(64)
                               : parse_count(trim(argument.substr(blank)));
        // A missing or non-numeric count, a non-numeric width and a width outside 32 to 1048576
        // all produce the same message.
        if (!count || !width || *width < 32 || *width > 1048576)
            return std::string(
                "expects a byte count and an optional line width from 32 to 1048576");
        return ScriptAction{.kind = Kind::flood,
                            .fd = keyword == "flood-err" ? kStderr : kStdout,
                            .count = *count,
                            .width = *width,
                            .invalid = keyword == "flood-bad-out"};
    }
    if (keyword == "long-out" || keyword == "long-err" || keyword == "sleep") {
        const auto count = parse_count(argument);
        if (!count)
            return std::string("expects one unsigned decimal number");
        // Only the suffix picks the stream, so long-err writes to stderr; sleep does not use it.
        const bool to_stdout = keyword.ends_with("-out");
        if (keyword == "sleep")
            return ScriptAction{.kind = Kind::sleep, .count = *count};
        return ScriptAction{.kind = keyword.starts_with("flood") ? Kind::flood : Kind::long_line,
                            .fd = to_stdout ? kStdout : kStderr,
                            .count = *count};
    }
    if (keyword == "exit") {
        const auto status = parse_count(argument);
        // Values above 255 are refused rather than cut down, since an exit status keeps only its
        // low eight bits.
        if (!status || *status > 255)
            return std::string("expects a status from 0 to 255");
        return ScriptAction{.kind = Kind::exit, .number = static_cast<int>(*status)};
    }
    if (keyword == "signal") {
        const auto number = parse_signal(argument);
        if (!number)
            return std::string("expects a known signal name such as TERM or KILL");
        return ScriptAction{.kind = Kind::signal, .number = *number};
    }
    if (keyword == "serve") {
        if (!argument.empty())
            return std::string("takes no argument");
        return ScriptAction{.kind = Kind::serve};
    }
    if (keyword == "exec") {
        // Only an absolute path is accepted because exec_words uses execv, which does no PATH
        // search.
        if (argument.empty() || !argument.starts_with('/'))
            return std::string("expects an absolute program path and its arguments");
        return ScriptAction{.kind = Kind::exec, .bytes = std::string(argument)};
    }
    return std::string("is not a known action");
}

[[noreturn]] void exec_words(const std::string& text) {
    std::vector<std::string> words;
    std::string_view rest = text;
    // Words are split at spaces, tabs and carriage returns with no quoting, so an argument cannot
    // contain a blank.
    while (!(rest = trim(rest)).empty()) {
        const auto blank = rest.find_first_of(kBlanks);
        words.emplace_back(rest.substr(0, blank));
        rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank);
    }
    // argv points into the strings held by words, which stay alive because execv either replaces
    // the process or the function ends in _Exit.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    write_line(kStderr, "veltrin stand-in: cannot run " + words[0] + ": " + std::strerror(errno));
    // Reached only when execv failed; std::_Exit leaves at once without running exit handlers or
    // flushing stdio.
    std::_Exit(126);
}

}  // namespace

std::variant<std::vector<ScriptAction>, std::string> parse_script(std::string_view text) {
    std::vector<ScriptAction> actions;
    while (!text.empty()) {
        // Both ';' and '\n' end a statement, so "out a; out b" and the same two statements on two
        // lines give the same actions; a last statement without a separator is taken too.
        const auto separator = text.find_first_of(";\n");
        const std::string_view statement = trim(text.substr(0, separator));
        text =
            separator == std::string_view::npos ? std::string_view{} : text.substr(separator + 1);
        // A '#' comment reaches only to the next separator, so "# note; out x" still runs out x.
        if (statement.empty() || statement.starts_with('#'))
            continue;

        auto parsed = parse_statement(statement);
        if (auto* error = std::get_if<std::string>(&parsed)) {
            // For example "exit 300" yields: script statement `exit 300` expects a status from 0
            // to 255.
            return "script statement `" + std::string(statement) + "` " + *error + ".";
        }
        actions.push_back(std::move(std::get<ScriptAction>(parsed)));
    }
    return actions;
}

ScriptOutcome run_script(const std::vector<ScriptAction>& actions) {
    using Kind = ScriptAction::Kind;
    for (const auto& action : actions) {
        switch (action.kind) {
            case Kind::write_text:
                write_line(action.fd, action.bytes);
                break;
            case Kind::write_bytes:
                write_all(action.fd, action.bytes);
                break;
            case Kind::flood:
                write_flood(action.fd, action.count, action.width, action.invalid);
                break;
            case Kind::long_line:
                write_long_line(action.fd, action.count);
                break;
            case Kind::sleep:
                // count is in milliseconds; sleep 0 returns at once.
                std::this_thread::sleep_for(std::chrono::milliseconds(action.count));
                break;
            case Kind::exit:
                // exit returns at once, so later actions never run.
                return {.serve = false, .exit_status = action.number};
            case Kind::signal:
                // A signal that does not end us (CONT, or STOP once continued) lets the script go
                // on.
                std::raise(action.number);
                break;
            case Kind::serve:
                return {.serve = true};
            case Kind::exec:
                // exec_words never returns, so no break is needed after it.
                exec_words(action.bytes);
        }
    }
    // Running off the end gives serve false and status 0, so main exits with 0 without serving.
    return {};
}

}  // namespace veltrin::core_standin
