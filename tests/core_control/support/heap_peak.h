#pragma once
// Live heap bytes of this test program, for tests that show memory stays bounded: operator new
// and delete are replaced for the whole program and count while a HeapPeak is in scope.

#include <cstddef>

namespace veltrin::testing {

class HeapPeak {
  public:
    HeapPeak();
    ~HeapPeak();
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    // The highest number of bytes allocated through operator new since the scope began, less
    // what was freed.
    size_t peak_growth() const;
};

}  // namespace veltrin::testing
