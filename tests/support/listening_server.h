#pragma once
// Loopback HTTP stand-ins built on httplib::Server.

#include <httplib.h>

#include <thread>

namespace veltrin::testing {

// Runs `server`, already bound, on a new thread and returns once it is listening. A server that
// is stopped before its loop has started would never notice (stop() only ends a running loop), so
// a test that ends before sending it anything would hang in the join.
std::thread listen_in_background(httplib::Server& server);

}  // namespace veltrin::testing
