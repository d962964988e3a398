#pragma once

#include <stdexcept>

namespace veltrin {

// A provider check or discovery that failed; the text is the sentence the page shows.
class ProviderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace veltrin
