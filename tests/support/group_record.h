#pragma once
// What tests/support/signal_own_group.py found and started, read from its record.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace veltrin::testing {

// The program that signals its own group, as a test starts it with python3.
std::string signal_own_group_program();

// "<worker> <other> ..." from the record, waited for up to `limit` (the record is renamed into
// place whole); empty when it did not come.
std::vector<pid_t> wait_for_group_record(const std::filesystem::path& record,
                                         std::chrono::milliseconds limit);

// The signals a process ignores, as the bits of /proc/<pid>/status (bit n-1 for signal n).
unsigned long long ignored_signals(pid_t pid);

// Every signal but SIGKILL and SIGSTOP, as ignored_signals() shows them.
unsigned long long every_catchable_signal();

// The name a process list shows for `pid`: /proc/<pid>/comm without its newline.
std::string process_name(pid_t pid);

}  // namespace veltrin::testing
