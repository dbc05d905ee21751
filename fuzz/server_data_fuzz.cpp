// Fuzz target: the periodic re-read of server_data/server_data.txt on arbitrary
// file content, read twice (the second read of the same file must add nothing).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterFuzzDirectory();
    MakePlotRecords();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteInputFile("server_data/server_data.txt", data, size);
    ReadServerData();
    long snapshots = CheckedRingLength(pMain->pPlotManage);
    FuzzCheck(snapshots <= 1, "one read makes at most one snapshot");
    ReadServerData();
    FuzzCheck(snapshots == 0 || CheckedRingLength(pMain->pPlotManage) == snapshots,
              "a file already read is read again");
    for (CPlotManage* m = pMain->pPlotManage->pNext; m != pMain->pPlotManage; m = m->pNext) {
        CheckedRingLength(m->pPlot);
        FuzzCheck(std::strlen(m->Date) <= PLOT_DATE_MAX && std::strlen(m->Time) <= PLOT_TIME_MAX,
                  "snapshot stamp longer than its field");
    }
    CheckedRingLength(pMain->pPlotNameColor);
    ResetPlotRecords();
    return 0;
}
