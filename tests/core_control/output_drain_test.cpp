// The wait for a child's output readers bounds the quiet, not the flow.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core_control/output_drain.h"
#include "core_control/output_line_batches.h"
#include "support/held_thread.h"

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

TEST(OutputDrain, EndsAsSoonAsEveryReaderHasEnded) {
    OutputDrain drain;
    Pipe first = make_pipe();
    Pipe second = make_pipe();
    // One reader never started; the other reads to the end of its pipe.
    { OutputDrain::Reader unstarted = drain.add(std::move(first.read_end)); }
    std::thread reader([stream = drain.add(std::move(second.read_end))]() mutable {
        char byte;
        stream.waiting();
        while (::read(stream.fd(), &byte, 1) > 0)
            stream.handling();
    });
    second.write_end.reset();
    // A bound far beyond the test's own time limit: only the readers' end can answer.
    EXPECT_TRUE(drain.wait(std::chrono::hours(1)));
    reader.join();
}

// A reader that holds bytes, or whose bytes still wait in its pipe (it has not been given the
// processor since they came), keeps the wait going however long that lasts; a quiet pipe, even
// one that stays open, ends it after the bound.
TEST(OutputDrain, GoesOnWhileBytesWaitOrAreHandledAndGivesUpOnceQuiet) {
    OutputDrain drain;
    Pipe pipe = make_pipe();
    OutputDrain::Reader stream = drain.add(std::move(pipe.read_end));
    stream.waiting();
    ASSERT_EQ(::write(pipe.write_end.get(), "x", 1), 1);
    std::future<bool> ended = std::async(std::launch::async, [&] { return drain.wait(20ms); });

    EXPECT_EQ(ended.wait_for(300ms), std::future_status::timeout)
        << "gave up while bytes waited unread";
    stream.handling();
    char byte;
    ASSERT_EQ(::read(stream.fd(), &byte, 1), 1);
    EXPECT_EQ(ended.wait_for(300ms), std::future_status::timeout)
        << "gave up while the reader handled bytes";
    stream.waiting();
    ASSERT_EQ(ended.wait_for(20s), std::future_status::ready) << "a quiet pipe held the wait";
    EXPECT_FALSE(ended.get());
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
    std::future<bool> ended = std::async(std::launch::async, [&] { return drain.wait(20ms); });

    EXPECT_EQ(ended.wait_for(300ms), std::future_status::timeout)
        << "gave up while the reader worked through its batch";
    release.set_value();
    ASSERT_EQ(ended.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(ended.get()) << "gave up before the reader reached the end of its pipe";
    reader.join();
}

// The call in which the thread `thread` of this process waits for input, once it does; none when
// it does not within `limit`.
std::optional<testing::BlockedCall> input_wait_of(pid_t thread, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const std::optional<testing::BlockedCall> call = testing::blocked_call(::getpid(), thread);
        if (call && testing::waits_for_input(*call))
            return call;
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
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
                    drain.wait(20ms);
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
