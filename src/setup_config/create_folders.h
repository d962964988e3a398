#pragma once

#include <filesystem>

namespace veltrin {

// Creates the folder and every missing parent with the default permissions; an existing folder
// is fine. Answers 0 or the errno of the step that failed (EEXIST when a file is in the way,
// ENOTDIR for a path through a file). A path holding a NUL byte fails with EINVAL rather than
// creating the folder its first part names.
int create_folder_with_parents(const std::filesystem::path& path);

}  // namespace veltrin
