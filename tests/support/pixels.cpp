// Pixels read back from the kit.
#include "tests/support/pixels.h"

#include <algorithm>
#include <cstdio>

#include "platform/kit.h"

std::vector<uint32_t> ReadTarget(int target, int x, int y, int w, int h) {
    // The size is computed in size_t, so w * h is not limited to the range of int.
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    const int saved = KitGetDrawTarget();
    KitSetDrawTarget(target);
    // A failed read fills every pixel with one fixed marker value, so comparisons fail instead of
    // quietly matching black.
    if (KitReadPixels(x, y, w, h, px.data()) != 0) px.assign(px.size(), 0xDEADBEEFu);
    // Restores the previous draw target, so callers drawing elsewhere are not disturbed.
    KitSetDrawTarget(saved);
    return px;
}

uint32_t PixelOf(int target, int x, int y) { return ReadTarget(target, x, y, 1, 1)[0]; }

std::string Hex(uint32_t p) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", p);
    return b;
}

bool Near(uint32_t a, uint32_t b, int tol) {
    // Shifts 0, 8 and 16 cover blue, green and red; alpha is ignored. For example, 0x102030
    // against 0x112232 with tol 2 differs by 2, 2 and 1, so the result is true.
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
        if (d > tol || d < -tol) return false;
    }
    return true;
}

CPixels::CPixels(int target, int x, int y, int w, int h) : X0(x), Y0(y), W(w), H(h), Px(ReadTarget(target, x, y, w, h)) {}

int CPixels::Count(int x0, int y0, int x1, int y1, uint32_t p) const {
    int n = 0;
    for (int yy = y0; yy < y1; yy++)
        for (int xx = x0; xx < x1; xx++) n += At(xx, yy) == p;
    return n;
}

CInkBlob FindInk(const CSurface& s, int cx, int cy, int rx, int ry) {
    CInkBlob ink;
    // The window includes both ends, (2rx+1) by (2ry+1) pixels, and is not clipped, so the caller
    // keeps it inside the chart.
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
    // The summed coordinates become the centroid. With no ink, X and Y stay 0 and the bounds keep
    // their sentinel values.
    if (ink.Count) {
        ink.X /= ink.Count;
        ink.Y /= ink.Count;
    }
    return ink;
}

CInk InkIn(const CPixels& layer, int x0, int y0, int x1, int y1, uint32_t c) {
    CInk ink;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint32_t p = layer.At(x, y);
            const uint32_t a = p >> 24;
            if (a == 0) continue;
            ink.Pixels++;
            // Pixels with alpha 1 to 63 count as ink but are not colour-checked.
            if (a < 64) continue;
            uint32_t expected = 0;
            // Premultiplies each channel by alpha with rounding; for example, a channel of 255 at
            // alpha 128 gives (32640 + 127) / 255 = 128.
            for (int sh = 0; sh <= 16; sh += 8) expected |= ((((c >> sh) & 255) * a + 127) / 255) << sh;
            if (!Near(p & 0xFFFFFF, expected, 2)) ink.OtherColour++;
        }
    return ink;
}
