/*
 * Replaces the global operator new and delete so that, while counting is on, they track the
 * program's live heap bytes and the highest value those bytes reach. The three atomics are shared
 * by every allocation on every thread. A HeapPeak resets them and turns counting on in its
 * constructor, and turns counting off in its destructor. Between the two, peak_growth reads the
 * peak.
 */
#include "core_control/support/heap_peak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long long> live{0};
std::atomic<long long> peak{0};

void* allocate(size_t size) {
    // A zero-byte request asks malloc for 1 byte, so operator new still returns a distinct
    // non-null pointer as C++ requires.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    if (counting.load(std::memory_order_relaxed)) {
        // Counts the usable size rather than the requested size, because release can only learn
        // the usable size from the pointer; both sides then add and subtract the same amount.
        const long long now = live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                              static_cast<long long>(malloc_usable_size(p));
        long long seen = peak.load();
        // Raises peak to now unless another thread has already stored a higher value; a failed
        // exchange reloads seen, and the loop retries.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    return p;
}

void release(void* p) {
    if (p == nullptr)
        return;
    // A block allocated before counting began but freed during it is still subtracted here, so
    // live can drop below zero.
    if (counting.load(std::memory_order_relaxed))
        live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}

}  // namespace

void* operator new(size_t size) {
    return allocate(size);
}
void* operator new[](size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, size_t) noexcept {
    release(p);
}
void operator delete[](void* p, size_t) noexcept {
    release(p);
}

namespace veltrin::testing {

HeapPeak::HeapPeak() {
    // Reset before counting is switched on, so allocations made before this scope do not count
    // toward the peak.
    live = 0;
    peak = 0;
    counting = true;
}

HeapPeak::~HeapPeak() {
    counting = false;
}

size_t HeapPeak::peak_growth() const {
    const long long value = peak.load();
    // A peak that never rose above zero, for example when only old blocks were freed, is reported
    // as 0.
    return value > 0 ? static_cast<size_t>(value) : 0;
}

}  // namespace veltrin::testing
