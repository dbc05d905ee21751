// Lock-on tracking: the record, the choice of the target point under the
// cursor and the marker animation, one step per frame.
//
// Sections: pointer geometry · the record · target choice · the spatial index
// of long histories · choosing the target · animation · dropping a destroyed
// target
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "app/app.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"

// ---- Pointer geometry ------------------------------------------------------------------

// The halves are integer halves; the middle row and column count as upper and right.
int LockOnQuadrant(int mx, int my) {
    const int halfW = WindowWidth / 2;
    const int halfH = WindowHeight / 2;
    if (my <= halfH) return mx >= halfW ? 1 : 2;
    return mx < halfW ? 3 : 4;
}

// Squares are formed in integers and only the root in double. They are
// unsigned 64-bit (both runs are positive) so that no pointer position the kit
// may report can overflow them; inside any sane range the result is the one
// 32-bit squares would give.
double FarthestCornerDistance(int mx, int my) {
    const int64_t x = mx, y = my;
    const uint64_t dx = static_cast<uint64_t>(x > WindowWidth - x ? x : WindowWidth - x);
    const uint64_t dy = static_cast<uint64_t>(y > WindowHeight - y ? y : WindowHeight - y);
    return std::sqrt(static_cast<double>(dx * dx + dy * dy));
}

// ---- The record ----------------------------------------------------------------------------

// Armed from the start: the radii hold D, so a point under the pointer on the
// very first frame animates from these values.
CLockOnSite* NewLockOnSite() {
    CLockOnSite* site = new CLockOnSite{};
    int mx = 0, my = 0;
    KitGetMousePoint(&mx, &my);
    const int quadrant = LockOnQuadrant(mx, my);
    KitGetMousePoint(&mx, &my);
    const double d = FarthestCornerDistance(mx, my);

    site->LetterAlpha = 0;
    site->PulseAngle = 0.0;
    site->RingRadius = d;
    site->ShrinkStep = 0.0;
    for (double& r : site->AfterimageRadius) r = d;
    site->TickRingRadius = 0.0;
    site->CrossRingRadius = 0.0;
    site->RotationAngle = 0.0;
    site->FadeTime = 0.0;
    site->Quadrant = quadrant;
    site->LeaderDX = 30;
    site->LeaderDY = 30;
    site->pLockOnSite = nullptr;
    CLockOnSiteSum += static_cast<int>(sizeof(CLockOnSite));
    return site;
}

// Frees the record; the caller clears its own pointer to it.
void DeleteLockOnSite(CLockOnSite* site) {
    if (site == nullptr) return;
    site->pLockOnSite = nullptr;
    CLockOnSiteSum -= static_cast<int>(sizeof(CLockOnSite));
    delete site;
}

// ---- Target choice ---------------------------------------------------------------------------

// Hit when the point lies no farther than PlotSize from the mouse. A point
// farther than PlotSize along one axis is farther in all, so it is turned away
// before squaring: that keeps the squares small for points placed far off the
// surface, and changes no verdict.
static bool PointUnderMouse(const CPlot* plot, const CMain* main) {
    const int64_t dx = static_cast<int64_t>(plot->X) - main->MouseGraphX;
    const int64_t dy = static_cast<int64_t>(plot->Y) - main->MouseGraphY;
    const int64_t reach = main->PlotSize;
    if (dx > reach || dx < -reach || dy > reach || dy < -reach) return false;
    const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));  // chart pixels
    return d <= static_cast<double>(main->PlotSize);
}

// First hit in ring order (the point added last first); no nearest-point search.
int FindLockOnInPlotManage(CPlotManage* manage) {
    CMain* main = pMain;
    if (main == nullptr || main->pLockOn == nullptr || manage == nullptr || manage->pPlot == nullptr)
        return 0;
    const CPlot* sentinel = manage->pPlot;
    for (CPlot* plot = sentinel->pNext; plot != sentinel; plot = plot->pNext) {
        if (PointUnderMouse(plot, main)) {
            main->pLockOn->pLockOnSite = plot;
            return 1;
        }
    }
    return 0;
}

// Searches the snapshots of a ring from the newest to the oldest.
static int FindLockOnInRing(CPlotManage* sentinel) {
    if (sentinel == nullptr) return 0;
    for (CPlotManage* manage = sentinel->pPrev; manage != sentinel; manage = manage->pPrev)
        if (FindLockOnInPlotManage(manage)) return 1;
    return 0;
}

// ---- The spatial index of long histories ------------------------------------------------------
// A chart kept running for days holds a million points; walking them all every
// frame costs more than the frame. Past a few thousand points the rings are
// searched through a grid of 16-pixel cells instead. Each cell lists its
// points in the reverse of the search order (oldest snapshot first, within a
// snapshot the ring backwards), so reading a cell from its end meets its
// points exactly in the order the plain walk would; the first hit of each cell
// is the cell's answer and the earliest of those (newest snapshot, then ring
// order) is the plain walk's answer.
//
// The index follows the rings without hooks in every writer: points leave only
// through ForgetLockOnPoint (which bumps the generation), arrive only through
// AddPlot (which changes PlotNum) and move only when the formula changes. New
// snapshots at the newest end are added to the index; anything else rebuilds
// it. Small rings are walked directly.

namespace {

constexpr int CELL_SHIFT = 4;                                 // 16 chart pixels a cell
constexpr int CELLS_X = (CHART_WIDTH >> CELL_SHIFT) + 1;      // cells across the chart
constexpr int CELLS_Y = (CHART_HEIGHT >> CELL_SHIFT) + 1;     // cells down the chart
constexpr int INDEX_MIN_POINTS = 4096;                        // live CPlot records before indexing pays

unsigned long long PointGeneration = 1;  // raised whenever a point is destroyed

struct CRingIndex {
    CPlotManage* pRing = nullptr;          // sentinel the index was built for
    CPlotManage* pNewest = nullptr;        // newest snapshot indexed, null when none
    unsigned NextRank = 0;                 // rank of the next snapshot added (newer = higher)
    std::vector<std::vector<CPlot*>> Cells;  // CELLS_X * CELLS_Y, row by row
    std::unordered_map<const CPlotManage*, unsigned> Rank;
};

struct CLockOnIndex {
    const CMain* pMainSeen = nullptr;
    unsigned long long GenerationSeen = 0;
    int PlotNumSeen = -1;
    int FormulaSeen = -1;
    CRingIndex Server;  // pPlotManage
    CRingIndex Solo;    // pSoloPlotManage
    // The last answer, kept while nothing it depends on changes.
    bool MemoValid = false;
    int MemoMouseX = 0, MemoMouseY = 0, MemoPlotSize = 0, MemoAnimation = 0;
    const CPlotManage* pMemoCurrent = nullptr;
    CPlot* pMemoTarget = nullptr;
};

CLockOnIndex LockOnIndex;

int CellCoord(int64_t v, int cells) {
    int64_t c = v >> CELL_SHIFT;  // floor for negatives too
    return static_cast<int>(c < 0 ? 0 : c >= cells ? cells - 1 : c);
}

std::vector<CPlot*>& CellOf(CRingIndex& index, const CPlot* plot) {
    return index.Cells[static_cast<size_t>(CellCoord(plot->Y, CELLS_Y)) * CELLS_X + CellCoord(plot->X, CELLS_X)];
}

// Adds one snapshot as the newest of the index.
void IndexSnapshot(CRingIndex& index, CPlotManage* manage) {
    index.Rank[manage] = index.NextRank++;
    index.pNewest = manage;
    const CPlot* sentinel = manage->pPlot;
    if (sentinel == nullptr) return;
    for (CPlot* plot = sentinel->pPrev; plot != sentinel; plot = plot->pPrev) CellOf(index, plot).push_back(plot);
}

// Indexes the whole ring afresh, each cell sized exactly.
void RebuildRingIndex(CRingIndex& index, CPlotManage* ring) {
    index = CRingIndex{};
    index.pRing = ring;
    index.Cells.resize(static_cast<size_t>(CELLS_X) * CELLS_Y);
    if (ring == nullptr) return;
    std::vector<unsigned> counts(index.Cells.size(), 0);
    size_t snapshots = 0;
    for (CPlotManage* m = ring->pNext; m != ring; m = m->pNext, snapshots++) {
        const CPlot* sentinel = m->pPlot;
        if (sentinel == nullptr) continue;
        for (const CPlot* p = sentinel->pNext; p != sentinel; p = p->pNext)
            counts[static_cast<size_t>(CellCoord(p->Y, CELLS_Y)) * CELLS_X + CellCoord(p->X, CELLS_X)]++;
    }
    for (size_t i = 0; i < counts.size(); i++) index.Cells[i].reserve(counts[i]);
    index.Rank.reserve(snapshots);
    for (CPlotManage* m = ring->pNext; m != ring; m = m->pNext) IndexSnapshot(index, m);
}

// Snapshots of the ring newer than the newest indexed one, oldest first, with
// the CPlot records they hold (sentinels included); false when the newest
// indexed snapshot is no longer in the ring.
bool NewSnapshots(const CRingIndex& index, CPlotManage* ring, std::vector<CPlotManage*>* out, int* records) {
    out->clear();
    *records = 0;
    CPlotManage* m = ring->pPrev;
    for (; m != ring && m != index.pNewest; m = m->pPrev) {
        out->push_back(m);
        (*records)++;
        const CPlot* sentinel = m->pPlot;
        if (sentinel != nullptr)
            for (const CPlot* p = sentinel->pNext; p != sentinel; p = p->pNext) (*records)++;
    }
    if (m == ring && index.pNewest != nullptr) return false;
    std::reverse(out->begin(), out->end());
    return true;
}

// Brings both ring indexes in step with the rings; false when they are too
// small to be worth an index (the plain walk is used then).
bool UpdateLockOnIndex(CMain* main) {
    CLockOnIndex& x = LockOnIndex;
    if (PlotNum < INDEX_MIN_POINTS) {
        if (x.PlotNumSeen != -1) x = CLockOnIndex{};
        return false;
    }
    if (x.pMainSeen == main && x.GenerationSeen == PointGeneration && x.FormulaSeen == main->Formula &&
        x.PlotNumSeen == PlotNum && x.Server.pRing == main->pPlotManage && x.Solo.pRing == main->pSoloPlotManage &&
        x.Server.pNewest == (main->pPlotManage->pPrev != main->pPlotManage ? main->pPlotManage->pPrev : nullptr) &&
        x.Solo.pNewest ==
            (main->pSoloPlotManage->pPrev != main->pSoloPlotManage ? main->pSoloPlotManage->pPrev : nullptr))
        return true;
    x.MemoValid = false;
    bool grown = x.pMainSeen == main && x.GenerationSeen == PointGeneration && x.FormulaSeen == main->Formula &&
                 x.Server.pRing == main->pPlotManage && x.Solo.pRing == main->pSoloPlotManage &&
                 PlotNum >= x.PlotNumSeen;
    std::vector<CPlotManage*> newServer, newSolo;
    if (grown) {
        int serverRecords = 0, soloRecords = 0;
        grown = NewSnapshots(x.Server, main->pPlotManage, &newServer, &serverRecords) &&
                NewSnapshots(x.Solo, main->pSoloPlotManage, &newSolo, &soloRecords) &&
                x.PlotNumSeen + serverRecords + soloRecords == PlotNum;
    }
    if (grown) {
        for (CPlotManage* m : newServer) IndexSnapshot(x.Server, m);
        for (CPlotManage* m : newSolo) IndexSnapshot(x.Solo, m);
    } else {
        RebuildRingIndex(x.Server, main->pPlotManage);
        RebuildRingIndex(x.Solo, main->pSoloPlotManage);
    }
    x.pMainSeen = main;
    x.GenerationSeen = PointGeneration;
    x.FormulaSeen = main->Formula;
    x.PlotNumSeen = PlotNum;
    return true;
}

// True when a comes before b in the search order of the ring.
bool SearchedBefore(const CRingIndex& index, const CPlot* a, const CPlot* b) {
    if (a->pOwner != b->pOwner) {
        auto ra = index.Rank.find(a->pOwner), rb = index.Rank.find(b->pOwner);
        return ra->second > rb->second;  // the newer snapshot first
    }
    const CPlot* sentinel = a->pOwner->pPlot;
    for (const CPlot* p = sentinel->pNext; p != sentinel; p = p->pNext) {
        if (p == a) return true;
        if (p == b) return false;
    }
    return false;
}

}  // namespace

// The first point of the ring, in search order, within PlotSize of the
// mouse: the earliest of the cells' first hits. Null when none.
static CPlot* FindInRingIndex(const CRingIndex& index, const CMain* main) {
    if (main->PlotSize < 0 || index.Cells.empty()) return nullptr;
    const int64_t reach = main->PlotSize;  // chart pixels
    const int cx0 = CellCoord(main->MouseGraphX - reach, CELLS_X), cx1 = CellCoord(main->MouseGraphX + reach, CELLS_X);
    const int cy0 = CellCoord(main->MouseGraphY - reach, CELLS_Y), cy1 = CellCoord(main->MouseGraphY + reach, CELLS_Y);
    CPlot* best = nullptr;
    for (int cy = cy0; cy <= cy1; cy++) {
        for (int cx = cx0; cx <= cx1; cx++) {
            const std::vector<CPlot*>& cell = index.Cells[static_cast<size_t>(cy) * CELLS_X + cx];
            for (size_t i = cell.size(); i-- > 0;) {
                if (!PointUnderMouse(cell[i], main)) continue;
                if (best == nullptr || SearchedBefore(index, cell[i], best)) best = cell[i];
                break;
            }
        }
    }
    return best;
}

// ---- Choosing the target -------------------------------------------------------------------

// The plain walk: the view decides which server snapshots are searched; the
// solo points are searched in both views.
static int ChooseByWalking(CMain* main) {
    int found = 0;
    if (main->Animation == 1) {
        if (main->pCurrentPlotManage != nullptr && main->pCurrentPlotManage != main->pPlotManage)
            found = FindLockOnInPlotManage(main->pCurrentPlotManage);
    } else {
        found = FindLockOnInRing(main->pPlotManage);
    }
    if (!found) found = FindLockOnInRing(main->pSoloPlotManage);
    if (!found) main->pLockOn->pLockOnSite = nullptr;
    return found;
}

// The same choice through the index; the answer of the previous frame stands
// while the mouse, the reach, the view and the points are as they were.
static int ChooseByIndex(CMain* main) {
    CLockOnIndex& x = LockOnIndex;
    if (x.MemoValid && x.MemoMouseX == main->MouseGraphX && x.MemoMouseY == main->MouseGraphY &&
        x.MemoPlotSize == main->PlotSize && x.MemoAnimation == main->Animation &&
        (main->Animation != 1 || x.pMemoCurrent == main->pCurrentPlotManage)) {
        main->pLockOn->pLockOnSite = x.pMemoTarget;
        return x.pMemoTarget != nullptr;
    }
    CPlot* target = nullptr;
    if (main->Animation == 1) {
        CPlotManage* current = main->pCurrentPlotManage;
        if (current != nullptr && current != main->pPlotManage && FindLockOnInPlotManage(current))
            target = main->pLockOn->pLockOnSite;
    } else {
        target = FindInRingIndex(x.Server, main);
    }
    if (target == nullptr) target = FindInRingIndex(x.Solo, main);
    main->pLockOn->pLockOnSite = target;
    x.MemoValid = true;
    x.MemoMouseX = main->MouseGraphX;
    x.MemoMouseY = main->MouseGraphY;
    x.MemoPlotSize = main->PlotSize;
    x.MemoAnimation = main->Animation;
    x.pMemoCurrent = main->pCurrentPlotManage;
    x.pMemoTarget = target;
    return target != nullptr;
}

// Runs before anything reads the target in a frame, so a point destroyed
// since the last frame is never used.
int ChooseLockOnTarget() {
    CMain* main = pMain;
    if (main == nullptr || main->pLockOn == nullptr) return 0;
    if (main->pPlotManage != nullptr && main->pSoloPlotManage != nullptr && UpdateLockOnIndex(main))
        return ChooseByIndex(main);
    return ChooseByWalking(main);
}

// ---- Animation ---------------------------------------------------------------------------------

// Shifts the radii one place older; the oldest drops out.
void PushAfterimage(CLockOnSite* site, double radius) {
    for (int i = LOCKON_AFTERIMAGES - 1; i >= 1; i--)
        site->AfterimageRadius[i] = site->AfterimageRadius[i - 1];
    site->AfterimageRadius[0] = radius;
}

static void FillAfterimages(CLockOnSite* site, double radius) {
    for (double& r : site->AfterimageRadius) r = radius;
}

// Without a target: set the start values of the pattern. Runs on every frame
// without a target, so the start radius of patterns 3 to 5 follows the pointer.
static void RearmLockOn(CLockOnSite* site, int pattern, int mx, int my) {
    if (pattern >= 0 && pattern <= 4) {
        site->LeaderDX = 30;
        site->LeaderDY = 30;
    }
    switch (pattern) {
        case 1:
            site->RingRadius = 0.0;
            break;
        case 2:
            site->RingRadius = 40.0;
            break;
        case 3:
        case 4:
            site->RingRadius = FarthestCornerDistance(mx, my);
            site->ShrinkStep = site->RingRadius / 20;
            if (pattern == 4) FillAfterimages(site, site->RingRadius);
            break;
        case 5:
            site->LeaderDX = 100;
            site->LeaderDY = 100;
            site->RingRadius = FarthestCornerDistance(mx, my);
            site->LetterAlpha = 0;
            site->ShrinkStep = site->RingRadius / 20;
            site->TickRingRadius = 0.0;
            site->CrossRingRadius = 0.0;
            site->RotationAngle = 0.0;
            site->PulseAngle = 0.0;
            site->FadeTime = 0.0;
            FillAfterimages(site, site->RingRadius);
            break;
        default:
            break;
    }
}

// Pattern 5 in its fixed order; the opacity uses PulseAngle and FadeTime from
// before their increase.
static void AdvanceScope(CLockOnSite* site) {
    site->RotationAngle -= 2.5;
    site->RingRadius -= site->ShrinkStep;
    site->TickRingRadius += 12;
    site->CrossRingRadius += 9;
    if (site->RotationAngle < -360) site->RotationAngle += 360;
    if (site->RingRadius < 20) site->RingRadius = 20;
    if (site->TickRingRadius > 120) site->TickRingRadius = 120;
    if (site->CrossRingRadius > 90) {
        site->CrossRingRadius = 90;
        const double alpha =
            std::sin(site->PulseAngle * 3.14159265359 / 180) * 40 + (1 - std::exp(-site->FadeTime)) * 220;
        site->LetterAlpha = static_cast<int>(alpha);
        site->FadeTime += 0.2;
        site->PulseAngle += 6;
        if (site->PulseAngle > 360) site->PulseAngle -= 360;
        if (site->LetterAlpha > 255) site->LetterAlpha = 255;
        if (site->LetterAlpha < 0) site->LetterAlpha = 0;
    }
    PushAfterimage(site, site->RingRadius);
}

// With a target: advance the animation of the pattern by one frame.
static void AdvanceLockOn(CLockOnSite* site, int pattern) {
    switch (pattern) {
        case 1:
            site->RingRadius += 2;
            if (site->RingRadius > 20) site->RingRadius = 20;
            break;
        case 2:
            site->RingRadius -= 2;
            if (site->RingRadius < 20) site->RingRadius = 20;
            break;
        case 3:
        case 4:
            site->RingRadius -= site->ShrinkStep;
            if (site->RingRadius < 20) site->RingRadius = 20;
            if (pattern == 4) PushAfterimage(site, site->RingRadius);
            break;
        case 5:
            AdvanceScope(site);
            break;
        default:
            break;
    }
}

// Quadrant follows the pointer in every state; the rest re-arms or advances.
int UpdateLockOnAt(CLockOnSite* site, int mx, int my) {
    if (site == nullptr || pMain == nullptr) return 1;
    site->Quadrant = LockOnQuadrant(mx, my);
    if (site->pLockOnSite == nullptr)
        RearmLockOn(site, pMain->LockPattern, mx, my);
    else
        AdvanceLockOn(site, pMain->LockPattern);
    return 1;
}

// The pointer as the kit reports it, not the position clamped to the window.
int UpdateLockOn() {
    if (pMain == nullptr || pMain->pLockOn == nullptr) return 1;
    int mx = 0, my = 0;
    KitGetMousePoint(&mx, &my);
    return UpdateLockOnAt(pMain->pLockOn, mx, my);
}

// ---- Dropping a destroyed target ------------------------------------------------------------------

// Compares addresses only: the point is still alive when the plots module calls this.
void ForgetLockOnPoint(const CPlot* plot) {
    PointGeneration++;
    if (pMain == nullptr || pMain->pLockOn == nullptr || plot == nullptr) return;
    if (pMain->pLockOn->pLockOnSite == plot) pMain->pLockOn->pLockOnSite = nullptr;
}
