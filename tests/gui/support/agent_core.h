#pragma once
// What the display tests need of the agent core: a configuration that lets it start, and a look
// at whether the core a launcher started has ended with it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace veltrin::testing {

// A finished setup whose core serves on a loopback port it picks itself (port 0), so that cores
// of tests that run at once never meet on a port.
inline void write_ready_config(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / ".veltrin");
    std::filesystem::create_directories(home / "workspace");
    std::ofstream(home / ".veltrin/config.toml")
        << "[server]\nbind = \"127.0.0.1\"\nport = 0\n[[providers]]\nprovider_type = "
           "\"openai\"\nmodel = \"gpt-4.1\"\n"
        << "[agent]\nworkspace = \"" << (home / "workspace").string() << "\"\n";
}

// `pid` is the agent core's process id as text, or "none" when the start ran nothing.
inline void expect_agent_core_started_and_gone(const std::string& pid) {
    ASSERT_NE(pid, "none") << "the agent core did not start";
    // Reaped by the launcher, so no process (not even a zombie) is left with that id.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid))
        << "agent core " << pid << " still exists";
}

}  // namespace veltrin::testing
