#include "support/endless_answer.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>

namespace veltrin::testing {

namespace {

// Sends `piece` again and again until a send fails: the client closed, or it stopped reading for
// the send time-out (so a client that hangs cannot hang the server's join as well).
void send_for_ever(int fd, const std::string& piece) {
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    while (true) {
        if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0)
            return;
    }
}

// A thousand well-formed header lines, sent again and again.
std::string filler_lines() {
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "X-Filler: " + std::string(50, 'x') + "\r\n";
    return lines;
}

}  // namespace

RawHttpServer::Handler endless_answer(std::string head, std::string piece) {
    if (piece.empty())
        piece.assign(64 * 1024, ' ');
    return [head = std::move(head), piece = std::move(piece)](RawHttpServer&, int fd,
                                                              const std::string&) {
        RawHttpServer::write_all(fd, head);
        send_for_ever(fd, piece);
    };
}

RawHttpServer::Handler endless_headers() {
    return [](RawHttpServer&, int fd, const std::string&) {
        RawHttpServer::write_all(fd, "HTTP/1.1 200 OK\r\n");
        send_for_ever(fd, filler_lines());
    };
}

RawHttpServer::Handler endless_trailers(std::string head, std::string body) {
    std::string start = std::move(head);
    if (!body.empty()) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", body.size());
        start += size + body + "\r\n";
    }
    start += "0\r\n";
    return [start = std::move(start)](RawHttpServer&, int fd, const std::string&) {
        RawHttpServer::write_all(fd, start);
        send_for_ever(fd, filler_lines());
    };
}

}  // namespace veltrin::testing
