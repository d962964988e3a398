#pragma once
// What most tests need: a temporary HOME and whole-file reads and writes.

#include <filesystem>
#include <string>

#include "support/scoped_env.h"

namespace veltrin {

using test_support::ScopedEnv;
using test_support::TempHome;

// Writes a whole file, creating its folders, and gives it `mode`.
void write_file(const std::filesystem::path& path, const std::string& content,
                std::filesystem::perms mode = std::filesystem::perms(0644));

// The whole file, or an empty text when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace veltrin
