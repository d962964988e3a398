/*
 * Reopens the folder through openat on ".", so fdopendir owns a descriptor of its own; when
 * fdopendir fails, the UniqueFd closes it.
 */
#include "common/folder_listing.h"

#include <fcntl.h>

#include "common/unique_fd.h"

namespace veltrin {

UniqueDir open_listing_at(int folder_fd) {
    UniqueFd listing_fd(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing_fd)
        return nullptr;
    UniqueDir dir(::fdopendir(listing_fd.get()));
    if (dir)
        listing_fd.release();  // the listing owns it now
    return dir;
}

}  // namespace veltrin
