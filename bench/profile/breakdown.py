#!/usr/bin/env python3
"""Sorts the samples of a hub's perf.data into where the time of a delivery goes.

    breakdown.py PERF_DATA [CPU_US_PER_DELIVERY]

Each sample goes to the first bucket that matches: a system call on its stack (by the call), else
its leaf function (marshalling, allocation, locks, counters, clock, ...). With the bench's CPU time
per delivery, each bucket is also given in microseconds per (sample, sink) delivery.
"""
import re
import subprocess
import sys
from collections import Counter

# A system call is known by its kernel entry or by libc's stub for it (the stub's own time counts).
SYSCALLS = [
    ("sendto: the put's request and the reply, TCP to loopback", r"__x64_sys_sendto|__libc_send\b"),
    ("recvfrom: reading requests and replies", r"__x64_sys_recvfrom|__libc_recv\b"),
    ("poll: ORB threads waiting for the next message", r"__x64_sys_poll|__GI___poll|^__poll"),
    ("futex: waking threads, waiting, contended locks", r"__x64_sys_futex|__futex_abstimed|futex_wa"),
    ("DDS sockets (sendmsg/recvmsg/select)",
     r"__x64_sys_(sendmsg|recvmsg|select|pselect6|ppoll)|__libc_(sendmsg|recvmsg)"),
    ("other system calls", r"__x64_sys_|__do_sys_|do_syscall_64"),
]
LEAVES = [
    ("marshalling (CDR, type codes, any)", r"TypeCode|cdrStream|cdrMemoryStream|Any::|operator<<=|operator>>="
     r"|marshal|Marshal|serdata|dds_stream"),
    ("allocation (malloc, new, free)", r"malloc|_int_free|cfree|\bfree\b|operator new|operator delete|tcache"),
    ("locks (mutex, condition variables, atomics)", r"pthread_mutex|pthread_cond|omni_mutex|omni_condition"
     r"|lll_|ddsrt_mutex|ddsrt_cond"),
    ("connector counters and histograms", r"ConnectorStatistics|LatencyHistogram"),
    ("clock reads", r"clock_gettime|gettimeofday|vdso"),
    ("ORB request handling (GIOP, connections, dispatch)", r"^omni|^_omni|giop|GIOP|CORBA::"),
    ("DDS (Cyclone's own code, marshalling included: its library has no symbols)",
     r"libddsc|^dds|^ddsi|^ddsrt|^nn_|^whc|^rhc"),
]


def bucket(stack):
    for name, pattern in SYSCALLS:
        if any(re.search(pattern, frame) for frame in stack):
            return name
    leaf = stack[0] if stack else "?"
    for name, pattern in LEAVES:
        if re.search(pattern, leaf):
            return name
    if leaf.startswith("[k]"):
        return "kernel, outside system calls (interrupts, scheduling, page faults)"
    return "other user code (middleware, ports, publishers, component, libstdc++)"


def main():
    data = sys.argv[1]
    per_delivery = float(sys.argv[2]) if len(sys.argv) > 2 else None
    script = subprocess.run(["perf", "script", "-i", data, "-F", "ip,sym,dso"], capture_output=True,
                            text=True, check=True).stdout
    counts = Counter()
    stack = []
    for line in script.splitlines() + [""]:
        line = line.strip()
        if not line:
            if stack:
                counts[bucket(stack)] += 1
            stack = []
            continue
        parts = line.split(None, 1)
        sym = parts[1] if len(parts) > 1 else "?"
        stack.append(("[k] " if "kernel.kallsyms" in sym else "") + sym)
    total = sum(counts.values())
    print(f"{total} samples")
    print(f"{'share':>6}  {'us/delivery':>11}  where")
    for name, n in counts.most_common():
        share = n / total if total else 0
        us = f"{share * per_delivery:11.1f}" if per_delivery else f"{'-':>11}"
        print(f"{share * 100:5.1f}%  {us}  {name}")


if __name__ == "__main__":
    main()
