/*
 * Reads what the signal-own-group script records, and what /proc shows of the processes it
 * started. The record is polled every 20 ms until it holds at least one pid or the time is up.
 * Ignored-signal masks and process names come straight from /proc.
 */
#include "support/group_record.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace veltrin::testing {

std::string signal_own_group_program() {
    return VELTRIN_SOURCE_DIR "/tests/support/signal_own_group.py";
}

std::vector<pid_t> wait_for_group_record(const std::filesystem::path& record,
                                         std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(record);
        std::vector<pid_t> pids;
        pid_t pid = 0;
        // Reads whitespace-separated pids up to the first word that does not parse. A record that
        // is still missing gives none, so the loop waits and tries again.
        while (file >> pid)
            pids.push_back(pid);
        if (!pids.empty())
            return pids;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

unsigned long long ignored_signals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigIgn:"))
            return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

unsigned long long every_catchable_signal() {
    // Signal n is bit n-1, so SIGKILL (9) clears bit 8.
    return ~0ULL & ~(1ULL << (SIGKILL - 1)) & ~(1ULL << (SIGSTOP - 1));
}

std::string process_name(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // Only the first line is read, which drops the trailing newline.
    std::getline(comm, name);
    return name;
}

}  // namespace veltrin::testing
