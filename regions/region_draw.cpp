// Outlines of the selected region set on RegionScreen. Each outline follows
// the chart's curves: the lower and upper edges are relative-humidity curves,
// cut by the dew-point lines the mode selects, the sides are isotherms.
//
// Sections: line log · edges · outline geometry · one region · the set
#include <algorithm>
#include <climits>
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

// ---- Outline geometry ------------------------------------------------------------------

// Steps of 0.1 °C across the region: the span times ten, truncated, held to
// 0..REGION_EDGE_MAX - 1 (a reversed or non-numeric span gives none).
static int EdgeSteps(double TempMin, double TempMax) {
    const double steps = (TempMax - TempMin) * 10;
    if (!(steps > 0)) return 0;
    if (steps >= REGION_EDGE_MAX - 1) return REGION_EDGE_MAX - 1;
    return static_cast<int>(steps);
}

// Both edges walk from TempMin in steps of 0.1 °C whose temperature is a
// running sum. The right side stands at TempMax but ends at the edges' last
// points, up to 0.1 °C short of it; a region narrower than one step ends it
// at the edges at TempMax.
void MakeRegionOutline(int mode, double TempMin, double RhMin, double TempMax, double RhMax,
                       double DewPointMin, double DewPointMax, CRegionOutline* out) {
    CRegionEdges edges{mode, RhMin, RhMax, SaturationHumidityRatio(DewPointMin),
                       SaturationHumidityRatio(DewPointMax)};
    const int steps = EdgeSteps(TempMin, TempMax);
    double t = TempMin;
    double lower = 0.0, upper = 0.0;  // kg/kg(DA)
    for (int i = 0; i <= steps; ++i) {
        if (i > 0) t = t + 0.1;
        lower = LowerEdge(edges, t);
        upper = UpperEdge(edges, t);
        out->LowerX[i] = out->UpperX[i] = PixelX(t);
        out->LowerY[i] = PixelY(lower);
        out->UpperY[i] = PixelY(upper);
    }
    out->Count = steps + 1;
    if (steps == 0) {
        lower = LowerEdge(edges, TempMax);
        upper = UpperEdge(edges, TempMax);
    }
    out->RightX = PixelX(TempMax);
    out->RightLowerY = PixelY(lower);
    out->RightUpperY = PixelY(upper);
}

namespace {

// Floor and ceiling of n / d for d > 0.
long FloorDiv(long n, long d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
long CeilDiv(long n, long d) { return -FloorDiv(-n, d); }

// Widens the columns a line from (x1, y1) to (x2, y2) crosses by where it
// crosses them: the exact row at each whole column, rounded outward.
void CoverLine(int x1, int y1, int x2, int y2, CRegionSpans* s) {
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // Columns beyond the kept ones (far off the chart) are left out.
    const int from = std::max(x1, s->X0);
    const int to = std::min(x2, s->X0 + static_cast<int>(s->Top.size()) - 1);
    for (int x = from; x <= to; ++x) {
        int top, bottom;
        if (x1 == x2) {
            top = std::min(y1, y2);
            bottom = std::max(y1, y2);
        } else {
            const long n = static_cast<long>(y2 - y1) * (x - x1);
            const long d = x2 - x1;
            top = static_cast<int>(y1 + CeilDiv(n, d));
            bottom = static_cast<int>(y1 + FloorDiv(n, d));
        }
        const size_t column = static_cast<size_t>(x - s->X0);
        s->Top[column] = std::min(s->Top[column], top);
        s->Bottom[column] = std::max(s->Bottom[column], bottom);
    }
}

}  // namespace

// Both edges run left to right (the chart's x depends on the temperature
// alone), so each column meets the outline's lines in one stretch: from the
// highest to the lowest crossing.
void MakeRegionSpans(const CRegionOutline& o, CRegionSpans* s) {
    const int n = o.Count;
    int left = o.RightX, right = o.RightX;
    for (int i = 0; i < n; ++i) {
        left = std::min(left, std::min(o.LowerX[i], o.UpperX[i]));
        right = std::max(right, std::max(o.LowerX[i], o.UpperX[i]));
    }
    // An outline is at most 80 °C wide; held to a few chart widths, a wild
    // one cannot ask for a wild amount of memory.
    left = std::max(left, -CHART_WIDTH);
    right = std::min(right, 2 * CHART_WIDTH);
    if (right < left) right = left;
    s->X0 = left;
    const size_t columns = static_cast<size_t>(right - left) + 1;
    s->Top.assign(columns, INT_MAX);
    s->Bottom.assign(columns, INT_MIN);
    for (int i = 0; i + 1 < n; ++i) {
        CoverLine(o.LowerX[i], o.LowerY[i], o.LowerX[i + 1], o.LowerY[i + 1], s);
        CoverLine(o.UpperX[i], o.UpperY[i], o.UpperX[i + 1], o.UpperY[i + 1], s);
    }
    CoverLine(o.LowerX[0], o.LowerY[0], o.UpperX[0], o.UpperY[0], s);         // left side
    CoverLine(o.RightX, o.RightLowerY, o.RightX, o.RightUpperY, s);           // right side
    CoverLine(o.LowerX[n - 1], o.LowerY[n - 1], o.RightX, o.RightLowerY, s);  // closing the gap
    CoverLine(o.UpperX[n - 1], o.UpperY[n - 1], o.RightX, o.RightUpperY, s);
}

void MakeRegionSpans(const CWarningRegion& r, CRegionSpans* out) {
    static thread_local CRegionOutline outline;  // 13 KB: kept off the stack
    MakeRegionOutline(r.DewPointMode, r.TempMin, r.RhMin, r.TempMax, r.RhMax, r.DewPointMin, r.DewPointMax,
                      &outline);
    MakeRegionSpans(outline, out);
}

bool RegionContainsPixel(const CWarningRegion& region, int x, int y) {
    CRegionSpans spans;
    MakeRegionSpans(region, &spans);
    return RegionSpansContain(spans, x, y);
}

// Placed as AddPlot places a point: from the single-precision temperature and
// humidity ratio the point stores, truncated.
bool RegionContainsReading(const CWarningRegion& region, double t, double rh) {
    const float temp = static_cast<float>(t);
    const float humidity = static_cast<float>(HumidityRatio(VaporPressure(t, rh)));  // kg/kg(DA)
    return RegionContainsPixel(region, TruncPixel(ChartXFromTemp(temp)),
                               TruncPixel(ChartYFromHumidity(humidity)));
}

// ---- One region ------------------------------------------------------------------------

// Outlines one region on RegionScreen, then selects the back buffer: the
// lower edge, the upper edge, the left side and the right side, in this order.
void DrawRegion(int mode, int color, int width, double TempMin, double RhMin, double TempMax, double RhMax,
                double DewPointMin, double DewPointMax) {
    static CRegionOutline outline;  // drawing runs on the frame thread alone
    KitSetDrawTarget(pMain->RegionScreen);
    MakeRegionOutline(mode, TempMin, RhMin, TempMax, RhMax, DewPointMin, DewPointMax, &outline);
    const CRegionOutline& o = outline;
    for (int i = 0; i + 1 < o.Count; ++i)
        OutlineLine(o.LowerX[i], o.LowerY[i], o.LowerX[i + 1], o.LowerY[i + 1], color, width);
    for (int i = 0; i + 1 < o.Count; ++i)
        OutlineLine(o.UpperX[i], o.UpperY[i], o.UpperX[i + 1], o.UpperY[i + 1], color, width);
    OutlineLine(o.LowerX[0], o.LowerY[0], o.UpperX[0], o.UpperY[0], color, width);
    OutlineLine(o.RightX, o.RightLowerY, o.RightX, o.RightUpperY, color, width);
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
