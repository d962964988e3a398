#pragma once
// Writes a growing file out to the disk on a thread of its own while the rest of it is still
// being received, so that the flush which makes the file count as installed finds almost nothing
// left. Starting write-back from the receiving thread would stall the network whenever the
// disk's queue is full; waiting for it there even more so.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace veltrin {

class BackgroundWriteOut {
  public:
    // `fd` must stay open until this is destroyed.
    explicit BackgroundWriteOut(int fd);
    BackgroundWriteOut(const BackgroundWriteOut&) = delete;
    BackgroundWriteOut& operator=(const BackgroundWriteOut&) = delete;
    // Stops after the range being written out, if any.
    ~BackgroundWriteOut();

    // Bytes [0, `end`) are in the file: write them out, after what was asked before.
    void advance(uint64_t end);

  private:
    void run();

    int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    uint64_t wanted_ = 0;    // guarded by mutex_
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace veltrin
