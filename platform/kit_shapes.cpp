// Boxes and lines through the pen (kit_pixels.h). Coordinates: integer
// (x, y) is the centre of pixel (x, y); shapes cover the pixels whose centres
// fall inside them, far edges excluded, so a box covers x1..x2-1 and a line
// ends one pixel before its end point. A thick line is a quadrilateral whose
// rows are found by their crossings with its edges.
//
// Wider vectors here: none of its own; spans go through the pen's 128-bit
// blends, and a thick line finds each row's crossings two edges at a time
// on 128-bit (SSE2) doubles.
//
// Sections: thick lines · boxes and lines

#include "platform/kit.h"
#include "platform/kit_pixels.h"

#include <algorithm>
#include <cmath>

// ---- Thick lines --------------------------------------------------------------------------

namespace {


// Fills a quadrilateral (a thick line): pixels whose centres lie inside,
// with the lower and right edges excluded so neighbouring shapes never share
// a pixel. Convex: each row crosses it in one span.
void PenQuad(const CPen& pen, const double* px, const double* py) {
    constexpr int n = 4;
    double ymin = py[0], ymax = py[0];
    for (int i = 1; i < n; ++i) {
        ymin = std::min(ymin, py[i]);
        ymax = std::max(ymax, py[i]);
    }
    const double eps = 1e-9;
    ymin = std::clamp(ymin, -2.0, pen.pTarget->Height + 2.0);
    ymax = std::clamp(ymax, -2.0, pen.pTarget->Height + 2.0);
    // Both ends lie within -2..Height + 2 and each row's columns within
    // -2..Width + 2, so ceil needs no library call.
    int yStart = std::max(CeilInt(ymin - eps), 0);
    int yEnd = std::min(CeilInt(ymax - eps), pen.pTarget->Height);
    ClipRows(&yStart, &yEnd);
    const CSpanRows spans = SpanRowsOf(pen);
#if defined(__SSE2__)
    // The four edges two at a time, each crossing worked out in the same
    // steps as one at a time (so to the same bits): edge i runs from corner
    // i to corner i + 1; a row meets it where ya <= y < yb or yb <= y < ya.
    const __m128d ya01 = _mm_set_pd(py[1], py[0]), ya23 = _mm_set_pd(py[3], py[2]);
    const __m128d yb01 = _mm_set_pd(py[2], py[1]), yb23 = _mm_set_pd(py[0], py[3]);
    const __m128d xa01 = _mm_set_pd(px[1], px[0]), xa23 = _mm_set_pd(px[3], px[2]);
    const __m128d dx01 = _mm_sub_pd(_mm_set_pd(px[2], px[1]), xa01), dx23 = _mm_sub_pd(_mm_set_pd(px[0], px[3]), xa23);
    const __m128d dy01 = _mm_sub_pd(yb01, ya01), dy23 = _mm_sub_pd(yb23, ya23);
    const __m128d none = _mm_set1_pd(1e300), noneBelow = _mm_set1_pd(-1e300);
    auto crossings = [&](__m128d yv, __m128d ya, __m128d yb, __m128d xa, __m128d dx, __m128d dy, __m128d* low,
                         __m128d* high) {
        const __m128d meets = _mm_or_pd(_mm_and_pd(_mm_cmple_pd(ya, yv), _mm_cmplt_pd(yv, yb)),
                                        _mm_and_pd(_mm_cmple_pd(yb, yv), _mm_cmplt_pd(yv, ya)));
        // Rows an edge does not meet (a level edge meets none) are masked
        // off; their quotients are never used.
        const __m128d x = _mm_add_pd(xa, _mm_div_pd(_mm_mul_pd(_mm_sub_pd(yv, ya), dx), dy));
        *low = _mm_or_pd(_mm_and_pd(meets, x), _mm_andnot_pd(meets, none));
        *high = _mm_or_pd(_mm_and_pd(meets, x), _mm_andnot_pd(meets, noneBelow));
    };
#endif
    for (int y = yStart; y < yEnd; ++y) {
#if defined(__SSE2__)
        const __m128d yv = _mm_set1_pd(static_cast<double>(y));
        __m128d low01, high01, low23, high23;
        crossings(yv, ya01, yb01, xa01, dx01, dy01, &low01, &high01);
        crossings(yv, ya23, yb23, xa23, dx23, dy23, &low23, &high23);
        const __m128d low = _mm_min_pd(low01, low23), high = _mm_max_pd(high01, high23);
        double xl = _mm_cvtsd_f64(_mm_min_sd(low, _mm_unpackhi_pd(low, low)));
        double xr = _mm_cvtsd_f64(_mm_max_sd(high, _mm_unpackhi_pd(high, high)));
#else
        double xl = 1e300, xr = -1e300;
        for (int i = 0; i < n; ++i) {
            const int j = i + 1 == n ? 0 : i + 1;
            double ya = py[i], yb = py[j];
            if (ya == yb) continue;
            if (!((ya <= y && y < yb) || (yb <= y && y < ya))) continue;
            double xa = px[i], xb = px[j];
            double x = xa + (y - ya) * (xb - xa) / (yb - ya);
            xl = std::min(xl, x);
            xr = std::max(xr, x);
        }
#endif
        if (xl > xr) continue;
        // Clamp before converting so far-away shapes cannot overflow an int.
        xl = std::clamp(xl, -2.0, pen.pTarget->Width + 2.0);
        xr = std::clamp(xr, -2.0, pen.pTarget->Width + 2.0);
        PutSpan(spans, pen, y, CeilInt(xl - eps), CeilInt(xr - eps));
    }
}

} // namespace
// ---- Boxes and lines ----------------------------------------------------------------------


void KitDrawBox(int x1, int y1, int x2, int y2, int color, int filled) {
    if (std::vector<uint32_t>* calls = KitRecordCall(KIT_CALL_BOX)) {
        Push(calls, {x1, y1, x2, y2, color, filled});
        return;
    }
    CPen pen;
    if (!MakePen(color, &pen)) return;
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    if (x1 == x2 || y1 == y2) return;
    if (filled) {
        int yStart = std::max(y1, 0), yEnd = std::min(y2, pen.pTarget->Height);
        const CSpanRows spans = SpanRowsOf(pen);
        for (int y = yStart; y < yEnd; ++y) PutSpan(spans, pen, y, x1, x2);
        return;
    }
    // Each pixel of the outline once, so a translucent outline is even.
    PenSpan(pen, y1, x1, x2);
    if (y2 - 1 > y1) PenSpan(pen, y2 - 1, x1, x2);
    int yStart = std::max(y1 + 1, 0), yEnd = std::min(y2 - 1, pen.pTarget->Height);
    for (int y = yStart; y < yEnd; ++y) {
        PenSpan(pen, y, x1, x1 + 1);
        if (x2 - 1 > x1) PenSpan(pen, y, x2 - 1, x2);
    }
}

void KitDrawLine(int x1, int y1, int x2, int y2, int color, int thickness) {
    if (std::vector<uint32_t>* calls = KitRecordCall(KIT_CALL_LINE)) {
        Push(calls, {x1, y1, x2, y2, color, thickness});
        return;
    }
    CPen pen;
    if (!MakePen(color, &pen)) return;
    if (x1 == x2 && y1 == y2) return;
    if (thickness <= 1) {
        // One pixel per step along the major axis, rounding the minor one;
        // only the steps that land inside the target are visited.
        int64_t dx = static_cast<int64_t>(x2) - x1, dy = static_cast<int64_t>(y2) - y1;
        int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
        const CKitImage& t = *pen.pTarget;
        if (adx >= ady) {
            int64_t sx = dx < 0 ? -1 : 1;
            int64_t iLo = sx > 0 ? -static_cast<int64_t>(x1) : x1 - (t.Width - 1);
            int64_t iHi = sx > 0 ? (t.Width - 1) - static_cast<int64_t>(x1) : x1;
            iLo = std::max<int64_t>(iLo, 0);
            iHi = std::min<int64_t>(iHi, adx - 1);
            for (int64_t i = iLo; i <= iHi; ++i) {
                int64_t x = x1 + i * sx;
                int64_t y = y1 + FloorDiv(static_cast<__int128>(2 * i) * dy + adx, 2 * adx);
                if (y >= 0 && y < t.Height) PenSpan(pen, static_cast<int>(y), static_cast<int>(x), static_cast<int>(x) + 1);
            }
        } else {
            int64_t sy = dy < 0 ? -1 : 1;
            int64_t iLo = sy > 0 ? -static_cast<int64_t>(y1) : y1 - (t.Height - 1);
            int64_t iHi = sy > 0 ? (t.Height - 1) - static_cast<int64_t>(y1) : y1;
            iLo = std::max<int64_t>(iLo, 0);
            iHi = std::min<int64_t>(iHi, ady - 1);
            for (int64_t i = iLo; i <= iHi; ++i) {
                int64_t y = y1 + i * sy;
                int64_t x = x1 + FloorDiv(static_cast<__int128>(2 * i) * dx + ady, 2 * ady);
                if (x >= 0 && x < t.Width) PenSpan(pen, static_cast<int>(y), static_cast<int>(x), static_cast<int>(x) + 1);
            }
        }
        return;
    }
    // A thick line is the rectangle of its thickness around the segment,
    // from the start point up to (not beyond) the end point.
    double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
    double len = std::sqrt(dx * dx + dy * dy);
    double nx = -dy / len * thickness / 2.0, ny = dx / len * thickness / 2.0;
    double px[4] = {x1 + nx, x2 + nx, x2 - nx, x1 - nx};
    double py[4] = {y1 + ny, y2 + ny, y2 - ny, y1 - ny};
    PenQuad(pen, px, py);
}