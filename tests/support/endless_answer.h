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

// Sends `head` (which must announce a chunked body), `body` as one chunk, the last chunk, and
// then trailer lines without end: the body is whole, only a bound on trailers stops the reply.
RawHttpServer::Handler endless_trailers(std::string head, std::string body);

}  // namespace veltrin::testing
