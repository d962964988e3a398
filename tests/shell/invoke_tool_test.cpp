#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "support/temp_home.h"

namespace veltrin {
namespace {

std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 4096> buffer{};
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get()))
        out.append(buffer.data(), n);
    return out;
}

TEST(InvokeTool, PrintsStatusWithKeysInOrder) {
    TempHome home;
    const std::string out = run(std::string(VELTRIN_INVOKE_PATH) + " get_status");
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
        run(std::string(VELTRIN_INVOKE_PATH) + " --script " + (home.path() / "script").string());
    EXPECT_EQ(out, "ok []\nerr Command nope not found\nok []\n");
}

}  // namespace
}  // namespace veltrin
