#include "common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "common/text.h"

namespace veltrin {

namespace {

using std::chrono::milliseconds;

std::string wait_text(milliseconds wait) {
    if (wait.count() % 1000 != 0)
        return std::to_string(wait.count()) + " ms";
    const auto seconds = wait.count() / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

FileLockError open_error(int error, const std::filesystem::path& lock_file) {
    const std::string name = path_to_text(lock_file);
    switch (error) {
        case ELOOP:
            return FileLockError(
                error, "The lock file " + name + " is a symbolic link, which is never followed.");
        case EISDIR:
            return FileLockError(error, "The lock file " + name + " is a folder.");
        default:
            return FileLockError(
                error, "Could not open the lock file " + name + ": " + os_error_text(error));
    }
}

FileLockError check_error(int error, const std::filesystem::path& lock_file) {
    return FileLockError(error, "Could not check the lock file " + path_to_text(lock_file) + ": " +
                                    os_error_text(error));
}

FileLockError lock_error(int error, const std::filesystem::path& lock_file) {
    return FileLockError(error, "Could not lock the lock file " + path_to_text(lock_file) + ": " +
                                    os_error_text(error));
}

FileLockError held_error(const std::filesystem::path& lock_file, milliseconds wait) {
    return FileLockError(EWOULDBLOCK, "Another program holds the lock file " +
                                          path_to_text(lock_file) + " (waited " + wait_text(wait) +
                                          ").");
}

// One try at `fd`'s lock: true when taken, false while another open file holds it.
bool try_lock(int fd, const std::filesystem::path& lock_file) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            throw lock_error(errno, lock_file);
    }
    return true;
}

// Waits for `fd`'s lock with no bound.
void block_on(int fd, const std::filesystem::path& lock_file) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            throw lock_error(errno, lock_file);
    }
}

// flock itself has no time-out, so a bounded wait tries again at short steps. Short, because the
// one who waits holds the queue's turn meanwhile (see below): the holder cannot come back for the
// lock before this try, so a step only delays the hand-over, never loses it.
constexpr milliseconds kLongestStep(10);

void wait_on(int fd, const std::filesystem::path& lock_file,
             std::chrono::steady_clock::time_point deadline, const std::filesystem::path& named,
             milliseconds wait) {
    milliseconds step(1);
    while (!try_lock(fd, lock_file)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            throw held_error(named, wait);
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(step, deadline - now));
        step = std::min(step * 2, kLongestStep);
    }
}

// How long one waits for the turn before it looks whether the lock lies free meanwhile, and how
// long a lock found free is left to the one holding the turn before it counts as abandoned. The
// hand-over is several of the turn holder's steps, so one that runs, even on a busy machine,
// takes the lock within it.
constexpr milliseconds kLookAtLockEvery(100);
constexpr milliseconds kHandOver(5 * kLongestStep);

// Whether the lock lies free though another holds the turn; when it does, it is taken. Found
// free, it is let go again for a hand-over: one that holds the turn and runs takes it meanwhile
// (one that waits without bound wakes as it is let go), so a lock still free after it belongs to
// no one who waits in turn: that one has stopped (a signal, a debugger) or no longer tries, and
// must not keep a free lock from the rest.
bool lock_lies_free(int fd, const std::filesystem::path& lock_file) {
    if (!try_lock(fd, lock_file))
        return false;
    if (::flock(fd, LOCK_UN) != 0)
        throw lock_error(errno, lock_file);
    std::this_thread::sleep_for(kHandOver);
    return try_lock(fd, lock_file);
}

enum class Waited { for_turn, lock_taken };

// Waits for the turn, the flock on the queue file `turn`, until it is taken or the lock `fd` is
// found lying free past whoever holds the turn (then taken). A stopped process can hold the
// turn, so the turn is tried at steps rather than waited for in the kernel, even without a bound.
Waited wait_for_turn(int turn, const std::filesystem::path& queue_file, int fd,
                     const std::filesystem::path& lock_file,
                     std::optional<std::chrono::steady_clock::time_point> deadline,
                     milliseconds wait) {
    using std::chrono::steady_clock;
    milliseconds step(1);
    auto next_look = steady_clock::now() + kLookAtLockEvery;
    while (!try_lock(turn, queue_file)) {
        auto now = steady_clock::now();
        if (now >= next_look) {
            if (lock_lies_free(fd, lock_file))
                return Waited::lock_taken;
            now = steady_clock::now();
            next_look = now + kLookAtLockEvery;
        }
        if (deadline && now >= *deadline) {
            // A lock free at the end of the wait is taken rather than refused.
            if (try_lock(fd, lock_file))
                return Waited::lock_taken;
            throw held_error(lock_file, wait);
        }
        steady_clock::duration pause = std::min<steady_clock::duration>(step, next_look - now);
        if (deadline)
            pause = std::min<steady_clock::duration>(pause, *deadline - now);
        std::this_thread::sleep_for(pause);
        step = std::min(step * 2, kLongestStep);
    }
    return Waited::for_turn;
}

// The queue file beside a lock file, opened when it can serve: a regular file, never through a
// link. It only orders those who wait, so one that cannot be made or opened (a read-only folder,
// a name too long, something else lying there) leaves the wait as it was, first come or not.
UniqueFd open_queue(const std::filesystem::path& queue_file, bool create) {
    UniqueFd fd(::open(
        queue_file.c_str(),
        O_RDWR | (create ? O_CREAT : 0) | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat info {};
    if (fd && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)))
        fd.reset();
    return fd;
}

// A plain flock is not fair: when its holder lets go and takes it again at once, as a writer
// storing one entry after another does, a waiter that was not scheduled in between, or that tries
// only now and then, never gets it. So whoever has to wait first takes the turn: the flock on a
// queue file beside the lock file, held until the lock is taken. Everyone takes the turn before
// the lock once the queue file exists (it is made by the first who had to wait), so a holder that
// comes back queues behind the waiter, which gets the lock as soon as it is let go. The turn only
// orders those who run: a lock that its holder left lies free for no one for long (see
// wait_for_turn). The bound covers both waits and names the lock file.
void take_lock(int fd, const std::filesystem::path& lock_file,
               std::optional<milliseconds> wait_limit) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (wait_limit)
        deadline = std::chrono::steady_clock::now() + *wait_limit;
    const milliseconds wait = wait_limit.value_or(milliseconds(0));
    const std::filesystem::path queue_file = lock_queue_file(lock_file);
    const auto lock_taken_in_turn = [&](const UniqueFd& turn) {
        return turn && wait_for_turn(turn.get(), queue_file, fd, lock_file, deadline, wait) ==
                           Waited::lock_taken;
    };
    UniqueFd turn = open_queue(queue_file, false);
    if (lock_taken_in_turn(turn) || try_lock(fd, lock_file))
        return;
    if (!turn) {
        turn = open_queue(queue_file, true);
        if (lock_taken_in_turn(turn))
            return;
    }
    if (deadline)
        wait_on(fd, lock_file, *deadline, lock_file, wait);
    else
        block_on(fd, lock_file);
    // Closing `turn` hands the turn to the next who waits.
}

}  // namespace

std::filesystem::path lock_queue_file(const std::filesystem::path& lock_file) {
    std::filesystem::path queue = lock_file;
    queue += ".queue";
    return queue;
}

std::filesystem::path lock_file_for(const std::filesystem::path& path) {
    std::filesystem::path name = path;
    // "/a/voice/" names the folder "voice", not an empty last part.
    if (!name.has_filename() && name.has_parent_path())
        name = name.parent_path();
    return name.parent_path() / ("." + name.filename().string() + ".lock");
}

FileLock::FileLock(const std::filesystem::path& lock_file,
                   std::optional<std::chrono::milliseconds> wait_limit)
    : fd_(::open(lock_file.c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600)) {
    if (!fd_)
        throw open_error(errno, lock_file);
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0)
        throw check_error(errno, lock_file);
    // A pipe or a device named like the lock file is something else that happens to lie there.
    if (!S_ISREG(info.st_mode)) {
        throw FileLockError(EINVAL,
                            "The lock file " + path_to_text(lock_file) + " is not a regular file.");
    }
    take_lock(fd_.get(), lock_file, wait_limit);
}

}  // namespace veltrin
