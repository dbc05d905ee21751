// Circles, rings and dots through the pen (kit_pixels.h). Inside: centre
// distance d < r + 1/2, so the circle reaches exactly r pixels from its
// centre along the axes. An outline keeps the outer `thickness` pixels:
// d >= r - thickness + 1/2. Each row's half-widths are the largest n with
// 4 n^2 <= q - 1 (q from the row's distance to the centre); they are
// computed once per radius and thickness and kept, since the lock-on marker
// draws the same rings every frame.
//
// Wider vectors here: a circle inside the image (CircleRowsMirrored) and a
// large one cut to the clip (PenCircleMirroredRows) blend their mirrored
// rows together, on 256-bit vectors (AVX2) two rows at a time and on
// 512-bit ones (AVX-512 BW/VL) a ring's four spans at once; the 512-bit
// rows (CircleRowsWide, PenCircleMirroredWide) are compiled whole for their
// target so that the blends of kit_pixels.h go inline. Small circles and
// processors without them take 128-bit (SSE2) blocks of four pixels.
//
// Sections: kept rows · rows on wider vectors · the circle through the pen ·
// circles, dots and runs of the same circle

#include "platform/kit.h"
#include "platform/kit_pixels.h"

#include <algorithm>
#include <unordered_map>

// ---- Kept rows ------------------------------------------------------------------------------

namespace {

// The half-widths of a circle's rows, by distance d = |dy| from its middle
// row (rows dy and -dy hold the same columns), side by side in 16 bits (a
// kept circle's are at most KEPT_RADIUS): Half[2 d] the row's half-width (-1:
// the row is empty), Half[2 d + 1] the half-width of its gap (-1: no gap, the
// row is one span). Rows are read a pair at a time, so a ring's rows take
// few cache lines.
struct CCircleRows {
    std::vector<int16_t> Half;
    int64_t Outer(int64_t dy) const { return Half[2 * static_cast<size_t>(dy < 0 ? -dy : dy)]; }
    int64_t Inner(int64_t dy) const { return Half[2 * static_cast<size_t>(dy < 0 ? -dy : dy) + 1]; }
};

constexpr int KEPT_RADIUS = 4096;            // larger circles are worked out row by row each time
constexpr size_t CIRCLE_ROWS_LIMIT = 4u << 20;  // bytes of kept rows at most; beyond, all are dropped
std::unordered_map<uint64_t, CCircleRows> CircleRowsKept;
size_t CircleRowsBytes = 0;

// Largest n with 4 n^2 <= q - 1, moving from a previous row's n (-1: none yet).
int64_t FollowHalfWidth(int64_t n, int64_t q) {
    if (n < 0) return ISqrt((q - 1) / 4);
    while (4 * n * n > q - 1) --n;
    while (4 * (n + 1) * (n + 1) <= q - 1) ++n;
    return n;
}

const CCircleRows& CircleRows(int r, int thickness, bool hollow) {
    const uint64_t key = static_cast<uint64_t>(r) << 32 | static_cast<uint64_t>(thickness) << 1 | (hollow ? 1 : 0);
    // The last rows asked for, first: a history draws a million points of one size.
    static uint64_t lastKey = 0;
    static const CCircleRows* pLast = nullptr;
    if (pLast && lastKey == key) return *pLast;
    auto it = CircleRowsKept.find(key);
    if (it != CircleRowsKept.end()) {
        lastKey = key;
        pLast = &it->second;
        return it->second;
    }
    if (CircleRowsBytes > CIRCLE_ROWS_LIMIT) {
        CircleRowsKept.clear();
        CircleRowsBytes = 0;
    }
    CCircleRows rows;
    const int64_t outer = (2 * static_cast<int64_t>(r) + 1) * (2 * static_cast<int64_t>(r) + 1);
    const int64_t innerR2 = 2 * (static_cast<int64_t>(r) - thickness) + 1;
    const int64_t inner = innerR2 * innerR2;
    int64_t ho = -1, hi = -1;
    rows.Half.reserve(2 * static_cast<size_t>(r) + 2);
    for (int64_t d = 0; d <= r; ++d) {
        const int64_t q = outer - 4 * d * d;
        const int64_t qi = hollow ? inner - 4 * d * d : 0;
        if (q > 0) ho = FollowHalfWidth(ho, q);
        if (qi > 0) hi = FollowHalfWidth(hi, qi);
        rows.Half.push_back(static_cast<int16_t>(q > 0 ? ho : -1));
        rows.Half.push_back(static_cast<int16_t>(qi > 0 ? hi : -1));
    }
    CircleRowsBytes += rows.Half.size() * 2 + 64;
    lastKey = key;
    pLast = &CircleRowsKept.emplace(key, std::move(rows)).first->second;
    return *pLast;
}

// Calls span(row, x0, x1) for each span of the circle in rows y0..y1-1 of a
// target of the given width, in order, with the same bounds the pen then clips.
template <class F>
void ForCircleSpans(int x, int y, int rIn, int filled, int thicknessIn, int width, int y0, int y1, F span) {
    const CCircleShape shape = CircleShape(rIn, filled, thicknessIn);
    const int r = shape.R, thickness = shape.Thickness;
    const bool hollow = shape.Hollow;
    const int64_t innerR2 = 2 * (static_cast<int64_t>(r) - thickness) + 1;
    const int64_t dyLo = std::max<int64_t>(-r, static_cast<int64_t>(y0) - y);
    const int64_t dyHi = std::min<int64_t>(r, static_cast<int64_t>(y1) - 1 - y);
    const int64_t cx = x;
    auto emit = [&](int64_t dy, int64_t ho, int64_t hi) {
        const int row = static_cast<int>(y + dy);
        const int64_t left = std::max<int64_t>(cx - ho, -1), right = std::min<int64_t>(cx + ho + 1, width + 1);
        if (hi < 0) {
            span(row, static_cast<int>(left), static_cast<int>(right));
            return;
        }
        const int64_t gapL = std::clamp<int64_t>(cx - hi, -1, width + 1);
        const int64_t gapR = std::clamp<int64_t>(cx + hi + 1, -1, width + 1);
        span(row, static_cast<int>(left), static_cast<int>(gapL));
        span(row, static_cast<int>(gapR), static_cast<int>(right));
    };
    if (r <= KEPT_RADIUS) {
        const CCircleRows& rows = CircleRows(r, thickness, hollow);
        for (int64_t dy = dyLo; dy <= dyHi; ++dy) {
            const int64_t ho = rows.Outer(dy);
            if (ho >= 0) emit(dy, ho, rows.Inner(dy));
        }
        return;
    }
    const int64_t outer = (2 * static_cast<int64_t>(r) + 1) * (2 * static_cast<int64_t>(r) + 1);
    const int64_t inner = innerR2 * innerR2;
    int64_t ho = -1, hi = -1;
    for (int64_t dy = dyLo; dy <= dyHi; ++dy) {
        const int64_t q = outer - 4 * dy * dy;
        if (q <= 0) continue;
        ho = FollowHalfWidth(ho, q);
        const int64_t qi = hollow ? inner - 4 * dy * dy : 0;
        if (qi > 0) hi = FollowHalfWidth(hi, qi);
        emit(dy, ho, qi > 0 ? hi : -1);
    }
}

// One channel's value through the pen of opacity k: colour c at k, over v.
inline uint32_t PenChannel(uint32_t c, uint32_t v, uint32_t keep) {
    const uint32_t t = v * keep + 128;
    return c + ((t + (t >> 8)) >> 8);
}
// ---- Rows on wider vectors ------------------------------------------------------------------

// The rows of a circle that lies inside the image's columns, d = 0..r from
// its middle row cy; rows dyLo..dyHi about cy are drawn. Level: the widest
// vectors used (1: 256-bit, 2: 512-bit); a row without its mirror, and a
// span under four pixels, goes through BlendSpanInRow. On 256-bit vectors
// the rows a few on are asked for ahead; on 512-bit ones the processor's own
// fetching does as well and the asking only costs instructions.
template <int Level>
[[gnu::always_inline]] inline void CircleRowsMirrored(const CBlendLanes& lanes, uint32_t* pixels, int width,
                                                      const int16_t* half, int64_t cx,
                                                      int64_t cy, int64_t dyLo, int64_t dyHi) {
    const int64_t dFirst = dyLo > 0 ? dyLo : dyHi < 0 ? -dyHi : 0;
    const int64_t dLast = std::max(-dyLo, dyHi);
    constexpr int64_t AHEAD = 8;  // rows: fetched ahead, so that fetches overlap
    for (int64_t d = dFirst; d <= dLast; ++d) {
        const int64_t ho = half[2 * d];
        if (ho < 0) continue;
        const int64_t hi = half[2 * d + 1];
        const bool top = -d >= dyLo, bottom = d > 0 && d <= dyHi;
        uint32_t* rowT = pixels + (cy - d) * width;
        uint32_t* rowB = pixels + (cy + d) * width;
        if (Level < 2 && d + AHEAD <= dLast) {
            const int64_t ahead = AHEAD * width;
            if (-(d + AHEAD) >= dyLo) __builtin_prefetch(rowT - ahead + (cx - ho), 1);
            if (d + AHEAD <= dyHi) __builtin_prefetch(rowB + ahead + (cx - ho), 1);
            if (hi >= 0) {
                if (-(d + AHEAD) >= dyLo) __builtin_prefetch(rowT - ahead + (cx + hi + 1), 1);
                if (d + AHEAD <= dyHi) __builtin_prefetch(rowB + ahead + (cx + hi + 1), 1);
            }
        }
        const int left = static_cast<int>(cx - ho);
        if (hi < 0) {
            const int right = static_cast<int>(cx + ho + 1);
#if defined(KIT_WIDE_VECTORS)
            if constexpr (Level >= 1) {
                if (top && bottom && right - left >= 4) {
                    BlendSpanTwoRows(rowT, rowB, left, right, lanes);
                    continue;
                }
            }
#endif
            if (top) BlendSpanInRow(rowT, width, left, right, lanes);
            if (bottom) BlendSpanInRow(rowB, width, left, right, lanes);
            continue;
        }
        const int gapL = static_cast<int>(cx - hi), gapR = static_cast<int>(cx + hi + 1);
        const int span = static_cast<int>(ho - hi);  // both spans' width
#if defined(KIT_WIDE_VECTORS)
        if constexpr (Level >= 2) {
            if (top && bottom && span >= 4) {
                uint32_t* const at[4] = {rowT + left, rowT + gapR, rowB + left, rowB + gapR};
                BlendFourSpans(at, span, lanes);
                continue;
            }
        } else if constexpr (Level >= 1) {
            if (top && bottom && span >= 4) {
                BlendSpanTwoRows(rowT, rowB, left, gapL, lanes);
                BlendSpanTwoRows(rowT, rowB, gapR, gapR + span, lanes);
                continue;
            }
        }
#endif
        if (top && bottom) {  // spans under four pixels
            BlendSpanInRow(rowT, width, left, gapL, lanes);
            BlendSpanInRow(rowT, width, gapR, gapR + span, lanes);
            BlendSpanInRow(rowB, width, left, gapL, lanes);
            BlendSpanInRow(rowB, width, gapR, gapR + span, lanes);
            continue;
        }
        // One row of the pair (the other lies beyond the rows drawn): its two spans at once.
        uint32_t* row = top ? rowT : rowB;
#if defined(KIT_WIDE_VECTORS)
        if (span >= 4) {
            BlendSpanTwoRows(row, row + (gapR - left), left, gapL, lanes);
            continue;
        }
#endif
        BlendSpanInRow(row, width, left, gapL, lanes);
        BlendSpanInRow(row, width, gapR, gapR + span, lanes);
    }
}

#if defined(KIT_WIDE_VECTORS)
// The 512-bit rows compiled whole for their target: the four-span blends
// inline rather than one call a pair of rows.
[[gnu::flatten]] KIT_AVX512 void CircleRowsWide(const CBlendLanes& lanes, uint32_t* pixels, int width,
                                                const int16_t* half, int64_t cx, int64_t cy, int64_t dyLo,
                                                int64_t dyHi) {
    CircleRowsMirrored<2>(lanes, pixels, width, half, cx, cy, dyLo, dyHi);
}
#endif

// PenCircle for a circle whose columns all lie inside the image and its
// clip, onto an image without a dirty mask: no span needs cutting. Rows
// dyLo..dyHi about the centre (cx, cy) of the image written. An opaque pen
// blends too: keeping nothing of what lies beneath, the blend gives its
// colour exactly.
void PenCircleInside(const CPen& pen, CKitImage& out, const CCircleRows& rows, int64_t cx, int64_t cy, int64_t dyLo,
                     int64_t dyHi) {
    const int width = out.Width;
    const int16_t* half = rows.Half.data();
#if defined(KIT_WIDE_VECTORS)
    if (KitVectorLevel >= 2) return CircleRowsWide(pen.Lanes, out.Pixels.data(), width, half, cx, cy, dyLo, dyHi);
    if (KitVectorLevel >= 1)
        return CircleRowsMirrored<1>(pen.Lanes, out.Pixels.data(), width, half, cx, cy, dyLo, dyHi);
#endif
    uint32_t* row = out.Pixels.data() + static_cast<size_t>(cy + dyLo) * width;
    // The rows written are a row apart in a large image: the pixels a few
    // rows on (a ring's sides move little from row to row) are asked for
    // ahead, so that their fetches overlap.
    constexpr int64_t AHEAD = 8;  // rows
    const size_t ahead = static_cast<size_t>(AHEAD) * static_cast<size_t>(width);
    for (int64_t dy = dyLo; dy <= dyHi; ++dy, row += width) {
        const int64_t ho = rows.Outer(dy);
        if (ho < 0) continue;
        const int64_t hi = rows.Inner(dy);
        const bool fetch = dy + AHEAD <= dyHi;
        if (fetch) __builtin_prefetch(row + ahead + (cx - ho), 1);
        if (hi < 0) {
            BlendSpanInRow(row, width, static_cast<int>(cx - ho), static_cast<int>(cx + ho + 1), pen.Lanes);
            continue;
        }
        if (fetch) __builtin_prefetch(row + ahead + (cx + hi + 1), 1);
        BlendSpanInRow(row, width, static_cast<int>(cx - ho), static_cast<int>(cx - hi), pen.Lanes);
        BlendSpanInRow(row, width, static_cast<int>(cx + hi + 1), static_cast<int>(cx + ho + 1), pen.Lanes);
    }
}

// Circles from this radius on go through PenCircleMirrored (small ones, the
// points of a history, keep the plain loop).
constexpr int WIDE_RADIUS = 32;

// PenCircle's rows on wider vectors, in mirrored pairs d = 0..r from the
// middle row y (both rows hold the same columns): rows dyLo..dyHi about y,
// columns left..right-1 of the image drawn on, rows -band..band passed over
// (their gap covers those columns; band -1: none). Written to `out` at
// (dx, rowShift) from there, its dirty mask kept.
template <int Level>
[[gnu::always_inline]] inline void PenCircleMirroredRows(const CBlendLanes& lanes, CKitImage& out,
                                                         const CCircleRows& rows, int64_t cx, int64_t y, int64_t dyLo,
                                                         int64_t dyHi, int64_t left, int64_t right, int64_t band,
                                                         int dx, int rowShift) {
    const int16_t* half = rows.Half.data();
    const int width = out.Width;
    const bool marks = out.MaskWords > 0;
    const int64_t dFirst = dyLo > 0 ? dyLo : dyHi < 0 ? -dyHi : 0;
    const int64_t dLast = std::max(-dyLo, dyHi);
    for (int64_t d = dFirst; d <= dLast; ++d) {
        if (d <= band) {
            d = band;
            continue;
        }
        const int64_t ho = half[2 * d];
        if (ho < 0) continue;
        const int64_t hi = half[2 * d + 1];
        const bool top = -d >= dyLo, bottom = d > 0 && d <= dyHi;
        const int rowT = static_cast<int>(y - d) + rowShift, rowB = static_cast<int>(y + d) + rowShift;
        uint32_t* pT = out.Pixels.data() + static_cast<int64_t>(rowT) * width;
        uint32_t* pB = out.Pixels.data() + static_cast<int64_t>(rowB) * width;
        // The spans cut to the columns drawn, in the columns of `out`.
        int a[2], b[2], count = 0;
        auto cut = [&](int64_t from, int64_t to) {
            from = std::max(from, left);
            to = std::min(to, right);
            if (from >= to) return;
            a[count] = static_cast<int>(from) + dx;
            b[count++] = static_cast<int>(to) + dx;
        };
        if (hi < 0) {
            cut(cx - ho, cx + ho + 1);
        } else {
            cut(cx - ho, cx - hi);
            cut(cx + hi + 1, cx + ho + 1);
        }
        if (marks) {
            for (int i = 0; i < count; i++) {
                if (top) KitMarkDirty(out, rowT, a[i], b[i]);
                if (bottom) KitMarkDirty(out, rowB, a[i], b[i]);
            }
        }
#if defined(KIT_WIDE_VECTORS)
        if (top && bottom) {
            if constexpr (Level >= 2) {
                if (count == 2 && b[0] - a[0] >= 4 && b[0] - a[0] == b[1] - a[1]) {
                    uint32_t* const at[4] = {pT + a[0], pT + a[1], pB + a[0], pB + a[1]};
                    BlendFourSpans(at, b[0] - a[0], lanes);
                    continue;
                }
            }
            for (int i = 0; i < count; i++) {
                if (b[i] - a[i] >= 4) {
                    BlendSpanTwoRows(pT, pB, a[i], b[i], lanes);
                } else {
                    BlendSpanInRow(pT, width, a[i], b[i], lanes);
                    BlendSpanInRow(pB, width, a[i], b[i], lanes);
                }
            }
            continue;
        }
#endif
        if (top && bottom) {
            for (int i = 0; i < count; i++) {
                BlendSpanInRow(pT, width, a[i], b[i], lanes);
                BlendSpanInRow(pB, width, a[i], b[i], lanes);
            }
            continue;
        }
        uint32_t* row = top ? pT : pB;
#if defined(KIT_WIDE_VECTORS)
        if (count == 2 && b[0] - a[0] >= 4 && b[0] - a[0] == b[1] - a[1]) {
            BlendSpanTwoRows(row, row + (a[1] - a[0]), a[0], b[0], lanes);
            continue;
        }
#endif
        for (int i = 0; i < count; i++) BlendSpanInRow(row, width, a[i], b[i], lanes);
    }
}

void PenCircleMirrored(const CBlendLanes& lanes, CKitImage& out, const CCircleRows& rows, int64_t cx, int64_t y,
                       int64_t dyLo, int64_t dyHi, int64_t left, int64_t right, int64_t band, int dx, int rowShift) {
    PenCircleMirroredRows<1>(lanes, out, rows, cx, y, dyLo, dyHi, left, right, band, dx, rowShift);
}

#if defined(KIT_WIDE_VECTORS)
// The same, compiled whole for 512-bit vectors (see CircleRowsWide).
[[gnu::flatten]] KIT_AVX512 void PenCircleMirroredWide(const CBlendLanes& lanes, CKitImage& out,
                                                       const CCircleRows& rows, int64_t cx, int64_t y, int64_t dyLo,
                                                       int64_t dyHi, int64_t left, int64_t right, int64_t band,
                                                       int dx, int rowShift) {
    PenCircleMirroredRows<2>(lanes, out, rows, cx, y, dyLo, dyHi, left, right, band, dx, rowShift);
}
#endif
// ---- The circle through the pen -------------------------------------------------------------

// The circle through the pen: ForCircleSpans and PenSpan, with what they
// work out for every span (the clip, where rows are written, the dirty
// mask) worked out once. Rings of the lock-on marker are mostly spans of
// four or five pixels, so that is most of the work.
void PenCircle(const CPen& pen, int x, int y, int r, int filled, int thickness) {
    CKitImage& t = *pen.pTarget;
    int y0 = 0, y1 = t.Height;
    ClipRows(&y0, &y1);
    const CCircleShape shape = CircleShape(r, filled, thickness);
    if (shape.R > KEPT_RADIUS || y0 >= y1) {
        ForCircleSpans(x, y, r, filled, thickness, t.Width, y0, y1,
                       [&pen](int row, int x0, int x1) { PenSpan(pen, row, x0, x1); });
        return;
    }
    int64_t left = 0, right = t.Width;  // columns drawn
    if (Kit.Draw.Clipping) {
        left = std::max<int64_t>(left, Kit.Draw.Clip.X0);
        right = std::min<int64_t>(right, Kit.Draw.Clip.X1);
    }
    if (left >= right) return;
    const CCircleRows& rows = CircleRows(shape.R, shape.Thickness, shape.Hollow);
    const int64_t dyLo = std::max<int64_t>(-shape.R, static_cast<int64_t>(y0) - y);
    const int64_t dyHi = std::min<int64_t>(shape.R, static_cast<int64_t>(y1) - 1 - y);
    int dx = 0, rowShift = 0;
    CKitImage& out = DrawnOnto(t, &dx, &rowShift);
    const bool marks = out.MaskWords > 0, blocks = out.Width >= 4;
    const int64_t cx = x;
    if (!marks && blocks && cx - shape.R >= left && cx + shape.R + 1 <= right) {
        PenCircleInside(pen, out, rows, cx + dx, static_cast<int64_t>(y) + rowShift, dyLo, dyHi);
        return;
    }
    // A ring wider than the columns drawn has a band of rows about its
    // middle whose gap covers them all: rows -band..band draw nothing. The
    // gap's half-width only narrows away from the middle row.
    int64_t band = -1;
    if (shape.Hollow) {
        const int64_t need = std::max(cx - left, right - 1 - cx);  // the gap covers the columns from here
        int64_t lo = 0, hi = shape.R;  // the last row with such a gap lies in lo-1..hi
        if (rows.Inner(0) >= need) {
            while (lo < hi) {
                const int64_t mid = (lo + hi + 1) / 2;
                if (rows.Inner(mid) >= need) lo = mid;
                else hi = mid - 1;
            }
            band = lo;
        }
    }
    if (KitVectorLevel >= 1 && shape.R >= WIDE_RADIUS && blocks) {
#if defined(KIT_WIDE_VECTORS)
        if (KitVectorLevel >= 2)
            PenCircleMirroredWide(pen.Lanes, out, rows, cx, y, dyLo, dyHi, left, right, band, dx, rowShift);
        else
#endif
            PenCircleMirrored(pen.Lanes, out, rows, cx, y, dyLo, dyHi, left, right, band, dx, rowShift);
        return;
    }
    // The row drawn `ahead` rows after dy (dy itself when ahead is 0).
    auto drawnRow = [band](int64_t dy, int64_t ahead) {
        return band >= 0 && dy < -band && dy + ahead >= -band ? dy + ahead + 2 * band + 1 : dy + ahead;
    };
    // The rows written are a row apart in a large image: the pixels of the
    // spans a few rows on are asked for ahead, so that their fetches overlap.
    constexpr int64_t AHEAD = 8;  // rows
    for (int64_t dy = dyLo; dy <= dyHi; ++dy) {
        if (band >= 0 && dy >= -band && dy <= band) {
            dy = band;
            continue;
        }
        const int64_t next = drawnRow(dy, AHEAD);
        if (next <= dyHi && rows.Outer(next) >= 0) {
            const int64_t ho = rows.Outer(next);
            const int64_t hi = rows.Inner(next);
            const uint32_t* ahead =
                out.Pixels.data() +
                static_cast<size_t>(static_cast<int>(y + next) + rowShift) * out.Width;
            __builtin_prefetch(ahead + std::clamp(cx - ho, left, right - 1) + dx, 1);
            __builtin_prefetch(ahead + std::clamp(hi < 0 ? cx + ho : cx + hi + 1, left, right - 1) + dx, 1);
        }
        const int64_t ho = rows.Outer(dy);
        if (ho < 0) continue;
        const int64_t hi = rows.Inner(dy);
        const int row = static_cast<int>(y + dy) + rowShift;
        uint32_t* d = out.Pixels.data() + static_cast<size_t>(row) * out.Width;
        auto span = [&](int64_t a, int64_t b) __attribute__((always_inline)) {
            a = std::max(a, left);
            b = std::min(b, right);
            if (a >= b) return;
            const int from = static_cast<int>(a) + dx, to = static_cast<int>(b) + dx;
            if (marks) KitMarkDirty(out, row, from, to);
            if (blocks)
                BlendSpanInRow(d, out.Width, from, to, pen.Lanes);
            else
                BlendSpan(d, from, to, pen.Pixel, pen.Keep);
        };
        if (hi < 0) {
            span(cx - ho, cx + ho + 1);
        } else {
            span(cx - ho, cx - hi);
            span(cx + hi + 1, cx + ho + 1);
        }
    }
}

}  // namespace
// ---- Circles, dots and runs of the same circle ----------------------------------------------

void KitDrawCircle(int x, int y, int r, int color, int filled, int thickness) {
    if (std::vector<uint32_t>* calls = KitRecordCall(KIT_CALL_CIRCLE)) {
        Push(calls, {x, y, r, color, filled, thickness});
        return;
    }
    CPen pen;
    if (r < 0 || !MakePen(color, &pen)) return;
    PenCircle(pen, x, y, r, filled, thickness);
}

void KitDrawDots(const CKitDot* dots, int count, int r) {
    if (count <= 0 || r < 0) return;
    if (std::vector<uint32_t>* calls = KitRecordCall(KIT_CALL_CIRCLE)) {
        // Kept drawing keeps each dot as the circle call it stands for.
        for (int i = 0;;) {
            Push(calls, {dots[i].X, dots[i].Y, r, dots[i].Color, 1, 1});
            if (++i == count) return;
            calls = KitRecordCall(KIT_CALL_CIRCLE);
            if (calls == nullptr) {  // the record grew too long and was drawn: the rest straight
                KitDrawDots(dots + i, count - i, r);
                return;
            }
        }
    }
    CPen pen;
    if (!MakePen(dots[0].Color, &pen)) return;
    const uint32_t k = 255 - pen.Keep;
    for (int i = 0; i < count; i++) {
        const uint32_t pixel = ScalePixel(0xFF000000u | (static_cast<uint32_t>(dots[i].Color) & 0xFFFFFFu), k);
        PenCircle(PenOf(pen.pTarget, pixel, pen.Keep), dots[i].X, dots[i].Y, r, 1, 1);
    }
}

void KitDrawCircleLayers(int x, int y, int r, int color, int filled, int thickness, const uint8_t* opacities,
                         int count) {
    if (r < 0) return;
    // Each pixel goes through the pens one after the other, channel by
    // channel: the composed map of each channel, as a table.
    uint8_t table[4][256];
    for (int c = 0; c < 4; c++)
        for (int v = 0; v < 256; v++) table[c][v] = static_cast<uint8_t>(v);
    bool any = false;
    for (int i = 0; i < count; i++) {
        const uint32_t k = opacities[i];
        if (k == 0) continue;  // draws nothing
        any = true;
        const uint32_t pixel = ScalePixel(0xFF000000u | (static_cast<uint32_t>(color) & 0xFFFFFFu), k);
        for (int c = 0; c < 4; c++)
            for (int v = 0; v < 256; v++)
                table[c][v] = static_cast<uint8_t>(PenChannel(pixel >> (8 * c) & 255, table[c][v], 255 - k));
    }
    if (!any) return;
    CKitImage* t = KitTargetImage();
    if (!t) return;
    int y0 = 0, y1 = t->Height;
    ClipRows(&y0, &y1);
    if (Kit.Draw.pStraightLayer == t) {
        // Composed straight onto a target: the layer would hold the pens in
        // turn over a transparent pixel (the tables at 0), and that goes over
        // the target's pixel.
        const uint32_t v = static_cast<uint32_t>(table[0][0]) | static_cast<uint32_t>(table[1][0]) << 8 |
                           static_cast<uint32_t>(table[2][0]) << 16 |
                           static_cast<uint32_t>(table[3][0]) << 24;
        PenCircle(PenOf(t, v, 255 - (v >> 24)), x, y, r, filled, thickness);
        return;
    }
    ForCircleSpans(x, y, r, filled, thickness, t->Width, y0, y1, [&](int row, int x0, int x1) {
        if (!ClipSpan(*t, row, &x0, &x1)) return;
        KitMarkDirty(*t, row, x0, x1);
        uint32_t* d = t->Pixels.data() + static_cast<size_t>(row) * t->Width;
        for (int i = x0; i < x1; i++) {
            const uint32_t v = d[i];
            d[i] = static_cast<uint32_t>(table[0][v & 255]) | static_cast<uint32_t>(table[1][v >> 8 & 255]) << 8 |
                   static_cast<uint32_t>(table[2][v >> 16 & 255]) << 16 | static_cast<uint32_t>(table[3][v >> 24]) << 24;
        }
    });
}