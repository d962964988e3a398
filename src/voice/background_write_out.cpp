#include "voice/background_write_out.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/os_error.h"
#include "common/thread_name.h"

namespace veltrin {

namespace {

// Direct I/O wants the memory, the file offset and the length aligned to the file system's
// block; 4096 covers the usual ones, and a file system that wants more refuses the write and
// gets the page cache instead.
constexpr size_t kAlignment = 4096;
// Large enough that the disk sees few, long writes (larger ones measured no faster); with
// kBlocks of them the transfer runs ahead of the disk by at most a few blocks.
constexpr size_t kBlockBytes = 2 * 1024 * 1024;
constexpr size_t kBlocks = 3;
// Two writes in flight keep a virtual disk's queue busy; more only take turns.
constexpr size_t kWriters = 2;
// A write that passed the page cache may still wait in the disk's own cache (on a virtual
// machine, the host's page cache), and a flush of a whole large file at the end would wait for
// all of it: flushing as the file grows overlaps that with the transfer too.
constexpr uint64_t kFlushBytes = 32 * 1024 * 1024;

// Whether setting `size` bytes aside leaves at least as much free: a length announced wrongly
// must not fill the disk for everyone while the download lasts (a failed preallocation may keep
// what it got).
bool leaves_room(int fd, uint64_t size) {
    struct statvfs info {};
    if (::fstatvfs(fd, &info) != 0)
        return false;
    const uint64_t free_bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    return size <= free_bytes / 2;
}

}  // namespace

BackgroundWriteOut::BackgroundWriteOut(int fd, std::optional<uint64_t> expected_size) : fd_(fd) {
    const int flags = ::fcntl(fd_, F_GETFL);
    // A refusal (EINVAL from file systems without direct I/O) leaves the page cache.
    direct_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
    if (direct_ && expected_size && *expected_size > 0 && leaves_room(fd_, *expected_size)) {
        // Writes inside a file's size need no change of its size each, so the file system lets
        // the writers work side by side. Only a hint: a full disk shows in the writes.
        ::fallocate(fd_, 0, 0, static_cast<off_t>(*expected_size));
    }
}

BackgroundWriteOut::~BackgroundWriteOut() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& writer : writers_)
        writer.join();
    if (flusher_.joinable())
        flusher_.join();
}

void BackgroundWriteOut::write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (!filling_) {
            filling_ = take_free_block();
            filling_->size = 0;
            filling_->offset = received_;
        }
        const size_t taken = std::min(bytes.size(), kBlockBytes - filling_->size);
        std::memcpy(filling_->data.get() + filling_->size, bytes.data(), taken);
        filling_->size += taken;
        received_ += taken;
        bytes.remove_prefix(taken);
        if (filling_->size == kBlockBytes) {
            submit(filling_);
            filling_ = nullptr;
        }
    }
}

void BackgroundWriteOut::finish() {
    if (!writers_.empty()) {
        if (filling_)
            submit(filling_);
        filling_ = nullptr;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return pending_ == 0; });
    } else if (filling_) {
        // A file smaller than a block: no thread to hand it to.
        if (const int error = write_block(*filling_)) {
            const std::lock_guard<std::mutex> lock(mutex_);
            error_ = error;
        }
        filling_ = nullptr;
    }
    throw_failure();
    // The last block was written whole to the alignment, and the space set aside may differ
    // from what arrived.
    if (::ftruncate(fd_, static_cast<off_t>(received_)) != 0)
        throw OsError(errno);
}

BackgroundWriteOut::Block* BackgroundWriteOut::take_free_block() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (error_ == 0 && free_.empty() && blocks_.size() < kBlocks) {
        lock.unlock();
        void* data = nullptr;
        if (const int error = ::posix_memalign(&data, kAlignment, kBlockBytes))
            throw OsError(error);
        auto block = std::make_unique<Block>();
        block->data.reset(static_cast<char*>(data));
        blocks_.push_back(std::move(block));
        return blocks_.back().get();
    }
    changed_.wait(lock, [&] { return error_ != 0 || !free_.empty(); });
    if (error_ != 0)
        throw OsError(error_);
    Block* block = free_.back();
    free_.pop_back();
    return block;
}

void BackgroundWriteOut::submit(Block* block) {
    if (writers_.empty()) {
        for (size_t i = 0; i < kWriters; ++i)
            writers_.emplace_back([this] { run(); });
        flusher_ = std::thread([this] { flush_as_it_grows(); });
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        full_.push_back(block);
        ++pending_;
    }
    changed_.notify_all();
}

void BackgroundWriteOut::run() {
    name_this_thread("voice-writeout");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !full_.empty(); });
        if (stopping_)
            return;
        Block* block = full_.front();
        full_.pop_front();
        // After a failure the rest is only handed back: the file is dropped anyway.
        const bool failed = error_ != 0;
        lock.unlock();
        const int error = failed ? 0 : write_block(*block);
        lock.lock();
        if (error != 0)
            error_ = error;
        else
            written_ += block->size;
        free_.push_back(block);
        --pending_;
        changed_.notify_all();
    }
}

void BackgroundWriteOut::flush_as_it_grows() {
    name_this_thread("voice-flush");
    uint64_t flushed = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || written_ - flushed >= kFlushBytes; });
        if (stopping_)
            return;
        const uint64_t written = written_;
        lock.unlock();
        // Only a head start: a failure shows again in the final flush.
        ::fdatasync(fd_);
        flushed = written;
        lock.lock();
    }
}

int BackgroundWriteOut::write_block(Block& block) {
    if (direct_) {
        // Only the file's last block can end off the alignment: it is written up to the next
        // boundary, and finish() cuts the file back to its size.
        const size_t padded = (block.size + kAlignment - 1) / kAlignment * kAlignment;
        std::memset(block.data.get() + block.size, 0, padded - block.size);
        const int error = write_at(block.data.get(), padded, block.offset);
        if (error != 0 || direct_)
            return error;
        // The file system refused the write and it went through the page cache after all.
    } else if (const int error = write_at(block.data.get(), block.size, block.offset)) {
        return error;
    }
    // Waiting for the block to reach the disk keeps what the final flush has to write small.
    // Only a hint: a failure shows in that flush.
    ::sync_file_range(
        fd_, static_cast<off64_t>(block.offset), static_cast<off64_t>(block.size),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    return 0;
}

int BackgroundWriteOut::write_at(const char* data, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // A file system that took the flag but not this write (a larger block, say).
            if (errno == EINVAL && direct_) {
                leave_direct();
                continue;
            }
            return errno;
        }
        if (written == 0)
            return EIO;  // no progress: trying again would spin
        data += written;
        size -= static_cast<size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
    return 0;
}

void BackgroundWriteOut::leave_direct() {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT);
    direct_ = false;
}

void BackgroundWriteOut::throw_failure() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (error_ != 0)
        throw OsError(error_);
}

}  // namespace veltrin
