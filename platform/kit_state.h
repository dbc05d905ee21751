// The drawing kit's own state, shared by its source files (window and loop,
// input, layers and drawing, text, image files). Nothing outside platform/
// includes this header.
//
// Sections: pixels and images · kept drawing · the state record · helpers
// shared between files
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;

// ---- Pixels and images ---------------------------------------------------------
// Every image, layer and the back buffer hold 0xAARRGGBB pixels with the colour
// premultiplied by alpha. Opaque images keep alpha at 255 everywhere, so
// drawing onto a transparent layer and composing it later gives exactly what
// drawing straight onto the target beneath would have given.

//
// Alpha layers also keep a dirty mask: per row, bit c of word c / 64 says the
// pixels 32c..32c+31 may hold something; every other pixel is 0. Composing and
// clearing touch only those chunks, so a mostly empty layer costs little.
// An alpha image without a mask counts as dirty everywhere.

constexpr int KIT_CHUNK_SHIFT = 5; // 32 pixels a chunk

// Allocator of pixel memory that comes from the system already zeroed, and
// whose default construction writes nothing: a transparent layer made with
// resize() costs no page until something is drawn on it. Large blocks are
// mapped directly, so their zero pages are the kernel's, not a memset.
template <class T>
struct CKitZeroAllocator {
    using value_type = T;
    CKitZeroAllocator() = default;
    template <class U>
    CKitZeroAllocator(const CKitZeroAllocator<U>&) noexcept {}
    T* allocate(size_t n);
    void deallocate(T* p, size_t n) noexcept;
    template <class U>
    void construct(U* p) noexcept { (void)p; } // the memory is zero already
    template <class U, class... Args>
    void construct(U* p, Args&&... args) { ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...); }
    template <class U>
    bool operator==(const CKitZeroAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const CKitZeroAllocator<U>&) const noexcept { return false; }
};
void* KitZeroAlloc(size_t bytes);
void KitZeroFree(void* p, size_t bytes) noexcept;
template <class T>
T* CKitZeroAllocator<T>::allocate(size_t n) {
    void* p = KitZeroAlloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
}
template <class T>
void CKitZeroAllocator<T>::deallocate(T* p, size_t n) noexcept { KitZeroFree(p, n * sizeof(T)); }
using CKitPixels = std::vector<uint32_t, CKitZeroAllocator<uint32_t>>;

// ---- Kept drawing ----------------------------------------------------------------------
// An image cleared and drawn on again keeps the calls made since the clear
// instead of drawing them; when its pixels are next needed (drawn from, read,
// presented) the calls are compared with those that drew the pixels it holds,
// and drawn only when they differ. A frame that draws what the last one drew
// so changes no pixel and no version (kit_record.cpp).

// A rectangle of pixels X0..X1-1, Y0..Y1-1.
struct CKitRect {
    int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    bool Empty() const { return X0 >= X1 || Y0 >= Y1; }
    // In double: far-off shapes reach rectangles whose areas add up past 2^63.
    double Area() const { return Empty() ? 0.0 : (static_cast<double>(X1) - X0) * (static_cast<double>(Y1) - Y0); }
    // Grows to cover r too.
    void Add(const CKitRect& r) {
        if (r.Empty()) return;
        if (Empty()) {
            *this = r;
            return;
        }
        X0 = std::min(X0, r.X0);
        Y0 = std::min(Y0, r.Y0);
        X1 = std::max(X1, r.X1);
        Y1 = std::max(Y1, r.Y1);
    }
    // Shrinks to its part inside r.
    void Clip(const CKitRect& r) {
        X0 = std::max(X0, r.X0);
        Y0 = std::max(Y0, r.Y0);
        X1 = std::min(X1, r.X1);
        Y1 = std::min(Y1, r.Y1);
    }
};

// A few rectangles: the pixels a change reaches. Two rectangles are joined
// when their bounds hold little more than the two (lines through the pointer
// that cross stay apart); past KIT_REGION_RECTS the pair whose bounds grow
// least is joined. Rectangles may overlap: each is drawn whole on its own.
constexpr int KIT_REGION_RECTS = 8;
struct CKitRegion {
    int Count = 0;
    CKitRect Rects[KIT_REGION_RECTS];
    static CKitRect Join(CKitRect a, const CKitRect& b) {
        a.Add(b);
        return a;
    }
    void Add(CKitRect r) {
        if (r.Empty()) return;
        for (int i = 0; i < Count;) {
            const CKitRect joined = Join(Rects[i], r);
            if (joined.Area() <= Rects[i].Area() + r.Area() + 1024) {
                r = joined;  // hardly more than the two: one rectangle, and look again
                Rects[i] = Rects[--Count];
                i = 0;
            } else {
                ++i;
            }
        }
        if (Count == KIT_REGION_RECTS) {
            int best = 0;
            for (int i = 1; i < Count; i++)
                if (Join(Rects[i], r).Area() - Rects[i].Area() < Join(Rects[best], r).Area() - Rects[best].Area())
                    best = i;
            r = Join(Rects[best], r);
            Rects[best] = Rects[--Count];
        }
        Rects[Count++] = r;
    }
    void Add(const CKitRegion& other) {
        for (int i = 0; i < other.Count; i++) Add(other.Rects[i]);
    }
    void Clip(const CKitRect& bounds) {
        int kept = 0;
        for (int i = 0; i < Count; i++) {
            CKitRect r = Rects[i];
            r.Clip(bounds);
            if (!r.Empty()) Rects[kept++] = r;
        }
        Count = kept;
    }
    bool Empty() const { return Count == 0; }
    double Area() const {
        double a = 0.0;
        for (int i = 0; i < Count; i++) a += Rects[i].Area();
        return a;
    }
    CKitRect Bounds() const {
        CKitRect b;
        for (int i = 0; i < Count; i++) b.Add(Rects[i]);
        return b;
    }
};

struct CKitImage;

struct CKitRecord {
    int Recording = 0;             // 1 from a clear until the pixels are needed (set and cleared by kit_record.cpp)
    std::vector<uint32_t> Calls;   // the calls since that clear, while Recording
    std::vector<int> Sources;      // images those calls draw from, while Recording
    std::vector<uint32_t> Drawn;   // the calls whose drawing the pixels are; valid while DrawnValid
    std::vector<int> DrawnSources; // images those calls draw from
    int DrawnValid = 0;            // cleared by any drawing straight onto the pixels
    // Owed drawing (alpha layers): the calls in Drawn count (the version is
    // theirs) but are not drawn yet; the pixels held differ from their drawing
    // only inside OwedChange, or anywhere while OwedWhole. Set by KitDecide,
    // cleared by KitResolveOwed. Meanwhile composing the image draws from the
    // calls themselves (KitBlitImage), and whatever else needs the pixels
    // draws them first. The images Drawn draws from keep the versions it
    // names: an image about to change resolves the drawing owed from it.
    int Owed = 0;
    int OwedWhole = 0;
    CKitRegion OwedChange;
    // The version last composed from the calls, onto which image at which
    // of its versions (set by KitBlitImage).
    uint64_t OwedComposed = 0;
    const CKitImage* pComposedOnto = nullptr;
    uint64_t ComposedOntoVersion = 0;
};

struct CKitImage {
    int Width = 0;
    int Height = 0;
    int HasAlpha = 0; // 1 = transparent where nothing is drawn; 0 = always opaque
    int InUse = 0;    // 0 = free slot, its handle may be handed out again
    CKitPixels Pixels;            // Width x Height, row by row
    int MaskWords = 0;            // words of Dirty per row; 0 = no mask
    std::vector<uint64_t> Dirty;  // Height x MaskWords; set by drawing, cleared by clearing
    uint64_t Version = 0;         // changes whenever the pixels may have changed
    // An opaque image cleared but not yet filled: the fill is written when
    // the pixels are first used, or skipped when a copy covers them all.
    int FillPending = 0;
    uint32_t PendingFill = 0;
    CKitRecord Record;            // kept drawing (images a handle names and the back buffer)
    // The last change of the pixels: from version PrevVersion to Version only
    // pixels inside PrevChange changed (set by every change; the whole image
    // when not known better).
    uint64_t PrevVersion = 0;
    CKitRect PrevChange;
    CKitRegion Unpresented;       // back buffer: pixels changed since the last present
};

// Marks pixels x0..x1-1 of row y (already clipped to the image) as drawn on.
inline void KitMarkDirty(CKitImage& img, int y, int x0, int x1) {
    if (!img.MaskWords || x0 >= x1) return;
    uint64_t* row = img.Dirty.data() + static_cast<size_t>(y) * img.MaskWords;
    int c0 = x0 >> KIT_CHUNK_SHIFT, c1 = (x1 - 1) >> KIT_CHUNK_SHIFT;
    for (int c = c0; c <= c1;) {
        int word = c >> 6, bit = c & 63;
        int last = std::min(c1, (word << 6) + 63);
        int n = last - c + 1;
        uint64_t bits = (n == 64 ? ~0ull : ((1ull << n) - 1)) << bit;
        row[word] |= bits;
        c = last + 1;
    }
}

// ---- The state record ------------------------------------------------------------

struct CKitWindow {
    int Width = 800;  // window pixels, set by KitSetGraphMode before KitInit
    int Height = 600; // window pixels
    std::string TitleUtf8 = "";
    int Initialised = 0;  // set by KitInit, cleared by KitEnd
    int Headless = 0;     // 1 on the offscreen / dummy video drivers
    int Closed = 0;       // set when the window was closed; KitProcessMessages reports it
    int Active = 0;       // 1 while the main window has the input focus
    int Vsync = 0;        // 1 when presenting waits for the display's refresh
    int Pacing = 1;       // 1 = KitFlip holds the loop to 60 frames per second
    // Why the window cannot be seen now (set and cleared by window events):
    int Hidden = 0;       // unmapped
    int Minimized = 0;    // iconified
    int Covered = 0;      // fully covered by other windows (X11 visibility)
    int NeedsPresent = 1; // the window wants the frame again (shown, exposed); cleared by a present
    uint64_t PresentedVersion = 0; // back buffer version the window shows
    uint64_t ComposedVersion = 0;  // back buffer version at the last flip
    uint64_t PresentCount = 0;     // presents since KitInit
    uint64_t FrameCount = 0;    // flips that composed a new frame; drives the text cache's ageing
    int64_t NextFrameNs = 0;    // steady-clock time the next flip may present at
    int64_t LastPresentNs = 0;  // steady-clock time of the last present (vsync check)
    int ShortPresents = 0;      // presents in a row that returned well within a frame
    SDL_Window* pWindow = nullptr;
    SDL_Renderer* pRenderer = nullptr;
    SDL_Texture* pTexture = nullptr; // streaming copy of the back buffer
    SDL_Surface* pSurface = nullptr; // the window's own surface, written directly without a renderer
};

struct CKitDraw {
    std::vector<CKitImage> Images; // handle = index
    CKitImage BackBuffer;          // window-sized, opaque
    int Target = -2;               // KIT_BACK_BUFFER or an image handle
    int BlendMode = 0;             // KIT_BLEND_NONE / KIT_BLEND_ALPHA
    int BlendParam = 255;          // opacity 0..255 while BlendMode is alpha
    uint32_t Background = 0xFFFFFFFFu; // clear colour of opaque targets
    uint64_t VersionClock = 0;     // last Version handed out
    // Images that keep calls now (handles, KIT_BACK_BUFFER included); set by
    // clears, trimmed when records are settled or dropped.
    std::vector<int> Recorders;
    // Images whose drawing is owed (handles); set by KitDecide, trimmed by
    // KitResolveOwed and KitDropRecord.
    std::vector<int> Owing;
    int Replaying = 0;             // 1 while kept calls are drawn: sources at the versions recorded
    // While owed drawing is composed straight onto a target (kit_compose.cpp):
    // drawing onto pStraightLayer writes its pixel (x, y) at pixel
    // (x + StraightDx, y + StraightDy) of pStraightTarget instead, and its
    // clear is passed over. Set and cleared by the compose.
    CKitImage* pStraightLayer = nullptr;
    CKitImage* pStraightTarget = nullptr;
    int StraightDx = 0, StraightDy = 0;
    int Clipping = 0;              // 1 while kept calls are drawn inside Clip alone
    CKitRect Clip;                 // target pixels drawn while Clipping
    // The composite KitDrawLayerStack keeps: its layers and their versions.
    CKitImage StackImage;
    std::vector<int> StackHandles;
    std::vector<uint64_t> StackVersions;
};

struct CKitInput {
    uint8_t Held[512] = {};     // by SDL scancode: 1 while down
    uint8_t Pressed[512] = {};  // by SDL scancode: a press arrived since the previous frame
    int MouseX = 0, MouseY = 0; // window pixels of the last motion
    int Buttons = 0;            // bit 0 left, bit 1 right, held now
    int ButtonsPressed = 0;     // buttons pressed since the previous frame
    int Wheel = 0;              // notches not yet taken by KitGetMouseWheel
};

struct CKit {
    CKitWindow Window;
    CKitDraw Draw;
    CKitInput Input;
};

extern CKit Kit;

// ---- Helpers shared between the kit's files -----------------------------------------

// The image a handle names (the back buffer for KIT_BACK_BUFFER) with its
// pixels final (kept calls drawn, pending fill written), or null.
CKitImage* KitImageOf(int handle);
// The image a handle names as it is, kept calls and pending fill left alone, or null.
CKitImage* KitImageRaw(int handle);
// The current drawing target about to be drawn on straight, or null when it
// is gone; counts as a change of it.
CKitImage* KitTargetImage();
// The current drawing target with its pixels final, for reading; or null.
const CKitImage* KitReadTarget();
// Kept drawing (kit_record.cpp). While the current target keeps its calls:
// appends the first word of a call (the call and the blend state) and
// returns the record to append the arguments to; otherwise null, and the
// caller draws at once.
std::vector<uint32_t>* KitRecordCall(int call);
// Appends an image drawn from (its handle and version) to a call being recorded.
void KitRecordSource(std::vector<uint32_t>* calls, int handle, const CKitImage& image);
// Appends text bytes (length, then the bytes in whole words).
void KitRecordBytes(std::vector<uint32_t>* calls, const char* bytes, int length);
// Starts keeping calls on the image of the handle (a clear); false when the
// image clears at once (while kept calls are being drawn).
bool KitStartRecord(int handle);
// Draws the kept calls of the image if they differ from those that drew it,
// and any drawing it owes: its pixels are final.
void KitSettle(int handle);
// Settles the kept calls of the image as far as its version: the version and
// the change are final, but an alpha layer only owes the drawing (its pixels
// are drawn when needed, and composing it draws from the calls).
void KitDecide(int handle);
// Draws what the image owes (nothing when it owes nothing). Safe while kept
// calls of another image are being drawn: what they draw from is drawn first.
void KitResolveOwed(int handle);
// The image a handle names with its version final (KitDecide) and its pending
// fill written, its pixels possibly owed; or null. Only KitBlitImage may
// draw from owed pixels.
CKitImage* KitImageDecided(int handle);
// The handle of an image of the kit (KIT_BACK_BUFFER for the back buffer), or
// -1 for an image no handle names (a text image, the kept stack composite).
int KitHandleOf(const CKitImage& img);
// One step of an owed record as composing it straight onto a target takes
// it (KitOwedSteps): a call, or a run of the same circle drawn in one pass.
struct CKitOwedStep {
    CKitRect Reach;  // pixels it can touch, within the image
    int Pens = 1;    // calls in it (a run of the same circle: more than one)
    int Opaque = 0;  // 1: what it leaves on a pixel does not depend on what was there
    int Box = 0;     // 1: a filled box, which touches every pixel of Reach
    int Circle = 0;  // 1: a circle; its centre, radius, filled and thickness follow
    int X = 0, Y = 0, R = 0, Filled = 0, Thickness = 0;
    int Turned = 0;  // 1: KitDrawRotaImage about (X, Y); its arguments follow
    int Image = -1;
    double Scale = 1.0, Angle = 0.0;
    int Trans = 0, FlipX = 0, FlipY = 0;
};
// The steps of the calls an owed image holds, in order; false when a call
// cannot be composed straight (a layer stack) or its reach is not known.
bool KitOwedSteps(const CKitImage& img, std::vector<CKitOwedStep>* steps);
// Draws the owed calls of the image inside `part` only: onto its own pixels,
// which become final there (the drawing stays owed elsewhere), or, while the
// image is pStraightLayer, straight onto the target (its clear passed over).
void KitDrawOwedPart(int handle, const CKitRect& part);
// Settles every kept record that draws from the image, before its pixels change.
void KitSettleReaders(int handle);
// Settles every kept record (before fonts or images go away).
void KitSettleAll();
// Pixels stop counting as drawn by their kept calls where those calls draw
// from the image of the handle (-1: every image; a font went away): the
// image is going, and its handle may name another.
void KitForgetDrawn(int handle);
// Forgets the kept calls of the image, its pixels left as they are.
void KitDropRecord(int handle);
// Clears the image now: the fill for an opaque one, transparency for an alpha one.
void KitClearNow(CKitImage& img, uint32_t fill);
// Records a change of the image's pixels inside `changed` (the whole image
// when null): a new version, whose change from the last lies in that region.
void KitImageChanged(CKitImage& img, const CKitRegion* changed);
// The whole image as a rectangle.
inline CKitRect KitWholeImage(const CKitImage& img) { return CKitRect{0, 0, img.Width, img.Height}; }
// Size of the text image a text call draws; false when it draws none.
bool KitTextSize(int font, const char* textCp932, int length, int color, int edgeColor, int* w, int* h);
// Draws the same circle `count` times, each with its opacity (0..255), in
// one pass: exactly what KitDrawCircle gives for each in turn.
void KitDrawCircleLayers(int x, int y, int r, int color, int filled, int thickness, const uint8_t* opacities,
                         int count);
// The widest vectors large circles are drawn with: 0 (128-bit), 1 (256-bit),
// 2 (512-bit). The processor's widest is used from the start; this lowers it
// to `limit` (tests draw with each) and returns the level now used.
int KitUseVectors(int limit);
// Draws a text's bytes (no NUL needed) as KitDrawText does.
void KitDrawTextBytes(int x, int y, const char* textCp932, int length, int color, int font, int edgeColor);
// A font's size [pixels] (0 for no font): its text images are at most about that high.
int KitFontSize(int font);

// Calls a record keeps (the first word's low byte).
enum : uint32_t {
    KIT_CALL_CLEAR = 1, KIT_CALL_BOX, KIT_CALL_LINE, KIT_CALL_CIRCLE, KIT_CALL_IMAGE, KIT_CALL_RECT_IMAGE,
    KIT_CALL_ROTA_IMAGE, KIT_CALL_STACK, KIT_CALL_TEXT,
};
// True when nothing placed with its top-left at (x, y) can reach the target
// (no target, or the point at or beyond the target's right or bottom edge).
bool KitBeyondTarget(int x, int y);
// Asks for huge pages behind an image that will be written whole.
void KitPreferHugePages(CKitImage& img);
// Writes an opaque image's pending fill, if any.
void KitResolveFill(CKitImage& img);
// Draws a premultiplied image with its top-left at (x, y) through the blend mode.
void KitBlitImage(const CKitImage& src, long long sx, long long sy, long long w, long long h, long long dx,
                  long long dy, int trans);
// Releases every cached text image and the fonts' faces (called by KitEnd).
void KitTextShutdown();
// Ages the text cache by one frame (called by KitFlip).
void KitTextFrame();
// Feeds one SDL event to the input state (called by KitProcessMessages).
void KitInputEvent(const void* sdlEvent);
// Starts a new frame of input: presses of the previous frame are forgotten.
void KitInputNewFrame();
// Converts CP932 bytes to UTF-8; invalid bytes become U+FFFD.
std::string KitCp932ToUtf8(const char* text, int byteLength);
// Makes a lost X connection end the program with a line on stderr naming the
// display (Xlib keeps one handler for the process: GTK sets its own when it
// opens the display, so the dialog calls this again afterwards).
void KitWatchXConnection();
