// The arithmetic the kit's drawing files share, defined here so that each
// drawing loop keeps it in its own body (the hot helpers must not become
// calls into another file; each file gets its own copy, inlined or not as
// the compiler judges, as when they were one file's static helpers):
// premultiplied pixels on 8-bit lanes and 128-bit blocks, the row blends on
// 256- and 512-bit vectors (compiled for their target only, inlined where a
// caller is compiled for that target too), and the pen with where its spans
// go. Only the kit's drawing files include this header.
//
// Wider vectors here: OverRow dispatches to its 256-bit twin (kit_pixels.cpp);
// BlendSpanTwoRows (256-bit, AVX2) blends a span in two rows at once and
// BlendFourSpans (512-bit, AVX-512 BW/VL) four spans of a ring's pair of rows;
// everything else is plain SSE2 (128-bit) code.
//
// Sections: vector widths · pixel arithmetic · row blends on wider vectors ·
// the pen · shared between the drawing files
#pragma once

#include "platform/kit.h"
#include "platform/kit_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

// ---- Vector widths --------------------------------------------------------------------

// 256-bit (AVX2) and 512-bit (AVX-512 BW/VL) code is compiled for its target
// only and run only where the processor has it.
#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define KIT_WIDE_VECTORS 1
#define KIT_AVX2 __attribute__((target("avx2")))
#define KIT_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#endif

// The widest vectors drawing uses: 0: 128-bit only, 1: 256-bit, 2: 512-bit.
// Found once at start (kit_pixels.cpp); KitUseVectors lowers it for tests.
extern int KitVectorLevel;

#if defined(KIT_WIDE_VECTORS)
// Source over destination for a row on 256-bit vectors (kit_pixels.cpp): the
// same sums on the same lanes as OverRowBlocks.
KIT_AVX2 void KitOverRowWide(uint32_t* d, const uint32_t* s, int n);
#endif

// ---- Pixel arithmetic -----------------------------------------------------------------

namespace {

// x * k / 255, rounded, on the two 8-bit lanes 0x00XX00YY at once; exact for
// lanes and k in 0..255.
inline uint32_t MulLanes(uint32_t lanes, uint32_t k) {
    uint32_t t = lanes * k + 0x00800080u;
    return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Every channel (alpha too) times k / 255.
inline uint32_t ScalePixel(uint32_t p, uint32_t k) {
    return MulLanes(p & 0x00FF00FFu, k) | (MulLanes((p >> 8) & 0x00FF00FFu, k) << 8);
}

// Premultiplied source over destination. Channels never exceed 255 because a
// premultiplied colour never exceeds its alpha.
inline uint32_t Over(uint32_t s, uint32_t d) { return s + ScalePixel(d, 255 - (s >> 24)); }

// Four pixels at once on 16-bit lanes (plain SSE2 code).
typedef uint8_t CBytes16 __attribute__((vector_size(16)));
typedef uint16_t CLanes16 __attribute__((vector_size(32)));

// Four premultiplied pixels faded by k (1..255), each over its destination
// pixel: Over(ScalePixel(s, k), d), with the same rounding.
inline void OverFaded4(uint32_t* d, const uint32_t* s, uint16_t k) {
    CBytes16 sb, db;
    std::memcpy(&sb, s, 16);
    std::memcpy(&db, d, 16);
    CLanes16 sw = __builtin_convertvector(sb, CLanes16);
    if (k < 255) {
        const CLanes16 t = sw * k + 128;
        sw = (t + (t >> 8)) >> 8;
    }
    CLanes16 dw = __builtin_convertvector(db, CLanes16);
    CLanes16 a = __builtin_shufflevector(sw, sw, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    CLanes16 t = dw * (255 - a) + 128;
    CLanes16 r = sw + ((t + (t >> 8)) >> 8);
    CBytes16 rb = __builtin_convertvector(r, CBytes16);
    std::memcpy(d, &rb, 16);
}

// Four premultiplied pixels over four destination pixels, with the same
// rounding as Over().
inline void Over4(uint32_t* d, const uint32_t* s) { OverFaded4(d, s, 255); }

// Source over destination for a row, skipping runs of fully transparent
// source pixels (most of a layer) four at a time.
[[gnu::always_inline]] inline void OverRowBlocks(uint32_t* d, const uint32_t* s, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t any = s[i] | s[i + 1] | s[i + 2] | s[i + 3];
        if (!any) continue;
        if ((s[i] & s[i + 1] & s[i + 2] & s[i + 3]) >= 0xFF000000u) std::memcpy(d + i, s + i, 16);
        else Over4(d + i, s + i);
    }
    for (; i < n; ++i) {
        uint32_t p = s[i];
        if (p >= 0xFF000000u) d[i] = p;
        else if (p) d[i] = Over(p, d[i]);
    }
}


[[maybe_unused]] void OverRow(uint32_t* d, const uint32_t* s, int n) {
#if defined(KIT_WIDE_VECTORS)
    if (KitVectorLevel >= 1) return KitOverRowWide(d, s, n);
#endif
    OverRowBlocks(d, s, n);
}

// Calls f(a, b) for each run of pixels a..b-1 within x0..x1-1 of row y that
// the image's dirty mask says may hold something (all of it without a mask).
template <class F>
void ForEachDirtyRun(const CKitImage& img, int y, int x0, int x1, F f) {
    if (x0 >= x1) return;
    if (!img.MaskWords) {
        f(x0, x1);
        return;
    }
    const uint64_t* row = img.Dirty.data() + static_cast<size_t>(y) * img.MaskWords;
    int cFirst = x0 >> KIT_CHUNK_SHIFT, cLast = (x1 - 1) >> KIT_CHUNK_SHIFT;
    int runStart = -1, runEnd = -1; // chunks runStart..runEnd-1 pending
    for (int word = cFirst >> 6; word <= cLast >> 6; ++word) {
        uint64_t bits = row[word];
        int base = word << 6;
        if (base < cFirst) bits &= ~0ull << (cFirst - base);
        if (cLast - base < 63) bits &= (2ull << (cLast - base)) - 1;
        while (bits) {
            int b = __builtin_ctzll(bits);
            uint64_t rest = ~(bits >> b);
            int len = rest ? __builtin_ctzll(rest) : 64 - b;
            if (b + len > 64) len = 64 - b;
            int cs = base + b, ce = cs + len;
            if (cs == runEnd) {
                runEnd = ce;
            } else {
                if (runStart >= 0)
                    f(std::max(x0, runStart << KIT_CHUNK_SHIFT), std::min(x1, runEnd << KIT_CHUNK_SHIFT));
                runStart = cs;
                runEnd = ce;
            }
            bits &= len == 64 ? 0 : ~(((1ull << len) - 1) << b);
        }
    }
    if (runStart >= 0) f(std::max(x0, runStart << KIT_CHUNK_SHIFT), std::min(x1, runEnd << KIT_CHUNK_SHIFT));
}

// Opacity that drawing applies now: 255 with blending off.
[[maybe_unused]] uint32_t CurrentOpacity() {
    return Kit.Draw.BlendMode == KIT_BLEND_ALPHA ? static_cast<uint32_t>(Kit.Draw.BlendParam) : 255u;
}

// ---- The pen: one colour through the blend mode onto the target ----------------------------

// Pixels x0..x1-1 of a row become pixel + (what they held) x keep / 255:
// a pen's colour, or a premultiplied pixel over them (keep = 255 - its alpha).
inline void BlendSpan(uint32_t* d, int x0, int x1, uint32_t pixel, uint32_t keep) {
    if (keep == 0) {
        std::fill(d + x0, d + x1, pixel);
        return;
    }
    int x = x0;
    if (x1 - x0 >= 4) {
        // Four pixels at a time on 16-bit lanes, rounding as ScalePixel does.
        CBytes16 pb;
        const uint32_t pixels[4] = {pixel, pixel, pixel, pixel};
        std::memcpy(&pb, pixels, 16);
        const CLanes16 pw = __builtin_convertvector(pb, CLanes16);
        const uint16_t k = static_cast<uint16_t>(keep);
        for (; x + 4 <= x1; x += 4) {
            CBytes16 db;
            std::memcpy(&db, d + x, 16);
            CLanes16 t = __builtin_convertvector(db, CLanes16) * k + 128;
            CBytes16 rb = __builtin_convertvector(pw + ((t + (t >> 8)) >> 8), CBytes16);
            std::memcpy(d + x, &rb, 16);
        }
    }
    for (; x < x1; ++x) d[x] = pixel + ScalePixel(d[x], keep);
}

// A colour and what stays of the pixels beneath, for BlendSpan's sum on
// four pixels at once (16-bit lanes).
struct CBlendLanes {
#if defined(__SSE2__)
    __m128i PixelLow, PixelHigh;  // the pixel four times: the low two pixels, the high two
    __m128i Keep;                 // keep in every lane
#else
    CLanes16 Pixel;  // the pixel four times
    CLanes16 Keep;   // keep in every lane
#endif
    uint32_t Value;  // the pixel
    uint32_t KeepScalar;
};

[[maybe_unused]] CBlendLanes BlendLanes(uint32_t pixel, uint32_t keep) {
    CBlendLanes b;
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(static_cast<int>(pixel)), zero = _mm_setzero_si128();
    b.PixelLow = _mm_unpacklo_epi8(four, zero);
    b.PixelHigh = _mm_unpackhi_epi8(four, zero);
    b.Keep = _mm_set1_epi16(static_cast<short>(keep));
#else
    CBytes16 pb;
    const uint32_t four[4] = {pixel, pixel, pixel, pixel};
    std::memcpy(&pb, four, 16);
    b.Pixel = __builtin_convertvector(pb, CLanes16);
    b.Keep = CLanes16{} + static_cast<uint16_t>(keep);
#endif
    b.Value = pixel;
    b.KeepScalar = keep;
    return b;
}

// Byte masks of the lanes lo..hi-1 of four pixels, by [lo][hi].
struct CLaneMasks {
    CBytes16 Mask[5][5];
    CLaneMasks() {
        for (int lo = 0; lo <= 4; lo++)
            for (int hi = 0; hi <= 4; hi++)
                for (int i = 0; i < 16; i++) Mask[lo][hi][i] = i / 4 >= lo && i / 4 < hi ? 0xFF : 0;
    }
};
const CLaneMasks LaneMasks;

// BlendSpan's sum on four pixels at once.
[[gnu::always_inline]] inline CBytes16 BlendFour(CBytes16 d, const CBlendLanes& b) {
#if defined(__SSE2__)
    // The same sums in fewer steps: (t + (t >> 8)) >> 8 is (t * 257) >> 16 for
    // every 16-bit t, and pixel + what stays never passes 255 (the pixel's
    // channels are at most its opacity), so packing with saturation is exact.
    __m128i v;
    std::memcpy(&v, &d, 16);
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128), spread = _mm_set1_epi16(257);
    __m128i low = _mm_unpacklo_epi8(v, zero), high = _mm_unpackhi_epi8(v, zero);
    low = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(low, b.Keep), half), spread);
    high = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(high, b.Keep), half), spread);
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(low, b.PixelLow), _mm_add_epi16(high, b.PixelHigh));
    CBytes16 out;
    std::memcpy(&out, &r, 16);
    return out;
#else
    const CLanes16 t = __builtin_convertvector(d, CLanes16) * b.Keep + 128;
    return __builtin_convertvector(b.Pixel + ((t + (t >> 8)) >> 8), CBytes16);
#endif
}

// BlendSpan for the short spans of rings, on a row at least four pixels
// wide, four pixels at a time: a span shorter than four through a block that
// stays inside the row, its other lanes written back as they were; the last
// four of a longer span worked out before the blocks before them are stored.
[[gnu::always_inline]] inline void BlendSpanInRow(uint32_t* row, int width, int x0, int x1,
                                                  const CBlendLanes& b) {
    if (b.KeepScalar == 0) {
        std::fill(row + x0, row + x1, b.Value);
        return;
    }
    CBytes16 d;
    if (x1 - x0 < 4) {
        const int at = std::min(x0, width - 4);
        const CBytes16 mask = LaneMasks.Mask[x0 - at][x1 - at];
        std::memcpy(&d, row + at, 16);
        const CBytes16 r = (BlendFour(d, b) & mask) | (d & ~mask);
        std::memcpy(row + at, &r, 16);
        return;
    }
    std::memcpy(&d, row + x1 - 4, 16);
    const CBytes16 last = BlendFour(d, b);
    for (int x = x0; x < x1 - 4; x += 4) {
        std::memcpy(&d, row + x, 16);
        const CBytes16 r = BlendFour(d, b);
        std::memcpy(row + x, &r, 16);
    }
    std::memcpy(row + x1 - 4, &last, 16);
}

// ---- Row blends on wider vectors ----
// A circle's rows come in mirrored pairs: row cy - d and row cy + d hold the
// same columns, and a ring's row holds two spans of the same width. On
// processors that have them, 256-bit vectors blend a span in both rows of a
// pair at once, and 512-bit ones the four spans of a ring's pair of rows.
// Each span is worked out exactly as BlendSpanInRow does it, block by block
// in the same order, and the spans are apart, so the pixels are the same.
// Inline here so that a caller compiled whole for 512-bit vectors takes
// them into its body (kit_circles.cpp).

#if defined(KIT_WIDE_VECTORS)
// BlendFour on two blocks of four pixels: the low and the high 128 bits.
[[gnu::always_inline]] KIT_AVX2 inline __m256i BlendEight(__m256i v, __m256i keep, __m256i low,
                                                          __m256i high) {
    const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(128),
                  spread = _mm256_set1_epi16(257);
    __m256i l = _mm256_unpacklo_epi8(v, zero), h = _mm256_unpackhi_epi8(v, zero);
    l = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(l, keep), half), spread);
    h = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(h, keep), half), spread);
    return _mm256_packus_epi16(_mm256_add_epi16(l, low), _mm256_add_epi16(h, high));
}

[[gnu::always_inline]] KIT_AVX2 inline __m256i LoadTwo(const uint32_t* a, const uint32_t* b) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

[[gnu::always_inline]] KIT_AVX2 inline void StoreTwo(uint32_t* a, uint32_t* b, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm256_extracti128_si256(v, 1));
}

// The span x0..x1-1 (at least four pixels) of two rows through the pen.
[[maybe_unused]] KIT_AVX2 void BlendSpanTwoRows(uint32_t* a, uint32_t* b, int x0, int x1, const CBlendLanes& lanes) {
    const __m256i keep = _mm256_broadcastsi128_si256(lanes.Keep);
    const __m256i low = _mm256_broadcastsi128_si256(lanes.PixelLow);
    const __m256i high = _mm256_broadcastsi128_si256(lanes.PixelHigh);
    const __m256i last = BlendEight(LoadTwo(a + x1 - 4, b + x1 - 4), keep, low, high);
    for (int x = x0; x < x1 - 4; x += 4)
        StoreTwo(a + x, b + x, BlendEight(LoadTwo(a + x, b + x), keep, low, high));
    StoreTwo(a + x1 - 4, b + x1 - 4, last);
}

// GCC's own 512-bit headers leave lanes undefined on purpose and warn of it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// BlendFour on four blocks of four pixels, one per 128 bits.
[[gnu::always_inline]] KIT_AVX512 inline __m512i BlendSixteen(__m512i v, __m512i keep, __m512i low,
                                                              __m512i high) {
    const __m512i zero = _mm512_setzero_si512(), half = _mm512_set1_epi16(128),
                  spread = _mm512_set1_epi16(257);
    __m512i l = _mm512_unpacklo_epi8(v, zero), h = _mm512_unpackhi_epi8(v, zero);
    l = _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_mullo_epi16(l, keep), half), spread);
    h = _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_mullo_epi16(h, keep), half), spread);
    return _mm512_packus_epi16(_mm512_add_epi16(l, low), _mm512_add_epi16(h, high));
}

[[gnu::always_inline]] KIT_AVX512 inline __m512i LoadFour(const uint32_t* const* at, int x) {
    __m512i v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at[0] + x)));
    v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[1] + x)), 1);
    v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[2] + x)), 2);
    return _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[3] + x)), 3);
}

[[gnu::always_inline]] KIT_AVX512 inline void StoreFour(uint32_t* const* at, int x, __m512i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at[0] + x), _mm512_castsi512_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at[1] + x), _mm512_extracti32x4_epi32(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at[2] + x), _mm512_extracti32x4_epi32(v, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at[3] + x), _mm512_extracti32x4_epi32(v, 3));
}

// Four spans of the same width (at least four pixels), starting at at[0..3].
KIT_AVX512 inline void BlendFourSpans(uint32_t* const* at, int width, const CBlendLanes& lanes) {
    const __m512i keep = _mm512_broadcast_i32x4(lanes.Keep);
    const __m512i low = _mm512_broadcast_i32x4(lanes.PixelLow);
    const __m512i high = _mm512_broadcast_i32x4(lanes.PixelHigh);
    const __m512i last = BlendSixteen(LoadFour(at, width - 4), keep, low, high);
    for (int x = 0; x < width - 4; x += 4) StoreFour(at, x, BlendSixteen(LoadFour(at, x), keep, low, high));
    StoreFour(at, width - 4, last);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

struct CPen {
    CKitImage* pTarget = nullptr;
    uint32_t Pixel = 0; // premultiplied colour with the opacity applied
    uint32_t Keep = 0;  // 255 - opacity: how much of the destination stays
    CBlendLanes Lanes;  // both on lanes
};

// The pen that puts `pixel` over what lies beneath, keeping `keep` of it.
[[maybe_unused]] CPen PenOf(CKitImage* target, uint32_t pixel, uint32_t keep) {
    CPen pen;
    pen.pTarget = target;
    pen.Pixel = pixel;
    pen.Keep = keep;
    pen.Lanes = BlendLanes(pixel, keep);
    return pen;
}

// False when nothing would show (no target, or opacity 0).
[[maybe_unused]] bool MakePen(int color, CPen* pen) {
    CKitImage* target = KitTargetImage();
    uint32_t k = CurrentOpacity();
    if (!target || k == 0) return false;
    *pen = PenOf(target, ScalePixel(0xFF000000u | (static_cast<uint32_t>(color) & 0xFFFFFFu), k), 255 - k);
    return true;
}

// Where drawing onto image t writes its row y: a row of the image written,
// whose column c + Dx is t's column c. That is t itself, except while owed
// drawing of t is composed straight onto a target (CKitDraw::pStraightLayer).
struct CDrawRow {
    uint32_t* pRow;     // the row written
    CKitImage* pImage;  // the image written
    int Y;              // the row's number in it
    int Dx;
};

// The image drawing onto t writes, and where: its pixel (x + dx, y + dy) for t's (x, y).
inline CKitImage& DrawnOnto(CKitImage& t, int* dx, int* dy) {
    const CKitDraw& draw = Kit.Draw;
    if (draw.pStraightLayer != &t) {
        *dx = *dy = 0;
        return t;
    }
    *dx = draw.StraightDx;
    *dy = draw.StraightDy;
    return *draw.pStraightTarget;
}

inline CDrawRow DrawRow(CKitImage& t, int y) {
    int dx = 0, dy = 0;
    CKitImage& out = DrawnOnto(t, &dx, &dy);
    return CDrawRow{out.Pixels.data() + static_cast<size_t>(y + dy) * out.Width, &out, y + dy, dx};
}

// Cuts the span x0..x1-1 of row y to the image and the clip; false when
// nothing of it is left.
[[gnu::always_inline]] inline bool ClipSpan(const CKitImage& t, int y, int* x0, int* x1) {
    if (y < 0 || y >= t.Height) return false;
    *x0 = std::max(*x0, 0);
    *x1 = std::min(*x1, t.Width);
    if (Kit.Draw.Clipping) {
        const CKitRect& c = Kit.Draw.Clip;
        if (y < c.Y0 || y >= c.Y1) return false;
        *x0 = std::max(*x0, c.X0);
        *x1 = std::min(*x1, c.X1);
    }
    return *x0 < *x1;
}


// Where a pen's spans go, worked out once for a shape of many rows: the rows
// and columns of the target they may cover (the image and the clip), and the
// image written with its offsets (the target, or what it is drawn straight
// onto). PutSpan then draws one span there.
struct CSpanRows {
    int X0, X1, Y0, Y1;  // the target's pixels spans may cover
    CKitImage* pOut;     // the image written
    int Dx, Dy;          // its pixel (x + Dx, y + Dy) for the target's (x, y)
};

[[maybe_unused]] CSpanRows SpanRowsOf(const CPen& pen) {
    CKitImage& t = *pen.pTarget;
    CSpanRows w{0, t.Width, 0, t.Height, nullptr, 0, 0};
    if (Kit.Draw.Clipping) {
        const CKitRect& c = Kit.Draw.Clip;
        w.X0 = std::max(w.X0, c.X0);
        w.X1 = std::min(w.X1, c.X1);
        w.Y0 = std::max(w.Y0, c.Y0);
        w.Y1 = std::min(w.Y1, c.Y1);
    }
    w.pOut = &DrawnOnto(t, &w.Dx, &w.Dy);
    return w;
}

[[gnu::always_inline]] inline void PutSpan(const CSpanRows& w, const CPen& pen, int y, int x0, int x1) {
    if (y < w.Y0 || y >= w.Y1) return;
    x0 = std::max(x0, w.X0) + w.Dx;
    x1 = std::min(x1, w.X1) + w.Dx;
    if (x0 >= x1) return;
    CKitImage& out = *w.pOut;
    uint32_t* row = out.Pixels.data() + static_cast<size_t>(y + w.Dy) * out.Width;
    KitMarkDirty(out, y + w.Dy, x0, x1);
    if (out.Width >= 4)
        BlendSpanInRow(row, out.Width, x0, x1, pen.Lanes);
    else
        BlendSpan(row, x0, x1, pen.Pixel, pen.Keep);
}

// Pixels x0..x1-1 of row y, clipped to the target.
[[maybe_unused]] void PenSpan(const CPen& pen, int y, int x0, int x1) { PutSpan(SpanRowsOf(pen), pen, y, x0, x1); }

// ceil(v) for v well inside the range of int, without a library call.
inline int CeilInt(double v) {
    const int i = static_cast<int>(v);
    return static_cast<double>(i) < v ? i + 1 : i;
}

// floor(a / b) for b > 0; 128 bits since a step times a full-range delta
// exceeds 64 bits.
[[maybe_unused]] int64_t FloorDiv(__int128 a, int64_t b) {
    return static_cast<int64_t>(a >= 0 ? a / b : -((-a + b - 1) / b));
}

// Largest n with n * n <= v (v >= 0).
[[maybe_unused]] int64_t ISqrt(int64_t v) {
    int64_t n = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
    while (n > 0 && n * n > v) --n;
    while ((n + 1) * (n + 1) <= v) ++n;
    return n;
}

// Narrows rows y0..y1-1 to those the clip holds while kept calls are drawn clipped.
[[maybe_unused]] void ClipRows(int* y0, int* y1) {
    if (!Kit.Draw.Clipping) return;
    *y0 = std::max(*y0, Kit.Draw.Clip.Y0);
    *y1 = std::min(*y1, Kit.Draw.Clip.Y1);
}
// ---- Shared between the drawing files ---------------------------------------------------

// A circle's radius and thickness as drawing takes them (kit_circles.cpp;
// composing owed drawing tests circles with the same figures).
struct CCircleShape {
    int R;          // at most 2^28: squares of the radius stay within 64 bits, and any layer is covered
    int Thickness;  // 1..R + 1
    bool Hollow;    // an outline with a gap inside
};

inline CCircleShape CircleShape(int r, int filled, int thickness) {
    if (thickness < 1) thickness = 1;
    r = std::min(r, 1 << 28);
    thickness = std::min(thickness, r + 1);
    return CCircleShape{r, thickness, !filled && 2 * (static_cast<int64_t>(r) - thickness) + 1 > 0};
}
// Appends int arguments to a call being recorded.
[[maybe_unused]] void Push(std::vector<uint32_t>* calls, std::initializer_list<int> args) {
    for (int a : args) calls->push_back(static_cast<uint32_t>(a));
}

[[maybe_unused]] void PushDouble(std::vector<uint32_t>* calls, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    calls->push_back(static_cast<uint32_t>(bits));
    calls->push_back(static_cast<uint32_t>(bits >> 32));
}

}  // namespace

// The columns a kept turned image touches on its target, row by row.
struct CKitTurnedSpans {
    int Top = 0;              // the first row
    std::vector<int> X0, X1;  // row Top + i: columns X0[i]..X1[i]-1 (none when equal)
};

// A turned step's spans, from the kept turned image KitDrawRotaImage will
// draw onto the layer; false when it turns its image pixel by pixel
// (kit_images.cpp).
bool KitTurnedSpans(const CKitOwedStep& step, const CKitImage& layer, CKitTurnedSpans* spans);

// Composes columns sx..sx+w-1 of rows sy..sy+h-1 of the owed alpha layer
// over the target at (dx, dy) at full opacity, exactly as composing its
// drawing would. False when its calls do not allow it (it must be drawn
// first) (kit_compose.cpp).
bool KitComposeOwed(const CKitImage& src, int sx, int sy, int w, int h, int dx, int dy, CKitImage* t);

// 1 while KitComposeOwed runs (it keeps its working lists between calls): an
// owed image composed meanwhile (one a turned image draws from) is drawn first.
extern int KitComposingOwed;
