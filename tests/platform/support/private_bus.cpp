/*
 * Runs a dbus-daemon of the test's own as a session bus. The constructor writes a configuration
 * that listens in `folder` and allows every send, receive and name ownership, then spawns the
 * daemon with it. It reads the bus address from the first line the daemon prints and sets
 * DBUS_SESSION_BUS_ADDRESS to it through `env_`. The destructor ends the daemon with SIGTERM and
 * reaps it, which it must do because the spawn flags leave the child unreaped.
 */
#include "platform/support/private_bus.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace veltrin::test_support {

PrivateBus::PrivateBus(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path config = folder / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type>\n"
                          << "<listen>unix:dir=" << folder.string() << "</listen>\n"
                          << "<policy context=\"default\"><allow send_destination=\"*\"/>"
                             "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n";

    const std::string config_argument = "--config-file=" + config.string();
    std::vector<char*> argv = {
        const_cast<char*>("dbus-daemon"), const_cast<char*>(config_argument.c_str()),
        const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    int out = -1;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD keeps the exited child for the destructor's waitpid. The daemon's
    // stdout comes back as the pipe `out`.
    if (!g_spawn_async_with_pipes(
            nullptr, argv.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                     G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot start dbus-daemon: " + message);
    }
    char c = 0;
    // --print-address=1 writes the address and a newline to stdout. Reading one byte at a time
    // stops at that newline and blocks until the daemon prints or closes the pipe.
    while (::read(out, &c, 1) == 1 && c != '\n')
        address_ += c;
    ::close(out);
    // If the daemon exits without printing, read returns 0 at once and the address stays empty.
    if (address_.empty())
        throw std::runtime_error("dbus-daemon printed no address");
    // `env_` is a member, so the variable names this bus for as long as the object lives.
    env_.set("DBUS_SESSION_BUS_ADDRESS", address_);
}

PrivateBus::~PrivateBus() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

}  // namespace veltrin::test_support
