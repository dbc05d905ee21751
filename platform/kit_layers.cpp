// The kit's layers: handles and their images, the drawing target, clearing
// (an opaque image's fill waits until its pixels are used; an alpha layer
// wipes only what its dirty mask says was drawn on), pixel memory (large
// buffers mapped aligned to 2 MiB for huge pages), the blend mode and colours.
// Pixels are premultiplied 0xAARRGGBB (see kit_state.h for why).
//
// Wider vectors here: none (clearing is fills).
//
// Sections: layers and handles · pixel memory · blend mode and colours

#include "platform/kit.h"
#include "platform/kit_pixels.h"

#include <sys/mman.h>

#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <new>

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

// ---- Pixel memory ---------------------------------------------------------------------------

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

// ---- Blend mode and colours -----------------------------------------------------------------

void KitSetBlendMode(int mode, int param) {
    Kit.Draw.BlendMode = mode == KIT_BLEND_ALPHA ? KIT_BLEND_ALPHA : KIT_BLEND_NONE;
    Kit.Draw.BlendParam = std::clamp(param, 0, 255);
}
