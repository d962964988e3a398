#include "gui/support/private_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "common/unique_fd.h"

namespace veltrin::testing {

namespace {

// How long Xvfb may take to take connections, even on a loaded machine.
constexpr auto kStartBound = std::chrono::seconds(30);

// The display number that Xvfb writes, with a newline, once it takes connections; empty when the
// pipe closes or stays quiet for the bound first.
std::string read_display_number(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (text.empty() || text.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return "";
        char buffer[32];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return "";
        text.append(buffer, static_cast<size_t>(got));
    }
    text.pop_back();
    return text;
}

}  // namespace

PrivateXServer::PrivateXServer() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return;
    const UniqueFd reader(pipe_fds[0]);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    // The writing end becomes the server's descriptor 3 (and the launcher closes our copy).
    g_subprocess_launcher_take_fd(launcher, pipe_fds[1], 3);
    const gchar* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen",  "0",
                           "1024x768x24", "-nolisten",  "tcp", "-noreset", nullptr};
    process_ = g_subprocess_launcher_spawnv(launcher, argv, nullptr);
    g_object_unref(launcher);
    if (process_ == nullptr)
        return;
    const std::string number = read_display_number(reader.get());
    if (!number.empty())
        display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
    end();
}

void PrivateXServer::end() {
    if (process_ == nullptr)
        return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
    process_ = nullptr;
}

}  // namespace veltrin::testing
