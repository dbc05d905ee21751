// Images drawn onto the target: plain and partial copies (an owed layer
// composed straight from its calls, see kit_compose.cpp), turned and scaled
// images (bilinear samples, kept per angle and offsets and drawn again from
// there), and layer stacks (the layers that rarely change composed once into
// a kept composite). Pixels are premultiplied; a transparent source touches
// only the runs its dirty mask says were drawn on.
//
// Wider vectors here: rows of a layer go over the target through OverRow,
// which takes 256-bit vectors (AVX2) where the processor has them; a kept
// turned image is drawn by DrawTurnedRows compiled whole for 256-bit
// vectors (DrawTurnedWide) there; otherwise 128-bit (SSE2) blocks.
//
// Sections: images · rotated images · layer stacks

#include "platform/kit.h"
#include "platform/kit_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

// ---- Images -----------------------------------------------------------------------------------

namespace {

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

}  // namespace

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
        if (trans && k == 255 && !again && !KitComposingOwed &&
            KitComposeOwed(src, static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(w),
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
    if (KitVectorLevel >= 1) return DrawTurnedWide(turned, x, y, k, y0, y1, clipX0, clipX1, t);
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

// The spans composing owed drawing tests a turned step with (kit_pixels.h).
bool KitTurnedSpans(const CKitOwedStep& step, const CKitImage& layer, CKitTurnedSpans* spans) {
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

// ---- Layer stacks -----------------------------------------------------------------------------

namespace {

// True when the kept composite holds exactly these layers as they are now.
bool StackIsCurrent(const int* handles, int count) {
    const CKitDraw& d = Kit.Draw;
    if (d.StackHandles.size() != static_cast<size_t>(count)) return false;
    for (int i = 0; i < count; ++i) {
        const CKitImage* img = KitImageRaw(handles[i]);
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
            for (int i = 0; i < count; i++) KitRecordSource(calls, handles[i], *KitImageRaw(handles[i]));
            return;
        }
    }
    KitSettle(Kit.Draw.Target);
    KitSettleReaders(Kit.Draw.Target);
    CKitImage* t = KitImageRaw(Kit.Draw.Target);
    const CKitImage* first = count > 0 ? KitImageRaw(handles[0]) : nullptr;
    // The composite gives the same pixels only when the bottom layer is
    // opaque, every layer has its size and nothing is faded.
    bool kept = t && first && !first->HasAlpha && first != t && CurrentOpacity() == 255;
    for (int i = 1; kept && i < count; ++i) {
        const CKitImage* img = KitImageRaw(handles[i]);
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
