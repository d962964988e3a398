/*
 * Runs the separate invoke program with a temporary HOME. One call prints "ok" and the status JSON
 * with its keys in a fixed order. A script file runs its lines as commands in a single process,
 * skipping comment lines, and prints one reply line per command it answers.
 */
#include <gtest/gtest.h>

#include "support/programs.h"
#include "support/temp_home.h"

namespace veltrin {
namespace {

TEST(InvokeTool, PrintsStatusWithKeysInOrder) {
    TempHome home;
    const std::string out = testing::run_program({VELTRIN_INVOKE_PATH, "get_status"}).out;
    EXPECT_TRUE(out.starts_with(R"(ok {"running":false,"pid":null,"veltrin_path":")")) << out;
    EXPECT_NE(
        out.find(R"(","config_path":")" + home.path().string() + "/.veltrin/config.toml\"}\n"),
        std::string::npos)
        << out;
}

TEST(InvokeTool, RunsAScriptInOneProcess) {
    TempHome home;
    home.write("script", "get_logs\n# a comment\nnope {}\nsleep 10\nget_logs {\"profile\":1}\n");
    const std::string out =
        testing::run_program({VELTRIN_INVOKE_PATH, "--script", (home.path() / "script").string()}).out;
    EXPECT_EQ(out, "ok []\nerr Command nope not found\nok []\n");
}

}  // namespace
}  // namespace veltrin
