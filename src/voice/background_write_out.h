#pragma once
// Writes a file that arrives from the network out to the disk on a thread of its own, past the
// page cache where the file system allows it (direct I/O).
//
// Through the page cache, the flush that makes a large file count as installed found the disk's
// write-back far behind a fast transfer, and write-back on a virtual disk is uneven. Writing
// each block straight to the disk while the next one arrives keeps the disk busy from the first
// megabytes on and leaves the final flush almost nothing. A few blocks of a fixed size hold what
// is on its way: when the disk is behind, the transfer waits for a free block rather than
// queuing more, so memory stays the same for any size of file.
//
// File systems that refuse direct I/O (or a block it cannot take) get the same blocks written
// through the page cache, each waited out to the disk on this thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace veltrin {

class BackgroundWriteOut {
  public:
    // Writes to the empty file `fd` from its start; `fd` must stay open until this is destroyed.
    // `expected_size`, when known, is set aside on the disk up front.
    BackgroundWriteOut(int fd, std::optional<uint64_t> expected_size);
    BackgroundWriteOut(const BackgroundWriteOut&) = delete;
    BackgroundWriteOut& operator=(const BackgroundWriteOut&) = delete;
    // Stops after the block being written, if any; an unfinished file is incomplete.
    ~BackgroundWriteOut();

    // Appends `bytes`. Waits while every block is on its way to the disk. Throws OsError for a
    // failure of this or an earlier block.
    void write(std::string_view bytes);
    // Writes what is left, waits until all of it is written and gives the file the size written
    // (flushing is the caller's).
    // Throws OsError.
    void finish();

  private:
    struct AlignedFree {
        void operator()(char* data) const { std::free(data); }
    };
    struct Block {
        std::unique_ptr<char, AlignedFree> data;
        size_t size = 0;
        uint64_t offset = 0;
    };

    Block* take_free_block();
    void submit(Block* block);
    void run();
    void flush_as_it_grows();
    // Answers 0 or the error number of the failure.
    int write_block(Block& block);
    int write_at(const char* data, size_t size, uint64_t offset);
    void leave_direct();
    void throw_failure();

    int fd_;
    std::atomic<bool> direct_{false};

    // The receiving side's own.
    std::vector<std::unique_ptr<Block>> blocks_;
    Block* filling_ = nullptr;
    uint64_t received_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block*> full_;   // guarded by mutex_
    std::vector<Block*> free_;  // guarded by mutex_
    size_t pending_ = 0;        // guarded by mutex_: submitted, not yet written
    uint64_t written_ = 0;      // guarded by mutex_: bytes written, in any order
    int error_ = 0;             // guarded by mutex_
    bool stopping_ = false;     // guarded by mutex_
    std::vector<std::thread> writers_;
    std::thread flusher_;
};

}  // namespace veltrin
