// The watch's judgement: every named site's newest reading against the chosen
// region set, by the pixels its outlines enclose; the debounce of leaving and
// returning, sites running out of data, set switches, and the half hours that
// give the share inside and the worst excursion.
//
// Sections: settings, start and end · the set's geometry · half hours ·
// statuses and lines · sites · readings · region sets · snapshots · time ·
// keys · share and worst · the archive seam
//
// Times are seconds since the epoch, handed in by the caller, so that the
// judgement can be replayed exactly.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "chart/chart.h"
#include "platform/kit.h"
#include "psychro/psychro.h"
#include "state/state.h"
#include "watch/watch.h"

CWatch* pWatch = nullptr;

namespace {

constexpr int SITES_MAX = 65535;  // sites watched; later names are left out
constexpr int64_t DAY_SECONDS = 24 * 3600;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int64_t StaleSeconds(const CWatch* w) { return static_cast<int64_t>(w->Settings.StaleMinutes) * 60; }

}  // namespace

// ---- Settings, start and end ------------------------------------------------------------

CWatchSettings ClampWatchSettings(const CWatchSettings& s) {
    CWatchSettings out;
    out.StaleMinutes = Clamp(s.StaleMinutes, 1, 1440);
    out.LeaveAfter = Clamp(s.LeaveAfter, 1, 100);
    out.ReturnAfter = Clamp(s.ReturnAfter, 1, 100);
    out.Notify = s.Notify != 0 ? 1 : 0;
    return out;
}

CWatch* NewWatch(const CWatchSettings& settings, const char* logPath) {
    CWatch* w = new CWatch;
    w->Settings = ClampWatchSettings(settings);
    if (logPath == nullptr || logPath[0] == 0) logPath = "log/excursions.csv";
    // Fixed now: the current directory may move later (the Open-file dialog).
    char directory[4096];
    if (logPath[0] != '/' && getcwd(directory, sizeof directory) != nullptr)
        w->LogPath = std::string(directory) + "/" + logPath;
    else
        w->LogPath = logPath;
    w->Batch.reserve(64);
    return w;
}

void DeleteWatch(CWatch* w) {
    if (w == nullptr) return;
    WatchStopWorker(w);
    delete w;
}

// ---- The set's geometry ---------------------------------------------------------------------

namespace {

// The spans follow the outlines as drawn, which follow the formula.
void RefreshSpans(CWatch* w) {
    if (w->SpansFormula == pMain->Formula && w->Spans.size() == w->Regions.size()) return;
    w->Spans.resize(w->Regions.size());
    for (size_t i = 0; i < w->Regions.size(); ++i) MakeRegionSpans(w->Regions[i], &w->Spans[i]);
    w->SpansFormula = pMain->Formula;
}

// A point drawn at chart pixel (x, y) lies inside one of the set's outlines.
bool InsideSet(const CWatch* w, int x, int y) {
    for (const CRegionSpans& spans : w->Spans)
        if (RegionSpansContain(spans, x, y)) return true;
    return false;
}

// How far a reading lies outside one region: °C (its temperature's or dew
// point's distance from their bounds, whichever is larger) and %RH.
void RegionExcess(const CWarningRegion& r, double t, double rh, double dew, double* c, double* pct) {
    double degrees = std::max({0.0, r.TempMin - t, t - r.TempMax});
    if (r.DewPointMode == 1 || r.DewPointMode == 3) degrees = std::max(degrees, dew - r.DewPointMax);
    if (r.DewPointMode == 2 || r.DewPointMode == 3) degrees = std::max(degrees, r.DewPointMin - dew);
    *c = degrees;
    *pct = std::max({0.0, r.RhMin - rh, rh - r.RhMax});
}

// How far a reading lies outside the set: that of its nearest region, where
// 1 °C weighs as much as 5 %RH. Not numbers for a reading that is none.
void SetExcess(const CWatch* w, double t, double rh, double humidity, float* c, float* pct) {
    const double dew = DewPoint(humidity);  // °C
    double bestC = NAN, bestRh = NAN, best = INFINITY;
    for (const CWarningRegion& r : w->Regions) {
        double rc = 0, rrh = 0;
        RegionExcess(r, t, rh, dew, &rc, &rrh);
        if (rc + rrh / 5.0 < best) {
            best = rc + rrh / 5.0;
            bestC = rc;
            bestRh = rrh;
        }
    }
    *c = static_cast<float>(bestC);
    *pct = static_cast<float>(bestRh);
}

}  // namespace

// ---- Half hours --------------------------------------------------------------------------------

namespace {

// The half hour holding time, emptied when its place held an older one; null
// for a time older than the place's half hour (or before the epoch).
CWatchBucket* BucketAt(CWatchSite* s, int64_t time) {
    if (time < 0) return nullptr;
    const int64_t number = time / WATCH_BUCKET_SECONDS;
    CWatchBucket& b = s->Buckets[number % WATCH_BUCKETS];
    if (b.Number == number) return &b;
    if (b.Number > number) return nullptr;
    b = CWatchBucket{};
    b.Number = number;
    return &b;
}

// Counts [from, to) as time inside, split over its half hours.
void CountInside(CWatchSite* s, int64_t from, int64_t to) {
    if (to - from > DAY_SECONDS) from = to - DAY_SECONDS;
    while (from < to) {
        const int64_t end = std::min(to, (from / WATCH_BUCKET_SECONDS + 1) * WATCH_BUCKET_SECONDS);
        if (CWatchBucket* b = BucketAt(s, from)) b->InsideS += static_cast<int>(end - from);
        from = end;
    }
}

// Keeps an excursion (°C, %RH) in the half hour it happened in.
void NoteExcess(CWatchSite* s, int64_t time, float c, float rh) {
    if (!std::isfinite(c) || !std::isfinite(rh)) return;
    if (CWatchBucket* b = BucketAt(s, time)) {
        b->WorstC = std::max(b->WorstC, c);
        b->WorstRh = std::max(b->WorstRh, rh);
    }
}

void ClearBuckets(CWatchSite* s) {
    for (CWatchBucket& b : s->Buckets) b = CWatchBucket{};
}

}  // namespace

// ---- Statuses and lines ---------------------------------------------------------------------------

namespace {

bool IsMarked(int status) { return status == WATCH_OUT || status == WATCH_NO_DATA; }

// Every change of a status goes through here: the count of marked sites and
// the table's order follow it.
void SetStatus(CWatch* w, CWatchSite* s, int status, int64_t since) {
    w->Marked += (IsMarked(status) ? 1 : 0) - (IsMarked(s->Status) ? 1 : 0);
    s->Status = status;
    s->Since = since;
    s->Streak = 0;
    w->RowsDirty = 1;
}

void CopyName(char* dst, size_t size, const char* src) {
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Adds one log line to the batch of this snapshot or tick.
void AddLine(CWatch* w, int kind, int64_t time, const CWatchSite* s, float t, float rh, float humidity,
             int64_t duration) {
    CWatchEvent e;
    e.Time = time;
    e.Kind = kind;
    if (s != nullptr) {
        CopyName(e.Site, sizeof e.Site, s->Name);
        e.HasReading = 1;
        e.Temp = t;
        e.RH = rh;
        e.DewPoint = static_cast<float>(DewPoint(humidity));
    }
    CopyName(e.RegionSet, sizeof e.RegionSet, w->RegionSet);
    e.DurationS = duration < 0 ? 0 : duration;
    w->Batch.push_back(e);
}

// Counts a site that left or returned into the snapshot's notification,
// which names the one that comes first in the site list.
void NoteForNotice(CWatch* w, const CWatchSite* s, bool left, int place) {
    CWatchNotice& n = w->Notice;
    int& count = left ? n.Left : n.Returned;
    int& first = left ? w->NoticeLeftPlace : w->NoticeReturnedPlace;
    if (place < 0) place = INT_MAX;
    if (count++ == 0 || place < first) {
        CopyName(left ? n.FirstLeft : n.FirstReturned, sizeof n.FirstLeft, s->Name);
        first = place;
    }
}

// Hands the batch (and the notification, when it names a site) to the worker.
void SubmitBatch(CWatch* w, bool withNotice) {
    const bool notify =
        withNotice && w->Settings.Notify == 1 && (w->Notice.Left > 0 || w->Notice.Returned > 0);
    if (notify) CopyName(w->Notice.RegionSet, sizeof w->Notice.RegionSet, w->RegionSet);
    if (!w->Batch.empty() || notify)
        WatchSubmit(w, w->Batch.data(), static_cast<int>(w->Batch.size()), notify ? &w->Notice : nullptr);
    w->Batch.clear();
    w->Notice = CWatchNotice{};
    w->NoticeLeftPlace = w->NoticeReturnedPlace = INT_MAX;
}

}  // namespace

// ---- Sites --------------------------------------------------------------------------------------------

namespace {

int FindSiteIndex(const CWatch* w, const char* name) {
    auto it = w->Index.find(std::string_view(name));
    return it == w->Index.end() ? -1 : it->second;
}

// The site of that name, added when new; -1 when the watch is full.
int SiteByName(CWatch* w, const char* name) {
    const int found = FindSiteIndex(w, name);
    if (found >= 0) return found;
    if (static_cast<int>(w->Sites.size()) >= SITES_MAX) return -1;
    w->Sites.emplace_back();
    CWatchSite& s = w->Sites.back();
    CopyName(s.Name, sizeof s.Name, name);
    const int index = static_cast<int>(w->Sites.size()) - 1;
    w->Index.emplace(std::string(s.Name), index);
    w->RowsDirty = 1;
    return index;
}

// The site of a point: its colour-list place is a hint, checked by name.
int SiteOfPoint(CWatch* w, const CPlot* p) {
    const int place = static_cast<int>(p->NameColorPlace) - 1;
    if (place >= 0 && place < static_cast<int>(w->SiteOfPlace.size())) {
        const int i = w->SiteOfPlace[static_cast<size_t>(place)];
        if (i >= 0 && std::strcmp(w->Sites[static_cast<size_t>(i)].Name, p->Name) == 0) return i;
    }
    const int i = SiteByName(w, p->Name);
    if (i >= 0 && place >= 0) {
        if (place >= static_cast<int>(w->SiteOfPlace.size()))
            w->SiteOfPlace.resize(static_cast<size_t>(place) + 1, -1);
        w->SiteOfPlace[static_cast<size_t>(place)] = i;
    }
    return i;
}

}  // namespace

const CWatchSite* FindWatchSite(const CWatch* w, const char* name) {
    if (w == nullptr || name == nullptr) return nullptr;
    const int i = FindSiteIndex(w, name);
    return i < 0 ? nullptr : &w->Sites[static_cast<size_t>(i)];
}

// ---- Readings ------------------------------------------------------------------------------------------

namespace {

// One reading as a point of the chart shows it.
struct CReading {
    float Temp, RH, Humidity;  // °C, %, kg/kg(DA)
    int X, Y;                  // chart pixels
};

// A reading placed as AddPlot places a point.
CReading PlacedReading(double t, double rh) {
    CReading r;
    r.Temp = static_cast<float>(t);
    r.RH = static_cast<float>(rh);
    r.Humidity = static_cast<float>(HumidityRatio(VaporPressure(t, rh)));
    r.X = TruncPixel(ChartXFromTemp(r.Temp));
    r.Y = TruncPixel(ChartYFromHumidity(r.Humidity));
    return r;
}

// Judges a site afresh from its newest reading: no debounce, no line.
void JudgeAfresh(CWatch* w, CWatchSite* s, int64_t now) {
    if (now - s->LastSeen >= StaleSeconds(w)) {
        SetStatus(w, s, WATCH_NO_DATA, s->LastSeen + StaleSeconds(w));
        return;
    }
    s->Inside = InsideSet(w, s->X, s->Y) ? 1 : 0;
    if (!s->Inside) {
        float c = 0, rh = 0;
        SetExcess(w, s->Temp, s->RH, s->Humidity, &c, &rh);
        NoteExcess(s, now, c, rh);
    }
    SetStatus(w, s, s->Inside ? WATCH_IN : WATCH_OUT, now);
}

// One new reading of a judged or unjudged site at time now; place is the
// site's place in the site list (-1 when unknown).
void TakeReading(CWatch* w, CWatchSite* s, const CReading& r, int64_t now, int place) {
    const int64_t stale = StaleSeconds(w);
    // The time since the previous reading counts as that reading's.
    if (w->Active && s->Inside && (s->Status == WATCH_IN || s->Status == WATCH_OUT))
        CountInside(s, std::max(s->LastSeen, s->Start), std::min(now, s->LastSeen + stale));
    s->Temp = r.Temp;
    s->RH = r.RH;
    s->Humidity = r.Humidity;
    s->X = r.X;
    s->Y = r.Y;
    s->LastSeen = now;
    if (!w->Active) return;

    const int inside = InsideSet(w, r.X, r.Y) ? 1 : 0;
    s->Inside = inside;
    if (!inside) {
        float c = 0, rh = 0;
        SetExcess(w, r.Temp, r.RH, r.Humidity, &c, &rh);
        NoteExcess(s, now, c, rh);
    }
    if (now + stale < w->NextStaleCheck) w->NextStaleCheck = now + stale;

    switch (s->Status) {
        case WATCH_UNJUDGED:
            s->Start = now;
            SetStatus(w, s, inside ? WATCH_IN : WATCH_OUT, now);
            break;
        case WATCH_NO_DATA:
            AddLine(w, WATCH_EVENT_DATA, now, s, r.Temp, r.RH, r.Humidity, now - s->Since);
            SetStatus(w, s, inside ? WATCH_IN : WATCH_OUT, now);
            break;
        case WATCH_IN:
        case WATCH_OUT: {
            const bool agrees = (s->Status == WATCH_IN) == (inside == 1);
            if (agrees) {
                s->Streak = 0;
                break;
            }
            if (s->Streak++ == 0) {
                s->StreakTime = now;
                s->StreakTemp = r.Temp;
                s->StreakRH = r.RH;
                s->StreakHumidity = r.Humidity;
            }
            const bool leaving = s->Status == WATCH_IN;
            if (s->Streak < (leaving ? w->Settings.LeaveAfter : w->Settings.ReturnAfter)) break;
            // The new state began with the first reading of the streak.
            AddLine(w, leaving ? WATCH_EVENT_LEFT : WATCH_EVENT_RETURNED, s->StreakTime, s, s->StreakTemp,
                    s->StreakRH, s->StreakHumidity, s->StreakTime - s->Since);
            NoteForNotice(w, s, leaving, place);
            SetStatus(w, s, leaving ? WATCH_OUT : WATCH_IN, s->StreakTime);
            break;
        }
        default:
            break;
    }
}

}  // namespace

// ---- Region sets ----------------------------------------------------------------------------------------

void WatchChooseRegionSet(CWatch* w, const char* name, int64_t now) {
    if (w == nullptr || pMain == nullptr) return;
    if (name == nullptr) name = "";
    if (w->Chosen && std::strncmp(w->RegionSet, name, sizeof w->RegionSet - 1) == 0) return;
    const bool logSwitch = w->Chosen == 1;
    const int64_t watched = now - w->SetSince;
    CopyName(w->RegionSet, sizeof w->RegionSet, name);
    w->Chosen = 1;
    w->SetSince = now;

    w->Regions.clear();
    const CWarningRegion* sentinel = pMain->pWarningRegion;
    if (sentinel != nullptr)
        for (const CWarningRegion* r = sentinel->pNext; r != sentinel; r = r->pNext)
            if (std::strcmp(r->Name, w->RegionSet) == 0) w->Regions.push_back(*r);
    w->SpansFormula = -1;
    w->Active = w->Regions.empty() ? 0 : 1;
    if (w->Active) RefreshSpans(w);

    // The switch itself is one line; every site starts afresh under the new set.
    if (logSwitch) {
        AddLine(w, WATCH_EVENT_SET, now, nullptr, 0, 0, 0, watched);
        SubmitBatch(w, false);
    }
    for (CWatchSite& s : w->Sites) {
        ClearBuckets(&s);
        if (!w->Active || s.LastSeen == 0) {
            SetStatus(w, &s, WATCH_UNJUDGED, 0);
            continue;
        }
        s.Start = now;
        JudgeAfresh(w, &s, now);
    }
    w->NextStaleCheck = 0;
}

// ---- Snapshots
// ---------------------------------------------------------------------------------------------

void WatchTakeSnapshot(CWatch* w, const CPlotManage* snapshot, int64_t now) {
    if (w == nullptr || snapshot == nullptr || snapshot->pPlot == nullptr) return;
    ++w->SnapshotSerial;
    w->RowsDirty = 1;  // the colour list may have changed too (new or cleared names)
    if (w->Active) RefreshSpans(w);
    const CPlot* sentinel = snapshot->pPlot;
    for (const CPlot* p = sentinel->pNext; p != sentinel; p = p->pNext) {
        if (p->Name[0] == 0) continue;  // a solo point: no site
        const int i = SiteOfPoint(w, p);
        if (i < 0) continue;
        CWatchSite& s = w->Sites[static_cast<size_t>(i)];
        // Points run from the file's last line back: a name met twice keeps its last line.
        if (s.Snapshot == w->SnapshotSerial) continue;
        s.Snapshot = w->SnapshotSerial;
        TakeReading(w, &s, CReading{p->Temp, p->RH, p->Humidity, p->X, p->Y}, now, p->NameColorPlace - 1);
    }
    SubmitBatch(w, true);
}

// ---- Time
// -----------------------------------------------------------------------------------------------------

void WatchTick(CWatch* w, int64_t now) {
    if (w == nullptr || !w->Active || now < w->NextStaleCheck) return;
    const int64_t stale = StaleSeconds(w);
    int64_t next = INT64_MAX;
    for (CWatchSite& s : w->Sites) {
        if (s.Status != WATCH_IN && s.Status != WATCH_OUT) continue;
        const int64_t due = s.LastSeen + stale;
        if (due > now) {
            next = std::min(next, due);
            continue;
        }
        if (s.Inside) CountInside(&s, std::max(s.LastSeen, s.Start), due);
        AddLine(w, WATCH_EVENT_NO_DATA, due, &s, s.Temp, s.RH, s.Humidity, due - s.Since);
        SetStatus(w, &s, WATCH_NO_DATA, due);
    }
    w->NextStaleCheck = next;
    SubmitBatch(w, false);
}

// ---- Keys
// --------------------------------------------------------------------------------------------------------

void WatchProcessKey(CWatch* w) {
    if (w == nullptr) return;
    const int held = KitCheckKey(WATCH_KEY_W) ? 1 : 0;
    if (held == 1 && w->PrevKeyW == 0) w->ShowTable = w->ShowTable ? 0 : 1;
    w->PrevKeyW = held;
}

// ---- Share and worst
// ------------------------------------------------------------------------------------------

namespace {

// The half hours of the last 24 hours: numbers first..last.
void WindowOf(int64_t now, int64_t* first, int64_t* last) {
    *last = now / WATCH_BUCKET_SECONDS;
    *first = *last - (WATCH_BUCKETS - 1);
}

}  // namespace

double WatchShareInside(const CWatch* w, const CWatchSite& s, int64_t now) {
    if (w == nullptr || !w->Active || s.Status == WATCH_UNJUDGED || now < 0) return -1.0;
    int64_t first = 0, last = 0;
    WindowOf(now, &first, &last);
    const int64_t from = std::max(s.Start, first * WATCH_BUCKET_SECONDS);
    if (now <= from) return -1.0;
    int64_t inside = 0;
    for (const CWatchBucket& b : s.Buckets)
        if (b.Number >= first && b.Number <= last) inside += b.InsideS;
    // The stretch since the newest reading is not counted yet.
    if (s.Inside && (s.Status == WATCH_IN || s.Status == WATCH_OUT)) {
        const int64_t a = std::max({s.LastSeen, s.Start, from});
        const int64_t e = std::min(now, s.LastSeen + StaleSeconds(w));
        if (e > a) inside += e - a;
    }
    const double share = static_cast<double>(inside) / static_cast<double>(now - from);
    return std::clamp(share, 0.0, 1.0);
}

void WatchWorstExcursion(const CWatch* w, const CWatchSite& s, int64_t now, float* c, float* rh) {
    *c = 0;
    *rh = 0;
    if (w == nullptr || !w->Active) return;
    int64_t first = 0, last = 0;
    WindowOf(now, &first, &last);
    for (const CWatchBucket& b : s.Buckets) {
        if (b.Number < first || b.Number > last) continue;
        *c = std::max(*c, b.WorstC);
        *rh = std::max(*rh, b.WorstRh);
    }
}

// ---- The archive seam
// ---------------------------------------------------------------------------------------------

// Archived readings older than the site's live judging are counted like live
// ones: each reading's time up to the next (at most StaleMinutes) inside or
// not, each outside reading's excursion in its half hour. A site not met yet
// takes the newest archived reading as its own and the time its trailing run
// of inside (or outside) readings began as when its status began.
void WatchSeedSite(CWatch* w, const char* name, const CWatchReading* readings, int count, int64_t now) {
    if (w == nullptr || !w->Active || name == nullptr || name[0] == 0 || readings == nullptr || count <= 0)
        return;
    RefreshSpans(w);
    const int index = SiteByName(w, name);
    if (index < 0) return;
    CWatchSite* s = &w->Sites[static_cast<size_t>(index)];
    const bool live = s->Status != WATCH_UNJUDGED;
    const int64_t limit = live ? s->Start : now + 1;  // live judging covers the rest
    const int64_t stale = StaleSeconds(w);

    int64_t firstTime = -1, prevTime = -1, runStart = -1;
    int prevInside = -1;
    CReading newest{};
    for (int i = 0; i < count; ++i) {
        const CWatchReading& r = readings[i];
        if (r.Time < now - DAY_SECONDS || r.Time >= limit || r.Time < prevTime) continue;
        const CReading placed = PlacedReading(r.Temp, r.RH);
        const int inside = InsideSet(w, placed.X, placed.Y) ? 1 : 0;
        if (!inside) {
            float c = 0, pct = 0;
            SetExcess(w, placed.Temp, placed.RH, placed.Humidity, &c, &pct);
            NoteExcess(s, r.Time, c, pct);
        }
        if (prevInside == 1) CountInside(s, prevTime, std::min(r.Time, prevTime + stale));
        if (inside != prevInside) runStart = r.Time;
        if (firstTime < 0) firstTime = r.Time;
        prevTime = r.Time;
        prevInside = inside;
        newest = placed;
    }
    if (firstTime < 0) return;
    if (live) {
        if (prevInside == 1) CountInside(s, prevTime, std::min(limit, prevTime + stale));
        s->Start = std::min(s->Start, firstTime);
        w->RowsDirty = 1;
        return;
    }
    // A site seen only in the archive: its newest reading stands until a live one comes.
    s->Temp = newest.Temp;
    s->RH = newest.RH;
    s->Humidity = newest.Humidity;
    s->X = newest.X;
    s->Y = newest.Y;
    s->LastSeen = prevTime;
    s->Start = firstTime;
    s->Inside = prevInside;
    if (now - prevTime >= stale) {
        // Silent since: inside up to the stale limit, as a live site going silent counts.
        if (prevInside == 1) CountInside(s, prevTime, prevTime + stale);
        SetStatus(w, s, WATCH_NO_DATA, prevTime + stale);
    } else {
        SetStatus(w, s, prevInside ? WATCH_IN : WATCH_OUT, runStart);
    }
    w->NextStaleCheck = std::min(w->NextStaleCheck, prevTime + stale);
}
