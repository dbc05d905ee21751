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
// Sections: recording · settling · drawing kept calls · readers

#include "platform/kit.h"
#include "platform/kit_state.h"

#include <algorithm>
#include <cstring>

namespace {

// Calls kept per image at most: a drawing beyond that (a whole history of
// points) is drawn at once rather than kept.
constexpr size_t RECORD_LIMIT_WORDS = size_t{1} << 18;

void RemoveRecorder(int handle) {
    std::vector<int>& list = Kit.Draw.Recorders;
    list.erase(std::remove(list.begin(), list.end(), handle), list.end());
}

} // namespace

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

void KitDropRecord(int handle) {
    CKitImage* img = KitImageRaw(handle);
    if (img) {
        img->Record.Recording = 0;
        img->Record.Calls.clear();
        img->Record.Sources.clear();
    }
    RemoveRecorder(handle);
}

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

// Draws the calls onto the image of the handle through the public calls,
// which draw at once while Replaying; sources are taken as they are.
void DrawCalls(int handle, CKitImage& img, const std::vector<uint32_t>& calls) {
    const int savedTarget = Kit.Draw.Target, savedMode = Kit.Draw.BlendMode, savedParam = Kit.Draw.BlendParam;
    Kit.Draw.Replaying = 1;
    Kit.Draw.Target = handle;
    CCallReader in{calls.data()};
    const uint32_t* end = calls.data() + calls.size();
    while (in.p < end) {
        const uint32_t head = in.Word();
        Kit.Draw.BlendMode = static_cast<int>(head >> 8 & 255);
        Kit.Draw.BlendParam = static_cast<int>(head >> 16 & 255);
        switch (head & 255) {
            case KIT_CALL_CLEAR:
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
                const int x = in.Int(), y = in.Int(), r = in.Int(), color = in.Int(), filled = in.Int();
                KitDrawCircle(x, y, r, color, filled, in.Int());
                break;
            }
            case KIT_CALL_IMAGE: {
                const int x = in.Int(), y = in.Int(), trans = in.Int();
                KitDrawImage(x, y, in.Source(), trans);
                break;
            }
            case KIT_CALL_RECT_IMAGE: {
                const int dx = in.Int(), dy = in.Int(), sx = in.Int(), sy = in.Int(), w = in.Int(), h = in.Int();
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
    Kit.Draw.Replaying = 0;
    Kit.Draw.Target = savedTarget;
    Kit.Draw.BlendMode = savedMode;
    Kit.Draw.BlendParam = savedParam;
}

} // namespace

// ---- Settling ----------------------------------------------------------------------------------

void KitSettle(int handle) {
    if (Kit.Draw.Replaying) return;
    CKitImage* img = KitImageRaw(handle);
    if (!img || !img->Record.Recording) return;
    CKitRecord& r = img->Record;
    r.Recording = 0;
    RemoveRecorder(handle);
    if (r.DrawnValid && r.Calls == r.Drawn) {
        // The pixels are what these calls draw.
        r.Calls.clear();
        r.Sources.clear();
        return;
    }
    KitSettleReaders(handle);  // records drawing from the pixels held now take them first
    DrawCalls(handle, *img, r.Calls);
    r.Drawn.swap(r.Calls);
    r.Calls.clear();
    r.Sources.clear();
    r.DrawnValid = 1;
    img->Version = ++Kit.Draw.VersionClock;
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
        KitSettle(reader);  // takes it off the list
        i = static_cast<size_t>(-1);  // the list changed: look again from the start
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
}
