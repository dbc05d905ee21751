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
#include <cstdio>
#include <cstring>
#include <ctime>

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
    const int formula = CurrentFormula();
    if (w->SpansFormula == formula && w->Spans.size() == w->Regions.size()) return;
    w->Spans.resize(w->Regions.size());
    for (size_t i = 0; i < w->Regions.size(); ++i) MakeRegionSpans(w->Regions[i], &w->Spans[i]);
    w->SpansFormula = formula;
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

// ---- The rule ----------------------------------------------------------------------------------------
// The only code that changes a site's status; see watch.h.

namespace {

int64_t NotBelowZero(int64_t v) { return v < 0 ? 0 : v; }

// The reading's humidity ratio, worked out when the caller gave none.
float HumidityOf(const CWatchJudgedReading& r) {
    if (r.Humidity > 0) return r.Humidity;
    return static_cast<float>(HumidityRatio(VaporPressure(r.Temp, r.RH)));
}

CWatchTransition Transition(int kind, int64_t time, float t, float rh, float humidity, int64_t duration) {
    CWatchTransition e;
    e.Kind = kind;
    e.Time = time;
    e.Temp = t;
    e.RH = rh;
    e.Humidity = humidity;
    e.DurationS = NotBelowZero(duration);
    return e;
}

}  // namespace

int WatchJudgeReading(CWatchJudgement* j, const CWatchSettings& settings, const CWatchJudgedReading& r,
                      CWatchTransition out[2]) {
    if (j->LastSeen != 0 && r.Time <= j->LastSeen) return -1;  // not a new reading
    // A line without values (nan: no current reading) is no reading at all.
    if (!std::isfinite(r.Temp) || !std::isfinite(r.RH)) return -1;
    const float humidity = HumidityOf(r);
    const int inside = r.Inside != 0 ? 1 : 0;
    int n = 0;
    if (j->Status == WATCH_NO_DATA) {
        out[n++] = Transition(WATCH_EVENT_DATA, r.Time, r.Temp, r.RH, humidity, r.Time - j->Since);
        j->Status = WATCH_UNJUDGED;
        j->Streak = 0;
    }
    if (j->Status == WATCH_UNJUDGED && j->Streak == 0) j->Since = r.Time;  // a new run begins
    j->LastSeen = r.Time;
    j->Temp = r.Temp;
    j->RH = r.RH;
    j->Humidity = humidity;

    const bool judged = j->Status == WATCH_IN || j->Status == WATCH_OUT;
    if (judged && (j->Status == WATCH_IN) == (inside == 1)) {  // agrees: any streak is over
        j->Streak = 0;
        return n;
    }
    if (j->Streak == 0 || j->StreakInside != inside) {  // the first of a streak
        j->Streak = 0;
        j->StreakInside = inside;
        j->StreakTime = r.Time;
        j->StreakTemp = r.Temp;
        j->StreakRH = r.RH;
        j->StreakHumidity = humidity;
    }
    ++j->Streak;
    if (j->Streak < (inside ? settings.ReturnAfter : settings.LeaveAfter)) return n;
    // The new status began with the first reading of the streak.
    if (!inside || j->WasOut)
        out[n++] = Transition(inside ? WATCH_EVENT_RETURNED : WATCH_EVENT_LEFT, j->StreakTime, j->StreakTemp,
                              j->StreakRH, j->StreakHumidity, j->StreakTime - j->Since);
    j->WasOut = inside ? 0 : 1;
    j->Status = inside ? WATCH_IN : WATCH_OUT;
    j->Since = j->StreakTime;
    j->Streak = 0;
    return n;
}

int WatchJudgeSilence(CWatchJudgement* j, const CWatchSettings& settings, CWatchTransition* out) {
    if (j->LastSeen == 0 || j->Status == WATCH_NO_DATA) return 0;
    const int64_t due = j->LastSeen + static_cast<int64_t>(settings.StaleMinutes) * 60;
    // A site not judged since a set was chosen has no status whose length could be told.
    *out = Transition(WATCH_EVENT_NO_DATA, due, j->Temp, j->RH, j->Humidity, j->Since > 0 ? due - j->Since : 0);
    j->Status = WATCH_NO_DATA;
    j->Since = due;
    j->Streak = 0;
    return 1;
}

void WatchJudgeAfresh(CWatchJudgement* j) {
    j->Status = WATCH_UNJUDGED;
    j->Streak = 0;
    j->Since = 0;
    j->WasOut = 0;
}

// ---- Statuses and lines ---------------------------------------------------------------------------

namespace {

bool IsMarked(int status) { return status == WATCH_OUT || status == WATCH_NO_DATA; }

// Every change of a status the site's record shows goes through here: the
// count of marked sites and the table's order follow it.
void NoteStatus(CWatch* w, int before, int after) {
    if (before == after) return;
    w->Marked += (IsMarked(after) ? 1 : 0) - (IsMarked(before) ? 1 : 0);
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

// Counts a site's change into the batch's notification, which names the
// site of each kind that comes first in the site list. A site notifies each
// kind at most once in WATCH_NOTIFY_SECONDS; what it holds back is counted.
void NoteForNotice(CWatch* w, CWatchSite* s, int kind, int place, int64_t now) {
    if (w->Settings.Notify != 1 || kind < 0 || kind > WATCH_EVENT_DATA) return;
    int64_t& last = s->NotifiedAt[kind];
    if (last != 0 && now - last < WATCH_NOTIFY_SECONDS && now >= last) {
        ++w->HeldBack;
        return;
    }
    last = now;
    CWatchNotice& n = w->Notice;
    if (place < 0) place = INT_MAX;
    if (n.Count[kind]++ == 0 || place < w->NoticePlace[kind]) {
        CopyName(n.First[kind], sizeof n.First[kind], s->Name);
        w->NoticePlace[kind] = place;
    }
}

// The rule's transitions of one site: its lines, its notification, the marks.
void ApplyTransitions(CWatch* w, CWatchSite* s, int before, const CWatchTransition* t, int count, int place,
                      int64_t now) {
    for (int i = 0; i < count; ++i) {
        AddLine(w, t[i].Kind, t[i].Time, s, t[i].Temp, t[i].RH, t[i].Humidity, t[i].DurationS);
        NoteForNotice(w, s, t[i].Kind, place, now);
    }
    NoteStatus(w, before, s->Status);
}

// Hands the batch (and the notification, when it names a site) to the worker.
void SubmitBatch(CWatch* w, bool withNotice) {
    const CWatchNotice& n = w->Notice;
    const bool changes = n.Count[0] + n.Count[1] + n.Count[2] + n.Count[3] > 0;
    const bool notify = withNotice && w->Settings.Notify == 1 && changes;
    if (notify) {
        CopyName(w->Notice.RegionSet, sizeof w->Notice.RegionSet, w->RegionSet);
        w->Notice.HeldBack = w->HeldBack;
        w->HeldBack = 0;
    }
    if (!w->Batch.empty() || notify)
        WatchSubmit(w, w->Batch.data(), static_cast<int>(w->Batch.size()), notify ? &w->Notice : nullptr);
    w->Batch.clear();
    w->Notice = CWatchNotice{};
    for (int& place : w->NoticePlace) place = INT_MAX;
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

}  // namespace

bool WatchReadingInside(CWatch* w, double temp, double rh) {
    if (w == nullptr || !w->Active || (ThreadFormula < 0 && pMain == nullptr)) return false;
    RefreshSpans(w);
    const CReading r = PlacedReading(temp, rh);
    return InsideSet(w, r.X, r.Y);
}

void WatchReadingExcess(const CWatch* w, double temp, double rh, float* c, float* pct) {
    *c = 0;
    *pct = 0;
    if (w == nullptr || !w->Active || w->Regions.empty()) return;
    const CReading r = PlacedReading(temp, rh);
    SetExcess(w, r.Temp, r.RH, r.Humidity, c, pct);
}

namespace {

// One new reading of a site through the rule. time is the reading's own,
// now the chart's clock; place is the site's place in the site list (-1
// when unknown). A reading not newer than the site's newest changes nothing.
void TakeReading(CWatch* w, CWatchSite* s, const CReading& r, int64_t time, int64_t now, int place) {
    if (s->LastSeen != 0 && time <= s->LastSeen) return;
    const int64_t stale = StaleSeconds(w);
    // The time since the previous reading counts as that reading's.
    if (w->Active && s->Start != 0 && s->Inside && s->Status != WATCH_NO_DATA && s->LastSeen != 0)
        CountInside(s, std::max(s->LastSeen, s->Start), std::min(time, s->LastSeen + stale));
    s->X = r.X;
    s->Y = r.Y;
    s->FreshAt = now;
    if (!w->Active) {
        s->LastSeen = time;
        s->Temp = r.Temp;
        s->RH = r.RH;
        s->Humidity = r.Humidity;
        return;
    }
    const int inside = InsideSet(w, r.X, r.Y) ? 1 : 0;
    s->Inside = inside;
    if (!inside) {
        float c = 0, rh = 0;
        SetExcess(w, r.Temp, r.RH, r.Humidity, &c, &rh);
        NoteExcess(s, time, c, rh);
    }
    if (s->Status == WATCH_UNJUDGED && s->Streak == 0 && s->Start == 0) s->Start = time;
    if (now + stale < w->NextStaleCheck) w->NextStaleCheck = now + stale;
    const int before = s->Status;
    CWatchTransition t[2];
    const int n = WatchJudgeReading(s, w->Settings, {time, r.Temp, r.RH, r.Humidity, inside}, t);
    ApplyTransitions(w, s, before, t, n < 0 ? 0 : n, place, now);
}

}  // namespace

// ---- Region sets ----------------------------------------------------------------------------------------

void WatchChooseRegionSet(CWatch* w, const char* name, int64_t now) {
    if (w == nullptr || pMain == nullptr) return;
    if (name == nullptr) name = "";
    if (w->Chosen && std::strncmp(w->RegionSet, name, sizeof w->RegionSet - 1) == 0) return;
    char set[sizeof w->RegionSet];
    CopyName(set, sizeof set, name);
    std::vector<CWarningRegion> regions;
    const CWarningRegion* sentinel = pMain->pWarningRegion;
    if (sentinel != nullptr)
        for (const CWarningRegion* r = sentinel->pNext; r != sentinel; r = r->pNext)
            if (std::strcmp(r->Name, set) == 0) regions.push_back(*r);
    WatchChooseRegions(w, name, regions, now);
}

void WatchChooseRegions(CWatch* w, const char* name, const std::vector<CWarningRegion>& regions, int64_t now) {
    if (w == nullptr) return;
    if (name == nullptr) name = "";
    if (w->Chosen && std::strncmp(w->RegionSet, name, sizeof w->RegionSet - 1) == 0) return;
    const bool logSwitch = w->Chosen == 1;
    const int64_t watched = now - w->SetSince;
    CopyName(w->RegionSet, sizeof w->RegionSet, name);
    w->Chosen = 1;
    w->SetSince = now;

    w->Regions = regions;
    w->SpansFormula = -1;
    w->Active = w->Regions.empty() ? 0 : 1;
    if (w->Active) RefreshSpans(w);

    // The switch itself is one line; every site starts unjudged under the new
    // set, and its newest reading, unless stale, is the first of its run.
    if (logSwitch) AddLine(w, WATCH_EVENT_SET, now, nullptr, 0, 0, 0, watched);
    const int64_t stale = StaleSeconds(w);
    for (CWatchSite& s : w->Sites) {
        ClearBuckets(&s);
        const int before = s.Status;
        WatchJudgeAfresh(&s);
        s.Start = 0;
        NoteStatus(w, before, s.Status);
        if (!w->Active || s.LastSeen == 0 || now - s.FreshAt >= stale) continue;
        const CReading r{s.Temp, s.RH, s.Humidity, s.X, s.Y};
        const int64_t time = s.LastSeen;
        s.LastSeen = 0;  // taken again, as the first reading under this set
        s.Start = time;
        TakeReading(w, &s, r, time, s.FreshAt, -1);
    }
    w->NextStaleCheck = 0;
    SubmitBatch(w, true);
}

void WatchSayRegionSetGone(CWatch* w, const char* gone, const char* instead, int64_t now) {
    if (w == nullptr || gone == nullptr || instead == nullptr) return;
    CWatchEvent e;
    e.Time = now;
    e.Kind = WATCH_EVENT_SET;
    e.DurationS = -1;
    CopyName(e.Site, sizeof e.Site, gone);
    CopyName(e.RegionSet, sizeof e.RegionSet, instead);
    WatchSubmit(w, &e, 1, nullptr);
}

// ---- Snapshots
// ---------------------------------------------------------------------------------------------

int64_t WatchRecordTime(const char* date, const char* time) {
    if (date == nullptr || time == nullptr) return -1;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (std::sscanf(date, "%d/%d/%d", &y, &mo, &d) != 3 || std::sscanf(time, "%d:%d:%d", &h, &mi, &sec) != 3)
        return -1;
    if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
        sec < 0 || sec > 60)
        return -1;
    struct tm local {};
    local.tm_year = y - 1900;
    local.tm_mon = mo - 1;
    local.tm_mday = d;
    local.tm_hour = h;
    local.tm_min = mi;
    local.tm_sec = sec;
    local.tm_isdst = -1;
    const time_t t = mktime(&local);
    return t == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(t);
}

void WatchTakeSnapshot(CWatch* w, const CPlotManage* snapshot, int64_t now,
                       const std::vector<CRecordFields>* records) {
    if (w == nullptr || snapshot == nullptr || snapshot->pPlot == nullptr) return;
    ++w->SnapshotSerial;
    w->RowsDirty = 1;  // the colour list may have changed too (new or cleared names)
    if (w->Active) RefreshSpans(w);
    // Each site's line time; a later line of the same name counts. The lines
    // of one file nearly all share one date and time: a time is converted
    // only when it differs from the line before (mktime reads the time zone
    // again each call), and when every line has the same one and the points
    // are the lines' own (one a line, newest first), every point takes it
    // without a lookup by name.
    std::unordered_map<std::string_view, int64_t> stamps;
    int64_t sharedTime = -1;  // every line's time, when they all share one; -1 otherwise
    if (records != nullptr && !records->empty()) {
        const CRecordFields& first = records->front();
        bool shared = true;
        for (const CRecordFields& f : *records) {
            if (std::strcmp(f.Date, first.Date) != 0 || std::strcmp(f.Time, first.Time) != 0) {
                shared = false;
                break;
            }
        }
        size_t line = records->size();
        const CPlot* end = snapshot->pPlot;
        for (const CPlot* p = end->pNext; shared && p != end; p = p->pNext)
            shared = line > 0 && std::strcmp(p->Name, (*records)[--line].Name) == 0;
        if (shared && line != 0) shared = false;
        if (shared) {
            const int64_t t = WatchRecordTime(first.Date, first.Time);
            sharedTime = t < 0 ? now : t;
        } else {
            stamps.reserve(records->size());
            const CRecordFields* previous = nullptr;
            int64_t t = -1;
            for (const CRecordFields& f : *records) {
                if (!std::isfinite(f.Temp) || !std::isfinite(f.RH)) continue;  // no reading: no time for its site
                if (previous == nullptr || std::strcmp(f.Date, previous->Date) != 0 ||
                    std::strcmp(f.Time, previous->Time) != 0)
                    t = WatchRecordTime(f.Date, f.Time);
                previous = &f;
                stamps[std::string_view(f.Name)] = t < 0 ? now : t;
            }
        }
    }
    const CPlot* sentinel = snapshot->pPlot;
    for (const CPlot* p = sentinel->pNext; p != sentinel; p = p->pNext) {
        if (p->Name[0] == 0) continue;  // a solo point: no site
        // A line without values says the site has no current reading: nothing to judge, and
        // its freshness runs on from its last reading (an earlier line of the name may count).
        if (!std::isfinite(p->Temp) || !std::isfinite(p->RH)) continue;
        const int i = SiteOfPoint(w, p);
        if (i < 0) continue;
        CWatchSite& s = w->Sites[static_cast<size_t>(i)];
        // Points run from the file's last line back: a name met twice keeps its last line.
        if (s.Snapshot == w->SnapshotSerial) continue;
        s.Snapshot = w->SnapshotSerial;
        int64_t time = now;
        if (sharedTime >= 0) {
            time = sharedTime;
        } else if (!stamps.empty()) {
            auto it = stamps.find(std::string_view(p->Name));
            if (it != stamps.end()) time = it->second;
        }
        TakeReading(w, &s, CReading{p->Temp, p->RH, p->Humidity, p->X, p->Y}, time, now,
                    p->NameColorPlace - 1);
    }
    SubmitBatch(w, true);
}

// ---- Time
// -----------------------------------------------------------------------------------------------------

void WatchTick(CWatch* w, int64_t now) {
    if (w == nullptr || !w->Active || now < w->NextStaleCheck) return;
    const int64_t stale = StaleSeconds(w);
    int64_t next = INT64_MAX;
    for (size_t i = 0; i < w->Sites.size(); ++i) {
        CWatchSite& s = w->Sites[i];
        if (s.Status == WATCH_NO_DATA || s.LastSeen == 0) continue;
        const int64_t due = s.FreshAt + stale;  // on the chart's clock
        if (due > now) {
            next = std::min(next, due);
            continue;
        }
        if (s.Inside && s.Start != 0) CountInside(&s, std::max(s.LastSeen, s.Start), s.LastSeen + stale);
        const int before = s.Status;
        CWatchTransition t;
        const int n = WatchJudgeSilence(&s, w->Settings, &t);
        ApplyTransitions(w, &s, before, &t, n, FindPlotNamePlace(s.Name), now);
    }
    w->NextStaleCheck = next;
    SubmitBatch(w, true);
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
    // A site being judged has a share too: the counts decide its status, not its time inside.
    if (w == nullptr || !w->Active || (s.Status == WATCH_UNJUDGED && s.LastSeen == 0) || now < 0) return -1.0;
    int64_t first = 0, last = 0;
    WindowOf(now, &first, &last);
    const int64_t from = std::max(s.Start, first * WATCH_BUCKET_SECONDS);
    if (now <= from) return -1.0;
    int64_t inside = 0;
    for (const CWatchBucket& b : s.Buckets)
        if (b.Number >= first && b.Number <= last) inside += b.InsideS;
    // The stretch since the newest reading is not counted yet.
    if (s.Inside && s.Status != WATCH_NO_DATA) {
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

// The step of a site falling silent: the silence rule applied to its judgement.
static CWatchReplayStep SilenceStep(const CWatch* w, CWatchJudgement* j, int64_t stale) {
    CWatchReplayStep silence;
    silence.Count = WatchJudgeSilence(j, w->Settings, silence.Changes);
    silence.Time = silence.Count > 0 ? silence.Changes[0].Time : j->LastSeen + stale;
    silence.Status = j->Status;
    silence.Since = j->Since;
    return silence;
}

void WatchReplay(CWatch* w, CWatchJudgement* j, const CWatchReading* readings, int count, int64_t end,
                 int64_t silentBy, CWatchReplay* out) {
    out->Steps.clear();
    out->Inside.clear();
    if (w == nullptr || j == nullptr || readings == nullptr || count <= 0) return;
    // Where a reading lies needs the formula: the thread's own, or the program's.
    const bool placed = w->Active && (ThreadFormula >= 0 || pMain != nullptr);
    if (placed) RefreshSpans(w);
    out->Steps.reserve(static_cast<size_t>(count) + 1);
    out->Inside.reserve(static_cast<size_t>(count));
    const int64_t stale = StaleSeconds(w);
    int64_t insideFrom = -1;  // time of the newest reading while it lies inside, else -1
    int64_t newest = INT64_MIN;
    for (int i = 0; i < count; ++i) {
        const CWatchReading& r = readings[i];
        // A snapshot names a site once: of readings at the same time the last counts.
        if (i + 1 < count && readings[i + 1].Time == r.Time) continue;
        if (!std::isfinite(r.Temp) || !std::isfinite(r.RH)) continue;  // stored without values
        if (r.Time <= newest) continue;                                // older than the one before
        newest = r.Time;
        if (insideFrom >= 0) out->Inside.push_back({insideFrom, std::min(r.Time, insideFrom + stale), 0});

        if (j->LastSeen != 0 && r.Time - j->LastSeen >= stale) out->Steps.push_back(SilenceStep(w, j, stale));
        const CReading p = PlacedReading(r.Temp, r.RH);
        CWatchReplayStep step;
        step.Time = r.Time;
        step.Reading = 1;
        step.Inside = placed && InsideSet(w, p.X, p.Y) ? 1 : 0;
        if (!step.Inside && w->Active && !w->Regions.empty())
            SetExcess(w, p.Temp, p.RH, p.Humidity, &step.ExcessC, &step.ExcessRh);
        const int n =
            WatchJudgeReading(j, w->Settings, {r.Time, p.Temp, p.RH, p.Humidity, step.Inside}, step.Changes);
        step.Count = n < 0 ? 0 : n;
        step.Status = j->Status;
        step.Since = j->Since;
        out->Steps.push_back(step);
        insideFrom = step.Inside ? r.Time : -1;
    }
    if (insideFrom >= 0)
        out->Inside.push_back(
            {insideFrom, std::min(end, insideFrom + stale), end < insideFrom + stale ? 1 : 0});
    if (j->LastSeen != 0 && silentBy >= j->LastSeen + stale)  // INT64_MIN: never
        out->Steps.push_back(SilenceStep(w, j, stale));
}

// Archived readings older than the site's live judging are counted like live
// ones, as a replay finds them: each inside reading's stretch in its half
// hours, each outside reading's excess in its half hour. A site not met yet
// takes the newest archived reading as its own, and its status from the
// replay (without lines: the run that read them logged them).
void WatchSeedSite(CWatch* w, const char* name, const CWatchReading* readings, int count, int64_t now) {
    if (w == nullptr || !w->Active || name == nullptr || name[0] == 0 || readings == nullptr || count <= 0)
        return;
    RefreshSpans(w);
    const int index = SiteByName(w, name);
    if (index < 0) return;
    CWatchSite* s = &w->Sites[static_cast<size_t>(index)];
    // Decided live: the archive only fills the share. Pending (live readings
    // not yet enough to decide): the archive comes before them in the rule.
    const bool judged = s->Status != WATCH_UNJUDGED;
    const bool pending = !judged && s->Start != 0 && s->LastSeen != 0;
    const bool live = judged || pending;
    const int64_t limit = live ? s->Start : now + 1;  // live judging covers the rest

    std::vector<CWatchReading> day;  // the last 24 hours before the limit
    day.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (readings[i].Time >= now - DAY_SECONDS && readings[i].Time < limit) day.push_back(readings[i]);

    // A site judged live keeps its judgement: the replay runs on a copy. A
    // site not met yet or pending starts afresh, its live run after the archive.
    const CWatchSite kept = *s;
    CWatchJudgement judgement = *s;
    WatchJudgeAfresh(&judgement);
    judgement.LastSeen = 0;
    CWatchReplay replay;
    WatchReplay(w, &judgement, day.data(), static_cast<int>(day.size()), live ? limit : now,
                pending ? INT64_MIN : now, &replay);
    const CWatchReplayStep* first = nullptr;
    const CWatchReplayStep* last = nullptr;
    for (const CWatchReplayStep& step : replay.Steps) {
        if (!step.Reading) continue;
        if (first == nullptr) first = &step;
        last = &step;
    }
    if (first == nullptr) return;
    // A site not met yet has its last stretch counted live while it runs on.
    for (const CWatchStretch& stretch : replay.Inside)
        if (live || !stretch.Cut) CountInside(s, stretch.From, stretch.To);
    for (const CWatchReplayStep& step : replay.Steps)
        if (step.Reading && !step.Inside) NoteExcess(s, step.Time, step.ExcessC, step.ExcessRh);
    if (live) {
        s->Start = std::min(s->Start, first->Time);
        w->RowsDirty = 1;
        if (judged) return;
    }
    const int before = s->Status;
    static_cast<CWatchJudgement&>(*s) = judgement;
    if (!pending) {
        // A site seen only in the archive keeps its newest archived reading
        // until a live one comes, and has no data StaleMinutes after it.
        for (size_t i = day.size(); i-- > 0;) {
            if (day[i].Time != last->Time) continue;
            const CReading newest = PlacedReading(day[i].Temp, day[i].RH);  // the last of its time counted
            s->X = newest.X;
            s->Y = newest.Y;
            break;
        }
        s->Start = first->Time;
        s->Inside = last->Inside;
        s->FreshAt = last->Time;  // the chart's clock knows no later reading
        NoteStatus(w, before, s->Status);
        w->NextStaleCheck = std::min(w->NextStaleCheck, last->Time + StaleSeconds(w));
        return;
    }
    // The live run: its first reading and, when it had more, its newest (the
    // readings between them lay on the same side).
    CWatchTransition unused;
    if (kept.StreakTime - s->LastSeen >= StaleSeconds(w)) WatchJudgeSilence(s, w->Settings, &unused);
    CWatchTransition lines[4];
    int n = 0;
    const int r1 = WatchJudgeReading(
        s, w->Settings, {kept.StreakTime, kept.StreakTemp, kept.StreakRH, kept.StreakHumidity, kept.StreakInside},
        lines + n);
    n += r1 > 0 ? r1 : 0;
    if (kept.Streak > 1) {
        const int r2 = WatchJudgeReading(
            s, w->Settings, {kept.LastSeen, kept.Temp, kept.RH, kept.Humidity, kept.StreakInside}, lines + n);
        n += r2 > 0 ? r2 : 0;
    }
    s->LastSeen = kept.LastSeen;
    s->Temp = kept.Temp;
    s->RH = kept.RH;
    s->Humidity = kept.Humidity;
    s->X = kept.X;
    s->Y = kept.Y;
    s->Inside = kept.Inside;
    s->FreshAt = kept.FreshAt;
    ApplyTransitions(w, s, before, lines, n, FindPlotNamePlace(s->Name), kept.FreshAt);
    SubmitBatch(w, true);
}
