#pragma once
// An X server of the test's own, for a test that ends the server under a launcher: the shared one
// of the test program stays up for every other test.

#include <gio/gio.h>

#include <string>

namespace veltrin::testing {

class PrivateXServer {
  public:
    // Starts Xvfb on a free display and waits until it takes connections; display() is empty when
    // it did not come up.
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }
    // Ends the server (SIGTERM, so it removes its lock and socket) and reaps it.
    void end();

  private:
    GSubprocess* process_ = nullptr;
    std::string display_;
};

}  // namespace veltrin::testing
