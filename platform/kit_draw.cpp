// The kit's layers and 2D drawing, all in our own loops over premultiplied
// 0xAARRGGBB pixels (see kit_state.h for why premultiplied).
//
// Coordinates: integer (x, y) is the centre of pixel (x, y); shapes cover the
// pixels whose centres fall inside them, far edges excluded, so a box covers
// x1..x2-1 and a line ends one pixel before its end point.
//
// Sections: pixel arithmetic · layers and handles · blend mode · the pen ·
// boxes, lines, circles · images · rotated images · composing owed drawing ·
// layer stacks

#include "platform/kit.h"
#include "platform/kit_state.h"

#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>
#include <unordered_map>

// ---- Pixel arithmetic -----------------------------------------------------------------

namespace {

// The widest vectors the processor has, found once at start: 256-bit
// (AVX2) and 512-bit (AVX-512 BW/VL) code is compiled for its target only
// and run only where it is found.
#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define KIT_WIDE_VECTORS 1
#define KIT_AVX2 __attribute__((target("avx2")))
#define KIT_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#endif

int DetectVectorLevel() {
#if defined(KIT_WIDE_VECTORS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl"))
        return 2;
    if (__builtin_cpu_supports("avx2")) return 1;
#endif
    return 0;
}

const int VectorLevelFound = DetectVectorLevel();
int VectorLevel = VectorLevelFound;  // 0: 128-bit only, 1: 256-bit, 2: 512-bit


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

#if defined(KIT_WIDE_VECTORS)
// The same blocks on 256-bit vectors: the same sums on the same lanes.
[[gnu::flatten]] KIT_AVX2 void OverRowWide(uint32_t* d, const uint32_t* s, int n) { OverRowBlocks(d, s, n); }
#endif

void OverRow(uint32_t* d, const uint32_t* s, int n) {
#if defined(KIT_WIDE_VECTORS)
    if (VectorLevel >= 1) return OverRowWide(d, s, n);
#endif
    OverRowBlocks(d, s, n);
}

// Source over destination with a global opacity k (1..254).
void OverRowFaded(uint32_t* d, const uint32_t* s, int n, uint32_t k) {
    for (int i = 0; i < n; ++i) {
        uint32_t p = s[i];
        if (p) d[i] = Over(ScalePixel(p, k), d[i]);
    }
}

// Opaque source (alpha ignored) faded by k over destination.
void MixRow(uint32_t* d, const uint32_t* s, int n, uint32_t k) {
    for (int i = 0; i < n; ++i) d[i] = Over(ScalePixel(s[i] | 0xFF000000u, k), d[i]);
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

} // namespace

// ---- Layers and handles -------------------------------------------------------------------

namespace {

// The image a handle names, leaving a pending fill pending.
CKitImage* ImageRaw(int handle) {
    if (handle == KIT_BACK_BUFFER) return Kit.Draw.BackBuffer.InUse ? &Kit.Draw.BackBuffer : nullptr;
    if (handle < 0 || handle >= static_cast<int>(Kit.Draw.Images.size())) return nullptr;
    CKitImage& img = Kit.Draw.Images[handle];
    return img.InUse ? &img : nullptr;
}

void FillPixels(CKitImage& img, uint32_t fill) {
    // White and black (the usual backgrounds) have four equal bytes: memset is fastest.
    if ((fill & 0xFF) * 0x01010101u == fill)
        std::memset(img.Pixels.data(), static_cast<int>(fill & 0xFF), img.Pixels.size() * 4);
    else
        std::fill(img.Pixels.begin(), img.Pixels.end(), fill);
}

} // namespace

void KitResolveFill(CKitImage& img) {
    if (!img.FillPending) return;
    img.FillPending = 0;
    FillPixels(img, img.PendingFill);
}

CKitImage* KitImageRaw(int handle) { return ImageRaw(handle); }

int KitHandleOf(const CKitImage& img) {
    if (&img == &Kit.Draw.BackBuffer) return KIT_BACK_BUFFER;
    const std::vector<CKitImage>& images = Kit.Draw.Images;
    const uintptr_t at = reinterpret_cast<uintptr_t>(&img),
                    first = reinterpret_cast<uintptr_t>(images.data());
    if (images.empty() || at < first || at >= first + images.size() * sizeof(CKitImage)) return -1;
    return static_cast<int>((at - first) / sizeof(CKitImage));
}

CKitImage* KitImageOf(int handle) {
    CKitImage* img = ImageRaw(handle);
    if (!img) return nullptr;
    // Asked for on every drawing call: settled without a call when there is nothing to settle.
    if (img->Record.Recording || img->Record.Owed) {
        KitSettle(handle);
        img = ImageRaw(handle);
        if (!img) return nullptr;
    }
    KitResolveFill(*img);
    return img;
}

bool KitBeyondTarget(int x, int y) {
    const CKitImage* t = ImageRaw(Kit.Draw.Target);
    return !t || x >= t->Width || y >= t->Height;
}

CKitImage* KitTargetImage() {
    const int handle = Kit.Draw.Target;
    CKitImage* t = KitImageOf(handle);
    if (!t) return nullptr;
    // Drawn on straight: records drawing from it take its pixels first, and
    // its pixels are no longer what its kept calls drew.
    KitSettleReaders(handle);
    if (!Kit.Draw.Replaying) {
        KitImageChanged(*t, nullptr);
        t->Record.DrawnValid = 0;
    }
    return t;
}

void KitImageChanged(CKitImage& img, const CKitRegion* changed) {
    img.PrevVersion = img.Version;
    img.Version = ++Kit.Draw.VersionClock;
    img.PrevChange = changed ? changed->Bounds() : KitWholeImage(img);
    img.PrevChange.Clip(KitWholeImage(img));
    if (changed) {
        img.Unpresented.Add(*changed);
        img.Unpresented.Clip(KitWholeImage(img));
    } else {
        img.Unpresented.Add(img.PrevChange);
    }
}

const CKitImage* KitReadTarget() { return KitImageOf(Kit.Draw.Target); }

int KitMakeLayer(int width, int height, int alpha) {
    // Bounded so that a wild size fails cleanly instead of exhausting memory.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
        static_cast<int64_t>(width) * height > (int64_t{1} << 26))
        return -1;
    size_t slot = 0;
    while (slot < Kit.Draw.Images.size() && Kit.Draw.Images[slot].InUse) ++slot;
    if (slot == Kit.Draw.Images.size()) Kit.Draw.Images.emplace_back();
    CKitImage& img = Kit.Draw.Images[slot];
    img = CKitImage{};
    try {
        // Fresh pixel memory is zero: a transparent layer is ready as it is,
        // an opaque one gets its background when first used.
        img.Pixels.resize(static_cast<size_t>(width) * height);
    } catch (const std::bad_alloc&) {
        img = CKitImage{};
        return -1;
    }
    img.Width = width;
    img.Height = height;
    img.HasAlpha = alpha ? 1 : 0;
    img.InUse = 1;
    img.Version = ++Kit.Draw.VersionClock;
    if (!img.HasAlpha) {
        img.FillPending = 1;
        img.PendingFill = Kit.Draw.Background;
        KitPreferHugePages(img);
    }
    img.MaskWords = img.HasAlpha ? (width + (64 << KIT_CHUNK_SHIFT) - 1) / (64 << KIT_CHUNK_SHIFT) : 0;
    img.Dirty.assign(static_cast<size_t>(height) * img.MaskWords, 0);
    return static_cast<int>(slot);
}

void KitSetDrawTarget(int handle) {
    if (ImageRaw(handle) || handle == KIT_BACK_BUFFER) Kit.Draw.Target = handle;
}

int KitGetDrawTarget() { return Kit.Draw.Target; }

void KitClearDrawTarget() {
    const int handle = Kit.Draw.Target;
    CKitImage* t = ImageRaw(handle);
    if (!t) return;
    // The drawing that follows is kept as calls (kit_record.cpp).
    if (KitStartRecord(handle)) return;
    KitSettleReaders(handle);
    t->Record.DrawnValid = 0;
    KitClearNow(*t, Kit.Draw.Background);
}

void KitClearNow(CKitImage& img, uint32_t fill) {
    CKitImage* t = &img;
    if (!Kit.Draw.Replaying) KitImageChanged(img, nullptr);
    if (Kit.Draw.Clipping) {
        // Inside the clip only; the pixels beyond keep what they hold. The
        // dirty mask forgets the chunks wholly inside the clip (a chunk
        // reaching beyond it may still hold something there).
        KitResolveFill(img);
        const CKitRect& c = Kit.Draw.Clip;
        const int c0 = (c.X0 + (1 << KIT_CHUNK_SHIFT) - 1) >> KIT_CHUNK_SHIFT;
        const int c1 = c.X1 == t->Width ? (c.X1 + (1 << KIT_CHUNK_SHIFT) - 1) >> KIT_CHUNK_SHIFT : c.X1 >> KIT_CHUNK_SHIFT;
        for (int y = c.Y0; y < c.Y1; ++y) {
            uint32_t* row = t->Pixels.data() + static_cast<size_t>(y) * t->Width;
            if (t->HasAlpha) {
                ForEachDirtyRun(*t, y, c.X0, c.X1, [row](int a, int b) { std::fill(row + a, row + b, 0u); });
                if (t->MaskWords) {
                    uint64_t* bits = t->Dirty.data() + static_cast<size_t>(y) * t->MaskWords;
                    for (int chunk = c0; chunk < c1; ++chunk) bits[chunk >> 6] &= ~(1ull << (chunk & 63));
                }
            } else {
                std::fill(row + c.X0, row + c.X1, fill);
            }
        }
        return;
    }
    if (!t->HasAlpha) {
        // The back buffer is cleared every frame and then mostly covered by
        // the chart: the fill waits until something needs it.
        t->FillPending = 1;
        t->PendingFill = fill;
        return;
    }
    if (!t->MaskWords) {
        FillPixels(*t, 0u);
        return;
    }
    // Only what was drawn on needs wiping (the lock-on layer is cleared every frame).
    for (int y = 0; y < t->Height; ++y) {
        uint32_t* row = t->Pixels.data() + static_cast<size_t>(y) * t->Width;
        ForEachDirtyRun(*t, y, 0, t->Width, [row](int a, int b) { std::fill(row + a, row + b, 0u); });
    }
    std::fill(t->Dirty.begin(), t->Dirty.end(), 0);
}

// Large pixel buffers are mapped on their own, aligned to 2 MiB so that the
// ones filled whole can be backed by huge pages (see KitPreferHugePages).
void* KitZeroAlloc(size_t bytes) {
    constexpr size_t huge = size_t{2} << 20;
    if (bytes >= (size_t{1} << 20)) {
        void* area = mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) return nullptr;
        const uintptr_t start = reinterpret_cast<uintptr_t>(area);
        const uintptr_t aligned = (start + huge - 1) & ~(huge - 1);
        if (aligned > start) munmap(area, aligned - start);
        const uintptr_t end = (aligned + bytes + 4095) & ~uintptr_t{4095};
        if (start + bytes + huge > end) munmap(reinterpret_cast<void*>(end), start + bytes + huge - end);
        return reinterpret_cast<void*>(aligned);
    }
    return std::calloc(bytes ? bytes : 1, 1);
}

void KitPreferHugePages(CKitImage& img) {
    const size_t bytes = img.Pixels.size() * sizeof(uint32_t);
    // Each 4 KiB page first written costs a fault; a buffer written whole
    // (an opaque layer, the back buffer, a kept composite) takes far fewer
    // faults in 2 MiB pages. Only an advice: without it nothing changes.
    if (bytes >= (size_t{2} << 20)) madvise(img.Pixels.data(), bytes, MADV_HUGEPAGE);
}

void KitZeroFree(void* p, size_t bytes) noexcept {
    if (!p) return;
    if (bytes >= (size_t{1} << 20))
        munmap(p, bytes);
    else
        std::free(p);
}

void KitDeleteImage(int handle) {
    if (handle == KIT_BACK_BUFFER) return;
    CKitImage* img = ImageRaw(handle);
    if (!img) return;
    KitSettleReaders(handle);
    KitDropRecord(handle);
    KitForgetDrawn(handle);
    *img = CKitImage{};
    if (Kit.Draw.Target == handle) Kit.Draw.Target = KIT_BACK_BUFFER;
}

void KitDeleteAllImages() {
    // The back buffer stays: what it keeps takes its layers' pixels first.
    for (size_t i = 0; i < Kit.Draw.Images.size(); i++) KitSettleReaders(static_cast<int>(i));
    for (size_t i = 0; i < Kit.Draw.Images.size(); i++) KitDropRecord(static_cast<int>(i));
    KitForgetDrawn(-1);
    Kit.Draw.Images.clear();
    Kit.Draw.StackImage = CKitImage{};
    Kit.Draw.StackHandles.clear();
    Kit.Draw.StackVersions.clear();
    Kit.Draw.Target = KIT_BACK_BUFFER;
}

void KitGetImageSize(int handle, int* width, int* height) {
    const CKitImage* img = ImageRaw(handle);
    if (width) *width = img ? img->Width : 0;
    if (height) *height = img ? img->Height : 0;
}

unsigned long long KitImageVersion(int handle) {
    KitDecide(handle);  // kept calls that change the pixels change the version
    const CKitImage* img = ImageRaw(handle);
    return img ? img->Version : 0;
}

int KitColor(int r, int g, int b) { return ((r & 255) << 16) | ((g & 255) << 8) | (b & 255); }

void KitSplitColor(int color, int* r, int* g, int* b) {
    if (r) *r = (color >> 16) & 255;
    if (g) *g = (color >> 8) & 255;
    if (b) *b = color & 255;
}

// ---- Blend mode -----------------------------------------------------------------------------

void KitSetBlendMode(int mode, int param) {
    Kit.Draw.BlendMode = mode == KIT_BLEND_ALPHA ? KIT_BLEND_ALPHA : KIT_BLEND_NONE;
    Kit.Draw.BlendParam = std::clamp(param, 0, 255);
}

// Opacity that drawing applies now: 255 with blending off.
static uint32_t CurrentOpacity() {
    return Kit.Draw.BlendMode == KIT_BLEND_ALPHA ? static_cast<uint32_t>(Kit.Draw.BlendParam) : 255u;
}

// ---- The pen: one colour through the blend mode onto the target ----------------------------

namespace {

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

CBlendLanes BlendLanes(uint32_t pixel, uint32_t keep) {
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

struct CPen {
    CKitImage* pTarget = nullptr;
    uint32_t Pixel = 0; // premultiplied colour with the opacity applied
    uint32_t Keep = 0;  // 255 - opacity: how much of the destination stays
    CBlendLanes Lanes;  // both on lanes
};

// The pen that puts `pixel` over what lies beneath, keeping `keep` of it.
CPen PenOf(CKitImage* target, uint32_t pixel, uint32_t keep) {
    CPen pen;
    pen.pTarget = target;
    pen.Pixel = pixel;
    pen.Keep = keep;
    pen.Lanes = BlendLanes(pixel, keep);
    return pen;
}

// False when nothing would show (no target, or opacity 0).
bool MakePen(int color, CPen* pen) {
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

CSpanRows SpanRowsOf(const CPen& pen) {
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
void PenSpan(const CPen& pen, int y, int x0, int x1) { PutSpan(SpanRowsOf(pen), pen, y, x0, x1); }

// ceil(v) for v well inside the range of int, without a library call.
inline int CeilInt(double v) {
    const int i = static_cast<int>(v);
    return static_cast<double>(i) < v ? i + 1 : i;
}

// floor(a / b) for b > 0; 128 bits since a step times a full-range delta
// exceeds 64 bits.
int64_t FloorDiv(__int128 a, int64_t b) {
    return static_cast<int64_t>(a >= 0 ? a / b : -((-a + b - 1) / b));
}

// Largest n with n * n <= v (v >= 0).
int64_t ISqrt(int64_t v) {
    int64_t n = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
    while (n > 0 && n * n > v) --n;
    while ((n + 1) * (n + 1) <= v) ++n;
    return n;
}

// Narrows rows y0..y1-1 to those the clip holds while kept calls are drawn clipped.
void ClipRows(int* y0, int* y1) {
    if (!Kit.Draw.Clipping) return;
    *y0 = std::max(*y0, Kit.Draw.Clip.Y0);
    *y1 = std::min(*y1, Kit.Draw.Clip.Y1);
}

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

// ---- Boxes, lines, circles ----------------------------------------------------------------

// Appends int arguments to a call being recorded.
static void Push(std::vector<uint32_t>* calls, std::initializer_list<int> args) {
    for (int a : args) calls->push_back(static_cast<uint32_t>(a));
}

static void PushDouble(std::vector<uint32_t>* calls, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    calls->push_back(static_cast<uint32_t>(bits));
    calls->push_back(static_cast<uint32_t>(bits >> 32));
}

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

// ---- Circles ----------------------------------------------------------------------------------
// Inside: centre distance d < r + 1/2, so the circle reaches exactly r pixels
// from its centre along the axes. An outline keeps the outer `thickness`
// pixels: d >= r - thickness + 1/2. Each row's half-widths are the largest n
// with 4 n^2 <= q - 1 (q from the row's distance to the centre); they are
// computed once per radius and thickness and kept, since the lock-on marker
// draws the same rings every frame.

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

// A circle's radius and thickness as drawing takes them.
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

// ---- Rings on wider vectors ----
// A circle's rows come in mirrored pairs: row cy - d and row cy + d hold the
// same columns, and a ring's row holds two spans of the same width. On
// processors that have them, 256-bit vectors blend a span in both rows of a
// pair at once, and 512-bit ones the four spans of a ring's pair of rows.
// Each span is worked out exactly as BlendSpanInRow does it, block by block
// in the same order, and the spans are apart, so the pixels are the same.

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
KIT_AVX2 void BlendSpanTwoRows(uint32_t* a, uint32_t* b, int x0, int x1, const CBlendLanes& lanes) {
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
    if (VectorLevel >= 2) return CircleRowsWide(pen.Lanes, out.Pixels.data(), width, half, cx, cy, dyLo, dyHi);
    if (VectorLevel >= 1)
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
    if (VectorLevel >= 1 && shape.R >= WIDE_RADIUS && blocks) {
#if defined(KIT_WIDE_VECTORS)
        if (VectorLevel >= 2)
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

int KitUseVectors(int limit) {
    VectorLevel = std::clamp(limit, 0, VectorLevelFound);
    return VectorLevel;
}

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

// ---- Images -----------------------------------------------------------------------------------

// Draws the clipped rectangle: it lies inside both the image and the target.
static void BlitClipped(const CKitImage& src, int sx, int sy, int w, int h, int dx, int dy, int trans,
                        uint32_t k, CKitImage* t) {
    bool opaque = !src.HasAlpha || !trans;
    for (int row = 0; row < h; ++row) {
        const uint32_t* s = src.Pixels.data() + static_cast<size_t>(sy + row) * src.Width;
        const CDrawRow r = DrawRow(*t, dy + row);
        uint32_t* d = r.pRow;
        const int x = dx + r.Dx;  // the column written of source column sx
        if (opaque) {
            KitMarkDirty(*r.pImage, r.Y, x, x + w);
            if (k < 255)
                MixRow(d + x, s + sx, w, k);
            else if (!src.HasAlpha)
                std::memcpy(d + x, s + sx, static_cast<size_t>(w) * 4);
            else
                for (int i = 0; i < w; ++i) d[x + i] = s[sx + i] | 0xFF000000u;
            continue;
        }
        // Transparent source: only its drawn-on runs can change the target.
        const int shift = x - sx;  // the column written = source column + shift
        ForEachDirtyRun(src, sy + row, sx, sx + w, [&](int a, int b) {
            KitMarkDirty(*r.pImage, r.Y, a + shift, b + shift);
            if (k == 255)
                OverRow(d + a + shift, s + a, b - a);
            else
                OverRowFaded(d + a + shift, s + a, b - a, k);
        });
    }
}

namespace {
bool ComposeOwed(const CKitImage& src, int sx, int sy, int w, int h, int dx, int dy, CKitImage* t);
// 1 while ComposeOwed runs (it keeps its working lists between calls): an
// owed image composed meanwhile (one a turned image draws from) is drawn first.
int ComposingOwed = 0;
}  // namespace

void KitBlitImage(const CKitImage& src, long long sx0, long long sy0, long long w0, long long h0,
                  long long dx0, long long dy0, int trans) {
    CKitImage* t = KitTargetImage();
    uint32_t k = CurrentOpacity();
    if (!t || k == 0 || &src == t) return;
    // Clip the source rectangle to the image, then the destination to the
    // target, in 64 bits so far-off positions cannot overflow.
    int64_t sx = sx0, sy = sy0, w = w0, h = h0, dx = dx0, dy = dy0;
    if (sx < 0) { w += sx; dx -= sx; sx = 0; }
    if (sy < 0) { h += sy; dy -= sy; sy = 0; }
    w = std::min<int64_t>(w, src.Width - sx);
    h = std::min<int64_t>(h, src.Height - sy);
    if (dx < 0) { w += dx; sx -= dx; dx = 0; }
    if (dy < 0) { h += dy; sy -= dy; dy = 0; }
    w = std::min<int64_t>(w, t->Width - dx);
    h = std::min<int64_t>(h, t->Height - dy);
    if (Kit.Draw.Clipping) {
        const CKitRect& c = Kit.Draw.Clip;
        if (dx < c.X0) { w -= c.X0 - dx; sx += c.X0 - dx; dx = c.X0; }
        if (dy < c.Y0) { h -= c.Y0 - dy; sy += c.Y0 - dy; dy = c.Y0; }
        w = std::min<int64_t>(w, c.X1 - dx);
        h = std::min<int64_t>(h, c.Y1 - dy);
    }
    if (w <= 0 || h <= 0) return;
    if (src.Record.Owed) {
        // A version is composed from its calls onto a target as it is now (a
        // target redrawn in parts takes it once a part); composed again later
        // (a marker at rest), it is drawn once and composed from its pixels.
        const int handle = KitHandleOf(src);
        CKitRecord& r = KitImageRaw(handle)->Record;  // owed images all have handles
        const bool again =
            r.OwedComposed == src.Version && (r.pComposedOnto != t || r.ComposedOntoVersion != t->Version);
        if (trans && k == 255 && !again && !ComposingOwed &&
            ComposeOwed(src, static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(w),
                        static_cast<int>(h), static_cast<int>(dx), static_cast<int>(dy), t)) {
            r.OwedComposed = src.Version;
            r.pComposedOnto = t;
            r.ComposedOntoVersion = t->Version;
            return;
        }
        KitResolveOwed(handle);
    }
    BlitClipped(src, static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(w), static_cast<int>(h),
                static_cast<int>(dx), static_cast<int>(dy), trans, k, t);
}

void KitDrawImage(int x, int y, int handle, int trans) {
    const CKitImage* img = KitImageDecided(handle);
    if (!img) return;
    if (std::vector<uint32_t>* calls = KitRecordCall(KIT_CALL_IMAGE)) {
        Push(calls, {x, y, trans});
        KitRecordSource(calls, handle, *img);
        return;
    }
    KitBlitImage(*img, 0, 0, img->Width, img->Height, x, y, trans);
}

void KitDrawRectImage(int dx, int dy, int sx, int sy, int w, int h, int handle, int trans) {
    const CKitImage* img = KitImageDecided(handle);
    if (!img) return;
    if (std::vector<uint32_t>* calls = KitRecordCall(KIT_CALL_RECT_IMAGE)) {
        Push(calls, {dx, dy, sx, sy, w, h, trans});
        KitRecordSource(calls, handle, *img);
        return;
    }
    KitBlitImage(*img, sx, sy, w, h, dx, dy, trans);
}

// ---- Rotated images --------------------------------------------------------------------------

namespace {

// Bilinear sample at texel coordinates (u, v) (texel centres at integers);
// texels outside the image count as transparent, which softens the edges.
uint32_t SampleBilinear(const CKitImage& img, double u, double v, uint32_t forceAlpha) {
    double fu = std::floor(u), fv = std::floor(v);
    int i0 = static_cast<int>(fu), j0 = static_cast<int>(fv);
    uint32_t wx = static_cast<uint32_t>((u - fu) * 256.0 + 0.5);
    uint32_t wy = static_cast<uint32_t>((v - fv) * 256.0 + 0.5);
    auto texel = [&](int i, int j) -> uint32_t {
        if (i < 0 || j < 0 || i >= img.Width || j >= img.Height) return 0;
        return img.Pixels[static_cast<size_t>(j) * img.Width + i] | forceAlpha;
    };
    uint32_t p00 = texel(i0, j0), p10 = texel(i0 + 1, j0);
    uint32_t p01 = texel(i0, j0 + 1), p11 = texel(i0 + 1, j0 + 1);
    uint32_t w00 = (256 - wx) * (256 - wy), w10 = wx * (256 - wy);
    uint32_t w01 = (256 - wx) * wy, w11 = wx * wy;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t c = ((p00 >> shift) & 255) * w00 + ((p10 >> shift) & 255) * w10 +
                     ((p01 >> shift) & 255) * w01 + ((p11 >> shift) & 255) * w11;
        out |= ((c + 32768) >> 16) << shift;
    }
    return out;
}

// A turned image kept for drawing again: the samples of each pixel of its
// bounds, as offsets from the point it is turned about. Its key holds all
// they depend on: the image and version, angle, scale, mirroring, whether
// alpha counts, and the bounds' offsets from that point.
struct CTurnedKey {
    int Handle;
    uint64_t Version;
    uint64_t Angle, Scale;  // the doubles' bits
    int Flags;              // 1 mirrored in x, 2 in y, 4 alpha ignored
    int Dx0, Dx1, Dy0, Dy1; // bounds [Dx0, Dx1) x [Dy0, Dy1) from (x, y)
    bool operator==(const CTurnedKey&) const = default;
};

struct CTurnedKeyHash {
    size_t operator()(const CTurnedKey& k) const {
        uint64_t h = k.Version * 0x9E3779B97F4A7C15ull ^ k.Angle;
        h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull ^ k.Scale ^ (static_cast<uint64_t>(k.Handle) << 32);
        h = (h ^ (h >> 31)) * 0x94D049BB133111EBull ^ static_cast<uint64_t>(k.Dx0 * 31 + k.Dy0 * 7 + k.Flags);
        return static_cast<size_t>(h ^ (h >> 32));
    }
};

struct CTurnedImage {
    // Per row (Dy0 + r): samples of columns Dx0 + First[r] .. Dx0 + Last[r] - 1
    // from Pixels[Start[r]]; 0 = nothing drawn there.
    std::vector<int> First, Last;
    std::vector<size_t> Start;
    std::vector<uint32_t> Pixels;
    int Dx0 = 0, Dy0 = 0;
};

std::unordered_map<CTurnedKey, CTurnedImage, CTurnedKeyHash> TurnedImages;
size_t TurnedBytes = 0;
uint64_t TurnedDrops = 1;  // raised whenever kept turned images are dropped
constexpr size_t TURNED_LIMIT = 16u << 20;  // bytes kept at most; beyond, all are dropped

// The samples exactly as the drawing loop of KitDrawRotaImage takes them.
const CTurnedImage& TurnedImage(const CTurnedKey& key, const CKitImage& img, double c, double s, double scale) {
    auto it = TurnedImages.find(key);
    if (it != TurnedImages.end()) return it->second;
    if (TurnedBytes > TURNED_LIMIT) {
        TurnedImages.clear();
        TurnedBytes = 0;
        ++TurnedDrops;
    }
    CTurnedImage turned;
    turned.Dx0 = key.Dx0;
    turned.Dy0 = key.Dy0;
    const bool flipX = key.Flags & 1, flipY = key.Flags & 2;
    const uint32_t force = key.Flags & 4 ? 0xFF000000u : 0u;
    const double hw = img.Width / 2.0, hh = img.Height / 2.0;
    const double du = c / scale, dv = -s / scale;
    std::vector<uint32_t> row(static_cast<size_t>(key.Dx1 - key.Dx0));
    for (int dy = key.Dy0; dy < key.Dy1; ++dy) {
        const double ox = key.Dx0 + 0.5, oy = dy + 0.5;
        double u = (ox * c + oy * s) / scale, v = (-ox * s + oy * c) / scale;
        int first = key.Dx1 - key.Dx0, last = 0;
        for (int i = 0; i < key.Dx1 - key.Dx0; ++i, u += du, v += dv) {
            row[i] = 0;
            if (u <= -hw - 1.0 || u >= hw + 1.0 || v <= -hh - 1.0 || v >= hh + 1.0) continue;
            const double su = flipX ? hw - u : u + hw, sv = flipY ? hh - v : v + hh;
            row[i] = SampleBilinear(img, su - 0.5, sv - 0.5, force);
            if (!row[i]) continue;
            first = std::min(first, i);
            last = i + 1;
        }
        if (last <= first) first = last = 0;
        turned.First.push_back(first);
        turned.Last.push_back(last);
        turned.Start.push_back(turned.Pixels.size());
        turned.Pixels.insert(turned.Pixels.end(), row.begin() + first, row.begin() + last);
    }
    TurnedBytes += turned.Pixels.size() * 4 + turned.First.size() * 16 + sizeof(CTurnedImage);
    return TurnedImages.emplace(key, std::move(turned)).first->second;
}

// Where KitDrawRotaImage puts a turned image onto a target of width x
// height: the bounds of its corners, the pixels it visits (within the
// target), and when it is wholly inside (its samples then come from a kept
// turned image) the key of that image.
struct CTurning {
    double C = 0, S = 0;                            // cosine and sine of the angle
    double MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;  // the corners' bounds
    int X0 = 0, X1 = 0, Y0 = 0, Y1 = 0;             // pixels visited
    bool Kept = false;
    CTurnedKey Key{};
};

CTurning TurningOf(const CKitImage& img, int handle, int width, int height, int x, int y, double scale,
                   double angle, uint32_t force, int flipX, int flipY) {
    CTurning tr;
    tr.C = std::cos(angle);
    tr.S = std::sin(angle);
    const double hw = img.Width / 2.0, hh = img.Height / 2.0;
    // Screen bounds of the turned image (positive angles turn clockwise, y down).
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    for (int corner = 0; corner < 4; ++corner) {
        double u = (corner & 1 ? hw : -hw) * scale, v = (corner & 2 ? hh : -hh) * scale;
        double X = x + u * tr.C - v * tr.S, Y = y + u * tr.S + v * tr.C;
        minX = std::min(minX, X);
        maxX = std::max(maxX, X);
        minY = std::min(minY, Y);
        maxY = std::max(maxY, Y);
    }
    tr.MinX = minX;
    tr.MaxX = maxX;
    tr.MinY = minY;
    tr.MaxY = maxY;
    tr.X0 = std::max(static_cast<int>(std::floor(std::max(minX, -2.0))) - 1, 0);
    tr.X1 = std::min(static_cast<int>(std::ceil(std::min(maxX, width + 2.0))) + 1, width);
    tr.Y0 = std::max(static_cast<int>(std::floor(std::max(minY, -2.0))) - 1, 0);
    tr.Y1 = std::min(static_cast<int>(std::ceil(std::min(maxY, height + 2.0))) + 1, height);
    // Wholly inside the target, the samples depend only on the pixels'
    // offsets from (x, y).
    tr.Kept = minX >= -2.0 && minY >= -2.0 && maxX <= width + 2.0 && maxY <= height + 2.0 &&
              std::floor(minX) >= 1.0 && std::floor(minY) >= 1.0 && std::ceil(maxX) + 1 <= width &&
              std::ceil(maxY) + 1 <= height;
    if (tr.Kept) {
        const int naturalY0 = static_cast<int>(std::floor(minY)) - 1;
        const int naturalY1 = static_cast<int>(std::ceil(maxY)) + 1;
        const int flags = (flipX ? 1 : 0) | (flipY ? 2 : 0) | (force ? 4 : 0);
        tr.Key = CTurnedKey{handle, img.Version, 0, 0, flags, tr.X0 - x, tr.X1 - x, naturalY0 - y,
                            naturalY1 - y};
        std::memcpy(&tr.Key.Angle, &angle, sizeof angle);
        std::memcpy(&tr.Key.Scale, &scale, sizeof scale);
    }
    return tr;
}

// What a turning depends on.
struct CTurningInputs {
    int Handle = -1;
    uint64_t Version = 0;
    int Width = 0, Height = 0, X = 0, Y = 0;  // the target's size, the point turned about
    uint64_t Angle = 0, Scale = 0;            // the doubles' bits
    uint32_t Force = 0;
    int FlipX = 0, FlipY = 0;
    uint64_t Drops = 0;  // TurnedDrops when it was worked out
    bool operator==(const CTurningInputs&) const = default;
};

// The turnings last worked out, with their kept turned images: the owed
// compose asks for each of the marker's letters and then draws it, and both
// need the same turning. A slot holds while no kept turned image is dropped.
struct CTurningMemo {
    CTurningInputs Inputs;
    CTurning Turning;
    const CTurnedImage* pTurned = nullptr;
};
CTurningMemo TurningMemo[128];  // slots: the marker's twelve letters seldom share one

// TurningOf, and when the turned image is kept (Turning.Kept) its samples.
const CTurning& KeptTurning(const CKitImage& img, int handle, int width, int height, int x, int y, double scale,
                            double angle, uint32_t force, int flipX, int flipY, const CTurnedImage** turned) {
    CTurningInputs in{handle, img.Version, width, height, x, y, 0, 0, force, flipX, flipY, TurnedDrops};
    std::memcpy(&in.Angle, &angle, sizeof angle);
    std::memcpy(&in.Scale, &scale, sizeof scale);
    uint64_t h = in.Angle ^ static_cast<uint64_t>(handle) << 40 ^
                 static_cast<uint64_t>(static_cast<uint32_t>(x)) << 20 ^ static_cast<uint32_t>(y);
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;  // every bit of the key reaches the slot's bits
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    CTurningMemo& m = TurningMemo[(h ^ (h >> 31)) & 127];
    if (!(m.Inputs == in)) {
        m.Turning = TurningOf(img, handle, width, height, x, y, scale, angle, force, flipX, flipY);
        m.pTurned = m.Turning.Kept ? &TurnedImage(m.Turning.Key, img, m.Turning.C, m.Turning.S, scale) : nullptr;
        m.Inputs = in;
        m.Inputs.Drops = TurnedDrops;  // after TurnedImage, which may have dropped the kept ones
    }
    *turned = m.pTurned;
    return m.Turning;
}

// Draws a kept turned image about (x, y) with opacity k onto rows y0..y1-1
// and columns clipX0..clipX1-1 of the target, pixel for pixel as the drawing
// loop of KitDrawRotaImage does.
[[gnu::always_inline]] inline void DrawTurnedRows(const CTurnedImage& turned, int x, int y, uint32_t k, int y0,
                                                  int y1, int clipX0, int clipX1, CKitImage* t) {
    const int rows = static_cast<int>(turned.First.size());
    for (int r = std::max(0, y0 - y - turned.Dy0); r < rows && y + turned.Dy0 + r < y1; ++r) {
        const int py = y + turned.Dy0 + r;
        const int left = x + turned.Dx0;
        const int a = std::max(turned.First[r], clipX0 - left), b = std::min(turned.Last[r], clipX1 - left);
        if (a >= b) continue;
        const uint32_t* p = turned.Pixels.data() + turned.Start[r] + (a - turned.First[r]);  // sample a on
        const CDrawRow out = DrawRow(*t, py);
        uint32_t* d = out.pRow + (left + out.Dx + a);  // the pixel sample a goes over
        const int n = b - a;
        int first = 0, last = n;  // the samples that show: from the first to the last not transparent
        while (first < n && !p[first]) ++first;
        while (last > first && !p[last - 1]) --last;
        // A transparent sample leaves its pixel as it is: blocks of four need
        // not skip them, and a block of them is passed over.
        int i = first;
        for (; i + 4 <= last; i += 4)
            if (p[i] | p[i + 1] | p[i + 2] | p[i + 3]) OverFaded4(d + i, p + i, static_cast<uint16_t>(k));
        for (; i < last; ++i) {
            uint32_t q = p[i];
            if (!q) continue;
            if (k < 255) q = ScalePixel(q, k);
            d[i] = Over(q, d[i]);
        }
        if (first < last)
            KitMarkDirty(*out.pImage, out.Y, left + out.Dx + a + first, left + out.Dx + a + last);
    }
}

#if defined(KIT_WIDE_VECTORS)
// The same rows on 256-bit vectors: the same sums on the same lanes.
[[gnu::flatten]] KIT_AVX2 void DrawTurnedWide(const CTurnedImage& turned, int x, int y, uint32_t k, int y0, int y1,
                                              int clipX0, int clipX1, CKitImage* t) {
    DrawTurnedRows(turned, x, y, k, y0, y1, clipX0, clipX1, t);
}
#endif

void DrawTurned(const CTurnedImage& turned, int x, int y, uint32_t k, int y0, int y1, int clipX0, int clipX1,
                CKitImage* t) {
#if defined(KIT_WIDE_VECTORS)
    if (VectorLevel >= 1) return DrawTurnedWide(turned, x, y, k, y0, y1, clipX0, clipX1, t);
#endif
    DrawTurnedRows(turned, x, y, k, y0, y1, clipX0, clipX1, t);
}

} // namespace

void KitDrawRotaImage(int x, int y, double scale, double angle, int handle, int trans, int flipX,
                      int flipY) {
    const CKitImage* img = KitImageDecided(handle);
    if (!img) return;
    if (std::vector<uint32_t>* calls = KitRecordCall(KIT_CALL_ROTA_IMAGE)) {
        Push(calls, {x, y});
        PushDouble(calls, scale);
        PushDouble(calls, angle);
        Push(calls, {trans, flipX, flipY});
        KitRecordSource(calls, handle, *img);
        return;
    }
    CKitImage* t = KitTargetImage();
    uint32_t k = CurrentOpacity();
    if (!img || !t || k == 0 || img == t || !(scale > 0.0) || !std::isfinite(angle)) return;
    if (scale == 1.0 && angle == 0.0 && !flipX && !flipY) {
        // Unscaled and unrotated (every layer composed each frame): a plain copy.
        KitBlitImage(*img, 0, 0, img->Width, img->Height, static_cast<long long>(x) - img->Width / 2,
                     static_cast<long long>(y) - img->Height / 2, trans);
        return;
    }
    KitResolveOwed(handle);  // turned, it is sampled from its pixels
    const uint32_t force = (trans && img->HasAlpha) ? 0u : 0xFF000000u;
    const CTurnedImage* kept = nullptr;
    const CTurning& tr =
        KeptTurning(*img, handle, t->Width, t->Height, x, y, scale, angle, force, flipX, flipY, &kept);
    const double c = tr.C, s = tr.S;
    const double hw = img->Width / 2.0, hh = img->Height / 2.0;
    const int x0 = tr.X0, x1 = tr.X1;
    int y0 = tr.Y0, y1 = tr.Y1;
    // A clip leaves out rows, and columns pixel by pixel: each row's texel
    // steps must start where they would without it.
    int clipX0 = 0, clipX1 = t->Width;
    if (Kit.Draw.Clipping) {
        y0 = std::max(y0, Kit.Draw.Clip.Y0);
        y1 = std::min(y1, Kit.Draw.Clip.Y1);
        clipX0 = Kit.Draw.Clip.X0;
        clipX1 = Kit.Draw.Clip.X1;
    }
    if (kept) {
        DrawTurned(*kept, x, y, k, y0, y1, clipX0, clipX1, t);
        return;
    }
    // Inverse map: screen offset turned back by the angle, divided by the scale.
    double du = c / scale, dv = -s / scale;
    for (int py = y0; py < y1; ++py) {
        double ox = x0 + 0.5 - x, oy = py + 0.5 - y;
        double u = (ox * c + oy * s) / scale, v = (-ox * s + oy * c) / scale;
        const CDrawRow out = DrawRow(*t, py);
        uint32_t* d = out.pRow;
        int first = x1, last = x0; // pixels written in this row
        for (int px = x0; px < x1; ++px, u += du, v += dv) {
            if (u <= -hw - 1.0 || u >= hw + 1.0 || v <= -hh - 1.0 || v >= hh + 1.0) continue;
            if (px < clipX0 || px >= clipX1) continue;
            double su = flipX ? hw - u : u + hw, sv = flipY ? hh - v : v + hh;
            uint32_t p = SampleBilinear(*img, su - 0.5, sv - 0.5, force);
            if (!p) continue;
            if (k < 255) p = ScalePixel(p, k);
            d[px + out.Dx] = Over(p, d[px + out.Dx]);
            first = std::min(first, px);
            last = px + 1;
        }
        if (first < last) KitMarkDirty(*out.pImage, out.Y, first + out.Dx, last + out.Dx);
    }
}

// ---- Composing owed drawing ------------------------------------------------------------------
// A layer drawn anew every frame and only composed (the lock-on layer) need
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

// The columns a kept turned image touches on its target, row by row.
struct CTurnedSpans {
    int Top = 0;              // the first row
    std::vector<int> X0, X1;  // row Top + i: columns X0[i]..X1[i]-1 (none when equal)
};

// A turned step's spans, from the kept turned image KitDrawRotaImage will
// draw onto the layer; false when it turns its image pixel by pixel.
bool TurnedSpansOf(const CKitOwedStep& step, const CKitImage& layer, CTurnedSpans* spans) {
    const CKitImage* img = KitImageRaw(step.Image);
    if (!img || !(step.Scale > 0.0) || !std::isfinite(step.Angle)) return false;
    KitResolveOwed(step.Image);  // its samples are taken from its pixels
    const uint32_t force = (step.Trans && img->HasAlpha) ? 0u : 0xFF000000u;
    const CTurnedImage* kept = nullptr;
    KeptTurning(*img, step.Image, layer.Width, layer.Height, step.X, step.Y, step.Scale, step.Angle, force,
                step.FlipX, step.FlipY, &kept);
    if (!kept) return false;
    const CTurnedImage& turned = *kept;
    spans->Top = step.Y + turned.Dy0;
    const size_t rows = turned.First.size();
    spans->X0.resize(rows);
    spans->X1.resize(rows);
    const int left = step.X + turned.Dx0;
    for (size_t r = 0; r < rows; r++) {
        spans->X0[r] = left + turned.First[r];
        spans->X1[r] = left + turned.Last[r];
    }
    return true;
}

// The bounds of the spans' pixels inside r.
CKitRect SpansWithin(const CTurnedSpans& s, const CKitRect& r) {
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
    const CTurnedSpans* pSpans = nullptr;  // turned images wholly inside the layer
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
    const CTurnedSpans* spansA = shapeA.pSpans;
    const CTurnedSpans* spansB = shapeB.pSpans;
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

// Composes columns sx..sx+w-1 of rows sy..sy+h-1 of the owed alpha layer
// over the target at (dx, dy) at full opacity, exactly as composing its
// drawing would. False when its calls do not allow it (it must be drawn first).
bool ComposeOwed(const CKitImage& src, int sx, int sy, int w, int h, int dx, int dy, CKitImage* t) {
    struct CComposing {
        CComposing() { ComposingOwed = 1; }
        ~CComposing() { ComposingOwed = 0; }
    } composing;
    static std::vector<CKitOwedStep> steps;
    steps.clear();
    const int handle = KitHandleOf(src);
    if (handle < 0 || !KitOwedSteps(src, &steps)) return false;
    const CKitRect area{sx, sy, sx + w, sy + h};
    // A turned image touches only what its kept samples cover: its bounds
    // shrink to that, and images turned side by side (the letters round the
    // marker) meet only where their rows of samples do.
    static std::vector<CTurnedSpans> turned;
    static std::vector<int> turnedOf;  // by step: its spans in `turned`, or -1
    turnedOf.assign(steps.size(), -1);
    size_t turnedCount = 0;
    for (size_t i = 0; i < steps.size(); i++) {
        CKitOwedStep& step = steps[i];
        if (!step.Turned || (step.Scale == 1.0 && step.Angle == 0.0 && !step.FlipX && !step.FlipY)) continue;
        if (turned.size() <= turnedCount) turned.resize(turnedCount + 1);
        if (!TurnedSpansOf(step, src, &turned[turnedCount])) continue;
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

}  // namespace

// ---- Layer stacks -----------------------------------------------------------------------------

namespace {

// True when the kept composite holds exactly these layers as they are now.
bool StackIsCurrent(const int* handles, int count) {
    const CKitDraw& d = Kit.Draw;
    if (d.StackHandles.size() != static_cast<size_t>(count)) return false;
    for (int i = 0; i < count; ++i) {
        const CKitImage* img = ImageRaw(handles[i]);
        if (d.StackHandles[i] != handles[i] || !img || d.StackVersions[i] != img->Version) return false;
    }
    return true;
}

// Composes the layers into the kept composite: the first (opaque) copied,
// each further one over it, exactly as they would go onto a target.
void RenewStack(const int* handles, int count) {
    CKitDraw& d = Kit.Draw;
    const CKitImage& first = *KitImageOf(handles[0]);
    CKitImage& c = d.StackImage;
    if (c.Width != first.Width || c.Height != first.Height) {
        c = CKitImage{};
        c.Pixels.resize(static_cast<size_t>(first.Width) * first.Height);
        c.Width = first.Width;
        c.Height = first.Height;
        c.InUse = 1;
        KitPreferHugePages(c);
    }
    std::memcpy(c.Pixels.data(), first.Pixels.data(), c.Pixels.size() * 4);
    d.StackHandles.assign(handles, handles + count);
    d.StackVersions.assign(1, first.Version);
    for (int i = 1; i < count; ++i) {
        const CKitImage& img = *KitImageOf(handles[i]);
        BlitClipped(img, 0, 0, img.Width, img.Height, 0, 0, 1, 255, &c);
        d.StackVersions.push_back(img.Version);
    }
}

} // namespace

void KitDrawLayerStack(int x, int y, const int* handles, int count) {
    // The layers' pixels final first (their versions decide whether the kept composite is current).
    int valid = 0;
    for (int i = 0; i < count; i++) valid += KitImageOf(handles[i]) != nullptr;
    if (valid == count && count <= 16) {
        if (std::vector<uint32_t>* calls = KitRecordCall(KIT_CALL_STACK)) {
            Push(calls, {x, y, count});
            for (int i = 0; i < count; i++) KitRecordSource(calls, handles[i], *ImageRaw(handles[i]));
            return;
        }
    }
    KitSettle(Kit.Draw.Target);
    KitSettleReaders(Kit.Draw.Target);
    CKitImage* t = ImageRaw(Kit.Draw.Target);
    const CKitImage* first = count > 0 ? ImageRaw(handles[0]) : nullptr;
    // The composite gives the same pixels only when the bottom layer is
    // opaque, every layer has its size and nothing is faded.
    bool kept = t && first && !first->HasAlpha && first != t && CurrentOpacity() == 255;
    for (int i = 1; kept && i < count; ++i) {
        const CKitImage* img = ImageRaw(handles[i]);
        kept = img && img != t && img->Width == first->Width && img->Height == first->Height;
    }
    if (!kept) {
        for (int i = 0; i < count; ++i) KitDrawRotaImage(x, y, 1.0, 0.0, handles[i], 1);
        return;
    }
    if (!StackIsCurrent(handles, count)) RenewStack(handles, count);
    const CKitImage& c = Kit.Draw.StackImage;
    // Placed as KitDrawRotaImage places an unscaled image.
    long long left = static_cast<long long>(x) - c.Width / 2, top = static_cast<long long>(y) - c.Height / 2;
    if (t->FillPending) {
        // The copy overwrites what it covers: only the rest needs the fill.
        t->FillPending = 0;
        const int x0 = static_cast<int>(std::clamp<long long>(left, 0, t->Width));
        const int x1 = static_cast<int>(std::clamp<long long>(left + c.Width, x0, t->Width));
        const int y0 = static_cast<int>(std::clamp<long long>(top, 0, t->Height));
        const int y1 = static_cast<int>(std::clamp<long long>(top + c.Height, y0, t->Height));
        for (int y = 0; y < t->Height; ++y) {
            uint32_t* row = t->Pixels.data() + static_cast<size_t>(y) * t->Width;
            if (y < y0 || y >= y1) {
                std::fill(row, row + t->Width, t->PendingFill);
                continue;
            }
            std::fill(row, row + x0, t->PendingFill);
            std::fill(row + x1, row + t->Width, t->PendingFill);
        }
    }
    KitBlitImage(c, 0, 0, c.Width, c.Height, left, top, 1);
}
