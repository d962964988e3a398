/*
 * Tests parse_build_line over a table of tool output lines. Each row starts BuildCounters from
 * kBefore, parses one line under the Debug profile, and checks the counts afterwards, the cleaned
 * message and its level, and the BuildProgress event if any. Escape sequences are removed before
 * the line is classified, and a line left blank yields nothing at all.
 */
#include "core_control/build_output_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veltrin {
namespace {

// Only the three counters, so a single defaulted equality compares them together.
struct Counts {
    uint32_t compiling;
    uint32_t warnings;
    uint32_t errors;
    bool operator==(const Counts&) const = default;
};

// An event as the page receives it; the profile is checked once for all rows.
struct Event {
    uint32_t compiling;
    std::string component;
    uint32_t warnings;
    uint32_t errors;
    bool finished;
    bool success;
};

struct Case {
    std::string line;
    std::optional<std::string> message;  // none: the line has no effect at all
    std::string level;
    // None: the line is listed but sends no progress event.
    std::optional<Event> event;
    Counts after;
};

// Every row starts from the same counts, as if two units had compiled and one warning was seen.
constexpr Counts kBefore{2, 1, 0};
// Every expected BuildProgress carries this profile, copied from the argument.
const std::string kProfile = "Debug";

// A Compiling line adds one unit and names it, but a bare "Compiling" changes nothing. A progress
// line needs both the bracketed bar and the colon. Its numerator is reported while the counts
// stay, 4294967295 is kept, and 4294967296, a minus sign or a letter read as 0. Finished reports
// success with the current counts. Any lower-case "error" bumps errors and sets the level to
// error, and the compile-failure line also ends the build. Lower-case "warning" bumps warnings,
// but gives warn only at the start. Names inside Compiling lines are not counted.
const Case kCases[] = {
    // "Compiling": one unit more, its name as the component.
    {"   Compiling serde v1.0.197 (/src/serde)",
     "Compiling serde v1.0.197 (/src/serde)",
     "info",
     Event{3, "serde", 1, 0, false, false},
     {3, 1, 0}},
    {"Compiling Compiling tokio v1.36.0",
     "Compiling Compiling tokio v1.36.0",
     "info",
     Event{3, "tokio", 1, 0, false, false},
     {3, 1, 0}},
    {"\x1b[1m\x1b[32m   Compiling\x1b[0m veltrin-core v0.4.0",
     "Compiling veltrin-core v0.4.0",
     "info",
     Event{3, "veltrin-core", 1, 0, false, false},
     {3, 1, 0}},
    {"Compiling", "Compiling", "info", std::nullopt, kBefore},

    // The progress display: its numerator and components; the counts stay.
    {"Building [=======>      ] 12/40: veltrin-core, veltrin-agent\u2026",
     "Building [=======>      ] 12/40: veltrin-core, veltrin-agent\u2026", "info",
     Event{12, "veltrin-core, veltrin-agent", 1, 0, false, false}, kBefore},
    {"Building [==> ] 7/9: serde_json...", "Building [==> ] 7/9: serde_json...", "info",
     Event{7, "serde_json", 1, 0, false, false}, kBefore},
    {"Building [==> ] 8/9: build script \u2026...", "Building [==> ] 8/9: build script \u2026...",
     "info", Event{8, "build script \u2026", 1, 0, false, false}, kBefore},
    {"Building [=] +5/9: a", "Building [=] +5/9: a", "info", Event{5, "a", 1, 0, false, false},
     kBefore},
    {"Building [=] 4294967295/9: a", "Building [=] 4294967295/9: a", "info",
     Event{4294967295u, "a", 1, 0, false, false}, kBefore},
    {"Building [=] 4294967296/9: a", "Building [=] 4294967296/9: a", "info",
     Event{0, "a", 1, 0, false, false}, kBefore},
    {"Building [=] x3/9: a", "Building [=] x3/9: a", "info", Event{0, "a", 1, 0, false, false},
     kBefore},
    {"Building [=] -3/9: a", "Building [=] -3/9: a", "info", Event{0, "a", 1, 0, false, false},
     kBefore},
    {"Building [=] /9:", "Building [=] /9:", "info", Event{0, "", 1, 0, false, false}, kBefore},
    {"Building 12/40: no bar", "Building 12/40: no bar", "info", std::nullopt, kBefore},
    {"Building [===] 12/40 no colon", "Building [===] 12/40 no colon", "info", std::nullopt,
     kBefore},

    // The summary lines end the build.
    {"    Finished `release` profile [optimized] target(s) in 1m 02s",
     "Finished `release` profile [optimized] target(s) in 1m 02s", "info",
     Event{2, "", 1, 0, true, true}, kBefore},
    {"error: could not compile `veltrin` (bin \"veltrin\") due to 1 previous error",
     "error: could not compile `veltrin` (bin \"veltrin\") due to 1 previous error",
     "error",
     Event{2, "", 1, 1, true, false},
     {2, 1, 1}},

    // Warnings and errors are counted without an event; only the lower-case words count.
    {"error[E0308]: mismatched types",
     "error[E0308]: mismatched types",
     "error",
     std::nullopt,
     {2, 1, 1}},
    {"  --> see error[E0599] above",
     "--> see error[E0599] above",
     "error",
     std::nullopt,
     {2, 1, 1}},
    {"errors were found", "errors were found", "error", std::nullopt, {2, 1, 1}},
    {"warning: unused variable: `x`",
     "warning: unused variable: `x`",
     "warn",
     std::nullopt,
     {2, 2, 0}},
    {"note: lint warning[unused] applies",
     "note: lint warning[unused] applies",
     "info",
     std::nullopt,
     {2, 2, 0}},
    {"Warning: capitalised", "Warning: capitalised", "info", std::nullopt, kBefore},
    {"Error: capitalised", "Error: capitalised", "info", std::nullopt, kBefore},
    {"Compiling error-chain v0.12.4",
     "Compiling error-chain v0.12.4",
     "info",
     Event{3, "error-chain", 1, 0, false, false},
     {3, 1, 0}},
    {"Running build script", "Running build script", "info", std::nullopt, kBefore},

    // Escape sequences go before anything is tested.
    {"\x1b]0;cargo build\x07"
     "Compiling bar v1",
     "Compiling bar v1",
     "info",
     Event{3, "bar", 1, 0, false, false},
     {3, 1, 0}},
    {"see \x1b]8;;https://example.test/\x1b\\the docs\x1b]8;;\x1b\\ now", "see the docs now",
     "info", std::nullopt, kBefore},
    {"\x1b]0;title\x1b[31mred", "[31mred", "info", std::nullopt, kBefore},
    {"\x1b(Bplain", "Bplain", "info", std::nullopt, kBefore},
    {"a\x1b\u2026b", "ab", "info", std::nullopt, kBefore},
    {"done\x1b", "done", "info", std::nullopt, kBefore},
    {"keep\x1b[12;", "keep", "info", std::nullopt, kBefore},
    {"keep\x1b]0;unterminated title", "keep", "info", std::nullopt, kBefore},
    {"\x1b[0m  \x1b]0;t\x07 \x1b[K", std::nullopt, "", std::nullopt, kBefore},
    {" \t ", std::nullopt, "", std::nullopt, kBefore},
};

// For escapes: an OSC ends at BEL or at ESC, and after ESC a following backslash is consumed too,
// while "[31m" stays as text. An unfinished CSI or OSC drops the rest of the line. Otherwise ESC
// is dropped together with the next character, whole if it is multi-byte.
TEST(BuildOutputParser, ClassifiesCountsAndReportsEachLine) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        BuildCounters counters;
        counters.compiling = kBefore.compiling;
        counters.warnings = kBefore.warnings;
        counters.errors = kBefore.errors;

        // The counters are updated in place, so they are checked even for rows that return
        // nothing.
        const std::optional<ParsedBuildLine> parsed = parse_build_line(c.line, counters, kProfile);

        EXPECT_EQ((Counts{counters.compiling, counters.warnings, counters.errors}), c.after);
        ASSERT_EQ(parsed.has_value(), c.message.has_value());
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->message, *c.message);
        EXPECT_EQ(parsed->level, c.level);
        ASSERT_EQ(parsed->progress.has_value(), c.event.has_value());
        if (c.event) {
            const Event& e = *c.event;
            // The event is compared whole, profile included, against the row's fields.
            EXPECT_EQ(*parsed->progress,
                      (BuildProgress{e.compiling, e.component, e.warnings, e.errors, e.finished,
                                     e.success, kProfile}));
        }
    }
}

}  // namespace
}  // namespace veltrin
