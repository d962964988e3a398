#pragma once
// Open folders as RAII handles.

#include <dirent.h>

#include <memory>

namespace veltrin {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// An open folder listing, closed once.
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// A listing of the folder open as `folder_fd`, on a descriptor of its own, so that the caller's
// descriptor stays open and its read position untouched. Null on failure, with errno set.
UniqueDir open_listing_at(int folder_fd);

}  // namespace veltrin
