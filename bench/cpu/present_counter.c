/* Present counter, preloaded into the real program by cpu.sh: counts every
 * presented frame (SDL_RenderPresent, SDL_UpdateWindowSurface or
 * SDL_UpdateWindowSurfaceRects, whichever way the program presents) and
 * writes the count to the file named by MZ_PRESENT_STATS after each
 * (rewritten in place: one decimal number). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static long Presents;
static int Fd = -1;

static void Publish(void) {
    if (Fd < 0) {
        const char* path = getenv("MZ_PRESENT_STATS");
        if (!path) return;
        Fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (Fd < 0) return;
    }
    char line[32];
    int n = snprintf(line, sizeof line, "%20ld\n", Presents);
    if (pwrite(Fd, line, (size_t)n, 0) != n) return;
}

static void Presented(void) {
    ++Presents;
    Publish();
}

/* The file says 0 from the start. */
__attribute__((constructor)) static void Start(void) { Publish(); }

int SDL_RenderPresent(void* renderer) {
    static int (*real)(void*);
    if (!real) real = (int (*)(void*))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    int r = real(renderer);
    Presented();
    return r;
}

/* A part of the window: the pixels changed since the last present. */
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
