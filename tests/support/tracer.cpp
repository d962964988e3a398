/*
 * A forked child seizes the traced process with ptrace and pauses for good; let_go kills and reaps
 * that child.
 */
#include "support/tracer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veltrin::testing {

Tracer::Tracer(pid_t traced) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    tracer_ = ::fork();
    if (tracer_ == 0) {
        if (::ptrace(PTRACE_SEIZE, traced, nullptr, nullptr) == 0)
            (void)!::write(ready[1], "x", 1);
        while (true)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // Attached only when the child wrote its byte, which it does only after a successful seize.
    attached_ = tracer_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
}

void Tracer::let_go() {
    if (tracer_ <= 0)
        return;
    ::kill(tracer_, SIGKILL);
    ::waitpid(tracer_, nullptr, 0);
    tracer_ = 0;
}

}  // namespace veltrin::testing
