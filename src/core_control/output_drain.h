#pragma once
// The wait for a job's output once the job itself has ended. Something the job started may hold
// its pipes open and print for good, so what the wait waits for is the job's own output: at the
// job's end that is what its readers have taken so far plus what is still unread in each pipe (at
// most a pipe's buffer), and the wait ends once every reader has read up to that point and handled
// it, however far behind the reader was. It gives up sooner when the pipes have been quiet for a
// bound, and never waits past a fixed ceiling after the job's end, which only a reader that the
// machine gives no processor time for that long can reach.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "common/unique_fd.h"

namespace veltrin {

class OutputDrain {
    struct State;

  public:
    // A pipe's read end, read by one thread for as long as it reads. Its end is the reader's end,
    // after which the drain no longer waits for it.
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

        // What next() found.
        struct Next {
            enum class Kind {
                bytes,           // `count` bytes, now in the buffer
                job_output_end,  // the job's own output ends here: a line it left open ends too
                pipe_end,        // the pipe has ended, or a read failed and nothing more can come
            };
            Kind kind = Kind::pipe_end;
            size_t count = 0;
        };

        // Waits for what comes next and takes it. Calling it again says that everything it gave
        // before has been handled. Once the job has ended, a read never goes past the end of the
        // job's output, so that the end is reported between the job's bytes and later ones.
        Next next(char* buffer, size_t size);

        // One read of `fd` as a reader that no drain waits for takes it: bytes or the pipe's end.
        static Next read(int fd, char* buffer, size_t size);

      private:
        friend class OutputDrain;
        Reader(UniqueFd pipe, std::shared_ptr<State> state, size_t index);

        UniqueFd pipe_;
        std::shared_ptr<State> state_;
        size_t index_ = 0;
        bool past_job_output_ = false;
    };

    OutputDrain();
    OutputDrain(const OutputDrain&) = delete;
    OutputDrain& operator=(const OutputDrain&) = delete;
    ~OutputDrain();

    // Adds the reader of `pipe` that wait() waits for; its thread takes the answer.
    Reader add(UniqueFd pipe);

    // Called once the job has ended: notes where its output ends in each pipe, then waits until
    // every reader has handled that much (or has ended). Gives up once the output has been quiet
    // for `quiet` (no reader handling bytes, none unread in a pipe, nor a pipe's end), or at
    // `ceiling` after the call. Answers whether every reader handled the job's output. A reader
    // that is still running when it returns goes on as before.
    bool wait(std::chrono::milliseconds quiet, std::chrono::milliseconds ceiling);

  private:
    std::shared_ptr<State> state_;
};

}  // namespace veltrin
