#pragma once
// Splits a child's output stream into batches of lines: each read takes what the pipe holds and
// its complete lines form one batch, so a writer of many lines costs one file append and one lock
// of the log list per read rather than per line.

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "core_control/output_drain.h"

namespace veltrin {

// What ends a line. A progress display that redraws its line after a carriage return is read with
// `line_feed_or_carriage_return`, so each redraw comes out as a line of its own (and a carriage
// return before a line feed as an empty one).
enum class LineEnds { line_feed, line_feed_or_carriage_return };

// The longest line handed on. A longer one is cut into lines of at most this many bytes (at a
// UTF-8 character boundary where there is one within three bytes), each the next line, so no byte
// is lost and memory stays bounded whatever a child prints. The log list keeps 500 entries and the
// main loop up to 1000 waiting "log-line" events, so this bound also bounds what they can hold.
inline constexpr size_t kMaxOutputLineBytes = 64 * 1024;

using LineBatchHandler = std::function<void(std::span<const std::string_view>)>;

// Reads `fd` until it ends (or a read fails) and hands each read's complete lines to
// `on_batch`, in order, without their line end. `ends` says what ends a line: with line feeds
// only, a carriage return right before the line feed is removed too. A line that
// spans reads comes out whole up to kMaxOutputLineBytes, and a longer one in pieces of at most
// that; a last line without a line end comes out alone.
// The bytes are not checked: a line may hold invalid UTF-8. A pipe is enlarged to 1 MiB where the
// system allows, so a writer that floods is read in few, long batches.
void read_line_batches(int fd, LineEnds ends, const LineBatchHandler& on_batch);

// The same for the pipe of `reader`, which tells its drain when it waits for bytes and when it
// handles them (the batch's lines included). Once the job whose output it is has ended, a last line
// the job left without a line end comes out alone where the job's output ends, before anything
// that comes later.
void read_line_batches(OutputDrain::Reader& reader, LineEnds ends,
                       const LineBatchHandler& on_batch);

}  // namespace veltrin
