#include "core_control/stray_core_cleanup.h"

#include <fcntl.h>
#include <signal.h>
// This glibc's header declares the pidfd calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "common/read_file.h"
#include "common/unique_fd.h"
#include "platform/process_table.h"
#include "platform/process_waits.h"

namespace veltrin {

namespace {

namespace fs = std::filesystem;

// How long the strays, all ended at once, get together to let go of what they hold before the
// caller goes on. A killed process is normally gone within a millisecond; the caller may be the
// main thread, which must not stall on one that is slow to die.
constexpr auto kEndWait = std::chrono::milliseconds(20);
constexpr uint64_t kMaxProcFileBytes = 1024 * 1024;

fs::path proc_path(pid_t pid, const char* entry) {
    return fs::path("/proc") / std::to_string(pid) / entry;
}

// The same file: device and inode, so a different path to one program still counts.
bool same_file(const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The command line as /proc/<pid>/cmdline holds it.
std::string command_line_bytes(const std::vector<std::string>& words) {
    std::string bytes;
    for (const std::string& word : words) {
        bytes += word;
        bytes += '\0';
    }
    return bytes;
}

// Whether `pid` runs exactly `expected` (in /proc/<pid>/cmdline form). One small read, because
// every process on the system is looked at this way.
bool runs_command_line(pid_t pid, const std::string& expected) {
    const UniqueFd file(::open(proc_path(pid, "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return false;
    std::string bytes(expected.size() + 1, '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
    }
    return filled == expected.size() && bytes.compare(0, filled, expected) == 0;
}

}  // namespace

std::optional<ProcessInfo> read_process_info(pid_t pid) {
    ProcessInfo info;
    info.pid = pid;
    const auto stat = read_live_process_stat(pid);
    if (!stat)
        return std::nullopt;
    info.parent = stat->parent;
    info.group = stat->group;
    try {
        const std::string words = read_whole_file(proc_path(pid, "cmdline"), kMaxProcFileBytes);
        size_t start = 0;
        while (start < words.size()) {
            size_t end = words.find('\0', start);
            if (end == std::string::npos)
                end = words.size();
            info.command_line.emplace_back(words, start, end - start);
            start = end + 1;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return info;
}

bool runs_this_program(pid_t pid) {
    return same_file(proc_path(pid, "exe"), "/proc/self/exe");
}

bool is_stray_core(const ProcessInfo& process, const fs::path& program, const fs::path& config) {
    const std::vector<std::string> expected = {program.string(), "start", "--config",
                                               config.string()};
    if (process.command_line != expected)
        return false;
    if (process.parent == 1)
        return true;
    // A parent whose program cannot be looked at (another user's) is taken to be a launcher:
    // only a core known to be orphaned is ended.
    struct stat parent_program {};
    if (::stat(proc_path(process.parent, "exe").c_str(), &parent_program) != 0)
        return false;
    return !runs_this_program(process.parent);
}

void end_stray_cores(const fs::path& program, const fs::path& config) {
    const std::string expected =
        command_line_bytes({program.string(), "start", "--config", config.string()});
    std::vector<UniqueFd> ended;
    for (const pid_t pid : all_process_ids()) {
        if (pid == ::getpid() || !runs_command_line(pid, expected))
            continue;
        // The descriptor pins this very process: should it end and its pid be handed to another
        // process meanwhile, the signal below fails rather than reaching the newcomer.
        UniqueFd pidfd(::pidfd_open(pid, 0));
        if (!pidfd)
            continue;
        const auto info = read_process_info(pid);
        if (!info || !is_stray_core(*info, program, config))
            continue;
        // A core leads its own process group, and whatever it started is ended with it. The group
        // is signalled only while its leader is known to be alive, so its id cannot be reused.
        if (info->group == pid && ::pidfd_send_signal(pidfd.get(), 0, nullptr, 0) == 0)
            ::kill(-pid, SIGKILL);
        if (::pidfd_send_signal(pidfd.get(), SIGKILL, nullptr, 0) == 0)
            ended.push_back(std::move(pidfd));
    }
    wait_for_pidfds(ended, std::chrono::steady_clock::now() + kEndWait);
}

}  // namespace veltrin
