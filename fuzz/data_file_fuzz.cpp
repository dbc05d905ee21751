// Fuzz target: the loader of saved data files on arbitrary file content.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterFuzzDirectory();
    MakePlotRecords();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteInputFile("saved_data.txt", data, size);
    int result = LoadDataFile("saved_data.txt");
    FuzzCheck(result == 0 || result == -1, "LoadDataFile returns 0 or -1");
    long snapshots = CheckedRingLength(pMain->pPlotManage);
    // A refused file must leave no snapshots. This check holds only because ResetPlotRecords below
    // empties the rings after every input, so any snapshot present must come from this load.
    FuzzCheck(result == 0 || snapshots == 0, "a refused file changed the snapshots");
    // Each snapshot's plot ring is walked only for its link checks; the length is discarded.
    for (CPlotManage* m = pMain->pPlotManage->pNext; m != pMain->pPlotManage; m = m->pNext)
        CheckedRingLength(m->pPlot);
    CheckedRingLength(pMain->pPlotNameColor);
    ResetPlotRecords();
    return 0;
}
