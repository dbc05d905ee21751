/* Start-up probe, preloaded into the real program by startup.sh: at the
 * first SDL_RenderPresent or SDL_UpdateWindowSurface (whichever way the
 * frame is presented) it prints the milliseconds since the process was
 * started (from its start time in /proc) and ends the process at once. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double ProcessStartMs(void) {
    FILE* f = fopen("/proc/self/stat", "r");
    if (!f) return 0;
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    char* p = strrchr(buf, ')');
    if (!p) return 0;
    unsigned long long start = 0;
    /* Field 22 (starttime) counted from field 3 after the name. */
    int field = 2;
    for (char* s = p + 2; *s && field < 22; ++s)
        if (*s == ' ' && ++field == 21) start = strtoull(s + 1, NULL, 10);
    return start * 1000.0 / sysconf(_SC_CLK_TCK);
}

static void FirstPresent(void) {
    struct timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    double now = ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
    fprintf(stderr, "first present after %.1f ms\n", now - ProcessStartMs());
    _exit(0);
}

int SDL_RenderPresent(void* renderer) {
    (void)renderer;
    FirstPresent();
    return 0;
}

int SDL_UpdateWindowSurface(void* window) {
    (void)window;
    FirstPresent();
    return 0;
}
