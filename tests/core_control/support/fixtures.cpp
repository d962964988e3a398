#include "core_control/support/fixtures.h"

#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veltrin::testing {

std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> file_levels_and_messages(const std::filesystem::path& file) {
    std::vector<std::string> out;
    for (const std::string& line : read_lines(file))
        out.push_back(line.substr(line.find("] [") + 2));  // drops the time stamp
    return out;
}

std::vector<std::string> list_levels_and_messages(const AppState& state) {
    std::vector<std::string> out;
    for (const LogEntry& entry : get_logs(state))
        out.push_back(entry.level + " " + entry.message);
    return out;
}

void write_ready_config(const std::filesystem::path& config_path, uint16_t port) {
    // The workspace goes next to the configuration file, so every temporary configuration brings
    // its own workspace.
    const std::string workspace = (config_path.parent_path() / "workspace").string();
    write_file(config_path,
               "default_provider = \"openrouter\"\n"
               "default_model = \"test/model\"\n\n"
               "[[providers]]\n"
               "provider_type = \"openrouter\"\n"
               "model = \"test/model\"\n\n"
               "[agent]\n"
               "workspace = \"" +
                   workspace +
                   "\"\n\n"
                   "[server]\n"
                   "bind = \"127.0.0.1\"\n"
                   "port = " +
                   std::to_string(port) +
                   "\n"
                   "password_enabled = false\n");
}

std::optional<std::filesystem::path> core_standin_path() {
#ifdef VELTRIN_CORE_STANDIN_PATH
    return std::filesystem::path(VELTRIN_CORE_STANDIN_PATH);
#else
    return std::nullopt;
#endif
}

bool matches_pattern(const std::string& text, const std::string& pattern) {
    regex_t regex;
    // The pattern is wrapped in "^(" and ")$" so that only a whole-text match counts, and the
    // parentheses keep an alternation like "a|b" inside the anchors; REG_NOSUB because only match
    // or no match is asked for.
    if (regcomp(&regex, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        throw std::runtime_error("bad pattern " + pattern);
    }
    const bool matched = regexec(&regex, text.c_str(), 0, nullptr, 0) == 0;
    // The compiled expression is freed before returning; regcomp's failure path throws before
    // anything was compiled, so nothing needs freeing there.
    regfree(&regex);
    return matched;
}

bool process_exists(pid_t pid) {
    struct stat info;
    // The /proc/<pid> entry stays until the process is reaped, which is why a zombie still counts
    // as existing.
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0;
}

}  // namespace veltrin::testing
