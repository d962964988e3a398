#pragma once

#include <filesystem>

namespace veltrin {

// Removes what killed installs left in the voice folder and its subfolders besides the partial
// downloads that remove_stray_temp_files_of finds: temporary links (a link cannot start unnamed)
// and temporary copies in the phoneme data's folders, by the same rule: their writer is gone, or
// they are older than any write takes (kStaleTempFileAge). Links to folders are not followed. Call
// it under the voice folder's lock. Failures are ignored.
void remove_stray_voice_entries(const std::filesystem::path& voice_dir);

}  // namespace veltrin
