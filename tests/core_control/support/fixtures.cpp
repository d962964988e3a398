#include "core_control/support/fixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <regex.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veltrin::testing {

TempDir::TempDir(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void write_ready_config(const std::filesystem::path& config_path) {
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
                   std::to_string(free_loopback_port()) +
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

void RecordingApplication::emit(std::string_view event, const ordered_json& payload) {
    std::lock_guard guard(mutex_);
    events_.push_back({std::string(event), payload});
}

void RecordingApplication::update_tray_menu(bool running) {
    std::lock_guard guard(mutex_);
    tray_updates_.push_back(running);
}

std::vector<EmittedEvent> RecordingApplication::events() const {
    std::lock_guard guard(mutex_);
    return events_;
}

std::vector<bool> RecordingApplication::tray_updates() const {
    std::lock_guard guard(mutex_);
    return tray_updates_;
}

bool matches_pattern(const std::string& text, const std::string& pattern) {
    regex_t regex;
    if (regcomp(&regex, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        throw std::runtime_error("bad pattern " + pattern);
    }
    const bool matched = regexec(&regex, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&regex);
    return matched;
}

bool process_exists(pid_t pid) {
    struct stat info;
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0;
}

}  // namespace veltrin::testing
