// Fuzz target: system/color_set.txt loaded from arbitrary content and saved;
// saving what was loaded from a saved file gives the same file.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterFuzzDirectory();
    MakePlotRecords();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteInputFile("system/color_set.txt", data, size);
    LoadColorSet();
    long entries = CheckedRingLength(pMain->pPlotNameColor);
    SaveColorSet();
    FuzzCheck(CheckedRingLength(pMain->pPlotNameColor) == 0, "the save frees every entry");
    std::string first = ReadOutputFile("system/color_set.txt");
    LoadColorSet();
    FuzzCheck(CheckedRingLength(pMain->pPlotNameColor) == entries, "the saved file holds one line per entry");
    SaveColorSet();
    FuzzCheck(ReadOutputFile("system/color_set.txt") == first, "a saved colour file does not load as saved");
    return 0;
}
