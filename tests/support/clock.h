// The clock the benchmarks time single frames with.
#pragma once

#include <time.h>

// Monotonic clock [ms]. (<chrono> does not build with the CP932 execution
// character set of the program's sources.)
inline double NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}
