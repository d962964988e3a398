#include "core_control/output_line_batches.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/utf8_check.h"

namespace veltrin {

namespace {

// A pipe holds 64 KiB by default. A writer that floods hands over at most that much per wake of
// the reader, so the pipe is enlarged where the system allows; one read takes everything the
// writer has written so far, up to the pipe's capacity.
constexpr int kWantedPipeSize = 1024 * 1024;
constexpr size_t kDefaultReadSize = 64 * 1024;
// The most one read takes, whatever size the system gives the pipe.
constexpr size_t kMaxReadSize = 1024 * 1024;

size_t enlarge_pipe(int fd) {
    int size = ::fcntl(fd, F_SETPIPE_SZ, kWantedPipeSize);
    if (size < 0)
        size = ::fcntl(fd, F_GETPIPE_SZ);  // not a pipe, or over the user's pipe allowance
    return size > 0 ? std::clamp(static_cast<size_t>(size), kDefaultReadSize, kMaxReadSize)
                    : kDefaultReadSize;
}

size_t find_line_end(std::string_view text, size_t from, LineEnds ends) {
    return ends == LineEnds::line_feed ? text.find('\n', from) : text.find_first_of("\r\n", from);
}

void remove_carriage_return(std::string_view& line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
}

// Where to cut a line that is longer than the bound: at the bound, or up to three bytes before it
// so that a UTF-8 character is not split (which would turn both halves into replacement
// characters).
size_t cut_position(std::string_view text) {
    size_t cut = kMaxOutputLineBytes;
    while (cut > kMaxOutputLineBytes - 3 && is_continuation_byte(text[cut]))
        --cut;
    return is_continuation_byte(text[cut]) ? kMaxOutputLineBytes : cut;
}

// The lines of one read. Most are views into the read buffer; a line that began in an earlier
// read, or a piece cut off a line that is too long, is copied into `owned` (a deque, so earlier
// views stay valid while it grows).
class BatchBuilder {
  public:
    explicit BatchBuilder(LineEnds ends) : ends_(ends) {}

    void clear() {
        lines_.clear();
        owned_.clear();
    }

    // A line whose end was found, without its line end.
    void add_complete(std::string_view line) {
        if (ends_ == LineEnds::line_feed)
            remove_carriage_return(line);
        lines_.push_back(line);
    }

    // `partial` followed by `rest` ends here: it becomes lines of at most the bound.
    void add_completed_partial(std::string& partial, std::string_view rest) {
        partial.append(rest);
        cut_long_start(partial);
        add_complete(owned_.emplace_back(std::move(partial)));
        partial.clear();
    }

    // `partial` has grown by a piece without a line end: whatever is beyond the bound leaves it now
    // as lines of their own, so it never holds more than the bound.
    void add_growing_partial(std::string& partial, std::string_view piece) {
        partial.append(piece);
        cut_long_start(partial);
    }

    std::span<const std::string_view> lines() const { return lines_; }

  private:
    void cut_long_start(std::string& text) {
        size_t taken = 0;
        while (text.size() - taken > kMaxOutputLineBytes) {
            const std::string_view rest = std::string_view(text).substr(taken);
            const size_t cut = cut_position(rest);
            lines_.push_back(owned_.emplace_back(rest.substr(0, cut)));
            taken += cut;
        }
        text.erase(0, taken);
    }

    LineEnds ends_;
    std::vector<std::string_view> lines_;
    std::deque<std::string> owned_;
};

// A last line without a line end, handed on alone.
void hand_on_last_line(std::string& partial, const LineBatchHandler& on_batch) {
    if (partial.empty())
        return;
    std::string_view last = partial;
    remove_carriage_return(last);
    on_batch(std::span<const std::string_view>(&last, 1));
    partial.clear();
}

using Next = OutputDrain::Reader::Next;

// Reads what `next` takes from `fd`, the pipe it reads.
template <typename TakeNext>
void read_batches(int fd, TakeNext next_of, LineEnds ends, const LineBatchHandler& on_batch) {
    // Not zeroed: only the part that reads fill is ever touched.
    const size_t buffer_size = enlarge_pipe(fd);
    const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    std::string partial;  // the start of a line whose end has not come yet, at most the bound
    BatchBuilder batch(ends);
    while (true) {
        const Next next = next_of(buffer.get(), buffer_size);
        if (next.kind == Next::Kind::job_output_end) {
            // The job's last line without a line end is its own, whatever comes after it.
            hand_on_last_line(partial, on_batch);
            continue;
        }
        if (next.kind == Next::Kind::pipe_end) {
            // End of stream (or a failed read, after which nothing more can come): a last line
            // without a line end still counts.
            hand_on_last_line(partial, on_batch);
            return;
        }
        const std::string_view chunk(buffer.get(), next.count);
        batch.clear();
        size_t begin = 0;
        size_t end = find_line_end(chunk, 0, ends);
        if (end != std::string_view::npos && !partial.empty()) {
            batch.add_completed_partial(partial, chunk.substr(0, end));
            begin = end + 1;
            end = find_line_end(chunk, begin, ends);
        }
        while (end != std::string_view::npos) {
            const std::string_view line = chunk.substr(begin, end - begin);
            if (line.size() <= kMaxOutputLineBytes) {
                batch.add_complete(line);
            } else {
                batch.add_completed_partial(partial, line);
            }
            begin = end + 1;
            end = find_line_end(chunk, begin, ends);
        }
        batch.add_growing_partial(partial, chunk.substr(begin));
        if (!batch.lines().empty())
            on_batch(batch.lines());
    }
}

}  // namespace

void read_line_batches(int fd, LineEnds ends, const LineBatchHandler& on_batch) {
    read_batches(
        fd, [fd](char* buffer, size_t size) { return OutputDrain::Reader::read(fd, buffer, size); },
        ends, on_batch);
}

void read_line_batches(OutputDrain::Reader& reader, LineEnds ends,
                       const LineBatchHandler& on_batch) {
    read_batches(
        reader.fd(), [&reader](char* buffer, size_t size) { return reader.next(buffer, size); },
        ends, on_batch);
}

}  // namespace veltrin
