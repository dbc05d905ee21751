// Outlines of the selected region set on RegionScreen. Each outline follows
// the chart's curves: the lower and upper edges are relative-humidity curves,
// cut by the dew-point lines the mode selects, the sides are isotherms.
//
// Sections: line log · edges · one region · the set
#include <cstring>

#include "state/state.h"
#include "chart/chart.h"
#include "platform/kit.h"
#include "psychro/psychro.h"
#include "regions/regions.h"

// ---- Line log ------------------------------------------------------------------

static std::vector<CRegionLine>* RegionLineLog = nullptr;  // set and cleared by tests

// While log is non-null, every line DrawRegion draws is also appended to it.
void SetRegionLineLog(std::vector<CRegionLine>* log) { RegionLineLog = log; }

static void OutlineLine(int x1, int y1, int x2, int y2, int color, int width) {
    KitDrawLine(x1, y1, x2, y2, color, width);
    if (RegionLineLog != nullptr) RegionLineLog->push_back({x1, y1, x2, y2, color, width});
}

// ---- Edges -----------------------------------------------------------------------

// What the two humidity edges of one region depend on.
struct CRegionEdges {
    int Mode;
    double RhMin, RhMax;     // %
    double DewLow, DewHigh;  // kg/kg(DA): saturation humidity at DewPointMin, DewPointMax
};

// The lower edge at t [°C], kg/kg(DA): the RhMin curve, floored at the lower
// dew point in modes 2 and 3, and capped at the upper one in mode 3.
static double LowerEdge(const CRegionEdges& e, double t) {
    double x = HumidityRatio(VaporPressure(t, e.RhMin));
    if ((e.Mode == 2 || e.Mode == 3) && x < e.DewLow) x = e.DewLow;
    if (e.Mode == 3 && x > e.DewHigh) x = e.DewHigh;
    return x;
}

// The upper edge at t [°C], kg/kg(DA): the RhMax curve, capped at the upper
// dew point in modes 1 and 3, and floored at the lower one in mode 3.
static double UpperEdge(const CRegionEdges& e, double t) {
    double x = HumidityRatio(VaporPressure(t, e.RhMax));
    if ((e.Mode == 1 || e.Mode == 3) && x > e.DewHigh) x = e.DewHigh;
    if (e.Mode == 3 && x < e.DewLow) x = e.DewLow;
    return x;
}

static int PixelX(double t) { return static_cast<int>(ChartXFromTemp(t)); }      // truncated
static int PixelY(double x) { return static_cast<int>(ChartYFromHumidity(x)); }  // truncated

// Draws steps segments of 0.1 °C along one edge from tempMin; the temperature
// is a running sum. Returns the humidity of the last point.
static double DrawEdge(const CRegionEdges& e, bool upper, double tempMin, int steps, int color, int width) {
    double t = tempMin;
    double x = upper ? UpperEdge(e, t) : LowerEdge(e, t);
    for (int i = 0; i < steps; ++i) {
        double tNext = t + 0.1;
        double xNext = upper ? UpperEdge(e, tNext) : LowerEdge(e, tNext);
        OutlineLine(PixelX(t), PixelY(x), PixelX(tNext), PixelY(xNext), color, width);
        t = tNext;
        x = xNext;
    }
    return x;
}

// ---- One region ------------------------------------------------------------------------

// Outlines one region on RegionScreen, then selects the back buffer. The right
// side stands at TempMax but ends at the edges' last points, up to 0.1 °C short
// of it; a region narrower than one step ends it at the edges at TempMax.
void DrawRegion(int mode, int color, int width, double TempMin, double RhMin, double TempMax, double RhMax,
                double DewPointMin, double DewPointMax) {
    KitSetDrawTarget(pMain->RegionScreen);
    CRegionEdges edges{mode, RhMin, RhMax, SaturationHumidityRatio(DewPointMin),
                       SaturationHumidityRatio(DewPointMax)};
    int steps = static_cast<int>((TempMax - TempMin) * 10);

    double lastLower = DrawEdge(edges, false, TempMin, steps, color, width);
    double lastUpper = DrawEdge(edges, true, TempMin, steps, color, width);
    OutlineLine(PixelX(TempMin), PixelY(LowerEdge(edges, TempMin)), PixelX(TempMin),
                PixelY(UpperEdge(edges, TempMin)), color, width);
    if (steps <= 0) {
        lastLower = LowerEdge(edges, TempMax);
        lastUpper = UpperEdge(edges, TempMax);
    }
    OutlineLine(PixelX(TempMax), PixelY(lastLower), PixelX(TempMax), PixelY(lastUpper), color, width);
    KitSetDrawTarget(KIT_BACK_BUFFER);
}

// ---- The set ------------------------------------------------------------------------------

// Clears RegionScreen, stores the name in RegionName and outlines every region
// of that name, in ring order (so the earlier line of the file ends on top).
void DrawRegionSet(const char* name) {
    if (name == nullptr) name = "";
    KitSetDrawTarget(pMain->RegionScreen);
    KitClearDrawTarget();

    // memmove: the caller may pass RegionName itself.
    size_t length = strnlen(name, sizeof pMain->RegionName - 1);
    memmove(pMain->RegionName, name, length);
    pMain->RegionName[length] = '\0';

    CWarningRegion* sentinel = pMain->pWarningRegion;
    for (CWarningRegion* r = sentinel->pNext; r != sentinel; r = r->pNext) {
        if (strcmp(r->Name, name) != 0) continue;
        DrawRegion(r->DewPointMode, KitColor(r->Red, r->Green, r->Blue), pMain->RegionWidth, r->TempMin,
                   r->RhMin, r->TempMax, r->RhMax, r->DewPointMin, r->DewPointMax);
    }
    KitSetDrawTarget(KIT_BACK_BUFFER);
}
