/*
 * Runs an already bound httplib server on a thread of its own and checks every millisecond until
 * it reports running.
 */
#include "support/listening_server.h"

#include <chrono>

namespace veltrin::testing {

std::thread listen_in_background(httplib::Server& server) {
    std::thread thread([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return thread;
}

}  // namespace veltrin::testing
