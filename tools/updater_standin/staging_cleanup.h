#pragma once

#include <string>

namespace veltrin::updater_standin {

// Removes the folder the update was staged in, with everything in it, but only when it plainly is
// one: a folder inside ~/.veltrin that is neither ~/.veltrin itself nor the folder holding the
// installed executable (nor a folder above it). Paths are compared with every link resolved, so
// no spelling or link leads the removal elsewhere. Anything else is left alone with a line on
// stderr saying why.
void remove_staging_folder(const std::string& cleanup_path, const std::string& old_path);

}  // namespace veltrin::updater_standin
