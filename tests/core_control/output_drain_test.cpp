// The wait for a job's output readers waits for the job's own output, however long something
// else keeps its pipes open and flowing, and has a ceiling.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core_control/output_drain.h"
#include "core_control/output_line_batches.h"
#include "support/held_thread.h"
#include "support/refused_call.h"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Pipe make_pipe() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The call in which the thread `thread` of this process is blocked once `in_call` accepts it;
// none when it does not come to that within `limit`.
std::optional<testing::BlockedCall> blocked_in(
    pid_t thread, const std::function<bool(const testing::BlockedCall&)>& in_call,
    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const std::optional<testing::BlockedCall> call = testing::blocked_call(::getpid(), thread);
        if (call && in_call(*call))
            return call;
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

// The call in which the thread `thread` of this process waits for input, once it does.
std::optional<testing::BlockedCall> input_wait_of(pid_t thread, std::chrono::milliseconds limit) {
    return blocked_in(thread, testing::waits_for_input, limit);
}

// Runs `body` (a drain's wait and what follows it) on a thread of its own and returns once that
// thread is blocked in the wait, so what the test does next comes while the drain waits.
template <typename Body>
auto run_once_waiting(Body body) -> std::future<decltype(body())> {
    std::promise<pid_t> waiting;
    std::future<pid_t> waiter = waiting.get_future();
    // The promise moves to the thread, which outlives this call.
    auto ended = std::async(std::launch::async, [waiting = std::move(waiting), body]() mutable {
        waiting.set_value(static_cast<pid_t>(::gettid()));
        return body();
    });
    EXPECT_TRUE(blocked_in(waiter.get(), testing::is_timed_futex_wait, 20s).has_value())
        << "the wait never waited";
    return ended;
}

// Reads the pipe of `stream` to its end on a thread of its own, keeping the lines it hands on.
class LineKeeper {
  public:
    explicit LineKeeper(OutputDrain::Reader stream)
        : thread_([this, stream = std::move(stream)]() mutable {
              started_.set_value(static_cast<pid_t>(::gettid()));
              read_line_batches(stream, LineEnds::line_feed,
                                [this](std::span<const std::string_view> batch) {
                                    std::lock_guard guard(mutex_);
                                    lines_.insert(lines_.end(), batch.begin(), batch.end());
                                });
          }),
          tid_(started_.get_future().get()) {}
    ~LineKeeper() { finish(); }

    // Every line, once the pipe has ended.
    std::vector<std::string> finish() {
        if (thread_.joinable())
            thread_.join();
        return lines();
    }

    // The reading thread, as the system names it.
    pid_t thread() const { return tid_; }

    std::vector<std::string> lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::promise<pid_t> started_;
    std::thread thread_;
    pid_t tid_ = 0;
};

bool write_text(const UniqueFd& fd, std::string_view text) {
    return ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Bounds far beyond the test's own time limit: only the readers can end the wait.
constexpr auto kNoBound = std::chrono::hours(1);

// A drain with one pipe, read to its end by a reader that keeps its lines; `input_wait` is the
// call the reader waits for input in, once it does (none when it never comes to that).
struct OneKeptPipe {
    OneKeptPipe()
        : keeper(drain.add(std::move(pipe.read_end))),
          input_wait(input_wait_of(keeper->thread(), 20s)) {}
    // The reader ends with its pipe, so a test that stops early does not wait on it for good.
    ~OneKeptPipe() {
        pipe.write_end.reset();
        keeper.reset();
    }

    OutputDrain drain;
    Pipe pipe = make_pipe();
    std::optional<LineKeeper> keeper;
    std::optional<testing::BlockedCall> input_wait;
};

TEST(OutputDrain, EndsAsSoonAsEveryReaderHasEnded) {
    OutputDrain drain;
    Pipe first = make_pipe();
    Pipe second = make_pipe();
    // One reader never started; the other reads to the end of its pipe.
    { OutputDrain::Reader unstarted = drain.add(std::move(first.read_end)); }
    std::thread reader([stream = drain.add(std::move(second.read_end))]() mutable {
        char byte;
        while (stream.next(&byte, 1).kind != OutputDrain::Reader::Next::Kind::pipe_end) {
        }
    });
    second.write_end.reset();
    EXPECT_TRUE(drain.wait(kNoBound, kNoBound));
    reader.join();
}

// Something the job left running keeps one pipe open and flowing, and the other open and quiet:
// the wait ends once the job's own output is handled, its last line without a line end included,
// which ends where the job's output ends, not with what comes after.
TEST(OutputDrain, EndsOnceTheJobsOwnOutputIsHandledThoughItsPipesStayOpenAndFlow) {
    OutputDrain drain;
    Pipe quiet = make_pipe();
    Pipe flowing = make_pipe();
    std::optional<LineKeeper> quiet_lines(drain.add(std::move(quiet.read_end)));
    std::optional<LineKeeper> flowing_lines(drain.add(std::move(flowing.read_end)));
    ASSERT_TRUE(write_text(quiet.write_end, "first\nlast without a line end"));
    ASSERT_TRUE(write_text(flowing.write_end, "job line\n"));
    std::atomic<bool> stop = false;
    std::thread flood([&] {
        while (!stop && write_text(flowing.write_end, "later\n")) {
        }
    });

    std::future<std::vector<std::string>> ended = std::async(std::launch::async, [&] {
        EXPECT_TRUE(drain.wait(kNoBound, kNoBound)) << "gave up on the job's output";
        return quiet_lines->lines();
    });
    const bool ended_in_time = ended.wait_for(20s) == std::future_status::ready;
    ASSERT_TRUE(write_text(quiet.write_end, " and more\n"));
    stop = true;
    flood.join();
    quiet.write_end.reset();
    flowing.write_end.reset();
    ASSERT_TRUE(ended_in_time) << "the wait went on while the other pipe flowed";
    EXPECT_EQ(ended.get(), (std::vector<std::string>{"first", "last without a line end"}));
    quiet_lines.reset();
    flowing_lines.reset();
}

// The job's last line without a line end ends where the job's output ends, though more came
// right after it before the reader (held, as one the machine gives no processor time) read it.
TEST(OutputDrain, TheJobsLastLineWithoutALineEndEndsWhereItsOutputEnds) {
    OneKeptPipe one;
    auto& [drain, pipe, keeper, input_wait] = one;
    ASSERT_TRUE(input_wait.has_value());
    std::future<bool> ended;
    {
        testing::HeldThread held(keeper->thread(), input_wait->number);
        ASSERT_TRUE(write_text(pipe.write_end, "first\nlast"));
        ASSERT_TRUE(held.held()) << "the reader's wait did not return";
        ended = run_once_waiting([&] { return drain.wait(kNoBound, kNoBound); });
        ASSERT_TRUE(write_text(pipe.write_end, " and after\n"));
    }
    const bool ended_in_time = ended.wait_for(20s) == std::future_status::ready;
    pipe.write_end.reset();
    ASSERT_TRUE(ended_in_time) << "the wait did not end";
    EXPECT_TRUE(ended.get());
    EXPECT_EQ(keeper->finish(), (std::vector<std::string>{"first", "last", " and after"}));
}

// A read under way when the job ends has taken bytes that are neither in the pipe nor counted
// yet: the end of the job's output is measured once it is counted, so what came after it is still
// waited for.
TEST(OutputDrain, AReadUnderWayWhenTheJobEndsIsCountedInTheJobsOutput) {
    OneKeptPipe one;
    auto& [drain, pipe, keeper, input_wait] = one;
    ASSERT_TRUE(input_wait.has_value());
    std::future<std::vector<std::string>> ended;
    {
        testing::HeldThread held(keeper->thread(), SYS_read);
        ASSERT_TRUE(write_text(pipe.write_end, "taken\n"));
        ASSERT_TRUE(held.held()) << "the reader's read did not return";
        ASSERT_TRUE(write_text(pipe.write_end, "unread\n"));
        // The reader goes on only once the wait has measured the job's output, or waits for that.
        ended = run_once_waiting([&] {
            EXPECT_TRUE(drain.wait(kNoBound, kNoBound));
            return keeper->lines();
        });
    }
    const bool ended_in_time = ended.wait_for(20s) == std::future_status::ready;
    pipe.write_end.reset();
    ASSERT_TRUE(ended_in_time) << "the wait did not end";
    EXPECT_EQ(ended.get(), (std::vector<std::string>{"taken", "unread"}));
    keeper.reset();
}

TEST(OutputDrain, GivesUpAtTheCeilingOnAReaderThatNeverGetsToItsOutput) {
    OutputDrain drain;
    Pipe pipe = make_pipe();
    std::optional<OutputDrain::Reader> stream(drain.add(std::move(pipe.read_end)));
    ASSERT_TRUE(write_text(pipe.write_end, "line\n"));
    std::future<bool> ended =
        std::async(std::launch::async, [&] { return drain.wait(kNoBound, 100ms); });
    const bool ended_in_time = ended.wait_for(20s) == std::future_status::ready;
    // A wait that outlived its ceiling ends with its reader, so the test reports rather than hangs.
    stream.reset();
    ASSERT_TRUE(ended_in_time) << "the wait outlived its ceiling";
    EXPECT_FALSE(ended.get());
}

// Where a pipe cannot tell how much it still holds, the wait ends once the pipes have been quiet
// for the bound, though they stay open.
TEST(OutputDrain, GivesUpOnceQuietWhereAPipeCannotTellWhatItHolds) {
    OutputDrain drain;
    Pipe pipe = make_pipe();
    std::optional<LineKeeper> keeper(drain.add(std::move(pipe.read_end)));
    ASSERT_TRUE(write_text(pipe.write_end, "line\n"));
    std::future<bool> ended = std::async(std::launch::async, [&] {
        if (!testing::refuse_system_call(SYS_ioctl, ENOTTY))
            return true;
        return drain.wait(20ms, kNoBound);
    });
    const bool ended_in_time = ended.wait_for(20s) == std::future_status::ready;
    pipe.write_end.reset();
    ASSERT_TRUE(ended_in_time) << "a quiet pipe held the wait";
    EXPECT_FALSE(ended.get());
    keeper.reset();
}

// A reader that is still working through what it read (a flood's lines, each sent on and filed)
// keeps the wait going, though its pipe is empty and closed by now.
TEST(OutputDrain, AReaderWorkingThroughABatchKeepsTheWaitGoing) {
    OutputDrain drain;
    Pipe pipe = make_pipe();
    std::promise<void> entered;
    std::promise<void> release;
    std::thread reader([stream = drain.add(std::move(pipe.read_end)), &entered,
                        done = release.get_future()]() mutable {
        read_line_batches(stream, LineEnds::line_feed, [&](std::span<const std::string_view>) {
            entered.set_value();
            done.wait();
        });
    });
    ASSERT_EQ(::write(pipe.write_end.get(), "line\n", 5), 5);
    pipe.write_end.reset();
    entered.get_future().wait();
    std::future<bool> ended =
        std::async(std::launch::async, [&] { return drain.wait(20ms, kNoBound); });

    EXPECT_EQ(ended.wait_for(300ms), std::future_status::timeout)
        << "gave up while the reader worked through its batch";
    release.set_value();
    ASSERT_EQ(ended.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(ended.get()) << "gave up before the reader reached the end of its pipe";
    reader.join();
}

// A reader that what it waited for has woken, but that the machine gives no processor time before
// it can say it handles it: what woke it (a line, or the pipe's end behind the start of a last
// line) still counts as output that has come, and keeps the wait going however long the reader
// waits, until the reader has handed its line on.
TEST(OutputDrain, WhatWokeAReaderKeepsTheWaitGoingUntilTheReaderGetsToIt) {
    struct Case {
        const char* label;
        const char* before;  // read before the reader is held
        const char* after;   // written once it is held; an empty one ends the pipe
        const char* line;    // the one line it hands on
    };
    const Case cases[] = {{"a line", "", "line\n", "line"}, {"the pipe's end", "last", "", "last"}};
    for (const Case& c : cases) {
        OutputDrain drain;
        Pipe pipe = make_pipe();
        const ssize_t before = static_cast<ssize_t>(std::strlen(c.before));
        ASSERT_EQ(::write(pipe.write_end.get(), c.before, before), before);
        std::promise<pid_t> started;
        std::vector<std::string> lines;
        std::atomic<bool> handed_on = false;
        std::thread reader(
            [stream = drain.add(std::move(pipe.read_end)), &started, &lines, &handed_on]() mutable {
                started.set_value(static_cast<pid_t>(::gettid()));
                read_line_batches(stream, LineEnds::line_feed,
                                  [&](std::span<const std::string_view> batch) {
                                      lines.insert(lines.end(), batch.begin(), batch.end());
                                      handed_on = true;
                                  });
            });
        // Blocked means it has taken everything written so far.
        const pid_t thread = started.get_future().get();
        const std::optional<testing::BlockedCall> input_wait = input_wait_of(thread, 20s);
        EXPECT_TRUE(input_wait.has_value()) << c.label;
        // Whether the reader had handed its line on when the wait ended: it may give up once the
        // reader is back waiting on a pipe that stays open, never before.
        std::optional<std::future<bool>> ended;
        {
            testing::HeldThread held(thread, input_wait ? input_wait->number : SYS_read);
            const ssize_t after = static_cast<ssize_t>(std::strlen(c.after));
            EXPECT_EQ(::write(pipe.write_end.get(), c.after, after), after) << c.label;
            if (after == 0)
                pipe.write_end.reset();
            const bool held_at_return = held.held();
            EXPECT_TRUE(held_at_return) << c.label << ": the reader's wait did not return";
            if (held_at_return) {
                ended = std::async(std::launch::async, [&] {
                    drain.wait(20ms, kNoBound);
                    return handed_on.load();
                });
                EXPECT_EQ(ended->wait_for(300ms), std::future_status::timeout)
                    << c.label << ": gave up while what came had not reached the reader";
            }
        }
        if (ended && ended->wait_for(20s) == std::future_status::ready)
            EXPECT_TRUE(ended->get()) << c.label << ": gave up before the reader handed it on";
        else
            ADD_FAILURE() << c.label << ": the wait did not end";
        pipe.write_end.reset();
        reader.join();
        EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.label;
    }
}

}  // namespace
}  // namespace veltrin
