/* Frame counter, preloaded into the real program by scripts/soak.sh and
 * bench/cpu/cpu.sh. It keeps one line in the file named by MZ_FRAME_STATS,
 * rewritten in place after every present and every read of the server file:
 *   frames reads longest_gap_us longest_own_us late_wakes latest_us loops
 * frames: presented frames (SDL_RenderPresent, SDL_UpdateWindowSurface or
 *   SDL_UpdateWindowSurfaceRects, whichever way the program presents);
 * reads: openings of server_data/server_data.txt by the program;
 * longest_gap_us: the longest time between two frames' event polls;
 * longest_own_us: the same less the frame thread's sleeps in between (its pacing);
 * late_wakes, latest_us: the frame thread's sleeps that woke over 20 ms late, and the latest;
 * loops: passes of the frame loop (bursts of event polls), presented or not.
 * The three time figures start again when a file MZ_FRAME_STATS.reset appears. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
static long frames, reads;
static long long maxGapUs;   /* longest time between two frames' event polls */
static long long maxOwnUs;   /* the same less the frame thread's sleeps in between */
static long lateWakes;       /* sleeps of the frame thread that woke over 20 ms late */
static long long maxLateUs;  /* the latest of them */
static long long sleptUs;    /* the frame thread's sleeps since its last poll */
static long loops;           /* passes of the frame loop */
static __thread int frameThread;
static int fd = -1;
static void Publish(void) {
    if (fd < 0) {
        const char* path = getenv("MZ_FRAME_STATS");
        if (!path) return;
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
    }
    char line[200];
    int n = snprintf(line, sizeof line, "%20ld %20ld %20lld %20lld %20ld %20lld %20ld\n", frames, reads, maxGapUs,
                     maxOwnUs, lateWakes, maxLateUs, loops);
    if (pwrite(fd, line, (size_t)n, 0) != n) return;
}
static void Presented(void) {
    ++frames;
    Publish();
}
/* The file says 0 from the start. */
__attribute__((constructor)) static void Start(void) { Publish(); }
/* A frame is presented through the renderer or straight into the window's surface. */
void SDL_RenderPresent(void* renderer) {
    static void (*real)(void*);
    if (!real) real = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    real(renderer);
    Presented();
}
int SDL_UpdateWindowSurfaceRects(void* window, const void* rects, int count) {
    static int (*real)(void*, const void*, int);
    if (!real) real = (int (*)(void*, const void*, int))dlsym(RTLD_NEXT, "SDL_UpdateWindowSurfaceRects");
    int r = real(window, rects, count);
    Presented();
    return r;
}
int SDL_UpdateWindowSurface(void* window) {
    static int (*real)(void*);
    if (!real) real = (int (*)(void*))dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface");
    int r = real(window);
    Presented();
    return r;
}
static long long Us(const struct timespec* t) { return t->tv_sec * 1000000LL + t->tv_nsec / 1000; }
/* The frame thread's sleeps (the loop's pacing) are timed: a frame's own time
   leaves them out, and one that wakes late is counted. */
static void Slept(const struct timespec* asked, const struct timespec* t0, int absolute) {
    struct timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    long long took = Us(&t1) - Us(t0);
    long long wanted = absolute ? Us(asked) - Us(t0) : Us(asked);
    sleptUs += took;
    if (took - wanted > 20000) {
        ++lateWakes;
        if (took - wanted > maxLateUs) maxLateUs = took - wanted;
    }
}
int nanosleep(const struct timespec* asked, struct timespec* rest) {
    static int (*real)(const struct timespec*, struct timespec*);
    if (!real) real = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int r = real(asked, rest);
    if (frameThread) Slept(asked, &t0, 0);
    return r;
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* asked, struct timespec* rest) {
    static int (*real)(clockid_t, int, const struct timespec*, struct timespec*);
    if (!real) real = (int (*)(clockid_t, int, const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "clock_nanosleep");
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int r = real(clock, flags, asked, rest);
    if (frameThread && clock == CLOCK_MONOTONIC) Slept(asked, &t0, flags & TIMER_ABSTIME);
    return r;
}
/* The loop polls events at the start of every frame, a burst of calls; the
   time from one burst to the next is one frame, its wait for the next one
   included. Reset by a line "reset" written to $MZ_FRAME_STATS.reset. */
int SDL_PollEvent(void* event) {
    static int (*real)(void*);
    static struct timespec last;
    if (!real) real = (int (*)(void*))dlsym(RTLD_NEXT, "SDL_PollEvent");
    frameThread = 1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long gap = (now.tv_sec - last.tv_sec) * 1000000LL + (now.tv_nsec - last.tv_nsec) / 1000;
    if (last.tv_sec != 0 && gap > 1000) {
        ++loops;
        if (gap > maxGapUs) maxGapUs = gap;
        if (gap - sleptUs > maxOwnUs) maxOwnUs = gap - sleptUs;
        sleptUs = 0;
        Publish();
    }
    last = now;
    const char* path = getenv("MZ_FRAME_STATS");
    static time_t checked;
    if (path && now.tv_sec != checked) {
        checked = now.tv_sec;
        char reset[512];
        snprintf(reset, sizeof reset, "%s.reset", path);
        if (access(reset, F_OK) == 0) { unlink(reset); maxGapUs = maxOwnUs = maxLateUs = 0; lateWakes = 0; }
    }
    return real(event);
}
FILE* fopen(const char* path, const char* mode) {
    static FILE* (*real)(const char*, const char*);
    if (!real) real = (FILE* (*)(const char*, const char*))dlsym(RTLD_NEXT, "fopen");
    FILE* f = real(path, mode);
    if (f && strcmp(path, "server_data/server_data.txt") == 0) {
        ++reads;
        Publish();  /* at once: the last read before the end must be counted too */
    }
    return f;
}
