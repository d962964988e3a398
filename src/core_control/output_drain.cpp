#include "core_control/output_drain.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace veltrin {

namespace {

using Clock = std::chrono::steady_clock;

// Without a descriptor that says the job has ended, a waiting reader looks again this often.
constexpr int kLookForTheJobsEndMs = 50;

// Whether bytes, or the pipe's end, wait unread in the pipe `fd`. A reader that has not been given
// the processor for a while (a loaded machine, a stopped thread) looks as idle as one whose pipe
// is quiet; only the pipe tells them apart. Its end counts too: a reader that has not reached it
// may still hold the start of a last line without a line end.
bool unread_in(int fd) {
    pollfd pipe{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&pipe, 1, 0) == 1;
}

std::optional<uint64_t> unread_bytes(int fd) {
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0 || count < 0)
        return std::nullopt;
    return static_cast<uint64_t>(count);
}

}  // namespace

struct OutputDrain::State {
    struct Slot {
        int fd = -1;  // the reader's own descriptor, looked at only while the reader runs
        bool ended = false;
        // The reader holds what it took (or the news of the job's output's end) and is not done
        // with it yet.
        bool handling = false;
        // A read is under way: what it takes is neither in the pipe nor counted yet.
        bool reading = false;
        uint64_t taken = 0;  // bytes taken out of the pipe so far
        // Where the job's output ends in the stream, once the job has ended; none when the pipe
        // could not tell how much it still held.
        std::optional<uint64_t> job_output_end;
        bool saw_job_end = false;         // the reader has looked since the job ended
        bool job_output_handled = false;  // and has handled all of the job's output

        bool done() const { return ended || job_output_handled; }
        bool at_job_output_end() const { return job_output_end && taken >= *job_output_end; }
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Slot> readers;  // a deque, so that a reader's slot stays put while others are added
    Clock::time_point last_activity{};
    bool job_ended = false;
    bool measuring = false;  // the job's output is being measured: no read may start
    UniqueFd job_end_signal{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // readable once it ended

    bool all_done() const {
        return std::all_of(readers.begin(), readers.end(),
                           [](const Slot& slot) { return slot.done(); });
    }

    bool any_reading() const {
        return std::any_of(readers.begin(), readers.end(),
                           [](const Slot& slot) { return !slot.ended && slot.reading; });
    }

    // A reader that has not looked since the job ended may hold the start of the job's last line.
    bool flowing() const {
        return std::any_of(readers.begin(), readers.end(), [](const Slot& slot) {
            return !slot.done() && (slot.handling || !slot.saw_job_end || unread_in(slot.fd));
        });
    }

    // Notes where the job's output ends in each pipe: what its reader took so far plus what is
    // still unread there. Called with no read under way.
    void measure_job_output() {
        for (Slot& slot : readers) {
            if (slot.ended)
                continue;
            const std::optional<uint64_t> unread = unread_bytes(slot.fd);
            if (unread)
                slot.job_output_end = slot.taken + *unread;
        }
    }

    void announce_job_end() {
        job_ended = true;
        last_activity = Clock::now();
        if (job_end_signal) {
            const uint64_t one = 1;
            (void)!::write(job_end_signal.get(), &one, sizeof one);
        }
        changed.notify_all();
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
    state_->changed.notify_all();
}

OutputDrain::Reader::Next OutputDrain::Reader::next(char* buffer, size_t size) {
    if (!state_)
        return read(fd(), buffer, size);
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    State::Slot& slot = state.readers[index_];
    slot.handling = false;
    state.last_activity = Clock::now();
    if (past_job_output_ && !slot.job_output_handled) {
        slot.job_output_handled = true;
        state.changed.notify_all();
    }
    bool pipe_ready = false;
    while (true) {
        slot.saw_job_end = state.job_ended;
        if (!past_job_output_ && slot.at_job_output_end()) {
            past_job_output_ = true;
            slot.handling = true;
            return Next{Next::Kind::job_output_end, 0};
        }
        if (pipe_ready)
            break;
        slot.handling = false;
        const bool watch_for_the_job_end = !state.job_ended;
        const int signal = state.job_end_signal.get();
        lock.unlock();
        pollfd ready[2] = {{fd(), POLLIN, 0}, {signal, POLLIN, 0}};
        const nfds_t count = watch_for_the_job_end && signal >= 0 ? 2 : 1;
        const int timeout = watch_for_the_job_end && signal < 0 ? kLookForTheJobsEndMs : -1;
        const int polled = ::poll(ready, count, timeout);
        lock.lock();
        // Said before the read takes the bytes out of the pipe, so that what came is at every
        // moment either in the pipe or with the reader, however long it waits for the processor.
        slot.handling = true;
        state.last_activity = Clock::now();
        pipe_ready = polled > 0 && ready[0].revents != 0;
        // What the drain measures must hold no read under way.
        state.changed.wait(lock, [&] { return !state.measuring; });
    }
    size_t wanted = size;
    if (!past_job_output_ && slot.job_output_end)
        wanted = static_cast<size_t>(std::min<uint64_t>(size, *slot.job_output_end - slot.taken));
    slot.reading = true;
    lock.unlock();
    const Next taken = read(fd(), buffer, wanted);
    lock.lock();
    slot.reading = false;
    slot.taken += taken.count;
    state.changed.notify_all();
    return taken;
}

OutputDrain::Reader::Next OutputDrain::Reader::read(int fd, char* buffer, size_t size) {
    ssize_t count;
    do {
        count = ::read(fd, buffer, size);
    } while (count < 0 && errno == EINTR);
    return count > 0 ? Next{Next::Kind::bytes, static_cast<size_t>(count)} : Next{};
}

OutputDrain::OutputDrain() : state_(std::make_shared<State>()) {}

OutputDrain::~OutputDrain() = default;

OutputDrain::Reader OutputDrain::add(UniqueFd pipe) {
    std::lock_guard guard(state_->mutex);
    state_->readers.emplace_back().fd = pipe.get();
    return Reader(std::move(pipe), state_, state_->readers.size() - 1);
}

bool OutputDrain::wait(std::chrono::milliseconds quiet, std::chrono::milliseconds ceiling) {
    const Clock::time_point give_up_at = Clock::now() + ceiling;
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    // A read under way holds bytes that are neither in its pipe nor counted: it is waited for, and
    // no new one starts until the job's output is measured.
    state.measuring = true;
    const bool measured =
        state.changed.wait_until(lock, give_up_at, [&] { return !state.any_reading(); });
    if (measured)
        state.measure_job_output();
    state.measuring = false;
    state.announce_job_end();
    if (!measured)
        return false;

    Clock::time_point quiet_from = Clock::now();
    while (!state.all_done()) {
        const Clock::time_point now = Clock::now();
        if (now >= give_up_at)
            return false;
        const Clock::time_point quiet_until = std::max(quiet_from, state.last_activity) + quiet;
        if (now < quiet_until) {
            state.changed.wait_until(lock, std::min(quiet_until, give_up_at));
            continue;
        }
        if (!state.flowing())
            return false;
        // Bytes still wait or are being handled: the quiet has not begun.
        quiet_from = now;
    }
    return true;
}

}  // namespace veltrin
