#pragma once
// The one way a command body reports failure: it throws CommandError, whose text reaches the page
// verbatim as the rejection of its promise. Anything else a body throws is a fault of ours.

#include <stdexcept>

namespace veltrin {

class CommandError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A bad or missing page argument, already worded as the full rejection text.
class ArgumentError : public CommandError {
  public:
    using CommandError::CommandError;
};

}  // namespace veltrin
