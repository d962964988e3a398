#pragma once
// A loopback server for tests where the exact bytes matter: it records each request as it came
// and lets the test write any answer, broken or stalled ones included.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace veltrin::testing {

class RawHttpServer {
  public:
    // Answers one accepted connection; `request` holds the head and the announced body.
    using Handler = std::function<void(RawHttpServer& server, int fd, const std::string& request)>;

    explicit RawHttpServer(Handler handler);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string url(std::string_view path = "/") const;

    // Every request received so far, in order.
    std::vector<std::string> requests() const;

    // For a handler that stalls: waits until the test releases it or the server stops.
    void wait_for_release();
    void release();

    static void write_all(int fd, std::string_view bytes);

  private:
    void serve();

    Handler handler_;
    UniqueFd listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace veltrin::testing
