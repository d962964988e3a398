#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veltrin::tools_test {

// A program under test, started with pipes on its standard output and error and /dev/null as its
// input. Output is collected only while the test waits on it, so tests can look at what arrived
// at a given moment. A child still running at destruction is killed and reaped.
class ChildProcess {
  public:
    // `environment` holds "NAME=value" entries that replace or extend the test's own environment.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    // Collects output until `done` holds or the time-out passes; returns whether it held.
    bool read_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Collects all output and reaps the child: its wait status, or none after the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // True while the child has not ended (a zombie counts as ended but stays unreaped).
    bool running() const;

    void signal(int number) const;

  private:
    // Reads whatever is available within `timeout`; false once both pipes are at their end.
    bool pump(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

}  // namespace veltrin::tools_test
