#pragma once
// A process monitor tick forced into the moment a start tells the page or the tray that its core
// runs: the widest window a start could leave between its running flag and that word, made
// certain instead of waited for.

#include <thread>
#include <vector>

namespace veltrin {

class Application;

class TickAtStartNews {
  public:
    TickAtStartNews() = default;
    TickAtStartNews(const TickAtStartNews&) = delete;
    TickAtStartNews& operator=(const TickAtStartNews&) = delete;
    ~TickAtStartNews() { join(); }

    // Once the started core (a stand-in that exits at once) has ended, runs one monitor tick on
    // a thread of its own, and returns when that tick is through or waits for the running flag's
    // lock, which the start then holds. Called on the start's thread, before its word leaves.
    void tick(Application& app);

    // Waits for every tick started here.
    void join();

  private:
    std::vector<std::thread> ticks_;
};

}  // namespace veltrin
