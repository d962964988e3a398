#include "voice/background_write_out.h"

#include <fcntl.h>

#include "common/thread_name.h"

namespace veltrin {

BackgroundWriteOut::BackgroundWriteOut(int fd) : fd_(fd), thread_([this] { run(); }) {}

BackgroundWriteOut::~BackgroundWriteOut() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void BackgroundWriteOut::advance(uint64_t end) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (end <= wanted_)
            return;
        wanted_ = end;
    }
    wake_.notify_one();
}

void BackgroundWriteOut::run() {
    name_this_thread("voice-writeout");
    uint64_t done = 0;
    for (;;) {
        uint64_t end = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || wanted_ > done; });
            if (stopping_)
                return;
            end = wanted_;
        }
        // Waiting for the range to reach the disk keeps the amount of unwritten data small, so
        // the final flush and the system's own write-back have little to do. Only a hint: a
        // failure shows in that flush.
        ::sync_file_range(
            fd_, static_cast<off64_t>(done), static_cast<off64_t>(end - done),
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        done = end;
    }
}

}  // namespace veltrin
