#!/usr/bin/env python3
"""Holds memory away from the page cache for a cold measurement.

Usage: hold_memory.py LEAVE_MB [SECONDS]

Maps anonymous memory in steps of 64 MB, writes to every page and locks it (mlock, where
the system allows) until MemAvailable of /proc/meminfo is at most LEAVE_MB, then holds it
until it is ended by a signal, its parent process ends, or SECONDS pass (default 3600).
Growing step by step lets the kernel's own figure say when to stop, rather than a size
taken from it once. Without swap, written anonymous pages cannot be reclaimed either, so
the lock only makes sure. Prints one line once the memory is held:
    held MEGABYTES MB locked=yes|no(REASON) available_mb=MB pid=PID
The machine may be shared: while holding, whenever MemAvailable falls below a quarter of
LEAVE_MB (other processes grew), it gives steps back until it is above that again, each
with a line "released 64 MB available_mb=MB" on standard error. Its oom_score_adj is 1000,
so that if memory still runs out the kernel's OOM killer ends this holder first.
A wrong command line gives a usage line on standard error and exit code 2.
"""
import ctypes
import ctypes.util
import mmap
import os
import signal
import sys
import time

USAGE = "usage: hold_memory.py LEAVE_MB [SECONDS]"
PR_SET_PDEATHSIG = 1
STEP_MB = 64


def parse_arguments(argv):
    """(leave_mb, seconds) from the command line, or None when it is wrong."""
    if len(argv) not in (2, 3):
        return None
    try:
        leave = int(argv[1], 10)
        seconds = int(argv[2], 10) if len(argv) > 2 else 3600
    except ValueError:
        return None
    if leave < 0 or seconds < 1:
        return None
    return leave, seconds


def available_mb():
    """MemAvailable of /proc/meminfo in MB."""
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) // 1024
    return 0


def hold_step(libc, steps):
    """Maps, writes and locks one step; appends it to steps. Returns the lock's error or ""."""
    size = STEP_MB * 1024 * 1024
    memory = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    block = (ctypes.c_char * size).from_buffer(memory)
    address = ctypes.addressof(block)
    ctypes.memset(address, 1, size)
    error = ""
    if libc.mlock(ctypes.c_void_p(address), ctypes.c_size_t(size)) != 0:
        error = os.strerror(ctypes.get_errno()).replace(" ", "_")
    del block  # the mapping can be closed (and so unlocked) once no view of it is left
    steps.append(memory)
    return error


def hold_until(steps, leave, deadline):
    """Holds steps until deadline, giving one back whenever MemAvailable < leave / 4."""
    while time.monotonic() < deadline:
        time.sleep(0.1)
        while steps and available_mb() < leave // 4:
            steps.pop().close()
            print(f"released {STEP_MB} MB available_mb={available_mb()}", file=sys.stderr, flush=True)


def main():
    arguments = parse_arguments(sys.argv)
    if arguments is None:
        print(USAGE, file=sys.stderr)
        return 2
    leave, seconds = arguments
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    # The holder goes when the script that started it goes, however that one ends.
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    try:
        with open("/proc/self/oom_score_adj", "w") as adjust:
            adjust.write("1000\n")
    except OSError:
        pass
    steps = []
    lock_error = ""
    while available_mb() > leave:
        try:
            lock_error = hold_step(libc, steps) or lock_error
        except OSError:
            break
    locked = "yes" if not lock_error else f"no({lock_error})"
    print(f"held {len(steps) * STEP_MB} MB locked={locked} available_mb={available_mb()} pid={os.getpid()}", flush=True)
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(0))
    hold_until(steps, leave, time.monotonic() + seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
