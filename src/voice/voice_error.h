#pragma once

#include "host/command_error.h"

namespace veltrin {

// A failure of a voice installation step, already worded as the sentence the page shows.
class VoiceError : public CommandError {
  public:
    using CommandError::CommandError;
};

}  // namespace veltrin
