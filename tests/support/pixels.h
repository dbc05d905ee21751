// Pixels read back from the kit's layers and back buffer, and ways of
// comparing and printing them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/state.h"

// Pixels 0xAARRGGBB of a rectangle of a layer (or KIT_BACK_BUFFER),
// premultiplied on alpha layers; the drawing target is kept.
std::vector<uint32_t> ReadTarget(int target, int x, int y, int w, int h);
// One pixel of a layer (or KIT_BACK_BUFFER).
uint32_t PixelOf(int target, int x, int y);
// A pixel as eight hex digits, for failure messages.
std::string Hex(uint32_t p);
// True when each channel of two 0xRRGGBB colours differs by at most tol.
bool Near(uint32_t a, uint32_t b, int tol);

// A rectangle of a layer read at once; At() takes the layer's coordinates.
struct CPixels {
    int X0 = 0, Y0 = 0, W = 0, H = 0;
    std::vector<uint32_t> Px;
    CPixels(int target, int x, int y, int w, int h);
    uint32_t At(int x, int y) const { return Px[static_cast<size_t>(y - Y0) * W + (x - X0)]; }
    // Pixels of the rectangle [x0, x1) x [y0, y1) equal to p.
    int Count(int x0, int y0, int x1, int y1, uint32_t p) const;
};

// The whole chart surface of one layer, colour only (0xRRGGBB).
struct CSurface {
    std::vector<uint32_t> Px;
    explicit CSurface(int layer) : Px(ReadTarget(layer, 0, 0, CHART_WIDTH, CHART_HEIGHT)) {}
    uint32_t At(int x, int y) const { return Px[static_cast<size_t>(y) * CHART_WIDTH + x] & 0xFFFFFF; }
};

// The chart background's colours, 0xRRGGBB (CSurface drops the alpha).
namespace chart_colours {
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t BLACK = 0x000000;
constexpr uint32_t GREY127 = 0x7F7F7F;  // RH curves other than 50/100 %, enthalpy lines
constexpr uint32_t GREY200 = 0xC8C8C8;  // temperature and humidity grid
}  // namespace chart_colours

// Text ink on the chart: clearly darker than the grey-127 lines.
inline bool IsInk(uint32_t rgb) {
    const int r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    return r < 90 && g < 90 && b < 90;
}

// Centroid and bounding box of the ink inside the window cx ± rx, cy ± ry.
struct CInkBlob {
    int Count = 0;
    double X = 0, Y = 0;  // centroid, chart pixels
    int MinX = 1 << 30, MinY = 1 << 30, MaxX = -1, MaxY = -1;
};
CInkBlob FindInk(const CSurface& s, int cx, int cy, int rx, int ry);

// Text ink on an alpha layer: pixels with any coverage, and how many of the
// clearly covered ones (alpha >= 64) are not the colour c (0xRRGGBB) at their
// coverage, give or take rounding.
struct CInk {
    int Pixels = 0;
    int OtherColour = 0;
};
CInk InkIn(const CPixels& layer, int x0, int y0, int x1, int y1, uint32_t c);
