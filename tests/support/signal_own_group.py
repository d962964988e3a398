#!/usr/bin/env python3
# A program that misbehaves as a real one may, for the tests of the group guard: it looks at
# which other processes its process group held when it started (the guard, if it was there
# first), ignores every signal it can, starts a worker that inherits that, and sends its own group
# every signal but SIGKILL and SIGSTOP, as `kill 0` or `trap 'kill 0' EXIT` in a script would.
# With "stop" it then stops the other processes it found. Finally it writes
# "<worker> <other> ..." to the record (whole, then renamed into place) and waits to be killed.
#
#   signal_own_group.py RECORD run|stop
import os
import signal
import sys
import time

record, mode = sys.argv[1], sys.argv[2]
me = os.getpid()
group = os.getpgrp()


def live_members():
    found = []
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % name) as stat_file:
                stat = stat_file.read()
        except OSError:
            continue
        fields = stat[stat.rindex(')') + 2:].split()
        if fields[0] not in ('Z', 'X') and int(fields[2]) == group:
            found.append(int(name))
    return found


others = [pid for pid in live_members() if pid != me]

sent = []
for number in range(1, signal.NSIG):
    if number in (signal.SIGKILL, signal.SIGSTOP):
        continue
    try:
        signal.signal(number, signal.SIG_IGN)
        sent.append(number)
    except (OSError, ValueError, RuntimeError):
        pass  # the C library keeps a few for itself; they are not sent

worker = os.fork()
if worker == 0:
    os.execvp('sleep', ['sleep', '600'])

for number in sent:
    os.killpg(group, number)
if mode == 'stop':
    for pid in others:
        os.kill(pid, signal.SIGSTOP)

with open(record + '.tmp', 'w') as out:
    out.write(' '.join(str(pid) for pid in [worker] + others) + '\n')
os.rename(record + '.tmp', record)
while True:
    time.sleep(600)
