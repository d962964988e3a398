#pragma once
// What the display tests need of the agent core: a configuration that lets it start, and a look
// at whether the core a launcher started has ended with it.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace veltrin::testing {

// The agent core control is complete when the agent core is embedded in the launcher; until then
// a start runs nothing and there is no process to look at.
#if __has_include("core_control/embedded_binaries.h")
inline constexpr bool kAgentCoreEmbedded = true;
#else
inline constexpr bool kAgentCoreEmbedded = false;
#endif

// A finished setup whose core serves on a free port.
inline void write_ready_config(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / ".veltrin");
    std::filesystem::create_directories(home / "workspace");
    std::ofstream(home / ".veltrin/config.toml")
        << "[server]\nport = 0\n[[providers]]\nprovider_type = \"openai\"\nmodel = \"gpt-4.1\"\n"
        << "[agent]\nworkspace = \"" << (home / "workspace").string() << "\"\n";
}

// `pid` is the agent core's process id as text, or "none" when the start ran nothing.
inline void expect_agent_core_started_and_gone(const std::string& pid) {
    if (!kAgentCoreEmbedded) {
        EXPECT_EQ(pid, "none");
        return;
    }
    ASSERT_NE(pid, "none") << "the agent core did not start";
    // Reaped by the launcher, so no process (not even a zombie) is left with that id.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid))
        << "agent core " << pid << " still exists";
}

}  // namespace veltrin::testing
