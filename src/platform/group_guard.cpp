#include "platform/group_guard.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace veltrin {

namespace {

constexpr const char* kMarker = "--veltrin-group-guard";

// Parses a positive decimal id without the C library's locale-aware calls.
pid_t parse_group(const char* text) {
    long value = 0;
    if (text == nullptr || *text == '\0')
        return 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > 1'000'000'000L)
            return 0;
        value = value * 10 + (*c - '0');
    }
    return static_cast<pid_t>(value);
}

[[noreturn]] void run_guard(pid_t group) {
    // Only SIGKILL may end a guard early: a signal the group's members send to their own group
    // (an interrupt handler, a terminal) must not take the guard with it.
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, nullptr);
    // The launcher writes nothing: the pipe only ever ends.
    char byte = 0;
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    // The launcher placed the guard in the group before it let the group's id be known; should
    // that have failed, the id is not ours to signal.
    if (group > 0 && ::getpgrp() == group)
        ::kill(-group, SIGKILL);
    _exit(0);
}

// glibc hands constructors the program's arguments. A guard never reaches main().
__attribute__((constructor)) void run_guard_if_asked(int argc, char** argv, char**) {
    if (argc == 3 && argv != nullptr && argv[1] != nullptr && std::strcmp(argv[1], kMarker) == 0)
        run_guard(parse_group(argv[2]));
}

}  // namespace

std::string group_guard_program() {
    // The running executable itself, even if its file has been replaced since it started.
    return "/proc/self/exe";
}

std::vector<std::string> group_guard_arguments(pid_t group) {
    return {kMarker, std::to_string(group)};
}

}  // namespace veltrin
