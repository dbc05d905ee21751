// Composing owed drawing. A layer drawn anew every frame and only composed (the lock-on layer) need
// not hold its pixels (kit_record.cpp). Composing it onto a target at full
// opacity gives each pixel Over(L, d), L being what its calls draw onto the
// cleared layer. The calls are drawn straight onto the target instead, which
// gives the same pixel wherever one step alone touches it (a pen or an image
// over d is exactly the pen or image over 0 composed over d), and wherever a
// step that sets its pixels whatever lay beneath touches it with only single
// calls after it (from there on both see the same pixel). A run of the same
// circle goes over the target as the pixel its pens give in turn over 0.
// Where two steps that do not set their pixels meet, or a run meets an
// earlier step, the target's pixels are put back and composed from the layer,
// drawn there inside those few rectangles only.
//
// Wider vectors here: the layer's runs go over the target through OverRow
// (256-bit vectors, AVX2, where the processor has them); the drawing itself
// takes the paths of the files that draw each call.

#include "platform/kit.h"
#include "platform/kit_pixels.h"

#include <algorithm>
#include <cmath>

int KitComposingOwed = 0;  // set and cleared by KitComposeOwed

namespace {

// Source over target for the layer's drawn-on runs within a..b-1 of row y.
void ComposeRuns(const CKitImage& src, int y, int a, int b, CKitImage* t, int ty, int shift) {
    const uint32_t* s = src.Pixels.data() + static_cast<size_t>(y) * src.Width;
    uint32_t* d = t->Pixels.data() + static_cast<size_t>(ty) * t->Width;
    ForEachDirtyRun(src, y, a, b, [&](int ra, int rb) {
        KitMarkDirty(*t, ty, ra + shift, rb + shift);
        OverRow(d + ra + shift, s + ra, rb - ra);
    });
}

// The pixels a circle step touches lie at (2dx)^2 + (2dy)^2 in [Inner, Outer)
// from its centre.
struct CAnnulus {
    __int128 Inner = 0, Outer = 0;
};

CAnnulus AnnulusOf(const CKitOwedStep& c) {
    const CCircleShape shape = CircleShape(c.R, c.Filled, c.Thickness);
    const __int128 outer = 2 * static_cast<__int128>(shape.R) + 1;
    const __int128 inner = shape.Hollow ? 2 * (static_cast<__int128>(shape.R) - shape.Thickness) + 1 : 0;
    return CAnnulus{inner * inner, outer * outer};
}

// Whether a circle about (cx, cy) can touch a pixel of the rectangle, in
// integers wide enough for the distances.
template <class T>
bool RingMeetsRect(T cx, T cy, const CAnnulus& a, const CKitRect& r) {
    // The least and greatest |v| for v in lo..hi.
    auto range = [](T lo, T hi, T* near, T* far) {
        *near = lo > 0 ? lo : hi < 0 ? -hi : 0;
        *far = std::max(lo < 0 ? -lo : lo, hi < 0 ? -hi : hi);
    };
    T nx, fx, ny, fy;
    range(static_cast<T>(r.X0) - cx, static_cast<T>(r.X1) - 1 - cx, &nx, &fx);
    range(static_cast<T>(r.Y0) - cy, static_cast<T>(r.Y1) - 1 - cy, &ny, &fy);
    return 4 * (nx * nx + ny * ny) < a.Outer && 4 * (fx * fx + fy * fy) >= a.Inner;
}

// Whether the circle step (its annulus given) can touch a pixel of the rectangle.
bool CircleMeetsRect(const CKitOwedStep& c, const CAnnulus& a, const CKitRect& r) {
    // Centres and rectangles within 2^28 of 0 keep the squares within 64 bits
    // (a rectangle lies in its image, whose sides are at most 2^14).
    constexpr int NEAR = 1 << 28;
    if (c.X > -NEAR && c.X < NEAR && c.Y > -NEAR && c.Y < NEAR && r.X0 > -NEAR && r.X1 < NEAR &&
        r.Y0 > -NEAR && r.Y1 < NEAR)
        return RingMeetsRect<int64_t>(c.X, c.Y, a, r);
    return RingMeetsRect<__int128>(c.X, c.Y, a, r);
}

// The bounds of the spans' pixels inside r.
CKitRect SpansWithin(const CKitTurnedSpans& s, const CKitRect& r) {
    CKitRect b;
    for (int y = std::max(r.Y0, s.Top); y < r.Y1 && y - s.Top < static_cast<int>(s.X0.size()); ++y) {
        const int x0 = std::max(r.X0, s.X0[static_cast<size_t>(y - s.Top)]);
        const int x1 = std::min(r.X1, s.X1[static_cast<size_t>(y - s.Top)]);
        if (x0 < x1) b.Add(CKitRect{x0, y, x1, y + 1});
    }
    return b;
}

// A step as the compose tests it against others: with its circle's annulus
// or its turned image's spans.
struct CStepShape {
    CAnnulus Annulus;                     // circles
    CKitRect Hole;                        // circles: a square inside the gap, touched by none of its pixels
    const CKitTurnedSpans* pSpans = nullptr;  // turned images wholly inside the layer
};

// A square about the circle's centre whose pixels all lie in its gap:
// half-side h with 4 (h^2 + h^2) below the gap's bound. Empty without a gap.
CKitRect HoleOf(const CKitOwedStep& c, const CAnnulus& a) {
    constexpr int NEAR = 1 << 28;  // the centre's range in which the square's sides stay within int
    if (a.Inner <= 8 || c.X <= -NEAR || c.X >= NEAR || c.Y <= -NEAR || c.Y >= NEAR) return CKitRect{};
    const int64_t h = ISqrt(static_cast<int64_t>((a.Inner - 1) / 8));
    return CKitRect{static_cast<int>(c.X - h), static_cast<int>(c.Y - h), static_cast<int>(c.X + h + 1),
                    static_cast<int>(c.Y + h + 1)};
}

bool RectInside(const CKitRect& r, const CKitRect& in) {
    return !in.Empty() && r.X0 >= in.X0 && r.Y0 >= in.Y0 && r.X1 <= in.X1 && r.Y1 <= in.Y1;
}

// Whether two steps can touch a common pixel inside `within`, and a
// rectangle holding all such pixels.
bool StepsMeet(const CKitOwedStep& a, const CKitOwedStep& b, const CKitRect& within, CKitRect* where,
               const CStepShape& shapeA, const CStepShape& shapeB) {
    if ((a.Circle && a.R < 0) || (b.Circle && b.R < 0)) return false;  // draws nothing
    CKitRect r = a.Reach;
    r.Clip(b.Reach);
    r.Clip(within);
    if (r.Empty()) return false;
    if (a.Circle && b.Circle && a.X == b.X && a.Y == b.Y) {
        const CAnnulus& p = shapeA.Annulus;
        const CAnnulus& q = shapeB.Annulus;
        if (p.Inner >= q.Outer || q.Inner >= p.Outer) return false;  // one inside the other's gap
    }
    if ((a.Circle && !CircleMeetsRect(a, shapeA.Annulus, r)) || (b.Circle && !CircleMeetsRect(b, shapeB.Annulus, r)))
        return false;
    const CKitTurnedSpans* spansA = shapeA.pSpans;
    const CKitTurnedSpans* spansB = shapeB.pSpans;
    if (spansA && spansB) {
        // Row by row: the columns both touch.
        CKitRect both;
        for (int y = std::max({r.Y0, spansA->Top, spansB->Top}); y < r.Y1; ++y) {
            const size_t i = static_cast<size_t>(y - spansA->Top), j = static_cast<size_t>(y - spansB->Top);
            if (i >= spansA->X0.size() || j >= spansB->X0.size()) break;
            const int x0 = std::max({r.X0, spansA->X0[i], spansB->X0[j]});
            const int x1 = std::min({r.X1, spansA->X1[i], spansB->X1[j]});
            if (x0 < x1) both.Add(CKitRect{x0, y, x1, y + 1});
        }
        if (both.Empty()) return false;
        r = both;
    }
    *where = r;
    return true;
}

}  // namespace

// Composes columns sx..sx+w-1 of rows sy..sy+h-1 of the owed alpha layer
// over the target at (dx, dy) at full opacity, exactly as composing its
// drawing would. False when its calls do not allow it (it must be drawn first).
bool KitComposeOwed(const CKitImage& src, int sx, int sy, int w, int h, int dx, int dy, CKitImage* t) {
    struct CComposing {
        CComposing() { KitComposingOwed = 1; }
        ~CComposing() { KitComposingOwed = 0; }
    } composing;
    static std::vector<CKitOwedStep> steps;
    steps.clear();
    const int handle = KitHandleOf(src);
    if (handle < 0 || !KitOwedSteps(src, &steps)) return false;
    const CKitRect area{sx, sy, sx + w, sy + h};
    // A turned image touches only what its kept samples cover: its bounds
    // shrink to that, and images turned side by side (the letters round the
    // marker) meet only where their rows of samples do.
    static std::vector<CKitTurnedSpans> turned;
    static std::vector<int> turnedOf;  // by step: its spans in `turned`, or -1
    turnedOf.assign(steps.size(), -1);
    size_t turnedCount = 0;
    for (size_t i = 0; i < steps.size(); i++) {
        CKitOwedStep& step = steps[i];
        if (!step.Turned || (step.Scale == 1.0 && step.Angle == 0.0 && !step.FlipX && !step.FlipY)) continue;
        if (turned.size() <= turnedCount) turned.resize(turnedCount + 1);
        if (!KitTurnedSpans(step, src, &turned[turnedCount])) continue;
        step.Reach.Clip(SpansWithin(turned[turnedCount], step.Reach));
        turnedOf[i] = static_cast<int>(turnedCount++);
    }
    static std::vector<CStepShape> shapes;  // by step
    shapes.assign(steps.size(), CStepShape{});
    for (size_t i = 0; i < steps.size(); i++) {
        if (steps[i].Circle) {
            shapes[i].Annulus = AnnulusOf(steps[i]);
            shapes[i].Hole = HoleOf(steps[i], shapes[i].Annulus);
        }
        if (turnedOf[i] >= 0) shapes[i].pSpans = &turned[static_cast<size_t>(turnedOf[i])];
    }
    // The pixels composed from the layer: where steps meet that drawing
    // straight could give otherwise.
    CKitRegion apart;
    for (size_t j = 0; j < steps.size(); j++) {
        const CKitOwedStep& b = steps[j];
        if (b.Opaque) continue;  // sets its pixels: the same from there on
        for (size_t i = 0; i < j; i++) {
            const CKitOwedStep& a = steps[i];
            // A run sees what the layer holds beneath it, not 0; a single
            // call after one that sets its pixels sees the same either way.
            if (a.Opaque && b.Pens == 1) continue;
            // Quick answers first: reaches apart, or one inside the other's gap.
            const CKitRect& ra = a.Reach;
            const CKitRect& rb = b.Reach;
            if (ra.X0 >= rb.X1 || rb.X0 >= ra.X1 || ra.Y0 >= rb.Y1 || rb.Y0 >= ra.Y1) continue;
            if (RectInside(ra, shapes[j].Hole) || RectInside(rb, shapes[i].Hole)) continue;
            CKitRect meet;
            if (!StepsMeet(a, b, area, &meet, shapes[i], shapes[j])) continue;
            // A filled box at full opacity over all of it sets those pixels
            // too (single calls after it see the same either way).
            const bool covered = a.Pens == 1 && b.Pens == 1 &&
                                 std::any_of(steps.begin(), steps.end(), [&](const CKitOwedStep& k) {
                                     return k.Box && k.Opaque && k.Reach.X0 <= meet.X0 &&
                                            k.Reach.Y0 <= meet.Y0 && k.Reach.X1 >= meet.X1 &&
                                            k.Reach.Y1 >= meet.Y1;
                                 });
            if (!covered) apart.Add(meet);
        }
    }
    apart.Clip(area);
    const int shift = dx - sx, rowShift = dy - sy;

    // Everything straight onto the target, the target's pixels under the
    // parts apart kept and put back after.
    static std::vector<uint32_t> kept;
    kept.clear();
    for (int i = 0; i < apart.Count; i++) {
        const CKitRect& q = apart.Rects[i];
        for (int y = q.Y0; y < q.Y1; ++y) {
            const uint32_t* row =
                t->Pixels.data() + static_cast<size_t>(y + rowShift) * t->Width + (q.X0 + shift);
            kept.insert(kept.end(), row, row + (q.X1 - q.X0));
        }
    }
    CKitDraw& draw = Kit.Draw;
    draw.pStraightLayer = KitImageRaw(handle);
    draw.pStraightTarget = t;
    draw.StraightDx = shift;
    draw.StraightDy = rowShift;
    KitDrawOwedPart(handle, area);
    draw.pStraightLayer = nullptr;
    draw.pStraightTarget = nullptr;
    const uint32_t* from = kept.data();
    for (int i = 0; i < apart.Count; i++) {
        const CKitRect& q = apart.Rects[i];
        for (int y = q.Y0; y < q.Y1; ++y) {
            uint32_t* row = t->Pixels.data() + static_cast<size_t>(y + rowShift) * t->Width + (q.X0 + shift);
            std::copy(from, from + (q.X1 - q.X0), row);
            from += q.X1 - q.X0;
        }
    }
    if (apart.Empty()) return true;

    // The parts apart: drawn onto the layer, and composed from there row by
    // row, each row's columns sorted and joined.
    for (int i = 0; i < apart.Count; i++) KitDrawOwedPart(handle, apart.Rects[i]);
    const CKitRect reached = apart.Bounds();
    for (int y = reached.Y0; y < reached.Y1; ++y) {
        int cols[2 * KIT_REGION_RECTS];
        int count = 0;
        for (int i = 0; i < apart.Count; i++) {
            const CKitRect& r = apart.Rects[i];
            if (y < r.Y0 || y >= r.Y1) continue;
            int at = count++;
            for (; at > 0 && cols[2 * (at - 1)] > r.X0; --at) {
                cols[2 * at] = cols[2 * (at - 1)];
                cols[2 * at + 1] = cols[2 * (at - 1) + 1];
            }
            cols[2 * at] = r.X0;
            cols[2 * at + 1] = r.X1;
        }
        for (int i = 0, a = 0, b = 0; i <= count; i++) {
            if (i < count && cols[2 * i] <= b) {
                b = std::max(b, cols[2 * i + 1]);
                continue;
            }
            if (a < b) ComposeRuns(src, y, a, b, t, y + rowShift, shift);
            if (i < count) {
                a = cols[2 * i];
                b = cols[2 * i + 1];
            }
        }
    }
    return true;
}
