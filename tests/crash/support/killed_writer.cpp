#include "crash/support/killed_writer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "support/line_reader.h"

namespace veltrin::testing {

namespace {

uint64_t choose_seed() {
    if (const char* text = std::getenv("VELTRIN_CRASH_SEED"); text != nullptr && *text != '\0')
        return std::strtoull(text, nullptr, 10);
    return std::random_device{}() ^ (static_cast<uint64_t>(std::random_device{}()) << 32);
}

// Appends what one read brings; false at the end of the stream or on an error.
bool read_some(int fd, std::string& text) {
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        text.append(buffer, static_cast<size_t>(got));
        return true;
    }
}

}  // namespace

KilledWriter run_and_kill(SpawnRequest request, std::chrono::microseconds run_for) {
    request.output = ChildStream::pipe;
    request.own_process_group = true;
    const std::unique_ptr<ChildProcess> child = ChildProcess::spawn(request);
    const UniqueFd output = child->take_output();
    std::string text;
    // Up to the first line, then on until the moment of the kill: the output is read all along,
    // so the writer never waits on a full pipe when the kill comes.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        timespec wait{};
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            wait.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
        }
        pollfd ready{output.get(), POLLIN, 0};
        // To the microsecond: a whole write can take less than a millisecond.
        if (::ppoll(&ready, 1, deadline ? &wait : nullptr, nullptr) <= 0)
            continue;  // the deadline is checked again above
        if (!read_some(output.get(), text))
            break;  // the writer ended
        if (!deadline && text.find('\n') != std::string::npos) {
            text.erase(0, text.find('\n') + 1);
            deadline = std::chrono::steady_clock::now() + run_for;
        }
    }
    KilledWriter result;
    // Whether it was still running: a writer that ended by itself was not killed mid-way.
    result.killed = deadline && !child->try_wait().has_value();
    child->kill();
    child->wait();
    while (read_some(output.get(), text)) {
    }
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        result.lines.push_back(text.substr(start, end - start));
    return result;
}

std::chrono::microseconds time_per_write(SpawnRequest request, const std::string& done_prefix,
                                         int count) {
    request.output = ChildStream::pipe;
    request.own_process_group = true;
    const std::unique_ptr<ChildProcess> child = ChildProcess::spawn(request);
    const UniqueFd output = child->take_output();
    LineReader reader(output.get());
    std::vector<std::chrono::microseconds> writes;
    // From the first line on, as in the rounds: a writer's first write may cost more than the
    // next ones, and the kills must reach past it too. The median of the writes, not their mean:
    // one write held up by a busy disk would stretch the window until a whole script fits in it.
    if (reader.next_line()) {
        auto start = std::chrono::steady_clock::now();
        while (std::optional<std::string> line = reader.next_line()) {
            if (!line->starts_with(done_prefix))
                continue;
            const auto now = std::chrono::steady_clock::now();
            writes.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - start));
            start = now;
            if (static_cast<int>(writes.size()) == count)
                break;
        }
    }
    std::chrono::microseconds per_write{0};
    if (static_cast<int>(writes.size()) == count) {
        std::nth_element(writes.begin(), writes.begin() + count / 2, writes.end());
        per_write = writes[count / 2];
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
