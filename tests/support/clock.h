// The clock the benchmarks time single frames with, and the resident size
// they measure memory by.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdio>

// Monotonic clock [ms]. (<chrono> does not build with the CP932 execution
// character set of the program's sources.)
inline double NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

// Resident size of this process [bytes].
inline double ResidentBytes() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0.0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}
