#pragma once
// A listener on 127.0.0.1 at a free port that counts the requests it gets (connections that send
// something; a browser may open a connection ahead of a navigation it then never makes) and
// answers each with an empty "200 OK" that any origin may read.

#include <atomic>
#include <thread>

#include "common/unique_fd.h"

namespace veltrin::testing {

class LoopbackListener {
  public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    int requests() const { return requests_; }

  private:
    void serve();

    UniqueFd socket_;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace veltrin::testing
