/* Records which other processes its process group holds, as its very first act, so that a test
   can tell what was in the group before this program ran: one "<pid> <program>" line each, where
   <program> is what /proc/<pid>/exe names, written whole to RECORD.tmp and renamed to RECORD.
   Then it exits. Built without anything that runs before main (a static program, no sanitizer),
   so the look comes as early as a program's can.

     group_members RECORD */

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char record[1 << 16];
static size_t used;

/* The state and group of `pid` from its stat line; 0 when it cannot be read. */
static int read_stat(long pid, char* state, long* group) {
    char path[64];
    char line[1024];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    const ssize_t got = read(file, line, sizeof line - 1);
    close(file);
    if (got <= 0)
        return 0;
    line[got] = '\0';
    /* The name may hold anything: fields are counted from its last closing parenthesis. */
    const char* name_end = strrchr(line, ')');
    long parent = 0;
    return name_end != NULL && sscanf(name_end + 1, " %c %ld %ld", state, &parent, group) == 3;
}

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const long me = (long)getpid();
    const long group = (long)getpgrp();
    DIR* proc = opendir("/proc");
    if (proc == NULL)
        return 1;
    for (struct dirent* entry = readdir(proc); entry != NULL; entry = readdir(proc)) {
        char* end = NULL;
        const long pid = strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == me)
            continue;
        char state = 0;
        long member_group = 0;
        if (!read_stat(pid, &state, &member_group) || member_group != group || state == 'Z' ||
            state == 'X')
            continue;
        char path[64];
        char program[512];
        snprintf(path, sizeof path, "/proc/%ld/exe", pid);
        const ssize_t length = readlink(path, program, sizeof program - 1);
        program[length > 0 ? length : 0] = '\0';
        const int wrote = snprintf(record + used, sizeof record - used, "%ld %s\n", pid, program);
        if (wrote > 0 && (size_t)wrote < sizeof record - used)
            used += (size_t)wrote;
    }
    closedir(proc);

    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.tmp", argv[1]);
    const int out = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || write(out, record, used) != (ssize_t)used || close(out) != 0)
        return 1;
    return rename(temporary, argv[1]) == 0 ? 0 : 1;
}
