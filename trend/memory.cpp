// The readings in memory: every site's readings of the span, taken from the
// snapshot rings as they grow, so that choosing another site costs a copy.
//
// A new snapshot is read alone; anything else that may change what the rings
// hold (points freed: PointGeneration moves; points added to a snapshot
// already read; another span) reads the span again. A whole read is spread
// over frames (TREND_READ_BUDGET points a frame) so a long history never
// holds a frame up; until it is done the record says it is not ready.
//
// Sections: the record · one snapshot · reading · queries
#include <algorithm>
#include <climits>
#include <string>
#include <unordered_map>
#include <vector>

#include "plots/plots.h"
#include "state/state.h"
#include "trend/trend.h"

// Points read in one frame while the span is read again (a few ms at most).
constexpr long long TREND_READ_BUDGET = 60000;

// ---- The record -------------------------------------------------------------------

namespace {

struct CTrendSite {
    std::string Name;                     // CP932
    std::vector<CHistorySample> Samples;  // oldest first; those before Start are past the span
    size_t Start = 0;
};

}  // namespace

struct CTrendMemory {
    std::vector<CTrendSite> Sites;
    std::unordered_map<std::string, int> ByName;  // name -> place in Sites
    std::vector<int>
        ByPlace;  // colour-list place -> place in Sites, -1 unknown (valid while no point is freed)

    int Hours = 0;                             // span read
    const CPlotManage* pSentinel = nullptr;    // the ring read
    const CPlotManage* pNewestRead = nullptr;  // newest snapshot read
    unsigned long long Generation = 0;         // PointGeneration when read
    int PlotCount = -1;                        // PlotNum when read
    int ManageCount = -1;                      // ManageNum when read
    bool HasNewest = false;
    long long Newest = 0;          // sortable time of the newest snapshot read
    long long Oldest = LLONG_MAX;  // sortable time of the ring's oldest snapshot

    // A whole read in progress: snapshots still to read, oldest first.
    std::vector<const CPlotManage*> Pending;
    size_t PendingNext = 0;
    bool Ready = false;  // the span is read to the newest snapshot
};

CTrendMemory* NewTrendMemory() { return new CTrendMemory; }

void DeleteTrendMemory(CTrendMemory* memory) { delete memory; }

// ---- One snapshot --------------------------------------------------------------------

static int SiteOf(CTrendMemory* m, const CPlot* p) {
    const int place = static_cast<int>(p->NameColorPlace) - 1;
    if (place >= 0 && place < static_cast<int>(m->ByPlace.size()) && m->ByPlace[place] >= 0)
        return m->ByPlace[place];
    auto found = m->ByName.find(p->Name);
    int site = 0;
    if (found != m->ByName.end()) {
        site = found->second;
    } else {
        site = static_cast<int>(m->Sites.size());
        m->Sites.push_back({p->Name, {}, 0});
        // Room for a reading in every snapshot of a whole read: no copies as it grows.
        m->Sites.back().Samples.reserve(m->Pending.size() - std::min(m->PendingNext, m->Pending.size()) + 16);
        m->ByName.emplace(p->Name, site);
    }
    if (place >= 0) {
        if (place >= static_cast<int>(m->ByPlace.size()))
            m->ByPlace.resize(static_cast<size_t>(place) + 1, -1);
        m->ByPlace[place] = site;
    }
    return site;
}

static bool StampOf(const CPlotManage* s, long long* t) { return HistoryParseStamp(s->Date, s->Time, t); }

// Adds the snapshot's named readings; returns the points visited.
static long long ReadSnapshot(CTrendMemory* m, const CPlotManage* s) {
    long long t = 0;
    if (!StampOf(s, &t)) return 1;
    if (!m->HasNewest || t > m->Newest) m->Newest = t;
    m->HasNewest = true;
    long long visited = 1;
    // The ring holds the last line read first: walk it backwards for file order.
    for (const CPlot* p = s->pPlot->pPrev; p != s->pPlot; p = p->pPrev) {
        ++visited;
        if (p->Name[0] == 0) continue;
        m->Sites[static_cast<size_t>(SiteOf(m, p))].Samples.push_back({t, p->Temp, p->RH});
    }
    return visited;
}

// Drops what lies before the span of the newest reading.
static void Trim(CTrendMemory* m) {
    if (!m->HasNewest) return;
    const long long from = m->Newest - m->Hours * 3600LL;
    for (CTrendSite& site : m->Sites) {
        while (site.Start < site.Samples.size() && site.Samples[site.Start].SortTime < from) ++site.Start;
        if (site.Start > 4096 && site.Start * 2 > site.Samples.size()) {
            site.Samples.erase(site.Samples.begin(), site.Samples.begin() + static_cast<long>(site.Start));
            site.Start = 0;
        }
    }
}

// ---- Reading ------------------------------------------------------------------------------

static void NoteRings(CTrendMemory* m) {
    const CPlotManage* sentinel = pMain->pPlotManage;
    m->pSentinel = sentinel;
    m->pNewestRead = sentinel->pPrev;
    m->Generation = PointGeneration;
    m->PlotCount = PlotNum;
    m->ManageCount = ManageNum;
    m->Oldest = LLONG_MAX;
    for (const CPlotManage* s = sentinel->pNext; s != sentinel; s = s->pNext) {
        long long t = 0;
        if (StampOf(s, &t)) {
            m->Oldest = t;
            break;
        }
    }
}

// Starts reading the span again: the snapshots from the newest back to the
// first one older than the span, read oldest first over the next frames.
static void StartWholeRead(CTrendMemory* m, int hours) {
    m->Sites.clear();
    m->ByName.clear();
    m->ByPlace.clear();
    m->Hours = hours;
    m->HasNewest = false;
    m->Newest = 0;
    m->Pending.clear();
    m->PendingNext = 0;
    m->Ready = false;
    const CPlotManage* sentinel = pMain->pPlotManage;
    bool any = false;
    long long newest = 0;
    for (const CPlotManage* s = sentinel->pPrev; s != sentinel; s = s->pPrev) {
        long long t = 0;
        if (StampOf(s, &t)) {
            if (!any) newest = t;
            any = true;
            if (t < newest - hours * 3600LL) break;
        }
        m->Pending.push_back(s);
    }
    std::reverse(m->Pending.begin(), m->Pending.end());
    NoteRings(m);
}

// Reads pending snapshots within the budget; true when all are read.
static bool ContinueWholeRead(CTrendMemory* m) {
    long long visited = 0;
    while (m->PendingNext < m->Pending.size() && visited < TREND_READ_BUDGET)
        visited += ReadSnapshot(m, m->Pending[m->PendingNext++]);
    if (m->PendingNext < m->Pending.size()) return false;
    m->Pending.clear();
    m->Pending.shrink_to_fit();
    m->PendingNext = 0;
    Trim(m);
    m->Ready = true;
    return true;
}

// Points (sentinel included) of the snapshots newer than the one read last,
// which are gathered oldest first into *fresh; -1 when that one is not met.
static long long NewSnapshots(const CTrendMemory* m, std::vector<const CPlotManage*>* fresh) {
    const CPlotManage* sentinel = pMain->pPlotManage;
    long long points = 0;
    for (const CPlotManage* s = sentinel->pPrev; s != m->pNewestRead; s = s->pPrev) {
        if (s == sentinel) return -1;
        fresh->push_back(s);
        for (const CPlot* p = s->pPlot->pNext; p != s->pPlot; p = p->pNext) ++points;
        ++points;
    }
    std::reverse(fresh->begin(), fresh->end());
    return points;
}

bool UpdateTrendMemory(CTrendMemory* m, int hours) {
    if (pMain == nullptr || pMain->pPlotManage == nullptr) return false;
    const CPlotManage* sentinel = pMain->pPlotManage;
    const bool sameRings = hours == m->Hours && sentinel == m->pSentinel &&
                           PointGeneration == m->Generation && ManageNum >= m->ManageCount;
    if (sameRings && !m->Ready) return ContinueWholeRead(m);
    if (sameRings && sentinel->pPrev == m->pNewestRead && PlotNum == m->PlotCount) return false;
    if (sameRings) {
        // Snapshots appended since: read them alone when they account for
        // every point made since (nothing was added to older ones).
        std::vector<const CPlotManage*> fresh;
        const long long points = NewSnapshots(m, &fresh);
        if (points >= 0 && points == PlotNum - m->PlotCount &&
            static_cast<int>(fresh.size()) == ManageNum - m->ManageCount) {
            for (const CPlotManage* s : fresh) ReadSnapshot(m, s);
            NoteRings(m);
            Trim(m);
            return true;
        }
    }
    StartWholeRead(m, hours);
    ContinueWholeRead(m);
    return true;
}

// ---- Queries -------------------------------------------------------------------------------

bool TrendMemoryReady(const CTrendMemory* m) { return m->Ready; }

std::vector<CHistorySample> TrendMemorySamples(const CTrendMemory* m, const char* site) {
    auto found = m->ByName.find(site);
    if (found == m->ByName.end()) return {};
    const CTrendSite& s = m->Sites[static_cast<size_t>(found->second)];
    return std::vector<CHistorySample>(s.Samples.begin() + static_cast<long>(s.Start), s.Samples.end());
}

bool TrendMemoryNewest(const CTrendMemory* m, long long* newest) {
    if (!m->HasNewest) return false;
    *newest = m->Newest;
    return true;
}

long long TrendMemoryOldest(const CTrendMemory* m) { return m->Oldest; }
