#include "platform/process_table.h"

#include <dirent.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "common/read_file.h"

namespace veltrin {

namespace {

// A stat line is a few hundred bytes; the bound only keeps a broken /proc from costing much.
constexpr uint64_t kMaxStatBytes = 64 * 1024;

std::optional<pid_t> parse_pid(std::string_view text) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

}  // namespace

std::vector<pid_t> all_process_ids() {
    std::vector<pid_t> pids;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return pids;
    while (const dirent* entry = ::readdir(proc.get())) {
        if (auto pid = parse_pid(entry->d_name))
            pids.push_back(*pid);
    }
    return pids;
}

std::optional<ProcessStat> read_live_process_stat(pid_t pid) {
    std::string stat;
    try {
        stat = read_whole_file("/proc/" + std::to_string(pid) + "/stat", kMaxStatBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // "pid (comm) state ppid pgrp ...": the name may hold anything, parentheses included, so the
    // fields are counted from its last closing parenthesis.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return std::nullopt;
    char state = 0;
    long parent = 0;
    long group = 0;
    if (std::sscanf(stat.c_str() + name_end + 1, " %c %ld %ld", &state, &parent, &group) != 3)
        return std::nullopt;
    if (state == 'Z' || state == 'X')
        return std::nullopt;
    return ProcessStat{static_cast<pid_t>(parent), static_cast<pid_t>(group)};
}

std::vector<pid_t> live_group_members(pid_t group) {
    std::vector<pid_t> members;
    for (const pid_t pid : all_process_ids()) {
        const auto stat = read_live_process_stat(pid);
        if (stat && stat->group == group)
            members.push_back(pid);
    }
    return members;
}

}  // namespace veltrin
