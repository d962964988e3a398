#pragma once

#include "host/command_error.h"

namespace veltrin {

// A sign-in that ends without tokens; the message is the page's error text as it stands.
class SigninError : public CommandError {
  public:
    using CommandError::CommandError;
};

}  // namespace veltrin
