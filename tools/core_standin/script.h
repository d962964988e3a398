#pragma once

// Test script of the agent core stand-in.
//
// When VELTRIN_STANDIN_SCRIPT is set and not empty, its statements run in order before (or instead
// of) serving. Statements are separated by newlines or semicolons; surrounding blanks are trimmed,
// and empty statements and statements starting with '#' are skipped. The whole script is checked
// before anything runs: a bad statement prints one line on stderr and exits with status 65.
//
//   out TEXT            TEXT and a newline on stdout (TEXT may be empty)
//   err TEXT            TEXT and a newline on stderr
//   raw-out HEX         the bytes given as hex pairs on stdout, nothing added (blanks between
//   raw-err HEX         pairs are allowed); for invalid UTF-8, CR LF and missing final newlines
//   flood-out N [W]     exactly N bytes on stdout as numbered lines of W bytes (64 when absent,
//                       32 to 1048576)
//   flood-err N [W]     the same on stderr
//   flood-bad-out N [W] as flood-out, each line holding two bytes 0xFF (invalid UTF-8)
//   long-out N          one line of N characters and a newline on stdout
//   long-err N          the same on stderr
//   sleep MS            pause MS milliseconds
//   exit CODE           end now with status CODE (0 to 255)
//   signal NAME         raise the signal on ourselves: TERM, KILL, INT, HUP, QUIT, ABRT, SEGV,
//                       PIPE, USR1, USR2, STOP, CONT (the SIG prefix is optional)
//   serve               go on as without a script: start line, then serve until killed
//   exec PATH [ARG...]  become the program at PATH (no search), its arguments split at blanks;
//                       one that cannot run prints a line on stderr and exits with status 126
//
// TEXT cannot hold a semicolon or a newline, and loses its surrounding blanks; raw-out carries
// anything else. Statements after `serve` are never reached. A script that runs off its end
// exits with status 0. Example: "out ready; err Warning: low disk; raw-out 6869; exit 3".

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veltrin::core_standin {

struct ScriptAction {
    enum class Kind { write_text, write_bytes, flood, long_line, sleep, exit, signal, serve, exec };

    Kind kind;
    int fd = -1;              // write_text, write_bytes, flood, long_line
    std::string bytes{};      // write_text (without its newline), write_bytes; exec: its words
    std::uint64_t count = 0;  // flood, long_line: bytes or characters; sleep: milliseconds
    std::uint64_t width = 0;  // flood: bytes per line
    bool invalid = false;     // flood: lines that are not UTF-8
    int number = 0;           // exit: status; signal: signal number
};

// The parsed actions, or the one-line description of the first bad statement.
std::variant<std::vector<ScriptAction>, std::string> parse_script(std::string_view text);

struct ScriptOutcome {
    bool serve = false;
    int exit_status = 0;
};

ScriptOutcome run_script(const std::vector<ScriptAction>& actions);

}  // namespace veltrin::core_standin
