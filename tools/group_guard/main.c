/* The guard of one process group that the launcher leads: it ends the whole group once the
   launcher is gone, however the launcher went.

   The launcher starts it inside the group before the group's own program runs, with every
   catchable signal ignored (that survives exec, and this program has one thread and changes no
   disposition), so a member that signals its own group, a terminal or the kernel's SIGHUP to an
   orphaned group cannot end it early; only SIGKILL can. Standard input is the read end of a pipe
   whose only write end the launcher holds: the kernel closes that end when the launcher dies,
   SIGKILL included, and the read returns.

   It makes four kinds of system call and nothing else, so it is built without the C library:
   no loader, no library start-up, a few pages of memory. */

#include <errno.h>
#include <linux/prctl.h>
#include <signal.h>
#include <sys/syscall.h>

static long call3(long number, long a, long b, long c) {
#if defined(__x86_64__)
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
#elif defined(__aarch64__)
    register long x8 __asm__("x8") = number;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    __asm__ volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
    return x0;
#else
#error "the group guard knows the system call convention of x86-64 and AArch64 only"
#endif
}

__attribute__((noreturn, force_align_arg_pointer)) void _start(void) {
    /* What `ps` and `top` show, rather than the descriptor number it was started from. */
    call3(SYS_prctl, PR_SET_NAME, (long)"veltrin-guard", 0);

    /* The launcher never writes: the pipe only ever ends. */
    char byte = 0;
    for (;;) {
        const long got = call3(SYS_read, 0, (long)&byte, 1);
        if (got > 0 || got == -EINTR)
            continue;
        break;
    }

    /* The group the guard was born into: no other process can move it out. The guard is a
       member too, so it ends with the rest. */
    call3(SYS_kill, 0, SIGKILL, 0);
    for (;;)
        call3(SYS_exit_group, 0, 0, 0);
}
