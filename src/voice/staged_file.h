#pragma once
// A file written in a folder without a name that counts, then put in place whole.
//
// The file starts unnamed (O_TMPFILE) where the file system allows it, so a crash leaves
// nothing behind; elsewhere it starts under a hidden temporary name that no voice detector
// matches and that is removed when the file is dropped unfinished (or, after a crash, by the next
// install: see remove_stray_temp_files_of). `commit` links it under a
// temporary name and renames that over the final name: a plain link cannot replace a file left
// by an earlier attempt, a rename can, and a program that is running keeps its old copy.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/unique_fd.h"

namespace veltrin {

// The file name whose temporary names ("." + stem + ".tmp-<pid>-XXXXXX") staged files take; an
// install sweeps the strays of this name only.
inline constexpr std::string_view kStagedFileStem = "veltrin-partial";

class StagedFile {
  public:
    // Creates the file in `folder` with `mode` (less the file-creation mask). Throws OsError.
    StagedFile(const std::filesystem::path& folder, mode_t mode);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // An uncommitted file is dropped.
    ~StagedFile();

    int fd() const { return fd_.get(); }

    // Appends all of `bytes`. Throws OsError.
    void write(std::string_view bytes);
    // Sets the permission bits exactly, whatever the file-creation mask. Throws OsError.
    void set_mode(mode_t mode);
    // Flushes the contents and puts the file in place as `target`, replacing what stood there.
    // Throws OsError; the target is then untouched.
    void commit(const std::filesystem::path& target);

  private:
    std::filesystem::path folder_;
    UniqueFd fd_;
    std::filesystem::path named_;  // the temporary name, when the file has one
    bool committed_ = false;
};

// A name for a temporary entry in `folder` that no voice detector matches.
std::filesystem::path temporary_entry_name(const std::filesystem::path& folder);

// Copies the rest of the open file `source_fd` to `target` through a staged file, with `mode`.
// Throws OsError.
void copy_file_replacing(int source_fd, const std::filesystem::path& target, mode_t mode);

}  // namespace veltrin
