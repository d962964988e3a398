// A set-up step that fails stops the launcher before its loop runs, with the step's text.

#include <gtest/gtest.h>

#include <string>

#include "support/programs.h"
#include "support/temp_home.h"

namespace veltrin::testing {
namespace {

// Neither the runtime folder nor, after it, the temporary folder can hold the icon's folder.
TEST(SetupFailure, ATrayIconThatCannotBeWrittenStopsTheRealLauncherWithItsText) {
    TempHome home;
    home.write("not-a-folder", "a file where the runtime and temporary folders are expected");
    const std::string runtime = (home.path() / "not-a-folder" / "run").string();
    const std::string temporary = (home.path() / "not-a-folder" / "tmp").string();
    const auto run = run_program({VELTRIN_LAUNCHER_PATH}, {{"HOME", home.path().string()},
                                                           {"XDG_RUNTIME_DIR", runtime},
                                                           {"TMPDIR", temporary},
                                                           {"NO_COLOR", "1"}});
    EXPECT_EQ(run.exit_status, 101);
    EXPECT_NE(run.err.find("Failed to setup app: cannot create a folder for the tray icon in " +
                           runtime + " or " + temporary + "\n"),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace veltrin::testing
