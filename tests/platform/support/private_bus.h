#pragma once
// A session bus of the test's own: a dbus-daemon with nothing to activate, named by
// DBUS_SESSION_BUS_ADDRESS while it lives.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/scoped_env.h"

namespace veltrin::test_support {

class PrivateBus {
  public:
    // Keeps its configuration and socket in `folder`.
    explicit PrivateBus(const std::filesystem::path& folder);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

  private:
    pid_t pid_ = -1;
    std::string address_;
    ScopedEnv env_;
};

}  // namespace veltrin::test_support
