#pragma once
// The file-system questions and steps the launcher keeps needing.

#include <filesystem>
#include <optional>
#include <string>

namespace veltrin {

// The path without its last component: "/a/b" gives "/a", "/a" gives "/", a bare name gives the
// empty path. None for the root and for the empty path, which have nothing left to remove.
std::optional<std::filesystem::path> parent_directory(const std::filesystem::path& path);

// Something is there: the file system answers a status query, following symbolic links. Any
// error counts as absent, and the empty path never exists.
bool path_exists(const std::filesystem::path& path);

// Something has this name, a dangling symbolic link included.
bool entry_exists(const std::filesystem::path& path);

// Creates the folder and every missing parent with the default permissions, except the
// launcher's data folder (`launcher_data_folder`), which holds tokens and keys and is created
// rwx------ whatever the file-creation mask (when its bits cannot be set, it is removed again and
// that step's errno answered); an existing folder is fine and keeps its mode. Answers 0 or the
// errno of the step that failed (EEXIST when a file is in the way, ENOTDIR for a path through a
// file). A path holding a NUL byte fails with EINVAL rather than creating the folder its
// first part names.
int create_folder_with_parents(const std::filesystem::path& path);

// The target of the symbolic link `name` in the folder open as `folder_fd`. `size_hint` (the
// link's size as lstat gave it) sizes the first read. A target that fills the buffer may have been
// cut short (the link was replaced since, or its file system gives no size), so it is read again
// into a larger one. Throws OsError, ENAMETOOLONG past any path the system accepts.
std::string read_link_target_at(int folder_fd, const std::string& name, size_t size_hint);

}  // namespace veltrin
