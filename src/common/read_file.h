#pragma once

#include <filesystem>
#include <string>

namespace veltrin {

// The whole file as bytes. Throws OsError (a missing file gives ENOENT, a folder EISDIR).
std::string read_whole_file(const std::filesystem::path& path);

}  // namespace veltrin
