// Fuzz target: system/config.ini read and written by our profile layer, on
// arbitrary content. The settings load into their ranges, a save keeps them,
// and saving again changes nothing; the set's name (region_set) too.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterFuzzDirectory();
    return 0;
}

static bool SameSettings(const CMain& a, const CMain& b) {
    return a.Formula == b.Formula && a.PlotSize == b.PlotSize && a.RegionWidth == b.RegionWidth &&
           a.RegionType == b.RegionType && a.FileType == b.FileType && a.AutoInterval == b.AutoInterval &&
           a.LockPattern == b.LockPattern && a.AutoLoad == b.AutoLoad && a.Animation == b.Animation &&
           a.AutoPaint == b.AutoPaint;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteInputFile("system/config.ini", data, size);
    CMain first;
    LoadSettings(&first);
    FuzzCheck(first.Formula >= 0 && first.Formula <= 3 && first.PlotSize >= 1 && first.PlotSize <= 10 &&
                  first.RegionWidth >= 1 && first.RegionWidth <= 4 && first.FileType >= 0 &&
                  first.FileType <= 2 && first.AutoInterval >= 0 && first.AutoInterval <= 8 &&
                  first.LockPattern >= 0 && first.LockPattern <= 5,
              "a setting outside its range");
    const std::string firstSet = ConfiguredRegionSet();
    SaveSettings(&first);
    std::string saved = ReadOutputFile("system/config.ini");
    CMain second;
    LoadSettings(&second);
    FuzzCheck(SameSettings(first, second), "saved settings load differently");
    FuzzCheck(firstSet == ConfiguredRegionSet(), "the saved set's name loads differently");
    SaveSettings(&second);
    FuzzCheck(ReadOutputFile("system/config.ini") == saved, "saving the same settings again changed the file");
    return 0;
}
