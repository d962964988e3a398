/*
 * TempDir makes a uniquely named folder under the system temp directory with mkdtemp and removes
 * it, with everything in it, on destruction, ignoring removal errors.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace veltrin::test_support {

TempDir::TempDir(const std::string& name) {
    // mkdtemp replaces the six X's in place, so pattern then holds the created path.
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace veltrin::test_support
