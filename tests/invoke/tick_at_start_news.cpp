#include "tick_at_start_news.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>

#include "common/locked.h"
#include "common/thread_name.h"
#include "core_control/process_monitor.h"
#include "host/app_state.h"
#include "host/application.h"
#include "support/held_thread.h"
#include "support/process_state.h"

namespace veltrin {

namespace {

// Bounds for faults (a core that does not end, a tick that neither ends nor waits), not for pace.
constexpr auto kCoreEndBound = std::chrono::seconds(20);
constexpr auto kTickBound = std::chrono::seconds(20);
constexpr auto kLookAgain = std::chrono::milliseconds(1);

// A lock's waiter sleeps in a futex on the lock's first word. The running flag's lock is the
// first member of a standard-layout Locked, so that word lies at the Locked's own address.
static_assert(std::is_standard_layout_v<Locked<bool>>);

bool waits_for_lock(pid_t thread, const void* lock) {
    const auto call = testing::blocked_call(::getpid(), thread);
    return call && call->number == SYS_futex &&
           call->arguments[0] == reinterpret_cast<std::uintptr_t>(lock);
}

struct TickProgress {
    std::atomic<pid_t> thread{0};
    std::atomic<bool> through{false};
};

}  // namespace

void TickAtStartNews::tick(Application& app) {
    AppState& state = app.state();
    if (const auto pid = state.veltrin_pid.get()) {
        if (!testing::stops_running_within(static_cast<pid_t>(*pid), kCoreEndBound))
            std::fprintf(stderr, "veltrin-invoke: the started core still runs\n");
    }
    auto progress = std::make_shared<TickProgress>();
    ticks_.emplace_back([&app, progress] {
        name_this_thread("forced-tick");
        progress->thread = static_cast<pid_t>(::gettid());
        process_monitor_tick(app);
        progress->through = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kTickBound;
    while (!progress->through) {
        const pid_t thread = progress->thread;
        if (thread != 0 && waits_for_lock(thread, &state.veltrin_running))
            return;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "veltrin-invoke: the forced tick neither ended nor waited\n");
            return;
        }
        std::this_thread::sleep_for(kLookAgain);
    }
}

void TickAtStartNews::join() {
    for (std::thread& tick : ticks_) {
        if (tick.joinable())
            tick.join();
    }
    ticks_.clear();
}

}  // namespace veltrin
