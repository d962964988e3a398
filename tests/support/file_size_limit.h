#pragma once
// A limit on the size of the files this process writes, for one test: a write that would pass it
// takes only the bytes up to it, as on a disk that fills up midway, and the next one fails.

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>
#include <stdexcept>

namespace veltrin::testing {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(size_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &saved_limit_) != 0)
            throw std::runtime_error("cannot read the file size limit");
        // A write past the limit raises SIGXFSZ, which would end the test program.
        saved_action_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_limit_;
        limit.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::signal(SIGXFSZ, saved_action_);
            throw std::runtime_error("cannot set the file size limit");
        }
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
        ::signal(SIGXFSZ, saved_action_);
    }

  private:
    rlimit saved_limit_{};
    sighandler_t saved_action_ = SIG_DFL;
};

}  // namespace veltrin::testing
