#pragma once
// The wait for a child's output readers once the child itself has ended. Something the child
// started may hold its pipes open for good, so the wait has a bound; but the bound is on the
// quiet, not on the flow: the wait goes on while a reader still handles bytes or bytes still wait
// in a pipe, however long that takes, and gives up only once the pipes have been quiet for the
// bound. A reader that falls behind (a loaded machine, a flood it is still working through) thus
// never sees its report cut short.

#include <chrono>
#include <memory>

#include "common/unique_fd.h"

namespace veltrin {

class OutputDrain {
    struct State;

  public:
    // A pipe's read end and what its reader is doing, held by the reader's thread for as long as
    // it reads: its end is the reader's end, after which the drain no longer waits for it.
    class Reader {
      public:
        // A reader that no drain waits for.
        explicit Reader(UniqueFd pipe) : pipe_(std::move(pipe)) {}
        Reader(Reader&&) noexcept = default;
        Reader& operator=(Reader&&) = delete;
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        ~Reader();

        int fd() const { return pipe_.get(); }
        // About to wait for bytes: from here on the reader holds none.
        void waiting();
        // Bytes (or the pipe's end) have come: the reader handles them until its next waiting().
        // Said before the read that takes them out of the pipe, so that what came is at every
        // moment either in the pipe or with the reader.
        void handling();

      private:
        friend class OutputDrain;
        Reader(UniqueFd pipe, std::shared_ptr<State> state, size_t index);
        void mark(bool handling);

        UniqueFd pipe_;
        std::shared_ptr<State> state_;
        size_t index_ = 0;
    };

    OutputDrain();
    OutputDrain(const OutputDrain&) = delete;
    OutputDrain& operator=(const OutputDrain&) = delete;
    ~OutputDrain();

    // Adds the reader of `pipe` that wait() waits for; its thread takes the answer.
    Reader add(UniqueFd pipe);

    // Waits until every reader has ended, or until the output has been quiet for `quiet`, counted
    // from this call at the earliest: no reader has handled bytes and none have waited unread in a
    // pipe, nor has a pipe's end. Answers whether every reader ended. A reader that is still
    // running when it gives up goes on as before.
    bool wait(std::chrono::milliseconds quiet);

  private:
    std::shared_ptr<State> state_;
};

}  // namespace veltrin
