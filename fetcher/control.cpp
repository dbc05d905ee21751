// Run control: when the program should end, why it ends, and waiting that notices it.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "fetcher/fetcher.h"

volatile std::sig_atomic_t FetcherStopSignal = 0;
volatile std::sig_atomic_t FetcherStopSender = 0;
int FetcherParentPid = 0;

int FetcherShouldStop() {
    if (FetcherStopSignal) return 1;
    // The chart started us; once it is gone we are adopted by another process.
    return FetcherParentPid != 0 && getppid() != FetcherParentPid;
}

std::string FetcherEndReason() {
    const int sig = FetcherStopSignal;
    const int sender = FetcherStopSender;
    if (sig == SIGTERM && FetcherParentPid != 0 && sender == FetcherParentPid) return std::string();
    if (sig) {
        const char* name = sigabbrev_np(sig);
        return std::string("stopped by SIG") + (name ? name : std::to_string(sig).c_str()) +
               (sender > 0 ? " from process " + std::to_string(sender) : std::string());
    }
    // The chart's going is how it stops us: the normal end, said by nobody.
    return std::string();
}

int FetcherSleep(double seconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double end = static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9 + seconds;
    for (;;) {
        if (FetcherShouldStop()) return 1;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double left = end - (static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9);
        if (left <= 0.0) return 0;
        // Short slices, so a stop is noticed within a fifth of a second.
        const double slice = left < 0.2 ? left : 0.2;
        timespec ts{static_cast<time_t>(slice), static_cast<long>((slice - static_cast<long>(slice)) * 1e9)};
        nanosleep(&ts, nullptr);
    }
}
