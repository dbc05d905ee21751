// Shared set-up of the fuzz targets: a private working directory (on a memory
// file system when there is one, since several loaders sync what they write)
// holding the folders the loaders expect, input files written from the
// fuzzer's bytes, and the plot records with the kit on its offscreen driver.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "regions/regions.h"

// Makes and enters a fresh working directory with system/, region/ and server_data/.
inline void EnterFuzzDirectory() {
    char pattern[] = "/dev/shm/mz_fuzz_XXXXXX";
    char fallback[] = "/tmp/mz_fuzz_XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) dir = mkdtemp(fallback);
    if (dir == nullptr || chdir(dir) != 0) abort();
    mkdir("system", 0755);
    mkdir("region", 0755);
    mkdir("server_data", 0755);
}

// Replaces the file at path with exactly these bytes.
inline void WriteInputFile(const char* path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) abort();
    std::fclose(file);
}

// The whole file as bytes; empty when it cannot be opened.
inline std::string ReadOutputFile(const char* path) {
    std::string text;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
    return text;
}

// Stops the run with a message when a property of the output does not hold.
inline void FuzzCheck(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}

// The plot records the loaders need, built as the program builds them, with
// the kit on the offscreen driver. PlotScreen is small: the redraws clip, and
// a full-size layer would spend each run clearing 10 MB.
inline void MakePlotRecords() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (KitInit() != 0) abort();
    pMain = new CMain;
    pMain->PlotScreen = KitMakeLayer(256, 256, 1);
    // The handle of no font (the kit then draws no text): every new site name
    // would otherwise be rendered, which costs more than the parsing under test.
    pMain->FontHandle = 1 << 20;
    pMain->pSoloPlotManage = NewPlotManage(nullptr, nullptr);
    pMain->pPlotManage = NewPlotManage(nullptr, nullptr);
    pMain->pPlotNameColor = NewPlotNameColorSentinel();
    pMain->pCurrentPlotManage = pMain->pPlotManage;
    pMain->pPlotNameLockOn = NewPlotNameLockOn();
}

// Empties the snapshot rings and frees every colour entry, so that one input
// leaves nothing behind for the next.
inline void ResetPlotRecords() {
    ClearPlots();
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    while (sentinel->pNext != sentinel) DeletePlotNameColor(sentinel->pNext);
}

// Walks a ring both ways and checks that the links agree; returns its length.
template <class T>
inline long CheckedRingLength(T* sentinel) {
    long count = 0;
    T* r = sentinel;
    do {
        FuzzCheck(r->pNext->pPrev == r, "ring links disagree");
        r = r->pNext;
        ++count;
    } while (r != sentinel && count < 100000000);
    FuzzCheck(r == sentinel, "ring does not close");
    return count - 1;
}
