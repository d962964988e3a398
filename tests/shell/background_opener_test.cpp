// A URL opener opened in the background is reaped whether or not the pool of long waits had room
// for the worker that waits for it: an opener the full pool refused is reaped by the main loop.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "host/worker_pool.h"
#include "shell/background_opener.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;

// Takes every thread and waiting place of the long-wait pool until it is destroyed.
class FullLongWaitPool {
  public:
    FullLongWaitPool() {
        const std::shared_future<void> released = release_.get_future().share();
        while (WorkerPool::long_waits().submit([released] { released.wait(); })) {
        }
    }
    ~FullLongWaitPool() { release_.set_value(); }

  private:
    std::promise<void> release_;
};

// The pid the fake opener wrote, once its record is in place; 0 if none came within 10 s.
pid_t recorded_pid(const fs::path& record) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(record);
        pid_t pid = 0;
        if (in >> pid)
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

TEST(BackgroundOpener, AnOpenerTheFullPoolRefusedIsReapedByTheMainLoop) {
    test_support::TempDir bin("veltrin-opener");
    const fs::path record = bin.path() / "opener.pid";
    {
        std::ofstream script(bin.path() / "xdg-open");
        script << "#!/bin/sh\n"
               << "echo $$ > '" << record.string() << ".tmp'\n"
               << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    fs::permissions(bin.path() / "xdg-open", fs::perms(0755));
    const char* path = std::getenv("PATH");
    test_support::ScopedEnv search("PATH",
                                   bin.path().string() + ":" + (path ? path : "/usr/bin:/bin"));

    FullLongWaitPool full;
    open_url_in_background("http://127.0.0.1:9/");
    const pid_t opener = recorded_pid(record);
    ASSERT_NE(opener, 0) << "the opener never ran";

    // Reaped: not even a zombie is left with that id.
    const fs::path entry = "/proc/" + std::to_string(opener);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fs::exists(entry) && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(fs::exists(entry)) << "the refused opener was left unreaped";
}

}  // namespace
}  // namespace veltrin
