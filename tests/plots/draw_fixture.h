// Shared set-up of the drawing, label and input tests: the real kit on SDL's
// offscreen driver, the whole CMain built by CreateMain in a fresh working
// directory whose colour file gives the first sites known colours, and
// helpers to make snapshots and read pixels back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "chart/chart.h"
#include "platform/kit.h"
#include "plots/plots.h"

// Colours of the first four entries (system/color_set.txt), 0xRRGGBB.
constexpr uint32_t SITE_COLORS[] = {0xDC1414, 0x14A014, 0x1414DC, 0xE68C00};
constexpr uint32_t OPAQUE = 0xFF000000u;

// 0xAARRGGBB as text, for failure messages.
inline std::string Hex(uint32_t p) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", p);
    return b;
}

// True when each channel of two 0xRRGGBB colours differs by at most tol.
inline bool Near(uint32_t a, uint32_t b, int tol) {
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
        if (d > tol || d < -tol) return false;
    }
    return true;
}

// The pixels of a rectangle of a layer (or KIT_BACK_BUFFER), 0xAARRGGBB,
// premultiplied on alpha layers.
struct CPixels {
    int X0 = 0, Y0 = 0, W = 0, H = 0;
    std::vector<uint32_t> Px;
    CPixels(int target, int x, int y, int w, int h)
        : X0(x), Y0(y), W(w), H(h), Px(static_cast<size_t>(w) * h) {
        const int saved = KitGetDrawTarget();
        KitSetDrawTarget(target);
        EXPECT_EQ(KitReadPixels(x, y, w, h, Px.data()), 0)
            << "reading " << w << "x" << h << " at " << x << "," << y;
        KitSetDrawTarget(saved);
    }
    uint32_t At(int x, int y) const { return Px[static_cast<size_t>(y - Y0) * W + (x - X0)]; }
    // Pixels of the rectangle [x0, x1) x [y0, y1) equal to p.
    int Count(int x0, int y0, int x1, int y1, uint32_t p) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += At(x, y) == p;
        return n;
    }
};

// Text ink on an alpha layer: pixels with any coverage, and how many of the
// clearly covered ones (alpha >= 64) are not the colour c (0xRRGGBB) at their
// coverage, give or take rounding.
struct CInk {
    int Pixels = 0;
    int OtherColour = 0;
};
inline CInk InkIn(const CPixels& layer, int x0, int y0, int x1, int y1, uint32_t c) {
    CInk ink;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint32_t p = layer.At(x, y);
            const uint32_t a = p >> 24;
            if (a == 0) continue;
            ink.Pixels++;
            if (a < 64) continue;
            uint32_t expected = 0;
            for (int sh = 0; sh <= 16; sh += 8) expected |= ((((c >> sh) & 255) * a + 127) / 255) << sh;
            if (!Near(p & 0xFFFFFF, expected, 2)) ink.OtherColour++;
        }
    return ink;
}

// One pixel of a layer (or KIT_BACK_BUFFER).
inline uint32_t PixelOf(int target, int x, int y) { return CPixels(target, x, y, 1, 1).Px[0]; }

// A full-size read of PlotScreen.
inline CPixels PlotLayer() { return CPixels(pMain->PlotScreen, 0, 0, CHART_WIDTH, CHART_HEIGHT); }

// Width [pixels] of a text in the main font, as the labels measure it.
inline int TextWidth(const char* text) { return KitGetFormatTextWidth(pMain->FontHandle, "%s", text); }

class DrawTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/mz_draw_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        SavedDir = std::filesystem::current_path();
        std::filesystem::current_path(Dir);
        std::filesystem::create_directory("system");
        std::filesystem::create_directory("server_data");
        std::ofstream colors("system/color_set.txt");
        for (uint32_t c : SITE_COLORS)
            colors << (c >> 16) << "," << ((c >> 8) & 255) << "," << (c & 255) << "\n";
        colors.close();

        ASSERT_EQ(ManageNum, 0) << "a previous test left records behind";
        WindowWidth = 800;
        WindowHeight = 600;
        KitSetGraphMode(WindowWidth, WindowHeight);
        KitSetBackgroundColor(255, 255, 255);
        ASSERT_EQ(KitInit(), 0);
        KitSetFramePacing(0);
        ASSERT_NE(CreateMain(), nullptr);
        pMain->Animation = 0;
        pMain->AutoPaint = 1;
        pMain->PlotSize = 2;
    }

    void TearDown() override {
        if (pMain != nullptr) DestroyMain(pMain);
        pMain = nullptr;
        KitEnd();
        EXPECT_EQ(ManageNum, 0);
        EXPECT_EQ(PlotNum, 0);
        EXPECT_EQ(PlotNameColor, 0);
        std::filesystem::current_path(SavedDir);
        std::filesystem::remove_all(Dir);
    }

    // A snapshot appended to pPlotManage.
    static CPlotManage* Snapshot(const char* date = "2024/05/01", const char* time = "10:00:00") {
        CPlotManage* m = NewPlotManage(date, time);
        AppendPlotManage(m);
        return m;
    }

    // Adds a reading to a snapshot at dry-bulb t [°C] and humidity ratio x
    // [kg/kg(DA)]; returns the new point (points go in at the front).
    static CPlot* Reading(CPlotManage* m, const char* name, double t, double x) {
        AddPlot(name, t, 50.0, x, m);
        return m->pPlot->pNext;
    }

    // The reading that lands on chart pixel (X, Y), give or take the truncation.
    static CPlot* ReadingAt(CPlotManage* m, const char* name, int X, int Y) {
        return Reading(m, name, TempFromChartX(X + 0.5), HumidityFromChartY(Y + 0.5));
    }

    static CPlotNameColor* Entry(int i) {
        CPlotNameColor* e = pMain->pPlotNameColor->pNext;
        for (; i > 0; i--) e = e->pNext;
        return e;
    }

    std::filesystem::path Dir;
    std::filesystem::path SavedDir;
};
