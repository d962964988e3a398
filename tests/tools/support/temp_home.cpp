/*
 * Makes a fresh temporary folder the HOME for an object's lifetime and puts the earlier HOME back
 * afterwards, with helpers that write and read whole files. The destructor restores or unsets
 * HOME, then deletes the folder with everything in it.
 */
#include "tools/support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veltrin::tools_test {

TempHome::TempHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "veltrin-tools-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the string's buffer ends up holding the created
    // folder's name.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // An unset HOME is remembered as none, so the destructor unsets it rather than setting it
    // empty.
    if (const char* home = std::getenv("HOME"))
        previous_home_ = home;
    ::setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
    if (previous_home_) {
        ::setenv("HOME", previous_home_->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& content,
                std::filesystem::perms mode) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    std::filesystem::permissions(path, mode);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace veltrin::tools_test
