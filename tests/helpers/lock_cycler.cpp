// veltrin-lock-cycler: takes a lock file's lock through the launcher's own FileLock, holds it for a
// while and takes it again the moment it has let it go, over and over: a writer that stores one
// entry after another with nothing in between, so that the lock lies free for microseconds only.
//
//   veltrin-lock-cycler LOCK_FILE HOLD_MS
//
// Runs until it is killed, or for at most a minute; prints a failure to standard error, exit 1.
// A test tool; not installed.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/file_lock.h"
#include "common/os_error.h"

int main(int argc, char** argv) {
    char* end = nullptr;
    const unsigned long hold_ms = argc == 3 ? std::strtoul(argv[2], &end, 10) : 0;
    if (argc != 3 || end == argv[2] || *end != '\0') {
        std::fprintf(stderr, "usage: veltrin-lock-cycler LOCK_FILE HOLD_MS\n");
        return 2;
    }
    ::alarm(60);
    while (true) {
        try {
            const veltrin::FileLock lock(argv[1]);
            timespec left{static_cast<time_t>(hold_ms / 1000),
                          static_cast<long>(hold_ms % 1000) * 1'000'000};
            while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
            }
            // Let go a moment after the timer's wake-up rather than with it: a waiter's own timer
            // may wake it with the same tick, right into the gap.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
            while (std::chrono::steady_clock::now() < until) {
            }
        } catch (const veltrin::OsError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
}
