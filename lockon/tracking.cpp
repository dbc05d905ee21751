// Lock-on tracking: the record, the choice of the target point under the
// cursor and the marker animation, one step per frame.
//
// Sections: pointer geometry · the record · target choice · the spatial index
// of long histories · choosing the target · animation · dropping a destroyed
// target
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "state/state.h"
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
    PlotFreedHook = ForgetLockOnPoint;
    return site;
}

// Frees the record; the caller clears its own pointer to it.
void DeleteLockOnSite(CLockOnSite* site) {
    if (site == nullptr) return;
    site->pLockOnSite = nullptr;
    PlotFreedHook = nullptr;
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
// through the plots' DeletePlot (which bumps PointGeneration and tells the
// lock-on's hook), arrive only through AddPlot (which changes PlotNum) and move
// only when the formula changes. New snapshots at the newest end are added to
// the index; points freed while the newest indexed snapshot stays (the memory
// cap freeing the oldest) are taken out of it, a pass over its ids; anything
// else rebuilds it. Small rings are walked directly.

namespace {

constexpr int CELL_SHIFT = 4;                                 // 16 chart pixels a cell
constexpr int CELLS_X = (CHART_WIDTH >> CELL_SHIFT) + 1;      // cells across the chart
constexpr int CELLS_Y = (CHART_HEIGHT >> CELL_SHIFT) + 1;     // cells down the chart
constexpr int INDEX_MIN_POINTS = 4096;                        // live CPlot records before indexing pays


// Each cell lists the ids of its points in the order they were indexed
// (oldest snapshot first). The bulk sits in one exactly sized array, cell
// after cell; snapshots added since it was built go to small per-cell lists
// until those hold a sixteenth of the bulk, then the whole is built again.
// A long history so costs its four bytes a point and little more.
struct CRingIndex {
    CPlotManage* pRing = nullptr;          // sentinel the index was built for
    CPlotManage* pNewest = nullptr;        // newest snapshot indexed, null when none
    unsigned NextRank = 0;                 // rank of the next snapshot added (newer = higher)
    std::vector<uint32_t> Bulk;            // point record ids, cell after cell
    std::vector<uint32_t> BulkStart;       // CELLS_X * CELLS_Y + 1 offsets into Bulk, row by row
    std::vector<std::vector<uint32_t>> Recent;  // per cell: ids indexed after the bulk
    size_t RecentCount = 0;                // ids in Recent
};

struct CLockOnIndex {
    const CMain* pMainSeen = nullptr;
    unsigned long long GenerationSeen = 0;
    int PlotNumSeen = -1;
    int FormulaSeen = -1;
    CRingIndex Server;  // pPlotManage
    CRingIndex Solo;    // pSoloPlotManage
    // Points freed since the index was last brought in step, as the hook saw
    // them: their record ids, and how many records (sentinels too) went. Set
    // by NoteFreedPoint, cleared by UpdateLockOnIndex. Too many, or one of a
    // newest indexed snapshot, and the index is built afresh instead.
    std::vector<uint32_t> Freed;
    unsigned long long FreedRecords = 0;
    bool FreedTooMany = false;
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

size_t CellIndexOf(const CPlot* plot) {
    return static_cast<size_t>(CellCoord(plot->Y, CELLS_Y)) * CELLS_X + CellCoord(plot->X, CELLS_X);
}

// Adds one snapshot as the newest of the index, into the recent lists.
void IndexSnapshot(CRingIndex& index, CPlotManage* manage) {
    manage->LockOnRank = index.NextRank++;
    index.pNewest = manage;
    const CPlot* sentinel = manage->pPlot;
    if (sentinel == nullptr) return;
    for (CPlot* plot = sentinel->pPrev; plot != sentinel; plot = plot->pPrev) {
        index.Recent[CellIndexOf(plot)].push_back(PlotRecordId(plot));
        index.RecentCount++;
    }
}

// Indexes the whole ring afresh into the bulk array.
void RebuildRingIndex(CRingIndex& index, CPlotManage* ring) {
    const size_t cells = static_cast<size_t>(CELLS_X) * CELLS_Y;
    index = CRingIndex{};
    index.pRing = ring;
    index.BulkStart.assign(cells + 1, 0);
    index.Recent.resize(cells);
    if (ring == nullptr) return;
    for (CPlotManage* m = ring->pNext; m != ring; m = m->pNext) {
        const CPlot* sentinel = m->pPlot;
        if (sentinel == nullptr) continue;
        for (const CPlot* p = sentinel->pNext; p != sentinel; p = p->pNext) index.BulkStart[CellIndexOf(p) + 1]++;
    }
    for (size_t i = 0; i < cells; i++) index.BulkStart[i + 1] += index.BulkStart[i];
    index.Bulk.resize(index.BulkStart[cells]);
    std::vector<uint32_t> next(index.BulkStart.begin(), index.BulkStart.end() - 1);
    for (CPlotManage* m = ring->pNext; m != ring; m = m->pNext) {
        m->LockOnRank = index.NextRank++;
        index.pNewest = m;
        const CPlot* sentinel = m->pPlot;
        if (sentinel == nullptr) continue;
        for (CPlot* p = sentinel->pPrev; p != sentinel; p = p->pPrev) index.Bulk[next[CellIndexOf(p)]++] = PlotRecordId(p);
    }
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
    // A snapshot made since at the address of a freed one is not the one indexed.
    if (m != ring && m->LockOnRank + 1 != index.NextRank) return false;
    std::reverse(out->begin(), out->end());
    return true;
}

// Takes the ids marked in `freed` (one bit per record id) out of the index,
// keeping the order of the rest.
void RemoveFromRingIndex(CRingIndex& index, const std::vector<uint64_t>& freed) {
    auto dead = [&freed](uint32_t id) {
        return id / 64 < freed.size() && (freed[id / 64] >> (id % 64) & 1) != 0;
    };
    const size_t cells = index.BulkStart.empty() ? 0 : index.BulkStart.size() - 1;
    size_t kept = 0;
    for (size_t c = 0; c < cells; c++) {
        const size_t from = index.BulkStart[c], to = index.BulkStart[c + 1];
        index.BulkStart[c] = kept;
        for (size_t i = from; i < to; i++)
            if (!dead(index.Bulk[i])) index.Bulk[kept++] = index.Bulk[i];
    }
    if (cells > 0) index.BulkStart[cells] = kept;
    index.Bulk.resize(kept);
    index.RecentCount = 0;
    for (std::vector<uint32_t>& recent : index.Recent) {
        recent.erase(std::remove_if(recent.begin(), recent.end(), dead), recent.end());
        index.RecentCount += recent.size();
    }
}

// The freed points taken out of both ring indexes, as if the index had
// been brought in step right after they went; false when that cannot be
// done and the index must be built afresh.
bool RemoveFreedPoints(CLockOnIndex& x) {
    if (x.FreedTooMany || x.FreedRecords != PointGeneration - x.GenerationSeen) return false;
    uint32_t top = 0;
    for (uint32_t id : x.Freed) top = std::max(top, id);
    std::vector<uint64_t> freed(top / 64 + 1, 0);
    for (uint32_t id : x.Freed) freed[id / 64] |= uint64_t{1} << (id % 64);
    RemoveFromRingIndex(x.Server, freed);
    RemoveFromRingIndex(x.Solo, freed);
    x.PlotNumSeen -= static_cast<int>(x.FreedRecords);
    x.GenerationSeen = PointGeneration;
    return true;
}

void ForgetFreedPoints(CLockOnIndex& x) {
    x.Freed.clear();
    x.FreedRecords = 0;
    x.FreedTooMany = false;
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
    if (x.pMainSeen == main && x.GenerationSeen != PointGeneration && x.FormulaSeen == main->Formula &&
        x.Server.pRing == main->pPlotManage && x.Solo.pRing == main->pSoloPlotManage)
        RemoveFreedPoints(x);
    ForgetFreedPoints(x);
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
        if (x.Server.RecentCount * 16 > x.Server.Bulk.size() + 4096) RebuildRingIndex(x.Server, main->pPlotManage);
        if (x.Solo.RecentCount * 16 > x.Solo.Bulk.size() + 4096) RebuildRingIndex(x.Solo, main->pSoloPlotManage);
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
bool SearchedBefore(const CPlot* a, const CPlot* b) {
    if (a->pOwner != b->pOwner) {
        return a->pOwner->LockOnRank > b->pOwner->LockOnRank;  // the newer snapshot first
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
    if (main->PlotSize < 0 || index.BulkStart.empty()) return nullptr;
    const int64_t reach = main->PlotSize;  // chart pixels
    const int cx0 = CellCoord(main->MouseGraphX - reach, CELLS_X), cx1 = CellCoord(main->MouseGraphX + reach, CELLS_X);
    const int cy0 = CellCoord(main->MouseGraphY - reach, CELLS_Y), cy1 = CellCoord(main->MouseGraphY + reach, CELLS_Y);
    CPlot* best = nullptr;
    // The cell's ids from the last indexed back: the first hit is the cell's answer.
    auto firstHit = [main](const uint32_t* ids, size_t n) -> CPlot* {
        for (size_t i = n; i-- > 0;) {
            CPlot* plot = PlotRecordAt(ids[i]);
            if (PointUnderMouse(plot, main)) return plot;
        }
        return nullptr;
    };
    for (int cy = cy0; cy <= cy1; cy++) {
        for (int cx = cx0; cx <= cx1; cx++) {
            const size_t c = static_cast<size_t>(cy) * CELLS_X + cx;
            const std::vector<uint32_t>& recent = index.Recent[c];
            CPlot* hit = firstHit(recent.data(), recent.size());
            if (hit == nullptr)
                hit = firstHit(index.Bulk.data() + index.BulkStart[c], index.BulkStart[c + 1] - index.BulkStart[c]);
            if (hit != nullptr && (best == nullptr || SearchedBefore(hit, best))) best = hit;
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

namespace {

// The index learns of a freed point here (the point is still alive).
void NoteFreedPoint(const CPlot* plot) {
    CLockOnIndex& x = LockOnIndex;
    if (x.PlotNumSeen == -1 || x.FreedTooMany) return;
    x.FreedRecords++;
    const size_t indexed = x.Server.Bulk.size() + x.Server.RecentCount + x.Solo.Bulk.size() + x.Solo.RecentCount;
    if (x.Freed.size() * 2 >= indexed || (plot->pOwner != nullptr && (plot->pOwner == x.Server.pNewest ||
                                                                      plot->pOwner == x.Solo.pNewest))) {
        x.FreedTooMany = true;
        std::vector<uint32_t>().swap(x.Freed);
        return;
    }
    x.Freed.push_back(PlotRecordId(plot));
}

}  // namespace

// Compares addresses only: the point is still alive when the plots module calls this.
void ForgetLockOnPoint(const CPlot* plot) {
    if (plot != nullptr) NoteFreedPoint(plot);
    if (pMain == nullptr || pMain->pLockOn == nullptr || plot == nullptr) return;
    if (pMain->pLockOn->pLockOnSite == plot) pMain->pLockOn->pLockOnSite = nullptr;
}
