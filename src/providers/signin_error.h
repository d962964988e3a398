#pragma once

#include <stdexcept>

namespace veltrin {

// A sign-in that ends without tokens; the message is the page's error text as it stands.
class SigninError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace veltrin
