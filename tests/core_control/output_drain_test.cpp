// The wait for a child's output readers bounds the quiet, not the flow.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "core_control/output_drain.h"
#include "core_control/output_line_batches.h"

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

}  // namespace
}  // namespace veltrin
