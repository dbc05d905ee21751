// Test fixture: a headless kit (SDL offscreen driver) and a CMain holding what
// construction makes for the chart: the palette, the five layers and the fonts.
// No file is read or written.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/app.h"
#include "platform/kit.h"

// Opens the 800 x 600 headless kit and builds the record once per process;
// every call makes it pMain again.
inline CMain* OpenChartMain() {
    static CMain* main = nullptr;
    WindowWidth = 800;
    WindowHeight = 600;
    if (main) {
        pMain = main;
        return main;
    }
    KitSetGraphMode(WindowWidth, WindowHeight);
    KitSetBackgroundColor(255, 255, 255);
    if (KitInit() != 0) return nullptr;
    main = new CMain;
    pMain = main;
    main->ChartScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 0);
    main->RegionScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
    main->PlotScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
    main->LockOnScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
    main->SaveScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 0);
    InitPalette(main);
    main->FontHandle = KitCreateFont(nullptr, main->FontSize, -1, KIT_FONT_ANTIALIAS);
    main->ScaleFontHandle = KitCreateFont(nullptr, main->ScaleFontSize, -1, KIT_FONT_ANTIALIAS);
    main->PanelFontHandle = KitCreateFont(nullptr, main->PanelFontSize, -1, KIT_FONT_ANTIALIAS);
    main->LargeFontHandle = KitCreateFont("ＭＳ ゴシック", main->LargeFontSize, -1, KIT_FONT_EDGE);
    return main;
}

// Pixels 0xAARRGGBB of a rectangle of a layer (or KIT_BACK_BUFFER).
inline std::vector<uint32_t> ReadTarget(int target, int x, int y, int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    const int saved = KitGetDrawTarget();
    KitSetDrawTarget(target);
    KitReadPixels(x, y, w, h, px.data());
    KitSetDrawTarget(saved);
    return px;
}

// The whole chart surface of one layer, indexed [y * CHART_WIDTH + x].
struct CSurface {
    std::vector<uint32_t> Px;
    explicit CSurface(int layer) : Px(ReadTarget(layer, 0, 0, CHART_WIDTH, CHART_HEIGHT)) {}
    uint32_t At(int x, int y) const { return Px[static_cast<size_t>(y) * CHART_WIDTH + x] & 0xFFFFFF; }
};

constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t BLACK = 0x000000;
constexpr uint32_t GREY127 = 0x7F7F7F;  // RH curves other than 50/100 %, enthalpy lines
constexpr uint32_t GREY200 = 0xC8C8C8;  // temperature and humidity grid

// Text ink: clearly darker than the grey-127 lines.
inline bool IsInk(uint32_t rgb) {
    const int r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    return r < 90 && g < 90 && b < 90;
}

// Centroid and bounding box of the ink inside the window cx ± rx, cy ± ry.
struct CInk {
    int Count = 0;
    double X = 0, Y = 0;  // centroid, chart pixels
    int MinX = 1 << 30, MinY = 1 << 30, MaxX = -1, MaxY = -1;
};
inline CInk FindInk(const CSurface& s, int cx, int cy, int rx, int ry) {
    CInk ink;
    for (int y = cy - ry; y <= cy + ry; y++)
        for (int x = cx - rx; x <= cx + rx; x++) {
            if (!IsInk(s.At(x, y))) continue;
            ink.Count++;
            ink.X += x;
            ink.Y += y;
            ink.MinX = std::min(ink.MinX, x);
            ink.MinY = std::min(ink.MinY, y);
            ink.MaxX = std::max(ink.MaxX, x);
            ink.MaxY = std::max(ink.MaxY, y);
        }
    if (ink.Count) {
        ink.X /= ink.Count;
        ink.Y /= ink.Count;
    }
    return ink;
}
