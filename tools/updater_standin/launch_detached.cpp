/*
 * Starts a program with posix_spawn and returns without waiting for it. Two small RAII wrappers
 * own the spawn attributes and file actions, so their destroy calls run on every return path. The
 * file actions put the child's standard streams on /dev/null, and the attributes give it a new
 * session, an empty signal mask and default dispositions. Only a spawn error comes back, as text.
 */
#include "launch_detached.h"

#include <fcntl.h>
#include <spawn.h>

#include <csignal>
#include <cstring>

extern char** environ;

namespace veltrin::updater_standin {
namespace {

class SpawnAttributes {
  public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
};

class SpawnFileActions {
  public:
    SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

}  // namespace

std::optional<std::string> launch_detached(const std::string& program) {
    SpawnFileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);

    // The new launcher starts clean: its own session, no blocked signals and default handling of
    // every signal, whatever the old launcher left behind for us.
    SpawnAttributes attributes;
    // Used twice: first left empty as the mask to install, then filled as the set of signals reset
    // to default.
    sigset_t signals;
    ::sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(attributes.get(), &signals);
    ::sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(attributes.get(), &signals);
    ::posix_spawnattr_setflags(attributes.get(),
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string argument0 = program;
    // A copy gives argv the non-const char* that posix_spawn asks for; the program gets only its
    // own path as argv[0] and inherits the updater's environment.
    char* argv[] = {argument0.data(), nullptr};
    pid_t pid = 0;
    if (const int error =
            ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv, environ);
        error != 0) {
        return "cannot start " + program + ": " + std::strerror(error);
    }
    return std::nullopt;
}

}  // namespace veltrin::updater_standin
