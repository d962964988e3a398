#pragma once
// A file-creation mask of 000 for one test: without care, everything made is open to everyone.

#include <sys/stat.h>

namespace veltrin::testing {

class ZeroUmask {
  public:
    ZeroUmask() : saved_(::umask(0)) {}
    ZeroUmask(const ZeroUmask&) = delete;
    ZeroUmask& operator=(const ZeroUmask&) = delete;
    ~ZeroUmask() { ::umask(saved_); }

  private:
    mode_t saved_;
};

}  // namespace veltrin::testing
