// Warning regions: region/region.txt and their outlines on RegionScreen.
//
// Sections: the region record · the region file · outline geometry · drawing ·
// line log (tests)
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

// ---- Outline geometry (pure; the drawing uses exactly these) ---------------------

constexpr int REGION_EDGE_MAX = 801;  // points of one edge: 800 steps of 0.1 °C

// One region's outline in chart pixels, as DrawRegion draws it: the lower and
// upper edges as points joined by lines (0.1 °C apart, truncated), the left
// side from the first lower point to the first upper point, and the right side
// at RightX from RightLowerY to RightUpperY. The right side may stand up to two
// pixels beyond the edges' last points; the outline closes across that gap.
struct CRegionOutline {
    int Count = 0;                     // points of each edge, 1..REGION_EDGE_MAX
    int LowerX[REGION_EDGE_MAX] = {};  // chart pixels
    int LowerY[REGION_EDGE_MAX] = {};
    int UpperX[REGION_EDGE_MAX] = {};
    int UpperY[REGION_EDGE_MAX] = {};
    int RightX = 0, RightLowerY = 0, RightUpperY = 0;  // chart pixels
};

// The outline of one region (temperatures °C, humidities %, dew points °C,
// mode as in CWarningRegion) by the current Formula. Needs Min <= Max in each
// pair; a span of more than 80 °C is cut to 80.
void MakeRegionOutline(int mode, double TempMin, double RhMin, double TempMax, double RhMax,
                       double DewPointMin, double DewPointMax, CRegionOutline* out);

// The chart pixels an outline encloses, column by column: a pixel is inside
// when it lies within the closed outline or on one of its lines. Columns run
// from X0; where the edges cross (a dew-point bound beyond the other edge) the
// column holds what lies between them, as the eye sees it.
struct CRegionSpans {
    int X0 = 0;               // chart pixels: the first column
    std::vector<int> Top;     // per column: the highest row inside (chart pixels)
    std::vector<int> Bottom;  // per column: the lowest row inside
};

// The pixels inside an outline.
void MakeRegionSpans(const CRegionOutline& outline, CRegionSpans* out);
// The pixels inside one region's outline, by the current Formula.
void MakeRegionSpans(const CWarningRegion& region, CRegionSpans* out);
// True when chart pixel (x, y) lies inside the spans.
inline bool RegionSpansContain(const CRegionSpans& spans, int x, int y) {
    const long column = static_cast<long>(x) - spans.X0;
    if (column < 0 || column >= static_cast<long>(spans.Top.size())) return false;
    return spans.Top[static_cast<size_t>(column)] <= y && y <= spans.Bottom[static_cast<size_t>(column)];
}
// True when a point drawn at chart pixel (x, y) lies inside the region's outline.
bool RegionContainsPixel(const CWarningRegion& region, int x, int y);
// True when a reading of t °C and rh % lies inside the region's outline, placed
// on the chart exactly as a plotted point of that reading is placed.
bool RegionContainsReading(const CWarningRegion& region, double t, double rh);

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
