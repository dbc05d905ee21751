// Warning regions: region/region.txt and their outlines on RegionScreen.
//
// Sections: the region record · the region file · drawing · line log (tests)
#pragma once

#include <vector>

// ---- The region record -------------------------------------------------------

// One warning region, linked into CMain's ring through the pWarningRegion
// sentinel (the sentinel carries no data). After loading, every pair is in
// order (Min <= Max) and every value lies inside its range.
struct CWarningRegion {
    char Name[260];         // region-set name, CP932, one word, zero-terminated
    double TempMin;         // °C, -30..50
    double RhMin;           // %, 0..100
    double TempMax;         // °C, -30..50
    double RhMax;           // %, 0..100
    int DewPointMode;       // 0 none, 1 upper only, 2 lower only, 3 both
    double DewPointMax;     // °C, -40..36
    double DewPointMin;     // °C, -40..36
    int Red, Green, Blue;   // outline colour, 0..255 each
    CWarningRegion* pNext;  // the sentinel's pNext is the first record
    CWarningRegion* pPrev;
};

// Makes the region-ring sentinel, counted.
CWarningRegion* NewWarningRegionSentinel();
// Frees one region record, counted off.
void DeleteWarningRegion(CWarningRegion* region);

// ---- The region file -----------------------------------------------------------

// Reads region/region.txt into the ring, normalises it and rewrites it sorted.
void LoadRegionFile();
// Sorts the ring descending by name and rewrites region/region.txt ascending.
void SaveRegionFile();
// Frees every region of the ring (not the sentinel).
void FreeRegionList();

// ---- Drawing ---------------------------------------------------------------------

// Clears RegionScreen and outlines every region of the named set; stores the name.
void DrawRegionSet(const char* name);
// Outlines one region on RegionScreen (temperatures °C, humidities %), then
// selects the back buffer. Needs Min <= Max in each pair.
void DrawRegion(int mode, int color, int width, double TempMin, double RhMin, double TempMax, double RhMax,
                double DewPointMin, double DewPointMax);

// ---- Line log (tests) ------------------------------------------------------------

// One outline line as DrawRegion hands it to the kit (chart pixels).
struct CRegionLine {
    int X1, Y1, X2, Y2;
    int Color;
    int Width;
};
// While log is non-null, every line DrawRegion draws is also appended to it;
// the lines still go to the kit. Null stops the logging.
void SetRegionLineLog(std::vector<CRegionLine>* log);
