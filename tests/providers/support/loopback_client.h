#pragma once
// A raw TCP client for the callback listener tests, where the exact bytes matter.

#include <cstdint>
#include <string>

#include "common/unique_fd.h"

namespace veltrin::testing {

// Connects to 127.0.0.1:`port`; throws std::runtime_error when that fails.
UniqueFd connect_loopback(uint16_t port);

// Sends `request`, then reads until the server closes the connection.
std::string send_and_read_all(uint16_t port, const std::string& request);

// Reads until the server closes the connection.
std::string read_until_closed(int fd);

}  // namespace veltrin::testing
