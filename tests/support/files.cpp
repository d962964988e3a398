/*
 * Writes and reads whole files byte for byte, for tests.
 */
#include <fstream>
#include <sstream>

#include "support/temp_home.h"

namespace veltrin {

void write_file(const std::filesystem::path& path, const std::string& content,
                std::filesystem::perms mode) {
    // Missing parent folders are made first, and the mode is set only after the content has been
    // written.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    std::filesystem::permissions(path, mode);
}

std::string read_file(const std::filesystem::path& path) {
    // A missing file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace veltrin
