#pragma once
// A small disk of the test's own: a tmpfs mounted on a fresh folder, which a test fills up to
// see what the launcher does with no block (or no inode) left, and frees again. Tests run as
// root, which mounting needs.

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace veltrin::test_support {

class SmallDisk {
  public:
    // `bytes` of room and at most `inodes` files and folders on it.
    explicit SmallDisk(size_t bytes = 256 * 1024, size_t inodes = 1024);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::filesystem::path& path() const { return mount_point_.path(); }

    // Takes every block left with one filler file: a write there then fails with ENOSPC.
    void fill();
    // Takes every inode left with empty files (the blocks stay free): creating a file then fails.
    void fill_inodes();
    // Removes what fill() and fill_inodes() made, so writes succeed again.
    void free_up();
    // Bytes still free for an unprivileged-looking writer (what statvfs calls available).
    size_t free_bytes() const;

  private:
    TempDir mount_point_;
    std::filesystem::path filler_dir_;
};

}  // namespace veltrin::test_support
