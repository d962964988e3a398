#pragma once
// The built-in settings of the token file's store, in one place for the store itself and for the
// sign-ins that make one.

#include <chrono>
#include <filesystem>

namespace veltrin {

// The system's machine identity file, the identity's source when HOSTNAME is not set.
inline const std::filesystem::path kMachineIdFile = "/etc/machine-id";

// How long a store waits for the token file's lock while another program holds it.
inline constexpr std::chrono::milliseconds kTokenLockWait = std::chrono::seconds(10);

}  // namespace veltrin
