// The widths of the vectors drawing uses, found once at start, and the row
// functions compiled for a wider target that callers reach by a call: a
// function compiled for 256-bit vectors cannot be inlined into one compiled
// for 128-bit ones, so the dispatch stays in kit_pixels.h and the 256-bit
// body lives here.
//
// Wider vectors here: KitOverRowWide (256-bit, AVX2).

#include "platform/kit_pixels.h"

namespace {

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

}  // namespace

int KitVectorLevel = VectorLevelFound;

int KitUseVectors(int limit) {
    KitVectorLevel = std::clamp(limit, 0, VectorLevelFound);
    return KitVectorLevel;
}

#if defined(KIT_WIDE_VECTORS)
[[gnu::flatten]] KIT_AVX2 void KitOverRowWide(uint32_t* d, const uint32_t* s, int n) { OverRowBlocks(d, s, n); }
#endif
