#include "crash/support/killed_writer.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/line_reader.h"

namespace veltrin::testing {

namespace {

uint64_t choose_seed() {
    if (const char* text = std::getenv("VELTRIN_CRASH_SEED"); text != nullptr && *text != '\0')
        return std::strtoull(text, nullptr, 10);
    return std::random_device{}() ^ (static_cast<uint64_t>(std::random_device{}()) << 32);
}

}  // namespace

KilledWriter run_and_kill(SpawnRequest request, std::chrono::microseconds run_for) {
    request.output = ChildStream::pipe;
    request.own_process_group = true;
    const std::unique_ptr<ChildProcess> child = ChildProcess::spawn(request);
    const UniqueFd output = child->take_output();
    LineReader reader(output.get());
    KilledWriter result;
    if (reader.next_line()) {
        std::this_thread::sleep_for(run_for);
        // Whether it was still running: a writer that ended by itself was not killed mid-way.
        result.killed = !child->try_wait().has_value();
    }
    child->kill();
    child->wait();
    while (std::optional<std::string> line = reader.next_line())
        result.lines.push_back(std::move(*line));
    return result;
}

std::chrono::microseconds time_per_write(SpawnRequest request, const std::string& done_prefix,
                                         int count) {
    request.output = ChildStream::pipe;
    request.own_process_group = true;
    const std::unique_ptr<ChildProcess> child = ChildProcess::spawn(request);
    const UniqueFd output = child->take_output();
    LineReader reader(output.get());
    std::chrono::microseconds per_write{0};
    // From the first line on, as in the rounds: a writer's first write may cost more than the
    // next ones, and the kills must reach past it too.
    if (reader.next_line()) {
        const auto start = std::chrono::steady_clock::now();
        int done = 0;
        while (std::optional<std::string> line = reader.next_line()) {
            if (line->starts_with(done_prefix) && ++done == count) {
                per_write = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - start) /
                            count;
                break;
            }
        }
    }
    child->kill();
    child->wait();
    return per_write;
}

KillSchedule::KillSchedule() : seed_(choose_seed()), random_(seed_) {}

std::string KillSchedule::describe() const {
    return "kill moments from seed " + std::to_string(seed_) +
           " (repeat with VELTRIN_CRASH_SEED=" + std::to_string(seed_) + ")";
}

std::chrono::microseconds KillSchedule::next(std::chrono::microseconds window) {
    std::uniform_int_distribution<int64_t> spread(0, window.count());
    return std::chrono::microseconds(spread(random_));
}

bool KillSchedule::one_in(unsigned n) {
    return std::uniform_int_distribution<unsigned>(1, n)(random_) == 1;
}

std::optional<unsigned long> last_numbered(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->starts_with(prefix))
            return std::strtoul(it->c_str() + prefix.size(), nullptr, 10);
    }
    return std::nullopt;
}

size_t count_entries_starting_with(const std::filesystem::path& folder, const std::string& prefix) {
    std::error_code error;
    size_t count = 0;
    for (std::filesystem::directory_iterator it(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (it->path().filename().native().starts_with(prefix))
            ++count;
    }
    return count;
}

}  // namespace veltrin::testing
