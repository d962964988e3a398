#include "core_control/output_drain.h"

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace veltrin {

namespace {

using Clock = std::chrono::steady_clock;

// Whether bytes, or the pipe's end, wait unread in the pipe `fd`. A reader that has not been given
// the processor for a while (a loaded machine, a stopped thread) looks as idle as one whose pipe
// is quiet; only the pipe tells them apart. Its end counts too: a reader that has not reached it
// may still hold the start of a last line without a line end.
bool unread_in(int fd) {
    pollfd pipe{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&pipe, 1, 0) == 1;
}

}  // namespace

struct OutputDrain::State {
    struct Slot {
        int fd = -1;  // the reader's own descriptor, looked at only while the reader runs
        bool handling = false;
        bool ended = false;
    };

    std::mutex mutex;
    std::condition_variable reader_ended;
    std::vector<Slot> readers;
    Clock::time_point last_activity{};

    bool all_ended() const {
        return std::all_of(readers.begin(), readers.end(),
                           [](const Slot& slot) { return slot.ended; });
    }

    bool flowing() const {
        return std::any_of(readers.begin(), readers.end(), [](const Slot& slot) {
            return !slot.ended && (slot.handling || unread_in(slot.fd));
        });
    }
};

OutputDrain::Reader::Reader(UniqueFd pipe, std::shared_ptr<State> state, size_t index)
    : pipe_(std::move(pipe)), state_(std::move(state)), index_(index) {}

OutputDrain::Reader::~Reader() {
    if (!state_)
        return;
    {
        // Marked under the lock before the descriptor closes, so the drain never looks at a
        // descriptor number that may already name something else.
        std::lock_guard guard(state_->mutex);
        State::Slot& slot = state_->readers[index_];
        slot.ended = true;
        slot.fd = -1;
        state_->last_activity = Clock::now();
    }
    state_->reader_ended.notify_all();
}

void OutputDrain::Reader::waiting() {
    mark(false);
}

void OutputDrain::Reader::handling() {
    mark(true);
}

void OutputDrain::Reader::mark(bool handling) {
    if (!state_)
        return;
    // The drain reads the time when it wakes; a change of state wakes no one.
    std::lock_guard guard(state_->mutex);
    state_->readers[index_].handling = handling;
    state_->last_activity = Clock::now();
}

OutputDrain::OutputDrain() : state_(std::make_shared<State>()) {}

OutputDrain::~OutputDrain() = default;

OutputDrain::Reader OutputDrain::add(UniqueFd pipe) {
    std::lock_guard guard(state_->mutex);
    state_->readers.push_back(State::Slot{pipe.get(), false, false});
    return Reader(std::move(pipe), state_, state_->readers.size() - 1);
}

bool OutputDrain::wait(std::chrono::milliseconds quiet) {
    std::unique_lock lock(state_->mutex);
    Clock::time_point quiet_from = Clock::now();
    while (!state_->all_ended()) {
        const Clock::time_point deadline = std::max(quiet_from, state_->last_activity) + quiet;
        if (Clock::now() < deadline) {
            state_->reader_ended.wait_until(lock, deadline);
            continue;
        }
        if (!state_->flowing())
            return false;
        // Bytes still wait or are being handled: the quiet has not begun.
        quiet_from = Clock::now();
    }
    return true;
}

}  // namespace veltrin
