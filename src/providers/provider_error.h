#pragma once

#include "host/command_error.h"

namespace veltrin {

// A provider check or discovery that failed; the text is the sentence the page shows.
class ProviderError : public CommandError {
  public:
    using CommandError::CommandError;
};

}  // namespace veltrin
