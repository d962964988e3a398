#pragma once
// Splits a child's output stream into batches of lines: each read takes what the pipe holds and
// its complete lines form one batch, so a writer of many lines costs one file append and one lock
// of the log list per read rather than per line.

#include <functional>
#include <span>
#include <string_view>

#include "platform/line_reader.h"

namespace veltrin {

using LineBatchHandler = std::function<void(std::span<const std::string_view>)>;

// Reads `fd` until it ends (or a read fails) and hands each read's complete lines to
// `on_batch`, in order, without their line end. `ends` says what ends a line, as for LineReader:
// with line feeds only, a carriage return right before the line feed is removed too. A line
// longer than one read still comes out whole; a last line without a line end comes out alone.
// The bytes are not checked: a line may hold invalid UTF-8. A pipe is enlarged to 1 MiB where the
// system allows, so a writer that floods is read in few, long batches.
void read_line_batches(int fd, LineReader::Ends ends, const LineBatchHandler& on_batch);

}  // namespace veltrin
