/*
 * Turns the updater's command line, without the program name, into UpdaterArguments or into the
 * text of the first fault found. It walks the arguments as option and value pairs. --pid is
 * converted at once, and the four paths go into optionals so that a repeated option can be
 * noticed; only after the loop are they moved into the result.
 */
#include "arguments.h"

#include <charconv>
#include <climits>
#include <optional>
#include <utility>

namespace veltrin::updater_standin {
namespace {

std::optional<pid_t> parse_pid(std::string_view text) {
    long long value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first non-digit, so "12x" leaves stop short of end and is refused;
    // "0", negatives and anything above INT_MAX, such as 3000000000, are refused too, so the cast
    // below never truncates.
    if (text.empty() || error != std::errc() || stop != end || value <= 0 || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<pid_t>(value);
}

}  // namespace

std::variant<UpdaterArguments, std::string> parse_arguments(std::span<const char* const> args) {
    if (args.size() != 10)
        return std::string("expected exactly ten arguments");

    UpdaterArguments parsed;
    bool seen_pid = false;
    std::optional<std::string> old_path, new_path, launch_path, cleanup_path;
    // Stepping by two over exactly ten entries gives five pairs, so args[i + 1] always exists.
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string_view option = args[i];
        const std::string_view value = args[i + 1];
        std::optional<std::string>* slot = nullptr;
        if (option == "--pid") {
            if (seen_pid)
                return std::string("--pid is given twice");
            const auto pid = parse_pid(value);
            if (!pid)
                return "--pid expects a process id, not `" + std::string(value) + "`";
            parsed.pid = *pid;
            seen_pid = true;
            continue;
        }
        if (option == "--old")
            slot = &old_path;
        if (option == "--new")
            slot = &new_path;
        if (option == "--launch")
            slot = &launch_path;
        if (option == "--cleanup")
            slot = &cleanup_path;
        if (slot == nullptr)
            return "unknown option `" + std::string(option) + "`";
        if (slot->has_value())
            return std::string(option) + " is given twice";
        *slot = std::string(value);
    }
    // Ten arguments, five distinct options: each of them was given exactly once.
    parsed.old_path = std::move(*old_path);
    parsed.new_path = std::move(*new_path);
    parsed.launch_path = std::move(*launch_path);
    parsed.cleanup_path = std::move(*cleanup_path);
    return parsed;
}

}  // namespace veltrin::updater_standin
