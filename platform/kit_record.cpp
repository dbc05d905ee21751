// The kit's kept drawing. An image cleared and drawn on again keeps the calls
// made since the clear instead of drawing them (CKitRecord in kit_state.h).
// When its pixels are next needed (drawn from, read, presented, drawn on
// straight) the calls are compared with the calls that drew the pixels it
// holds: the same calls leave pixels and version as they are, other calls are
// drawn then. A frame that draws what the previous one drew so costs the
// calls' arguments and one comparison, and the window need not be presented.
//
// The pixels are the same as if every call had been drawn at once because a
// record names everything its calls depend on: their arguments, the blend
// state, the clear colour, each image drawn from by handle and version, each
// font by a number unique to its life. An image drawn from keeps the pixels
// of the version recorded until the record is settled: whatever changes an
// image's pixels settles the records that draw from it first.
//
// When the calls differ, they are compared call by call: the pixels the
// differing calls (old and new) can touch bound what can change, and only
// that rectangle is drawn again (every call clipped to it) when it is small.
// Beyond it the same calls draw onto the same pixels, so nothing changes
// there. A call drawing from an image whose last change is known (a version
// and the rectangle it changed in) changes only that rectangle's pixels.
//
// An alpha layer may owe its drawing: asked only for its version, or
// composed, it takes the new calls without drawing them (KitDecide), and
// draws them when its pixels are needed (KitResolveOwed). Composing an owed
// layer draws from its calls (kit_compose.cpp), so a layer drawn anew every
// frame and only ever composed is never drawn whole.
//
// Sections: recording · how far calls reach · drawing kept calls · settling ·
// owed drawing · readers

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/kit.h"
#include "platform/kit_state.h"

namespace {

// Calls kept per image at most: a drawing beyond that (a whole history of
// points) is drawn at once rather than kept.
constexpr size_t RECORD_LIMIT_WORDS = size_t{1} << 18;

void RemoveRecorder(int handle) {
    std::vector<int>& list = Kit.Draw.Recorders;
    list.erase(std::remove(list.begin(), list.end(), handle), list.end());
}

}  // namespace

// ---- Recording -------------------------------------------------------------------------------

bool KitStartRecord(int handle) {
    if (Kit.Draw.Replaying) return false;
    CKitImage* img = KitImageRaw(handle);
    if (!img) return false;
    CKitRecord& r = img->Record;
    if (!r.Recording) {
        r.Recording = 1;
        Kit.Draw.Recorders.push_back(handle);
    }
    r.Calls.clear();
    r.Sources.clear();
    r.Calls.push_back(KIT_CALL_CLEAR);
    r.Calls.push_back(img->HasAlpha ? 0u : Kit.Draw.Background);
    return true;
}

std::vector<uint32_t>* KitRecordCall(int call) {
    if (Kit.Draw.Replaying) return nullptr;
    CKitImage* t = KitImageRaw(Kit.Draw.Target);
    if (!t || !t->Record.Recording) return nullptr;
    CKitRecord& r = t->Record;
    // At opacity 0 every call draws nothing: none is kept (a fully faded
    // afterimage that moves changes nothing).
    static std::vector<uint32_t> nowhere;
    if (Kit.Draw.BlendMode == KIT_BLEND_ALPHA && Kit.Draw.BlendParam == 0) {
        nowhere.clear();
        return &nowhere;
    }
    if (r.Calls.size() >= RECORD_LIMIT_WORDS) {
        // Too long to be worth keeping: drawn now, and drawn at once from here on.
        KitSettle(Kit.Draw.Target);
        r.DrawnValid = 0;
        std::vector<uint32_t>().swap(r.Drawn);
        return nullptr;
    }
    r.Calls.push_back(static_cast<uint32_t>(call) | static_cast<uint32_t>(Kit.Draw.BlendMode) << 8 |
                      static_cast<uint32_t>(Kit.Draw.BlendParam) << 16);
    return &r.Calls;
}

void KitRecordSource(std::vector<uint32_t>* calls, int handle, const CKitImage& image) {
    calls->push_back(static_cast<uint32_t>(handle));
    calls->push_back(static_cast<uint32_t>(image.Version));
    calls->push_back(static_cast<uint32_t>(image.Version >> 32));
    std::vector<int>& sources = KitImageRaw(Kit.Draw.Target)->Record.Sources;
    if (std::find(sources.begin(), sources.end(), handle) == sources.end()) sources.push_back(handle);
}

void KitRecordBytes(std::vector<uint32_t>* calls, const char* bytes, int length) {
    calls->push_back(static_cast<uint32_t>(length));
    const size_t at = calls->size();
    calls->resize(at + (static_cast<size_t>(length) + 3) / 4, 0u);
    std::memcpy(calls->data() + at, bytes, static_cast<size_t>(length));
}

namespace {

// Forgets that the image owes its drawing (its pixels are left as they are).
void StopOwing(int handle, CKitRecord& r) {
    r.Owed = 0;
    r.OwedWhole = 0;
    r.OwedChange = CKitRegion{};
    std::vector<int>& list = Kit.Draw.Owing;
    list.erase(std::remove(list.begin(), list.end(), handle), list.end());
}

}  // namespace

void KitDropRecord(int handle) {
    CKitImage* img = KitImageRaw(handle);
    if (img) {
        img->Record.Recording = 0;
        img->Record.Calls.clear();
        img->Record.Sources.clear();
        StopOwing(handle, img->Record);
    }
    RemoveRecorder(handle);
}

// ---- How far calls reach -----------------------------------------------------------------------

namespace {

// Words of the call starting at p (its first word included).
size_t CallWords(const uint32_t* p) {
    switch (p[0] & 255) {
        case KIT_CALL_CLEAR:
            return 2;
        case KIT_CALL_BOX:
        case KIT_CALL_LINE:
        case KIT_CALL_CIRCLE:
        case KIT_CALL_IMAGE:
            return 7;
        case KIT_CALL_RECT_IMAGE:
            return 11;
        case KIT_CALL_ROTA_IMAGE:
            return 13;
        case KIT_CALL_STACK:
            return 4 + 3 * static_cast<size_t>(p[3]);
        case KIT_CALL_TEXT:
            return 8 + (static_cast<size_t>(p[7]) + 3) / 4;
        default:
            return 0;
    }
}

int Arg(const uint32_t* p, int i) { return static_cast<int>(p[1 + i]); }

double DoubleAt(const uint32_t* p) {
    const uint64_t bits = p[0] | static_cast<uint64_t>(p[1]) << 32;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A rectangle from corner values that may lie far off (64-bit, clamped).
constexpr int64_t FAR_OFF = int64_t{1} << 30;  // pixels; beyond any image

CKitRect RectOf(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    auto c = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -FAR_OFF, FAR_OFF)); };
    return CKitRect{c(x0), c(y0), c(x1), c(y1)};
}

// Where an image placed by a call lies on the target: offset of its pixel
// (0, 0), and the part of it the call draws (source rectangle). False for a
// turned or scaled image (no plain offset).
bool Placement(const uint32_t* p, const CKitImage& src, int64_t* dx, int64_t* dy, CKitRect* part) {
    *part = KitWholeImage(src);
    switch (p[0] & 255) {
        case KIT_CALL_IMAGE:
            *dx = Arg(p, 0);
            *dy = Arg(p, 1);
            return true;
        case KIT_CALL_RECT_IMAGE:
            *dx = static_cast<int64_t>(Arg(p, 0)) - Arg(p, 2);
            *dy = static_cast<int64_t>(Arg(p, 1)) - Arg(p, 3);
            part->Clip(RectOf(Arg(p, 2), Arg(p, 3), static_cast<int64_t>(Arg(p, 2)) + Arg(p, 4),
                              static_cast<int64_t>(Arg(p, 3)) + Arg(p, 5)));
            return true;
        case KIT_CALL_ROTA_IMAGE: {
            const double scale = DoubleAt(p + 3), angle = DoubleAt(p + 5);
            if (scale != 1.0 || angle != 0.0 || p[8] != 0 || p[9] != 0) return false;
            *dx = static_cast<int64_t>(Arg(p, 0)) - src.Width / 2;
            *dy = static_cast<int64_t>(Arg(p, 1)) - src.Height / 2;
            return true;
        }
        case KIT_CALL_STACK:
            *dx = static_cast<int64_t>(Arg(p, 0)) - src.Width / 2;
            *dy = static_cast<int64_t>(Arg(p, 1)) - src.Height / 2;
            return true;
        default:
            return false;
    }
}

// The images a call draws from: handles and versions, by place in the call.
int SourcesOf(const uint32_t* p, const uint32_t** at) {
    switch (p[0] & 255) {
        case KIT_CALL_IMAGE:
            at[0] = p + 4;
            return 1;
        case KIT_CALL_RECT_IMAGE:
            at[0] = p + 8;
            return 1;
        case KIT_CALL_ROTA_IMAGE:
            at[0] = p + 10;
            return 1;
        case KIT_CALL_STACK: {
            const int count = std::min(static_cast<int>(p[3]), 16);
            for (int i = 0; i < count; i++) at[i] = p + 4 + 3 * i;
            return count;
        }
        default:
            return 0;
    }
}

uint64_t VersionAt(const uint32_t* source) { return source[1] | static_cast<uint64_t>(source[2]) << 32; }

// Pixels of the target the call can touch; false when that cannot be told.
bool CallReach(const uint32_t* p, CKitRect* out) {
    switch (p[0] & 255) {
        case KIT_CALL_BOX:
            *out = RectOf(std::min(Arg(p, 0), Arg(p, 2)), std::min(Arg(p, 1), Arg(p, 3)),
                          std::max(Arg(p, 0), Arg(p, 2)), std::max(Arg(p, 1), Arg(p, 3)));
            return true;
        case KIT_CALL_LINE: {
            const int64_t m = std::max(Arg(p, 5), 1) / 2 + 2;  // a thick line's half width and rounding
            *out = RectOf(std::min<int64_t>(Arg(p, 0), Arg(p, 2)) - m,
                          std::min<int64_t>(Arg(p, 1), Arg(p, 3)) - m,
                          std::max<int64_t>(Arg(p, 0), Arg(p, 2)) + m + 1,
                          std::max<int64_t>(Arg(p, 1), Arg(p, 3)) + m + 1);
            return true;
        }
        case KIT_CALL_CIRCLE: {
            const int64_t r = std::max(Arg(p, 2), 0);
            *out = RectOf(Arg(p, 0) - r, Arg(p, 1) - r, Arg(p, 0) + r + 1, Arg(p, 1) + r + 1);
            return true;
        }
        case KIT_CALL_IMAGE:
        case KIT_CALL_RECT_IMAGE:
        case KIT_CALL_ROTA_IMAGE:
        case KIT_CALL_STACK: {
            const uint32_t* sources[16];
            const int n = SourcesOf(p, sources);
            const CKitImage* src = n > 0 ? KitImageRaw(static_cast<int>(sources[0][0])) : nullptr;
            if (!src) return false;
            int64_t dx = 0, dy = 0;
            CKitRect part;
            if (!Placement(p, *src, &dx, &dy, &part)) {
                // Turned or scaled about (x, y): within the half diagonal, and a pixel of filtering.
                const double reach = std::hypot(src->Width, src->Height) / 2 * DoubleAt(p + 3) + 3;
                if (!(reach < 1e9)) return false;
                const int64_t r = static_cast<int64_t>(reach);
                *out = RectOf(Arg(p, 0) - r, Arg(p, 1) - r, Arg(p, 0) + r + 1, Arg(p, 1) + r + 1);
                return true;
            }
            *out = RectOf(part.X0 + dx, part.Y0 + dy, part.X1 + dx, part.Y1 + dy);
            return true;
        }
        case KIT_CALL_TEXT: {
            int w = 0, h = 0;
            if (!KitTextSize(Arg(p, 3), reinterpret_cast<const char*>(p + 8), Arg(p, 6), Arg(p, 2), Arg(p, 5),
                             &w, &h))
                w = h = 0;
            *out = RectOf(Arg(p, 0), Arg(p, 1), static_cast<int64_t>(Arg(p, 0)) + w,
                          static_cast<int64_t>(Arg(p, 1)) + h);
            return true;
        }
        default:
            return false;
    }
}

// Pixels where two calls that differ only in the versions of the images
// they draw from can differ: for each image whose last change went from the
// old version to the new, the rectangle it changed in, placed as the call
// places it. False when that is not known.
bool SourceChangeReach(const uint32_t* was, const uint32_t* now, size_t words, CKitRect* out) {
    const uint32_t* a[16];
    const uint32_t* b[16];
    const int n = SourcesOf(now, b);
    if (n == 0 || SourcesOf(was, a) != n) return false;
    // Everything but the versions the same.
    for (size_t i = 0; i < words; i++) {
        bool version = false;
        for (int k = 0; k < n; k++) version |= now + i == b[k] + 1 || now + i == b[k] + 2;
        if (!version && was[i] != now[i]) return false;
    }
    CKitRect reach;
    for (int k = 0; k < n; k++) {
        if (VersionAt(a[k]) == VersionAt(b[k])) continue;
        const CKitImage* src = KitImageRaw(static_cast<int>(b[k][0]));
        if (!src || src->Version != VersionAt(b[k]) || src->PrevVersion != VersionAt(a[k])) return false;
        const CKitImage* first = KitImageRaw(static_cast<int>(b[0][0]));
        int64_t dx = 0, dy = 0;
        CKitRect part;
        if (!first || !Placement(now, *first, &dx, &dy, &part)) return false;
        CKitRect changed = src->PrevChange;
        changed.Clip(part);
        if (changed.Empty()) continue;
        reach.Add(RectOf(changed.X0 + dx, changed.Y0 + dy, changed.X1 + dx, changed.Y1 + dy));
    }
    *out = reach;
    return true;
}

// The pixels that can differ between drawing `was` and drawing `now` onto
// the same image: where differing calls reach, as a few rectangles. False when not known (the
// calls do not pair up one to one, or a call's reach is not known).
bool ChangeReach(const std::vector<uint32_t>& was, const std::vector<uint32_t>& now, CKitRegion* out) {
    CKitRegion reach;
    const uint32_t* a = was.data();
    const uint32_t* b = now.data();
    const uint32_t* aEnd = a + was.size();
    const uint32_t* bEnd = b + now.size();
    while (a < aEnd && b < bEnd) {
        const size_t wa = CallWords(a), wb = CallWords(b);
        if (wa == 0 || wb == 0 || a + wa > aEnd || b + wb > bEnd) return false;
        if (wa != wb || std::memcmp(a, b, wa * 4) != 0) {
            if ((a[0] & 255) == KIT_CALL_CLEAR || (b[0] & 255) == KIT_CALL_CLEAR) return false;
            CKitRect r;
            if (wa == wb && SourceChangeReach(a, b, wa, &r)) {
                reach.Add(r);
            } else {
                if (!CallReach(a, &r)) return false;
                reach.Add(r);
                if (!CallReach(b, &r)) return false;
                reach.Add(r);
            }
        }
        a += wa;
        b += wb;
    }
    if (a != aEnd || b != bEnd) return false;
    *out = reach;
    return true;
}

}  // namespace

// ---- Drawing kept calls ------------------------------------------------------------------------

namespace {

// Reads the words of a record in order.
struct CCallReader {
    const uint32_t* p;
    int Int() { return static_cast<int>(*p++); }
    uint32_t Word() { return *p++; }
    double Double() {
        uint64_t bits = Word();
        bits |= static_cast<uint64_t>(Word()) << 32;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    int Source() {
        const int handle = Int();
        p += 2;  // its version: the image holds it still
        return handle;
    }
};

// False when the call cannot touch the clip (a cheap, generous bound; text
// by its position, measured width and the font's size).
bool MayTouchClip(const uint32_t* p, const CKitRect& clip) {
    CKitRect reach;
    if ((p[0] & 255) == KIT_CALL_TEXT) {
        const int x = Arg(p, 0), y = Arg(p, 1), font = Arg(p, 3);
        const int size = KitFontSize(font);
        const int w = KitGetTextWidth(reinterpret_cast<const char*>(p + 8), Arg(p, 6), font);
        reach = RectOf(x, y, static_cast<int64_t>(x) + w + size + 4, static_cast<int64_t>(y) + 2 * size + 8);
    } else if ((p[0] & 255) == KIT_CALL_CLEAR || !CallReach(p, &reach)) {
        return true;
    }
    return reach.X0 < clip.X1 && clip.X0 < reach.X1 && reach.Y0 < clip.Y1 && clip.Y0 < reach.Y1;
}

// Draws the calls onto the image of the handle through the public calls,
// which draw at once while Replaying; sources are taken at the versions
// recorded (drawing they owe is drawn first). With a clip, only pixels inside
// it are drawn and calls that cannot touch it are passed over. Everything it
// changes in the kit's drawing state is restored: kept calls of a source may
// be drawn while another image's are.
void DrawCalls(int handle, CKitImage& img, const std::vector<uint32_t>& calls, const CKitRect* clip) {
    CKitDraw& draw = Kit.Draw;
    const int savedTarget = draw.Target, savedMode = draw.BlendMode, savedParam = draw.BlendParam;
    const int savedReplaying = draw.Replaying, savedClipping = draw.Clipping;
    const CKitRect savedClip = draw.Clip;
    draw.Replaying = 1;
    draw.Target = handle;
    draw.Clipping = clip != nullptr;
    if (clip) draw.Clip = *clip;
    CCallReader in{calls.data()};
    const uint32_t* end = calls.data() + calls.size();
    // A clip that holds the whole image passes every call that can draw on it.
    const bool sift = clip && !(clip->X0 <= 0 && clip->Y0 <= 0 && clip->X1 >= img.Width && clip->Y1 >= img.Height);
    while (in.p < end) {
        if (sift && !MayTouchClip(in.p, Kit.Draw.Clip)) {
            const size_t words = CallWords(in.p);
            if (words == 0) break;  // cannot happen: records are written by this kit
            in.p += words;
            continue;
        }
        const uint32_t head = in.Word();
        Kit.Draw.BlendMode = static_cast<int>(head >> 8 & 255);
        Kit.Draw.BlendParam = static_cast<int>(head >> 16 & 255);
        switch (head & 255) {
            case KIT_CALL_CLEAR:
                if (draw.pStraightLayer == &img)
                    in.Word();  // the target composed onto is not the layer: nothing to clear
                else
                    KitClearNow(img, in.Word());
                break;
            case KIT_CALL_BOX: {
                const int x1 = in.Int(), y1 = in.Int(), x2 = in.Int(), y2 = in.Int(), color = in.Int();
                KitDrawBox(x1, y1, x2, y2, color, in.Int());
                break;
            }
            case KIT_CALL_LINE: {
                const int x1 = in.Int(), y1 = in.Int(), x2 = in.Int(), y2 = in.Int(), color = in.Int();
                KitDrawLine(x1, y1, x2, y2, color, in.Int());
                break;
            }
            case KIT_CALL_CIRCLE: {
                // The same circle drawn again right after (afterimages fading
                // in place) goes through all its pens in one pass.
                const uint32_t* args = in.p;
                uint8_t opacities[64];
                int count = 0;
                const uint32_t* next = args - 1;
                while (count < 64 && next < end && (next[0] & 255) == KIT_CALL_CIRCLE &&
                       std::memcmp(next + 1, args, 6 * 4) == 0) {
                    const uint32_t mode = next[0] >> 8 & 255, param = next[0] >> 16 & 255;
                    opacities[count++] = static_cast<uint8_t>(mode == KIT_BLEND_ALPHA ? param : 255);
                    next += 7;
                }
                const int x = in.Int(), y = in.Int(), r = in.Int(), color = in.Int(), filled = in.Int();
                const int thickness = in.Int();
                if (count == 1) {
                    KitDrawCircle(x, y, r, color, filled, thickness);
                } else {
                    KitDrawCircleLayers(x, y, r, color, filled, thickness, opacities, count);
                    in.p = next;
                }
                break;
            }
            case KIT_CALL_IMAGE: {
                const int x = in.Int(), y = in.Int(), trans = in.Int();
                KitDrawImage(x, y, in.Source(), trans);
                break;
            }
            case KIT_CALL_RECT_IMAGE: {
                const int dx = in.Int(), dy = in.Int(), sx = in.Int(), sy = in.Int(), w = in.Int(),
                          h = in.Int();
                const int trans = in.Int();
                KitDrawRectImage(dx, dy, sx, sy, w, h, in.Source(), trans);
                break;
            }
            case KIT_CALL_ROTA_IMAGE: {
                const int x = in.Int(), y = in.Int();
                const double scale = in.Double(), angle = in.Double();
                const int trans = in.Int(), flipX = in.Int(), flipY = in.Int();
                KitDrawRotaImage(x, y, scale, angle, in.Source(), trans, flipX, flipY);
                break;
            }
            case KIT_CALL_STACK: {
                const int x = in.Int(), y = in.Int(), count = in.Int();
                int handles[16];
                for (int i = 0; i < count; i++) handles[i] = in.Source();
                KitDrawLayerStack(x, y, handles, count);
                break;
            }
            case KIT_CALL_TEXT: {
                const int x = in.Int(), y = in.Int(), color = in.Int(), font = in.Int();
                in.Word();  // the font's serial: the font is the one recorded
                const int edge = in.Int(), length = in.Int();
                KitDrawTextBytes(x, y, reinterpret_cast<const char*>(in.p), length, color, font, edge);
                in.p += (length + 3) / 4;
                break;
            }
            default:
                in.p = end;  // cannot happen: records are written by this kit
                break;
        }
    }
    draw.Replaying = savedReplaying;
    draw.Target = savedTarget;
    draw.BlendMode = savedMode;
    draw.BlendParam = savedParam;
    draw.Clipping = savedClipping;
    draw.Clip = savedClip;
}

// Alpha layers with a dirty mask may owe their drawing (the lock-on layer,
// drawn anew every frame and only composed, is the one that gains); the back
// buffer and opaque layers draw at once.
bool MayOwe(int handle, const CKitImage& img) {
    return handle != KIT_BACK_BUFFER && img.HasAlpha && img.MaskWords > 0;
}

// Draws the calls onto the image inside the region, or whole without one.
void Redraw(int handle, CKitImage& img, const std::vector<uint32_t>& calls, const CKitRegion* region) {
    if (!region) {
        DrawCalls(handle, img, calls, nullptr);
        return;
    }
    for (int i = 0; i < region->Count; i++) DrawCalls(handle, img, calls, &region->Rects[i]);
}

}  // namespace

// ---- Settling ----------------------------------------------------------------------------------

void KitSettle(int handle) {
    KitDecide(handle);
    KitResolveOwed(handle);
}

void KitDecide(int handle) {
    if (Kit.Draw.Replaying) return;
    CKitImage* img = KitImageRaw(handle);
    if (!img || !img->Record.Recording) return;
    CKitRecord& r = img->Record;
    r.Recording = 0;
    RemoveRecorder(handle);
    if (r.DrawnValid && r.Calls == r.Drawn) {
        // The pixels are (or owe) what these calls draw.
        r.Calls.clear();
        r.Sources.clear();
        return;
    }
    KitSettleReaders(handle);  // records drawing from the pixels held now take them first
    // Only what the differing calls reach, when that is well short of the
    // whole image: the calls are drawn again clipped to each rectangle.
    CKitRegion change;
    const bool part = r.DrawnValid && ChangeReach(r.Drawn, r.Calls, &change);
    change.Clip(KitWholeImage(*img));
    if (part && change.Empty()) {
        // Nothing the calls draw differs.
        r.Drawn.swap(r.Calls);
        r.DrawnSources.swap(r.Sources);
        r.Calls.clear();
        r.Sources.clear();
        return;
    }
    const bool owe = MayOwe(handle, *img);
    const bool clipped = part && (owe || change.Area() * 2 < KitWholeImage(*img).Area());
    if (owe) {
        // The pixels held differ from the new drawing where they differed
        // from the old one and where the calls differ.
        if (!r.Owed) {
            r.Owed = 1;
            Kit.Draw.Owing.push_back(handle);
        }
        if (part)
            r.OwedChange.Add(change);
        else
            r.OwedWhole = 1;
    } else {
        Redraw(handle, *img, r.Calls, clipped ? &change : nullptr);
    }
    r.Drawn.swap(r.Calls);
    r.DrawnSources.swap(r.Sources);
    r.Calls.clear();
    r.Sources.clear();
    r.DrawnValid = 1;
    KitImageChanged(*img, clipped ? &change : nullptr);
}

// ---- Owed drawing --------------------------------------------------------------------------------

void KitResolveOwed(int handle) {
    CKitImage* img = KitImageRaw(handle);
    if (!img || !img->Record.Owed) return;
    if (Kit.Draw.Replaying && Kit.Draw.Target == handle) return;  // its own calls are being drawn
    CKitRecord& r = img->Record;
    const CKitRegion change = r.OwedChange;
    const bool whole = r.OwedWhole || change.Area() * 2 >= KitWholeImage(*img).Area();
    StopOwing(handle, r);
    Redraw(handle, *img, r.Drawn, whole ? nullptr : &change);
}

CKitImage* KitImageDecided(int handle) {
    KitDecide(handle);
    CKitImage* img = KitImageRaw(handle);
    if (img) KitResolveFill(*img);
    return img;
}

bool KitOwedSteps(const CKitImage& img, std::vector<CKitOwedStep>* steps) {
    const std::vector<uint32_t>& calls = img.Record.Drawn;
    const uint32_t* p = calls.data();
    const uint32_t* end = p + calls.size();
    // A record starts with its clear, which leaves an alpha layer transparent.
    if (p == end || (p[0] & 255) != KIT_CALL_CLEAR) return false;
    p += CallWords(p);
    auto full = [](const uint32_t* call) {
        return (call[0] >> 8 & 255) != KIT_BLEND_ALPHA || (call[0] >> 16 & 255) == 255;
    };
    while (p < end) {
        const size_t words = CallWords(p);
        if (words == 0 || p + words > end) return false;
        const uint32_t call = p[0] & 255;
        CKitOwedStep step;
        if (call == KIT_CALL_CLEAR || call == KIT_CALL_STACK || !CallReach(p, &step.Reach)) return false;
        step.Reach.Clip(KitWholeImage(img));
        if (call == KIT_CALL_CIRCLE) {
            // The run DrawCalls draws in one pass. A pen at full opacity
            // sets the pixels it touches: the run's outcome does not
            // depend on what lay beneath.
            const uint32_t* next = p;
            int pens = 0, opaque = 0;
            while (pens < 64 && next < end && (next[0] & 255) == KIT_CALL_CIRCLE &&
                   std::memcmp(next + 1, p + 1, 6 * 4) == 0) {
                opaque |= full(next);
                pens++;
                next += 7;
            }
            step.Pens = pens;
            step.Opaque = opaque;
            step.Circle = 1;
            step.X = Arg(p, 0);
            step.Y = Arg(p, 1);
            step.R = Arg(p, 2);
            step.Filled = Arg(p, 4);
            step.Thickness = Arg(p, 5);
            p = next;
        } else {
            step.Opaque = (call == KIT_CALL_BOX || call == KIT_CALL_LINE) && full(p);
            step.Box = call == KIT_CALL_BOX && Arg(p, 5) != 0;
            if (call == KIT_CALL_ROTA_IMAGE) {
                step.Turned = 1;
                step.X = Arg(p, 0);
                step.Y = Arg(p, 1);
                step.Scale = DoubleAt(p + 3);
                step.Angle = DoubleAt(p + 5);
                step.Trans = Arg(p, 6);
                step.FlipX = Arg(p, 7);
                step.FlipY = Arg(p, 8);
                step.Image = Arg(p, 9);
            }
            p += words;
        }
        steps->push_back(step);
    }
    return true;
}

void KitDrawOwedPart(int handle, const CKitRect& part) {
    CKitImage* img = KitImageRaw(handle);
    if (!img || !img->Record.Owed || part.Empty()) return;
    DrawCalls(handle, *img, img->Record.Drawn, &part);
}

void KitForgetDrawn(int handle) {
    auto forget = [handle](CKitRecord& r) {
        const std::vector<int>& sources = r.DrawnSources;
        return handle < 0 || std::find(sources.begin(), sources.end(), handle) != sources.end();
    };
    // Drawing owed from the image is drawn while the image is still there.
    for (size_t i = 0; i < Kit.Draw.Owing.size(); i++) {
        const int owing = Kit.Draw.Owing[i];
        if (!KitImageRaw(owing) || !forget(KitImageRaw(owing)->Record)) continue;
        KitResolveOwed(owing);
        if (!KitImageRaw(owing)->Record.Owed) i = static_cast<size_t>(-1);  // off the list: look again
    }
    if (forget(Kit.Draw.BackBuffer.Record)) Kit.Draw.BackBuffer.Record.DrawnValid = 0;
    for (CKitImage& img : Kit.Draw.Images)
        if (forget(img.Record)) img.Record.DrawnValid = 0;
}

// ---- Readers -------------------------------------------------------------------------------------

void KitSettleReaders(int handle) {
    if (Kit.Draw.Replaying) return;
    std::vector<int>& list = Kit.Draw.Recorders;
    for (size_t i = 0; i < list.size(); i++) {
        const int reader = list[i];
        const CKitImage* img = KitImageRaw(reader);
        if (reader == handle || !img) continue;
        const std::vector<int>& sources = img->Record.Sources;
        if (std::find(sources.begin(), sources.end(), handle) == sources.end()) continue;
        KitSettle(reader);            // takes it off the list
        i = static_cast<size_t>(-1);  // the list changed: look again from the start
    }
    // Drawing owed from the image is drawn while the image is as it names it.
    std::vector<int>& owing = Kit.Draw.Owing;
    for (size_t i = 0; i < owing.size(); i++) {
        const int reader = owing[i];
        const CKitImage* img = KitImageRaw(reader);
        if (reader == handle || !img) continue;
        const std::vector<int>& sources = img->Record.DrawnSources;
        if (std::find(sources.begin(), sources.end(), handle) == sources.end()) continue;
        KitResolveOwed(reader);
        if (!img->Record.Owed) i = static_cast<size_t>(-1);  // off the list: look again
    }
}

void KitSettleAll() {
    while (!Kit.Draw.Recorders.empty()) {
        const int handle = Kit.Draw.Recorders.back();
        if (KitImageRaw(handle) && KitImageRaw(handle)->Record.Recording)
            KitSettle(handle);
        else
            RemoveRecorder(handle);
    }
    while (!Kit.Draw.Owing.empty()) {
        const int handle = Kit.Draw.Owing.back();
        CKitImage* img = KitImageRaw(handle);
        if (img && img->Record.Owed) KitResolveOwed(handle);
        if (!Kit.Draw.Owing.empty() && Kit.Draw.Owing.back() == handle) Kit.Draw.Owing.pop_back();
    }
}
