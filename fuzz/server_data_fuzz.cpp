// Fuzz target: the periodic re-read of server_data/server_data.txt on arbitrary
// file content, read twice (the second read of the same file must add nothing);
// every line is also scanned and compared with what the record format's
// sscanf gives, and its date and time read as the watch stamps readings.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "watch/watch.h"

namespace {

void CheckScanAgainstFormat(const std::string& line) {
    CRecordFields got = {"prev", "pd", "pt", 1.5, 2.5};
    const int n = ScanRecordLine(line.c_str(), &got);
    char name[PLOT_LINE_SIZE] = "", date[PLOT_LINE_SIZE] = "", time[PLOT_LINE_SIZE] = "";
    CRecordFields want = {"prev", "pd", "pt", 1.5, 2.5};
    const int wantN = std::sscanf(line.c_str(), "%259[^,],%259s %259[^,],%lf,%lf", name, date, time, &want.Temp,
                                  &want.RH);
    if (wantN >= 1) CopyPlotText(want.Name, name, PLOT_NAME_SIZE - 1);
    if (wantN >= 2) CopyPlotText(want.Date, date, PLOT_DATE_MAX);
    if (wantN >= 3) CopyPlotText(want.Time, time, PLOT_TIME_MAX);
    FuzzCheck(n == wantN && std::strcmp(got.Name, want.Name) == 0 && std::strcmp(got.Date, want.Date) == 0 &&
                  std::strcmp(got.Time, want.Time) == 0 && std::memcmp(&got.Temp, &want.Temp, sizeof(double)) == 0 &&
                  std::memcmp(&got.RH, &want.RH, sizeof(double)) == 0,
              "a record line scans otherwise than the format");
    const int64_t stamp = WatchRecordTime(got.Date, got.Time);
    FuzzCheck(stamp >= -1, "a reading time below -1");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterFuzzDirectory();
    MakePlotRecords();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Lines as the line reader keeps them: up to the line feed, at most 259 bytes.
    for (size_t at = 0; at < size;) {
        const void* feed = std::memchr(data + at, '\n', size - at);
        const size_t end = feed ? static_cast<size_t>(static_cast<const uint8_t*>(feed) - data) + 1 : size;
        std::string line(reinterpret_cast<const char*>(data + at), end - at);
        line.resize(std::min(std::strlen(line.c_str()), static_cast<size_t>(PLOT_LINE_SIZE - 1)));
        CheckScanAgainstFormat(line);
        at = end;
    }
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
