// Helpers of the watch tests: region sets written to region/region.txt and
// loaded by the program's own reader, snapshots built through AddPlot as the
// server read builds them, the excursion log read back. The state itself is
// the shared DrawTest (tests/support/fixtures.h).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "psychro/psychro.h"
#include "tests/support/fixtures.h"
#include "watch/watch.h"

namespace watch_test {

// 2027-01-15 08:00:00 UTC: a whole half hour, so tests know their buckets.
constexpr int64_t T0 = 1800000000;

// Local time is UTC in these tests, so logged times can be written out.
inline void UseUtc() {
    setenv("TZ", "UTC0", 1);
    tzset();
}

// Replaces the region ring by the regions of this text (CP932 region lines).
inline void LoadRegions(const std::string& lines) {
    mkdir("region", 0755);
    FreeRegionList();
    ::WriteFile("region/region.txt", lines);
    LoadRegionFile();
}

// The sets most tests use: 快適域 (20..26 °C, 40..65 %) and the collection
// store 収蔵庫 (18..22 °C, 45..55 %).
inline void LoadStandardSets() {
    LoadRegions(
        "快適域 20,40,26,65,0,0,0,0,160,0\n"
        "収蔵庫 18,45,22,55,0,0,0,150,60,170\n");
}

struct CSiteReading {
    const char* Name;
    double Temp;  // °C
    double RH;    // %
};

// A snapshot of these readings, linked as the newest as the server read does.
inline CPlotManage* MakeSnapshot(std::initializer_list<CSiteReading> readings,
                                 const char* time = "10:00:00") {
    CPlotManage* m = NewPlotManage("2027/01/15", time);
    for (const CSiteReading& r : readings)
        AddPlot(r.Name, r.Temp, r.RH, HumidityRatio(VaporPressure(r.Temp, r.RH)), m);
    AppendPlotManage(m);
    return m;
}

// Makes the snapshot and hands it to the watch at time `now`.
inline void Feed(CWatch* w, int64_t now, std::initializer_list<CSiteReading> readings) {
    WatchTakeSnapshot(w, MakeSnapshot(readings), now);
}

inline int StatusOf(const CWatch* w, const char* name) {
    const CWatchSite* s = FindWatchSite(w, name);
    return s == nullptr ? -1 : s->Status;
}

// The log's lines after the byte-order mark, without line breaks.
inline std::vector<std::string> LogLines(const std::string& path = "log/excursions.csv") {
    std::string text = ::ReadFile(path);
    std::vector<std::string> lines;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// UTF-8 of a u8 literal (the sources' plain literals are CP932).
inline std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

constexpr const char* LOG_HEADER =
    "time,site,event,region_set,temperature_C,rh_percent,dew_point_C,duration_s";

}  // namespace watch_test
