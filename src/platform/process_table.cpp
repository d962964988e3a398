#include "platform/process_table.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "common/os_error.h"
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

std::atomic<uint64_t> looks{0};

std::optional<std::vector<pid_t>> read_process_ids() {
    looks.fetch_add(1, std::memory_order_relaxed);
    std::vector<pid_t> pids;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return std::nullopt;
    while (const dirent* entry = ::readdir(proc.get())) {
        if (auto pid = parse_pid(entry->d_name))
            pids.push_back(*pid);
    }
    return pids;
}

}  // namespace

std::vector<pid_t> all_process_ids() {
    return read_process_ids().value_or(std::vector<pid_t>());
}

uint64_t process_table_looks() {
    return looks.load(std::memory_order_relaxed);
}

namespace {

// Why a process's stat line could not be had: it is gone, or the look itself failed (too many
// open files, no memory), which says nothing about the process.
enum class StatFailure { gone, look_failed };

// One small file of the process's folder in /proc, or none, with why in `failure`.
std::optional<std::string> read_process_file(pid_t pid, const char* file, StatFailure& failure) {
    failure = StatFailure::gone;
    try {
        return read_whole_file("/proc/" + std::to_string(pid) + "/" + file, kMaxStatBytes);
    } catch (const OsError& e) {
        if (e.code() == EMFILE || e.code() == ENFILE || e.code() == ENOMEM)
            failure = StatFailure::look_failed;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<ProcessStat> read_live_process_stat(pid_t pid, StatFailure& failure) {
    const std::optional<std::string> read = read_process_file(pid, "stat", failure);
    if (!read)
        return std::nullopt;
    const std::string& stat = *read;
    // "pid (comm) state ppid pgrp ... starttime ...": the name may hold anything, parentheses
    // included, so the fields are counted from its last closing parenthesis. The start time is the
    // 22nd field; the 16 between it and the group are skipped.
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return std::nullopt;
    char state = 0;
    long parent = 0;
    long group = 0;
    unsigned long long start_time = 0;
    if (std::sscanf(stat.c_str() + name_end + 1,
                    " %c %ld %ld %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s "
                    "%llu",
                    &state, &parent, &group, &start_time) != 4)
        return std::nullopt;
    if (state == 'Z' || state == 'X')
        return std::nullopt;
    return ProcessStat{static_cast<pid_t>(parent), static_cast<pid_t>(group), start_time};
}

}  // namespace

std::optional<ProcessStat> read_live_process_stat(pid_t pid) {
    StatFailure ignored = StatFailure::gone;
    return read_live_process_stat(pid, ignored);
}

std::optional<bool> process_runs(pid_t pid, uint64_t start_time) {
    StatFailure failure = StatFailure::gone;
    const auto stat = read_live_process_stat(pid, failure);
    if (!stat && failure == StatFailure::look_failed)
        return std::nullopt;
    return stat && stat->start_time == start_time;
}

namespace {

std::optional<std::string> read_process_name(pid_t pid, StatFailure& failure) {
    std::optional<std::string> name = read_process_file(pid, "comm", failure);
    if (name && name->ends_with('\n'))
        name->pop_back();
    return name;
}

}  // namespace

std::optional<std::string> read_process_name(pid_t pid) {
    StatFailure ignored = StatFailure::gone;
    return read_process_name(pid, ignored);
}

std::optional<bool> another_process_named(std::string_view name) {
    const auto pids = read_process_ids();
    if (!pids)
        return std::nullopt;
    for (const pid_t pid : *pids) {
        if (pid == ::getpid())
            continue;
        StatFailure failure = StatFailure::gone;
        const auto found = read_process_name(pid, failure);
        if (!found && failure == StatFailure::look_failed)
            return std::nullopt;
        if (found == name)
            return true;
    }
    return false;
}

std::optional<std::vector<pid_t>> read_live_group_members(pid_t group) {
    const auto pids = read_process_ids();
    if (!pids)
        return std::nullopt;
    std::vector<pid_t> members;
    for (const pid_t pid : *pids) {
        StatFailure failure = StatFailure::gone;
        const auto stat = read_live_process_stat(pid, failure);
        if (!stat && failure == StatFailure::look_failed)
            return std::nullopt;
        if (stat && stat->group == group)
            members.push_back(pid);
    }
    return members;
}

std::vector<pid_t> live_group_members(pid_t group) {
    return read_live_group_members(group).value_or(std::vector<pid_t>());
}

}  // namespace veltrin
