#pragma once
// A file-creation mask for one test: without care, what is made under a mask of 000 is open to
// everyone, and under one that takes the owner's bits it is closed to its owner too.

#include <sys/stat.h>

namespace veltrin::testing {

class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    ~ScopedUmask() { ::umask(saved_); }

  private:
    mode_t saved_;
};

class ZeroUmask : public ScopedUmask {
  public:
    ZeroUmask() : ScopedUmask(0) {}
};

}  // namespace veltrin::testing
