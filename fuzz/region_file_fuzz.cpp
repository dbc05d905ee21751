// Fuzz target: region/region.txt loaded from arbitrary content and rewritten;
// loading the rewritten file gives the same records and the same file again.
#include <cmath>
#include <vector>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterFuzzDirectory();
    pMain = new CMain;
    pMain->pWarningRegion = NewWarningRegionSentinel();
    return 0;
}

// Every record is normalised: pairs in order, values in their ranges.
static void CheckRegions() {
    CWarningRegion* sentinel = pMain->pWarningRegion;
    CheckedRingLength(sentinel);
    for (CWarningRegion* r = sentinel->pNext; r != sentinel; r = r->pNext) {
        FuzzCheck(std::memchr(r->Name, 0, sizeof r->Name) != nullptr, "name not terminated");
        FuzzCheck(r->TempMin >= -30.0 && r->TempMin <= r->TempMax && r->TempMax <= 50.0, "temperatures");
        FuzzCheck(r->RhMin >= 0.0 && r->RhMin <= r->RhMax && r->RhMax <= 100.0, "humidities");
        FuzzCheck(r->DewPointMin >= -40.0 && r->DewPointMin <= r->DewPointMax && r->DewPointMax <= 36.0,
                  "dew points");
        FuzzCheck(r->DewPointMode >= 0 && r->DewPointMode <= 3, "mode");
        FuzzCheck(r->Red >= 0 && r->Red <= 255 && r->Green >= 0 && r->Green <= 255 && r->Blue >= 0 &&
                      r->Blue <= 255,
                  "colour");
    }
}

// A pair of zeros of opposite sign is ordered as it stands, so "-0.000000"
// may change places with "0.000000" between rewrites: equal values either way.
static std::string WithoutNegativeZeros(std::string text) {
    for (size_t at = text.find("-0.000000"); at != std::string::npos; at = text.find("-0.000000", at))
        text.erase(at, 1);
    return text;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteInputFile("region/region.txt", data, size);
    LoadRegionFile();
    CheckRegions();
    std::string first = ReadOutputFile("region/region.txt");
    FreeRegionList();
    // A zero byte ends a name early when it is written back; past that, the
    // rewrite is a fixed point.
    if (std::memchr(data, 0, size) == nullptr) {
        LoadRegionFile();
        CheckRegions();
        std::string second = WithoutNegativeZeros(ReadOutputFile("region/region.txt"));
        first = WithoutNegativeZeros(first);
        if (second != first) std::fprintf(stderr, "first rewrite:\n%s\nsecond:\n%s\n", first.c_str(), second.c_str());
        FuzzCheck(second == first, "the rewritten file is not rewritten as it stands");
        FreeRegionList();
    }
    return 0;
}
