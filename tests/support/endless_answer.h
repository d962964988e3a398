#pragma once
// Answers for RawHttpServer that never end: the server keeps sending until the client goes away.

#include <string>

#include "support/raw_http_server.h"

namespace veltrin::testing {

// Sends `head` (status line and headers, with the blank line) and then `piece` again and again.
// The default, 64 KiB of blanks, is a body that a JSON reader would accept as padding, so only a
// size bound stops it.
RawHttpServer::Handler endless_answer(std::string head, std::string piece = {});

// Sends the status line and then header lines without end.
RawHttpServer::Handler endless_headers();

}  // namespace veltrin::testing
