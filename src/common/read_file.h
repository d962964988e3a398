#pragma once
// The one whole-file reader of the launcher's own files.

#include <cstdint>
#include <filesystem>
#include <string>

namespace veltrin {

// The whole file as bytes. Throws OsError (a missing file gives ENOENT, a folder EISDIR).
std::string read_whole_file(const std::filesystem::path& path);

// How many times read_whole_file has been called in this process, successful or not. Tests use it
// to show how often an operation reads its files.
uint64_t whole_file_reads();

}  // namespace veltrin
