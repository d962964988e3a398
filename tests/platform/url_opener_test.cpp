/*
 * Tests the browser-opening helpers. url_opener_commands builds the ordered list of opener command
 * lines, and puts wslview first when its flag is true. open_url runs those commands through a PATH
 * that holds only recorder programs, so the tests control which openers exist. The first opener
 * that starts decides the outcome, and a failing one ends the attempt without trying the next.
 * Openers missing from PATH are skipped, and when none starts, the error names kde-open, the last
 * one in the order.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/url_opener.h"
#include "support/programs.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

// Writes each argument followed by a space and ends each command with "| ", so every expected
// string keeps a space before each bar and ends with "| ".
std::string program_list(const std::vector<OpenerCommand>& commands) {
    std::string text;
    for (const auto& command : commands) {
        for (const auto& arg : command.argv)
            text += arg + " ";
        text += "| ";
    }
    return text;
}

// PATH holds only the fake programs for the duration of a test.
class OnlyFakePrograms {
  public:
    // Saves PATH, or an empty string when it is unset, then points PATH at the fake programs'
    // directory; two guards nested in one test restore in reverse order, the inner one giving back
    // the outer one's directory.
    OnlyFakePrograms() : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", programs.dir().c_str(), 1);
    }
    ~OnlyFakePrograms() { setenv("PATH", old_.c_str(), 1); }
    // Public so tests can add recorders and read what each one was given; being declared before
    // old_, it is built before the constructor body sets PATH to its directory.
    testing::FakePrograms programs;

  private:
    std::string old_;
};

TEST(UrlOpener, TriesTheOpenersInTheirFixedOrder) {
    EXPECT_EQ(program_list(url_opener_commands("http://x", false)),
              "xdg-open http://x | gio open http://x | gnome-open http://x | kde-open http://x | ");
    EXPECT_EQ(program_list(url_opener_commands("http://x", true)),
              "wslview http://x | xdg-open http://x | gio open http://x | gnome-open http://x | "
              "kde-open http://x | ");
}

TEST(UrlOpener, TheFirstProgramThatStartsDecidesWithNullStreams) {
    OnlyFakePrograms fake;
    fake.programs.add_recorder("xdg-open");
    fake.programs.add_recorder("gio");
    const OpenResult result = open_url("http://localhost:8765");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(fake.programs.args("xdg-open"), "http://localhost:8765\n");
    // One line per standard stream of the opener; all three must point at /dev/null, so the opener
    // shares none of the test process's streams.
    EXPECT_EQ(fake.programs.fds("xdg-open"), "/dev/null\n/dev/null\n/dev/null\n");
    // gio is installed too, so its not running shows the search stops at the first opener that
    // starts.
    EXPECT_FALSE(fake.programs.ran("gio"));
}

TEST(UrlOpener, AFailingOpenerEndsTheAttempt) {
    OnlyFakePrograms fake;
    // The second argument makes this recorder report failure; gio stays installed, so its not
    // running shows a failure ends the attempt instead of moving on.
    fake.programs.add_recorder("xdg-open", 3);
    fake.programs.add_recorder("gio");
    const OpenResult result = open_url("http://localhost:8765");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.starts_with("xdg-open failed: ")) << result.error;
    EXPECT_FALSE(fake.programs.ran("gio"));
}

TEST(UrlOpener, SkipsOpenersThatAreNotInstalled) {
    OnlyFakePrograms fake;
    fake.programs.add_recorder("gnome-open");
    // Only gnome-open exists, so the earlier openers are skipped; the URL with a space arrives as
    // one unchanged argument.
    EXPECT_TRUE(open_url("https://example.invalid/a b").ok);
    EXPECT_EQ(fake.programs.args("gnome-open"), "https://example.invalid/a b\n");

    // A second, empty set of fakes replaces PATH, so no opener can start and the error comes from
    // kde-open, tried last.
    OnlyFakePrograms none;
    const OpenResult result = open_url("http://localhost:8765");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.starts_with("Failed to start kde-open: ")) << result.error;
}

}  // namespace
}  // namespace veltrin
