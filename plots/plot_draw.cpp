// Plot drawing and the two views: PlotScreen holds the solo points, either
// every snapshot (all view) or the current one with its time label (one-snapshot
// view), and the legend on top. Point colours follow the colour list, and a
// formula change moves the points.
//
// Sections: site entries of points · drawing · colour refresh · recomputation
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "state/state.h"
#include "chart/chart.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "psychro/psychro.h"

// ---- Site entries of points ----------------------------------------------------------
// A named point's first same-named colour entry is fixed for the point's whole
// life: names go only to free entries, which all lie behind the named ones,
// and leave only all at once in ClearPlots, which destroys every point first.
// So the entry's place is looked up once and kept in the point
// (NameColorPlace); entries themselves live until the colour list is saved at
// teardown.

// The first entry with the point's name, or null when none has it (then it is
// looked up again next time). Null for an unnamed point.
static CPlotNameColor* EntryOfPoint(CPlot* plot) {
    if (plot->Name[0] == 0) return nullptr;
    if (plot->NameColorPlace != 0) return PlotNameColorAt(plot->NameColorPlace - 1);
    const int place = FindPlotNamePlace(plot->Name);
    if (place < 0) return nullptr;
    if (place < 0xFFFF) plot->NameColorPlace = static_cast<unsigned short>(place + 1);
    return PlotNameColorAt(place);
}

// ---- Drawing ---------------------------------------------------------------------------

// Draws one snapshot's points in ring order (the last added first): a filled
// circle of radius PlotSize in the point's colour, unless its site is hidden.
void DrawPlotManage(CPlotManage* manage) {
    if (manage == nullptr || manage->pPlot == nullptr) return;
    const int radius = pMain->PlotSize;  // chart pixels
    // Unnamed points follow the first free entry, which moves as sites come
    // in; it stays put while one snapshot is drawn.
    int unnamedShown = -1;
    static std::vector<CKitDot> dots;  // drawn in one call: the kit's bookkeeping once a snapshot
    dots.clear();
    CPlot* sentinel = manage->pPlot;
    for (CPlot* plot = sentinel->pNext; plot != sentinel; plot = plot->pNext) {
        int shown = 1;
        if (plot->Name[0] == 0) {
            if (unnamedShown < 0) unnamedShown = GetPlotNameShown("");
            shown = unnamedShown;
        } else if (CPlotNameColor* entry = EntryOfPoint(plot)) {
            shown = entry->Shown;
        }
        if (shown == 1) dots.push_back(CKitDot{plot->X, plot->Y, plot->Color});
    }
    KitDrawDots(dots.data(), static_cast<int>(dots.size()), radius);
}

// One line per named site, shown or hidden: a dot and the name in its colour.
// Lines lie 20 pixels apart in list order (LegendY grows along the list), so
// the walk ends at the first line whose top (its dot's) lies below the target.
void DrawNameLegend() {
    int targetW = 0, targetH = 0;
    KitGetImageSize(KitGetDrawTarget(), &targetW, &targetH);
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    for (CPlotNameColor* entry = sentinel->pNext; entry != sentinel; entry = entry->pNext) {
        if (entry->LegendY - 1 >= targetH) break;
        if (entry->Name[0] == 0) continue;
        KitDrawCircle(entry->LegendX - 12, entry->LegendY + 6, 7, entry->Color, 1, 1);
        KitDrawFormatText(entry->LegendX, entry->LegendY, entry->Color, pMain->FontHandle, "%s", entry->Name);
    }
}

// ---- The kept history ---------------------------------------------------------------------
// In the all view PlotScreen holds every snapshot, and a new one arrives every
// second or so: redrawing a long history each time would stall the frames. So
// the points are kept on a layer of their own, and a redraw after snapshots
// were only appended at the newest end draws just those onto it. PlotScreen
// is then that layer with the legend drawn over it, the same pixels as
// drawing everything onto PlotScreen. Whatever else can change how drawn
// points look starts the layer afresh: the point size, an entry's colour or
// Shown flag, the Shown flag unnamed points follow (its first free entry's),
// and TouchDrawnPlots (point colours and positions, solo points, destroyed
// points). New sites alone change nothing drawn.

namespace {

unsigned DrawnPlotsEpoch = 1;  // raised by TouchDrawnPlots

struct CPlotHistory {
    const CMain* pMainSeen = nullptr;
    int Layer = -1;                        // kit layer of the points, -1 = none yet
    unsigned long long LayerVersion = 0;   // the layer's version as the last redraw left it
    unsigned Epoch = 0;                    // DrawnPlotsEpoch the layer was drawn in
    int PlotSize = -1;                     // radius it was drawn with
    std::vector<uintptr_t> ListSeen;       // colour list drawn with: address, Color, Shown, named
    const CPlotManage* pRing = nullptr;    // pPlotManage drawn
    const CPlotManage* pNewest = nullptr;  // newest snapshot on the layer, null when none
};

CPlotHistory History;

void ColorListState(std::vector<uintptr_t>* out) {
    out->clear();
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    for (CPlotNameColor* e = sentinel->pNext; e != sentinel; e = e->pNext) {
        out->push_back(reinterpret_cast<uintptr_t>(e));
        out->push_back(static_cast<unsigned>(e->Color));
        out->push_back(static_cast<unsigned>(e->Shown));
        out->push_back(e->Name[0] != 0);
    }
}

// The layer of the points for this state record, made on first use; -1 when
// the kit cannot make it. A handle whose image changed since our last redraw
// is no longer ours (the kit's images were deleted and the handle handed out
// again): it is left alone and a new layer made.
int HistoryLayer() {
    CPlotHistory& h = History;
    if (h.pMainSeen != pMain || h.Layer < 0 || KitImageVersion(h.Layer) != h.LayerVersion) {
        h = CPlotHistory{};
        h.pMainSeen = pMain;
        h.Layer = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
        h.LayerVersion = KitImageVersion(h.Layer);
    }
    return h.Layer;
}

// Shown flag that unnamed points follow: that of the first free entry.
uintptr_t UnnamedShown(const std::vector<uintptr_t>& list) {
    for (size_t i = 0; i + 3 < list.size(); i += 4)
        if (list[i + 3] == 0) return list[i + 2];
    return 1;
}

// True when the colour list changed at most in ways that leave every drawn
// point as it is: new sites took free entries or new entries, while every
// entry seen before kept its place, colour and Shown flag, and unnamed points
// still follow a free entry with the same Shown flag. (A named point keeps
// its first same-named entry for its whole life.)
bool ListKeepsDrawnPoints(const std::vector<uintptr_t>& seen, const std::vector<uintptr_t>& list) {
    if (list.size() < seen.size()) return false;
    for (size_t i = 0; i + 3 < seen.size(); i += 4) {
        if (list[i] != seen[i] || list[i + 1] != seen[i + 1] || list[i + 2] != seen[i + 2]) return false;
        if (seen[i + 3] != 0 && list[i + 3] == 0) return false;
    }
    return UnnamedShown(seen) == UnnamedShown(list);
}

// The oldest snapshot not yet on the layer (the ring's sentinel when none is
// missing), or null when the layer must be drawn afresh.
CPlotManage* FirstUndrawn(CPlotManage* ring, const std::vector<uintptr_t>& list) {
    const CPlotHistory& h = History;
    if (h.Epoch != DrawnPlotsEpoch || h.PlotSize != pMain->PlotSize || h.pRing != ring ||
        !ListKeepsDrawnPoints(h.ListSeen, list))
        return nullptr;
    if (h.pNewest == nullptr) return ring->pNext;
    for (CPlotManage* m = ring->pPrev; m != ring; m = m->pPrev)
        if (m == h.pNewest) return m->pNext;
    return nullptr;
}

// The all view onto the history layer, then PlotScreen as that layer and the legend.
void RedrawAllView(int layer) {
    CPlotHistory& h = History;
    CPlotManage* ring = pMain->pPlotManage;
    std::vector<uintptr_t> list;
    ColorListState(&list);
    KitSetDrawTarget(layer);
    CPlotManage* from = FirstUndrawn(ring, list);
    if (from == nullptr) {
        KitClearDrawTarget();
        CPlotManage* solo = pMain->pSoloPlotManage;
        for (CPlotManage* manage = solo->pNext; manage != solo; manage = manage->pNext) DrawPlotManage(manage);
        from = ring->pNext;
    }
    for (CPlotManage* manage = from; manage != ring; manage = manage->pNext) DrawPlotManage(manage);
    h.Epoch = DrawnPlotsEpoch;
    h.PlotSize = pMain->PlotSize;
    h.ListSeen.swap(list);
    h.pRing = ring;
    h.pNewest = ring->pPrev != ring ? ring->pPrev : nullptr;
    h.LayerVersion = KitImageVersion(layer);

    KitSetDrawTarget(pMain->PlotScreen);
    KitClearDrawTarget();
    KitDrawImage(0, 0, layer, 1);  // onto nothing: an exact copy
    DrawNameLegend();
    KitSetDrawTarget(KIT_BACK_BUFFER);
}

}  // namespace

void TouchDrawnPlots() { DrawnPlotsEpoch++; }

void ForgetPlotHistory() { History = CPlotHistory{}; }

// The colour refresh's record (see "Colour refresh" below).
struct CColorWatch {
    const CMain* pMainSeen = nullptr;           // the state record the marks below belong to
    unsigned long long ChangesSeen = 0;         // ColorListChanges when the list was last walked
    int CountSeen = -1;                         // PlotNameColor then
    std::vector<uintptr_t> EntrySeen;           // colour list as last seen: entry address, Color, ...
    unsigned Epoch = 1;                         // raised at every change of the colour list seen
    unsigned SoloEpoch = 0;                     // epoch the solo points were last brought up to date in
    unsigned AllEpoch = 0;                      // same, for every snapshot of pPlotManage
    unsigned CurrentEpoch = 0;                  // same, for CurrentSeen
    const CPlotManage* pCurrentSeen = nullptr;  // snapshot last brought up to date in the one-snapshot view
};

static CColorWatch ColorWatch;

// Raised by NotePlotColorsChanged: whenever plots makes, frees, recolours,
// shows or hides, names or blanks an entry.
static unsigned long long ColorListChanges = 1;

void NotePlotColorsChanged() { ColorListChanges++; }

// ---- The one-snapshot view in the frame -----------------------------------------------------
// The one-snapshot view draws PlotScreen again in every frame; with thousands
// of sites that alone would cost more than the rest of an idle frame. What its
// drawing depends on is kept as it was last drawn, and the frame's redraw is
// left out while all of it is the same: the snapshot shown, the point records
// (made and freed), what TouchDrawnPlots and the colour refresh raise, the
// colour list as plots noted it (entries made, freed, recoloured, shown or
// hidden, named), the point size, the formula and the font.

namespace {

struct COneViewDrawn {
    bool Valid = false;  // set by RedrawPlotScreen in the one-snapshot view, cleared by any other
    const CMain* pMainSeen = nullptr;
    int Layer = -1;
    const CPlotManage* pCurrent = nullptr;
    int Points = 0, Snapshots = 0;          // PlotNum, ManageNum
    unsigned long long Generation = 0;      // PointGeneration
    unsigned long long ListChanges = 0;     // ColorListChanges
    unsigned DrawnEpoch = 0, ColorEpoch = 0;
    int PlotSize = 0, Formula = 0;
    unsigned FontSerial = 0;

    bool operator==(const COneViewDrawn&) const = default;
};

COneViewDrawn OneViewDrawn;

COneViewDrawn OneViewNow() {
    COneViewDrawn d;
    d.Valid = true;
    d.pMainSeen = pMain;
    d.Layer = pMain->PlotScreen;
    d.pCurrent = pMain->pCurrentPlotManage;
    d.Points = PlotNum;
    d.Snapshots = ManageNum;
    d.Generation = PointGeneration;
    d.ListChanges = ColorListChanges;
    d.DrawnEpoch = DrawnPlotsEpoch;
    d.ColorEpoch = ColorWatch.Epoch;
    d.PlotSize = pMain->PlotSize;
    d.Formula = pMain->Formula;
    d.FontSerial = KitFontSerial(pMain->FontHandle);
    return d;
}

}  // namespace

void RedrawPlotScreenInFrame() {
    if (pMain == nullptr) return;
    if (pMain->Animation == 1 && OneViewDrawn == OneViewNow()) return;
    RedrawPlotScreen();
}

// Later drawing covers earlier: solo points, then the snapshots oldest to
// newest (or the current one), then the legend over everything.
void RedrawPlotScreen() {
    if (pMain == nullptr) return;
    OneViewDrawn.Valid = false;
    if (pMain->Animation != 1) {
        const int layer = HistoryLayer();
        if (layer >= 0) {
            RedrawAllView(layer);
            return;
        }
    }
    KitSetDrawTarget(pMain->PlotScreen);
    KitClearDrawTarget();
    CPlotManage* solo = pMain->pSoloPlotManage;
    for (CPlotManage* manage = solo->pNext; manage != solo; manage = manage->pNext) DrawPlotManage(manage);
    CPlotManage* ring = pMain->pPlotManage;
    if (pMain->Animation == 1) {
        CPlotManage* current = pMain->pCurrentPlotManage;
        if (current != nullptr && current != ring) {
            DrawTimeLabel(190, 205, current);
            DrawPlotManage(current);
        }
    } else {
        for (CPlotManage* manage = ring->pNext; manage != ring; manage = manage->pNext)
            DrawPlotManage(manage);
    }
    DrawNameLegend();
    KitSetDrawTarget(KIT_BACK_BUFFER);
    if (pMain->Animation == 1) OneViewDrawn = OneViewNow();
}

// ---- Colour refresh ----------------------------------------------------------------------
// Every frame each named point that can be shown must carry its site's
// current colour. Points are made with that colour, so a set of points can
// go stale only when an entry's colour changes. The refresh therefore watches
// the colour list for changes, counting them in an epoch, and walks a set of
// points only when it has not been brought up to date since the last change.
// RefreshPlotColors walks the list (whoever wrote a colour); the frame's
// refresh walks it only after plots noted a change it made itself (every
// entry made, freed or recoloured in the program goes through plots), so a
// frame without a change costs a few comparisons however many sites there are.

// Raises the epoch when an entry's colour (or the list itself) differs from
// what was seen last.
static void WatchColorList() {
    CColorWatch& w = ColorWatch;
    bool changed = w.pMainSeen != pMain;
    size_t i = 0;
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    for (CPlotNameColor* entry = sentinel->pNext; entry != sentinel; entry = entry->pNext, i += 2) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(entry);
        const uintptr_t color = static_cast<uintptr_t>(static_cast<unsigned>(entry->Color));
        if (i + 1 < w.EntrySeen.size() && w.EntrySeen[i] == address && w.EntrySeen[i + 1] == color) continue;
        changed = true;
        w.EntrySeen.resize(i);
        w.EntrySeen.push_back(address);
        w.EntrySeen.push_back(color);
    }
    if (i != w.EntrySeen.size()) {
        changed = true;
        w.EntrySeen.resize(i);
    }
    if (changed) {
        w.pMainSeen = pMain;
        w.Epoch++;
    }
    w.ChangesSeen = ColorListChanges;
    w.CountSeen = PlotNameColor;
}

// Colour := the site's colour, or black for a name without an entry; unnamed
// points keep theirs.
static void RefreshSnapshotColors(CPlotManage* manage) {
    TouchDrawnPlots();
    CPlot* sentinel = manage->pPlot;
    for (CPlot* plot = sentinel->pNext; plot != sentinel; plot = plot->pNext) {
        if (plot->Name[0] == 0) continue;
        CPlotNameColor* entry = EntryOfPoint(plot);
        plot->Color = entry != nullptr ? entry->Color : KitColor(0, 0, 0);
    }
}

static void RefreshRingColors(CPlotManage* ring) {
    for (CPlotManage* manage = ring->pNext; manage != ring; manage = manage->pNext)
        RefreshSnapshotColors(manage);
}

// The solo points, then the current snapshot (one-snapshot view) or every
// snapshot (all view), each only when a colour changed since it was last done.
// Brings the points that can be shown up to the epoch of the list as last watched.
static void BringPointColorsUpToDate() {
    CColorWatch& w = ColorWatch;
    if (w.SoloEpoch != w.Epoch) {
        RefreshRingColors(pMain->pSoloPlotManage);
        w.SoloEpoch = w.Epoch;
    }
    if (pMain->Animation == 1) {
        CPlotManage* current = pMain->pCurrentPlotManage;
        if (current == nullptr || current == pMain->pPlotManage) return;
        if (w.pCurrentSeen != current || w.CurrentEpoch != w.Epoch) {
            RefreshSnapshotColors(current);
            w.pCurrentSeen = current;
            w.CurrentEpoch = w.Epoch;
        }
    } else if (w.AllEpoch != w.Epoch) {
        RefreshRingColors(pMain->pPlotManage);
        w.AllEpoch = w.Epoch;
    }
}

void RefreshPlotColors() {
    if (pMain == nullptr || pMain->pPlotNameColor == nullptr) return;
    WatchColorList();
    BringPointColorsUpToDate();
}

// The frame's refresh: the colour list is walked again only after plots noted
// a change to it (a colour chosen, an entry made or freed) or for another
// state record, so a frame costs the same with ten thousand sites as with ten.
void RefreshPlotColorsInFrame() {
    if (pMain == nullptr || pMain->pPlotNameColor == nullptr) return;
    const CColorWatch& w = ColorWatch;
    if (w.pMainSeen != pMain || w.ChangesSeen != ColorListChanges || w.CountSeen != PlotNameColor)
        WatchColorList();
    BringPointColorsUpToDate();
}

// ---- Recomputation -------------------------------------------------------------------------

// Chart pixel of a position, truncated toward zero; values far off the
// surface (or not numbers) are held well outside it, as when points are made.
static int PlotPixel(double v) {
    constexpr double FAR_OFF = 1000000.0;  // chart pixels
    if (std::isnan(v)) return -static_cast<int>(FAR_OFF);
    if (v > FAR_OFF) v = FAR_OFF;
    if (v < -FAR_OFF) v = -FAR_OFF;
    return static_cast<int>(v);
}

static void RecomputeRing(CPlotManage* ring) {
    for (CPlotManage* manage = ring->pNext; manage != ring; manage = manage->pNext) {
        CPlot* sentinel = manage->pPlot;
        for (CPlot* plot = sentinel->pNext; plot != sentinel; plot = plot->pNext) {
            const double pw = VaporPressure(plot->Temp, plot->RH);  // hPa
            plot->Humidity = static_cast<float>(HumidityRatio(pw));
            plot->X = PlotPixel(ChartXFromTemp(static_cast<double>(plot->Temp)));
            plot->Y = PlotPixel(ChartYFromHumidity(static_cast<double>(plot->Humidity)));
        }
    }
}

// Solo points too: their humidity ratio is then derived from temperature and
// relative humidity rather than taken from the cursor.
void RecomputePlots() {
    if (pMain == nullptr) return;
    TouchDrawnPlots();
    RecomputeRing(pMain->pSoloPlotManage);
    RecomputeRing(pMain->pPlotManage);
}
