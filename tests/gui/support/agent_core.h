#pragma once
// What the display tests need of the agent core: a configuration that lets it start, and a look
// at whether the core a launcher started has ended with it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace veltrin::testing {

// The agent core control is complete when the agent core is embedded in the launcher; until then
// a start runs nothing and there is no process to look at.
#if __has_include("core_control/embedded_binaries.h")
inline constexpr bool kAgentCoreEmbedded = true;
#else
inline constexpr bool kAgentCoreEmbedded = false;
#endif

// A loopback port that was free a moment ago.
inline int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!bound)
        throw std::runtime_error("no free loopback port");
    return ntohs(address.sin_port);
}

// A finished setup whose core serves on a free loopback port.
inline void write_ready_config(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / ".veltrin");
    std::filesystem::create_directories(home / "workspace");
    std::ofstream(home / ".veltrin/config.toml")
        << "[server]\nbind = \"127.0.0.1\"\nport = " << free_loopback_port()
        << "\n[[providers]]\nprovider_type = \"openai\"\nmodel = \"gpt-4.1\"\n"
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
