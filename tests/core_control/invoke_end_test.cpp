// veltrin-invoke at the end of its script: what was queued for the page by then is written before
// it ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_control/support/fixtures.h"
#include "core_control/support/invoke_session.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;

// A shell loop that waits, for 30 s at most, until `file` holds `text`.
std::string wait_for_text(const fs::path& file, const std::string& text) {
    return "tries=0\n"
           "until grep -q '" +
           text + "' '" + file.string() +
           "' 2>/dev/null; do\n"
           "  tries=$((tries + 1)); [ $tries -lt 3000 ] || exit 1; sleep 0.01\n"
           "done\n";
}

// The script's last line is read from a feeder that ends only once the build's reader has filed
// the tool's second line, and so has queued the event of its first before: the main loop stood
// still meanwhile, waiting for that line, far longer than its queue's time slice, so an end that
// does not go through the queue leaves that event behind in it.
TEST(InvokeEnd, AnEventQueuedWhileTheLastLineWasAwaitedIsWrittenBeforeTheEnd) {
    testing::InvokeSession session("checkout/target/release");
    const fs::path log = session.output_log();
    testing::write_file(session.bin() / "cargo",
                        "#!/bin/sh\n"
                        "echo '   Compiling first v1.0.0' >&2\n" +
                            wait_for_text(log, "Compiling first v1.0.0") +
                            "echo '   Compiling second v1.0.0' >&2\n"
                            "exec sleep 600\n",
                        fs::perms(0755));
    const fs::path feeder = session.bin() / "feeder";
    testing::write_file(feeder,
                        "#!/bin/sh\n"
                        "echo 'build_veltrin {\"profile\": \"release\"}'\n" +
                            wait_for_text(log, "Compiling second v1.0.0"),
                        fs::perms(0755));

    session.run_fed_by(feeder);
    const std::vector<std::string> lines = session.finish();
    EXPECT_EQ(session.exit_code(), 0) << session.error_text();
    ASSERT_NE(testing::read_file(log).find("Compiling second v1.0.0"), std::string::npos)
        << "the tool's second line was never filed";
    bool first_sent = false;
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
        first_sent =
            first_sent || (line.starts_with("event build-progress ") &&
                           line.find(R"("current_component":"first")") != std::string::npos);
    }
    EXPECT_TRUE(first_sent) << all;
}

}  // namespace
}  // namespace veltrin
