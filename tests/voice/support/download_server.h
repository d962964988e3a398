#pragma once
// A loopback HTTP server that answers each path with bytes chosen by the test, down to a body
// cut short, a missing length or a stall, and records the paths asked for in order.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrin::testing {

struct CannedResponse {
    std::string head;  // status line and headers, without the blank line
    std::string body;
    // Close the connection after this many body bytes (a body cut short).
    size_t cut_after = std::string::npos;
    // Send the body in pieces of this size with `pause` between them (0: at once).
    size_t piece = 0;
    std::chrono::milliseconds pause{5};
    // Wait this long after the head before the body.
    std::chrono::milliseconds stall{0};
    // Runs once the request arrived, before anything is answered (a disk filled up at the very
    // moment the client gets to this file, say).
    std::function<void()> before_answer;

    // 200 with the body and, when `with_length`, its Content-Length.
    static CannedResponse ok(std::string body, bool with_length = true);
    // Any status with a small text body.
    static CannedResponse status(int code, const std::string& reason);
    // 302 to `location`.
    static CannedResponse redirect(const std::string& location);
};

class DownloadServer {
  public:
    DownloadServer();
    ~DownloadServer();
    DownloadServer(const DownloadServer&) = delete;
    DownloadServer& operator=(const DownloadServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;

    // Paths not routed answer 404.
    void route(const std::string& path, CannedResponse response);
    // The request paths received so far, in order of arrival.
    std::vector<std::string> requests() const;

  private:
    void accept_loop();
    void serve(int connection);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, CannedResponse> routes_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace veltrin::testing
