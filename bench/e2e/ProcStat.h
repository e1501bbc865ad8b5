#pragma once

#include <sys/types.h>

#include <cstdint>

namespace bench {

// What the kernel says about a process we started.
// CPU time of all its live threads in ns (the sum of their schedstat run times: exact, unlike the
// tick-rounded utime and stime). -1 when the process is gone.
std::int64_t processCpuNs(pid_t pid);
// Resident set size in KiB (VmRSS); -1 when unknown.
long processRssKb(pid_t pid);
int processThreads(pid_t pid);

}  // namespace bench
