// Cost of composing one frame as the program does: clear the back buffer,
// then draw the opaque chart layer and three alpha layers (regions, plots,
// lock-on), each 1904 x 1346, centred on the view. Also the flip, and a plain
// memcpy of the same number of pixels as a floor.
//
// Run headless with SDL_VIDEODRIVER=offscreen (set when there is no DISPLAY).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kit.h"

namespace {

constexpr int CHART_W = 1904, CHART_H = 1346; // chart pixels

struct CLayers {
    int Chart, Region, Plot, LockOn;
};

// Layers with content like the program's: a gridded chart, region outlines,
// a few hundred points and a legend, and a lock-on marker. `dense` paints
// every alpha layer all over at half opacity instead (the worst case).
CLayers MakeLayers(bool dense) {
    CLayers l{KitMakeLayer(CHART_W, CHART_H, 0), KitMakeLayer(CHART_W, CHART_H, 1),
              KitMakeLayer(CHART_W, CHART_H, 1), KitMakeLayer(CHART_W, CHART_H, 1)};
    KitSetDrawTarget(l.Chart);
    KitClearDrawTarget();
    for (int x = 150; x < 1750; x += 32) KitDrawLine(x, 170, x, 1180, KitColor(200, 200, 200), 1);
    for (int y = 170; y < 1180; y += 25) KitDrawLine(150, y, 1750, y, KitColor(200, 200, 200), 1);
    for (int handle : {l.Region, l.Plot, l.LockOn}) {
        KitSetDrawTarget(handle);
        KitClearDrawTarget();
        if (dense) {
            KitSetBlendMode(KIT_BLEND_ALPHA, 128);
            KitDrawBox(0, 0, CHART_W, CHART_H, KitColor(0, 128, 255), 1);
            KitSetBlendMode(KIT_BLEND_NONE, 0);
        }
    }
    if (!dense) {
        KitSetDrawTarget(l.Region);
        for (int i = 0; i < 6; ++i) KitDrawBox(300 + 150 * i, 400, 420 + 150 * i, 900, KitColor(255, 0, 0), 0);
        KitSetDrawTarget(l.Plot);
        for (int i = 0; i < 400; ++i)
            KitDrawCircle(200 + (i * 37) % 1500, 200 + (i * 53) % 950, 2, KitColor(i % 255, 0, 255 - i % 255), 1, 1);
        KitDrawBox(1500, 200, 1700, 500, KitColor(255, 255, 255), 1);
        KitSetDrawTarget(l.LockOn);
        for (int i = 0; i < 15; ++i) {
            KitSetBlendMode(KIT_BLEND_ALPHA, 17 * i);
            KitDrawCircle(950, 670, 20 + 10 * i, KitColor(0, 255, 0), 0, 4);
        }
        KitSetBlendMode(KIT_BLEND_NONE, 0);
    }
    KitSetDrawTarget(KIT_BACK_BUFFER);
    return l;
}

bool StartKit(int w, int h) {
    if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    KitSetGraphMode(w, h);
    KitSetBackgroundColor(255, 255, 255);
    if (KitInit() != 0) return false;
    KitSetFramePacing(0);
    return true;
}

void ComposeFrame(benchmark::State& state, bool dense) {
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    if (!StartKit(w, h)) {
        state.SkipWithError("KitInit failed");
        return;
    }
    CLayers l = MakeLayers(dense);
    // The initial view: chart centre at (W/2 - 260, H/2 - 240).
    int cx = w / 2 - 260, cy = h / 2 - 240;
    for (auto _ : state) {
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitClearDrawTarget();
        KitDrawRotaImage(cx, cy, 1.0, 0.0, l.Chart, 1);
        KitDrawRotaImage(cx, cy, 1.0, 0.0, l.Region, 1);
        KitDrawRotaImage(cx, cy, 1.0, 0.0, l.Plot, 1);
        KitDrawRotaImage(cx, cy, 1.0, 0.0, l.LockOn, 1);
        unsigned int p = 0;
        KitReadPixels(0, 0, 1, 1, &p);
        benchmark::DoNotOptimize(p);
    }
    state.SetLabel(KitRendererName());
    KitEnd();
}

void BM_ComposeFrame(benchmark::State& state) { ComposeFrame(state, false); }
void BM_ComposeFrameDense(benchmark::State& state) { ComposeFrame(state, true); }

// Presenting the back buffer (texture upload, copy, present), unpaced.
void BM_Flip(benchmark::State& state) {
    int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    if (!StartKit(w, h)) {
        state.SkipWithError("KitInit failed");
        return;
    }
    for (auto _ : state) KitFlip();
    state.SetLabel(KitRendererName());
    KitEnd();
}

// The floor: copying the pixels of four window-sized layers once each.
void BM_MemcpyFloor(benchmark::State& state) {
    size_t pixels = static_cast<size_t>(state.range(0)) * state.range(1);
    std::vector<uint32_t> src(pixels * 4, 0x12345678u), dst(pixels, 0);
    for (auto _ : state) {
        for (int layer = 0; layer < 4; ++layer)
            std::memcpy(dst.data(), src.data() + layer * pixels, pixels * 4);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_ComposeFrame)->Args({800, 600})->Args({1280, 960})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeFrameDense)->Args({800, 600})->Args({1280, 960})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flip)->Args({800, 600})->Args({1280, 960})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFloor)->Args({800, 600})->Args({1280, 960})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
