#pragma once
// Random bytes for secrets: sign-in states and verifiers, and the token file's nonces.

#include <cstddef>
#include <string>

namespace veltrin {

// `count` bytes from the secure random generator. Throws std::runtime_error when it fails.
std::string secure_random_bytes(size_t count);

}  // namespace veltrin
