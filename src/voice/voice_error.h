#pragma once

#include <stdexcept>

namespace veltrin {

// A failure of a voice installation step, already worded as the sentence the page shows.
class VoiceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace veltrin
