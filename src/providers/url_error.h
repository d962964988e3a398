#pragma once

#include <stdexcept>

namespace veltrin {

// Text that is not a URL; the message says why ("invalid port number").
class UrlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace veltrin
