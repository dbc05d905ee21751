// Building a report: each site's readings of the period (and of a day before
// it) streamed from the archive, judged by the watch, counted.
//
// Sections: sets · one site's readings · intervals and gaps · the whole report
//
// One site's readings are held at a time (a month at one a minute is about a
// megabyte); every site gets a judgement of its own (CWatchJudgement, driven
// by the watch's rule), so that no site's time runs back when the next one
// starts. One watch without sites, the set chosen, says where readings lie.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "chart/chart.h"
#include "platform/kit_convert.h"
#include "psychro/psychro.h"
#include "report/report.h"
#include "state/state.h"

namespace {

constexpr long long WARMUP_SECONDS = 24 * 3600;  // read before the period: the status it begins with
constexpr int GAP_INTERVALS = 3;                  // a gap is longer than this many intervals
constexpr int RECENT = 128;                       // readings remembered: more than leave_after's limit

double MonotonicSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

// ---- Sets ----------------------------------------------------------------------------------------

std::vector<std::string> ReportSetNames() {
    std::vector<std::string> names;
    const CWarningRegion* sentinel = pMain != nullptr ? pMain->pWarningRegion : nullptr;
    if (sentinel == nullptr) return names;
    for (const CWarningRegion* r = sentinel->pNext; r != sentinel; r = r->pNext)
        if (r->pPrev == sentinel || std::strcmp(r->Name, r->pPrev->Name) != 0) names.push_back(r->Name);
    return names;
}

std::string ReportFindSet(const std::string& utf8) {
    for (const std::string& name : ReportSetNames())
        if (KitConvertCp932ToUtf8(name) == utf8) return name;
    return "";
}

std::vector<CWarningRegion> ReportSetRegions(const std::string& name) {
    std::vector<CWarningRegion> regions;
    const CWarningRegion* sentinel = pMain != nullptr ? pMain->pWarningRegion : nullptr;
    if (sentinel != nullptr)
        for (const CWarningRegion* r = sentinel->pNext; r != sentinel; r = r->pNext)
            if (name == r->Name) regions.push_back(*r);
    return regions;
}

CReportFormula::CReportFormula(int formula) : Before(ThreadFormula) { ThreadFormula = std::clamp(formula, 0, 3); }
CReportFormula::~CReportFormula() { ThreadFormula = Before; }

// ---- Figures --------------------------------------------------------------------------------------

double ReportCoverage(const CReportSite& s) {
    if (s.Expected <= 0) return 0.0;
    return std::min(1.0, static_cast<double>(s.Covered) / static_cast<double>(s.Expected));
}

double ReportShareInside(const CReport& report, const CReportSite& s) {
    const long long period = report.Settings.To + 1 - report.Settings.From;
    if (period <= 0) return 0.0;
    return std::clamp(static_cast<double>(s.InsideS) / static_cast<double>(period), 0.0, 1.0);
}

long long ReportLongest(const CReportSite& s) {
    long long longest = 0;
    for (const CReportExcursion& e : s.Excursions) longest = std::max(longest, e.LengthS);
    return longest;
}

void ReportWorst(const CReportSite& s, float* c, float* rh) {
    *c = 0;
    *rh = 0;
    for (const CReportExcursion& e : s.Excursions) {
        *c = std::max(*c, e.WorstC);
        *rh = std::max(*rh, e.WorstRh);
    }
}

// ---- One site's readings ----------------------------------------------------------------------------

namespace {

// A reading remembered for the excursion it may turn out to begin.
struct CRecent {
    long long Time;
    float C, Rh;  // its distance outside, °C and %RH; 0 when inside
};

// Follows one site's judgement and counts what the report shows.
struct CSiteRun {
    const CReportSettings* Settings = nullptr;
    CWatch* Watch = nullptr;      // the set chosen, no sites: where a reading lies
    CWatchJudgement Judgement;    // the site's, driven by the watch's rule
    std::string Name;             // CP932, as the watch keeps it
    CReportSite* Site = nullptr;
    std::vector<uint32_t>* Cells = nullptr;
    int Status = WATCH_UNJUDGED;  // the judgement's status after the last step
    bool Open = false;            // an excursion is open (Site->Excursions.back())
    CRecent Recent[RECENT] = {};
    int RecentCount = 0;          // readings remembered, up to RECENT
    int RecentNext = 0;           // place of the next one
    double TempSum = 0, RhSum = 0, DewSum = 0;
};

long long PeriodEnd(const CReportSettings& s) { return s.To + 1; }

// Closes the open excursion at time `end` (the new status's start).
void CloseExcursion(CSiteRun* run, long long end, int how) {
    if (!run->Open) return;
    CReportExcursion& e = run->Site->Excursions.back();
    const long long stop = std::min(end, PeriodEnd(*run->Settings));
    e.LengthS = std::max(0LL, stop - e.Start);
    e.End = how;
    run->Open = false;
}

// Opens an excursion that began at `since`: its worst so far from the
// readings remembered since then.
void OpenExcursion(CSiteRun* run, long long since) {
    CReportExcursion e;
    e.Start = since;
    if (since < run->Settings->From) {
        e.Start = run->Settings->From;
        e.BeganBefore = true;
    }
    for (int i = 0; i < run->RecentCount; ++i) {
        const CRecent& r = run->Recent[i];
        if (r.Time < std::max(since, run->Settings->From)) continue;
        e.WorstC = std::max(e.WorstC, r.C);
        e.WorstRh = std::max(e.WorstRh, r.Rh);
    }
    run->Site->Excursions.push_back(e);
    run->Open = true;
}

// After a step of the rule: its transitions as the live log's lines (kept
// when in the period), excursions opened and closed at the times it gives.
void FollowStatus(CSiteRun* run, const CWatchReplayStep& step) {
    const CReportSettings& settings = *run->Settings;
    const CWatchTransition* t = step.Changes;
    for (int i = 0; i < step.Count; ++i) {
        if (t[i].Time < settings.From || t[i].Time >= PeriodEnd(settings)) continue;
        CWatchEvent line;
        line.Time = t[i].Time;
        line.Kind = t[i].Kind;
        line.HasReading = 1;
        line.Temp = t[i].Temp;
        line.RH = t[i].RH;
        line.DewPoint = static_cast<float>(DewPoint(t[i].Humidity));
        line.DurationS = t[i].DurationS;
        std::snprintf(line.Site, sizeof line.Site, "%s", run->Name.c_str());
        std::snprintf(line.RegionSet, sizeof line.RegionSet, "%s", run->Watch->RegionSet);
        run->Site->Lines.push_back(line);
    }
    if (step.Status == run->Status) return;
    if (run->Status == WATCH_OUT)
        CloseExcursion(run, step.Since,
                       step.Status == WATCH_NO_DATA ? REPORT_END_NO_DATA : REPORT_END_RETURNED);
    // An excursion that ended before the period is not the period's.
    if (!run->Site->Excursions.empty() && run->Site->Excursions.back().LengthS <= 0 &&
        run->Site->Excursions.back().BeganBefore && !run->Open)
        run->Site->Excursions.pop_back();
    if (step.Status == WATCH_OUT && step.Since < PeriodEnd(settings)) OpenExcursion(run, step.Since);
    run->Status = step.Status;
}

// The time inside the period of [from, to).
long long Within(const CReportSettings& s, long long from, long long to) {
    from = std::max(from, s.From);
    to = std::min(to, PeriodEnd(s));
    return to > from ? to - from : 0;
}

// Counts one reading of the period into the figures and pictures.
void CountReading(CSiteRun* run, const CHistorySample& r) {
    CReportSite* site = run->Site;
    const double humidity = HumidityRatio(VaporPressure(r.Temp, r.RH));  // kg/kg(DA)
    const double dew = DewPoint(humidity);                               // °C
    if (site->Readings == 0) {
        site->TempMin = site->TempMax = r.Temp;
        site->RhMin = site->RhMax = r.RH;
    }
    ++site->Readings;
    site->TempMin = std::min(site->TempMin, r.Temp);
    site->TempMax = std::max(site->TempMax, r.Temp);
    site->RhMin = std::min(site->RhMin, r.RH);
    site->RhMax = std::max(site->RhMax, r.RH);
    run->TempSum += r.Temp;
    run->RhSum += r.RH;
    run->DewSum += dew;

    const CReportSettings& s = *run->Settings;
    const long long span = PeriodEnd(s) - s.From;
    const long long column = (r.SortTime - s.From) * REPORT_COLUMNS / span;
    CReportColumn& c = site->Columns[static_cast<size_t>(std::clamp(column, 0LL, REPORT_COLUMNS - 1LL))];
    const float t = static_cast<float>(r.Temp), rh = static_cast<float>(r.RH);
    if (c.TempMin > c.TempMax) {
        c = CReportColumn{t, t, rh, rh};
    } else {
        c.TempMin = std::min(c.TempMin, t);
        c.TempMax = std::max(c.TempMax, t);
        c.RhMin = std::min(c.RhMin, rh);
        c.RhMax = std::max(c.RhMax, rh);
    }
    // Placed as a plotted point is placed.
    const int x = TruncPixel(ChartXFromTemp(static_cast<float>(r.Temp))) / REPORT_CELL;
    const int y = TruncPixel(ChartYFromHumidity(static_cast<float>(humidity))) / REPORT_CELL;
    if (x >= 0 && x < REPORT_CELLS_X && y >= 0 && y < REPORT_CELLS_Y) ++(*run->Cells)[static_cast<size_t>(y * REPORT_CELLS_X + x)];
}

// Runs one site's readings (oldest first, from a day before the period to
// its end) through the watch's rule, with a judgement of its own.
void JudgeSite(const CReportSettings& settings, CWatch* watch, const std::vector<CHistorySample>& samples,
               CReportSite* site, std::vector<uint32_t>* cells) {
    CSiteRun run;
    run.Settings = &settings;
    run.Watch = watch;
    run.Site = site;
    run.Cells = cells;
    site->Columns.assign(REPORT_COLUMNS, CReportColumn{1, 0, 1, 0});

    // The name as the watch keeps it (a point's name is cut to PLOT_NAME_SIZE - 1 bytes).
    run.Name.assign(site->Name.c_str(), strnlen(site->Name.c_str(), PLOT_NAME_SIZE - 1));
    std::vector<CWatchReading> judged;  // the readings up to the period's end, for the watch's replay
    judged.reserve(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const CHistorySample& r = samples[i];
        if (r.SortTime > settings.To) break;
        judged.push_back({r.SortTime, r.Temp, r.RH});
        // A snapshot names a site once: of readings at the same time the last counts.
        if (i + 1 < samples.size() && samples[i + 1].SortTime == r.SortTime) continue;
        if (!std::isfinite(r.Temp) || !std::isfinite(r.RH)) continue;
        if (r.SortTime >= settings.From) CountReading(&run, r);
    }
    // Nameless readings are no site, live or here: counted, not judged. Silence
    // up to the period's end counts as the tick would have.
    CWatchReplay replay;
    if (!run.Name.empty())
        WatchReplay(watch, &run.Judgement, judged.data(), static_cast<int>(judged.size()),
                    PeriodEnd(settings), PeriodEnd(settings) - 1, &replay);
    for (const CWatchStretch& stretch : replay.Inside)
        site->InsideS += Within(settings, stretch.From, stretch.To);
    for (const CWatchReplayStep& step : replay.Steps) {
        if (!step.Reading) {
            FollowStatus(&run, step);
            continue;
        }
        CRecent& recent = run.Recent[run.RecentNext];
        recent = CRecent{step.Time, 0, 0};
        if (!step.Inside) recent = CRecent{step.Time, step.ExcessC, step.ExcessRh};
        run.RecentNext = (run.RecentNext + 1) % RECENT;
        run.RecentCount = std::min(run.RecentCount + 1, RECENT);
        FollowStatus(&run, step);
        if (run.Open && !step.Inside && step.Time >= settings.From) {
            CReportExcursion& e = site->Excursions.back();
            e.WorstC = std::max(e.WorstC, recent.C);
            e.WorstRh = std::max(e.WorstRh, recent.Rh);
        }
    }
    CloseExcursion(&run, PeriodEnd(settings), REPORT_END_OPEN);

    if (site->Readings > 0) {
        const double n = static_cast<double>(site->Readings);
        site->TempMean = run.TempSum / n;
        site->RhMean = run.RhSum / n;
        site->DewMean = run.DewSum / n;
    }
}

// ---- Intervals and gaps ---------------------------------------------------------------------------

// The site's usual time between readings within the period: the median of
// the steps between readings; 0 with fewer than two.
long long MedianStep(const CReportSettings& settings, const std::vector<CHistorySample>& samples) {
    std::vector<long long> steps;
    long long previous = -1;
    for (const CHistorySample& r : samples) {
        if (r.SortTime < settings.From || r.SortTime > settings.To) continue;
        if (previous >= 0 && r.SortTime > previous) steps.push_back(r.SortTime - previous);
        previous = r.SortTime;
    }
    if (steps.empty()) return 0;
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
    return steps[steps.size() / 2];
}

// Coverage and gaps by the interval `step`.
void CountCoverage(const CReportSettings& settings, const std::vector<CHistorySample>& samples, long long step,
                   CReportSite* site) {
    site->IntervalS = step;
    const long long end = PeriodEnd(settings);
    site->Expected = std::max(1LL, (end - settings.From) / step);
    site->Covered = 0;
    site->Gaps.clear();
    long long lastSlot = -1;
    long long previous = settings.From;  // the reading before, or the period's start
    for (const CHistorySample& r : samples) {
        if (r.SortTime < settings.From || r.SortTime > settings.To) continue;
        if (!std::isfinite(r.Temp) || !std::isfinite(r.RH)) continue;
        const long long slot = std::min((r.SortTime - settings.From) / step, site->Expected - 1);
        if (slot != lastSlot) ++site->Covered;
        lastSlot = slot;
        if (r.SortTime - previous > GAP_INTERVALS * step) site->Gaps.push_back({previous, r.SortTime - previous});
        previous = r.SortTime;
    }
    if (end - previous > GAP_INTERVALS * step) site->Gaps.push_back({previous, end - previous});
}

}  // namespace

// ---- The whole report ----------------------------------------------------------------------------

int BuildReport(const CReportSettings& asked, CReport* report, std::string* message) {
    *report = CReport();
    report->Settings = asked;
    report->Settings.Watch = ClampWatchSettings(asked.Watch);  // as the live watch holds them
    const CReportSettings& settings = report->Settings;
    message->clear();
    if (settings.From > settings.To) {
        *message = "nothing to report";
        return HISTORY_EXIT_FAILED;
    }
    const CReportFormula formula(settings.Formula);
    report->Regions = settings.RegionsTaken ? settings.Regions : ReportSetRegions(settings.SetName);

    std::string why;
    CHistoryReader* reader = HistoryOpenReader(settings.ArchivePath.c_str(), &why);
    if (reader == nullptr) {
        *message = why.empty() ? "there is no archive at " + settings.ArchivePath : why;
        return HISTORY_EXIT_FAILED;
    }
    std::vector<std::string> names;
    if (HistorySiteNames(reader, &names) != HISTORY_READ_OK) {
        *message = settings.ArchivePath + ": " + HistoryReaderMessage(reader);
        HistoryCloseReader(reader);
        return HISTORY_EXIT_FAILED;
    }
    if (!settings.Sites.empty()) {
        for (const std::string& wanted : settings.Sites) {
            if (std::find(names.begin(), names.end(), wanted) == names.end()) {
                *message = "the archive knows no site '" + KitConvertCp932ToUtf8(wanted) + "'";
                HistoryCloseReader(reader);
                return HISTORY_EXIT_USAGE;
            }
        }
        names = settings.Sites;
    } else {
        // Nameless readings (solo points) are no site, live or here.
        names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    }

    // The set chosen on a watch without sites: where each reading lies and how
    // far outside, by the outlines as the live watch draws and judges them.
    CWatch* watch = NewWatch(settings.Watch, "/dev/null");
    WatchChooseRegions(watch, settings.SetName.c_str(), report->Regions, 0);
    report->Cells.assign(static_cast<size_t>(REPORT_CELLS_X) * REPORT_CELLS_Y, 0);
    report->Sites.resize(names.size());
    std::vector<long long> steps;     // every site's usual interval
    std::vector<std::pair<size_t, std::vector<CHistorySample>>> unstepped;  // sites without one, their readings
    std::vector<CHistorySample> samples;
    const double started = MonotonicSeconds();
    double lastNote = started;
    for (size_t i = 0; i < names.size(); ++i) {
        if (settings.Cancel != nullptr && settings.Cancel->load()) {
            *message = "cancelled";
            HistoryCloseReader(reader);
            DeleteWatch(watch);
            return HISTORY_EXIT_FAILED;
        }
        CReportSite& site = report->Sites[i];
        site.Name = names[i];
        if (HistorySiteSeries(reader, site.Name, settings.From - WARMUP_SECONDS, settings.To, &samples) !=
            HISTORY_READ_OK) {
            *message = settings.ArchivePath + ": " + HistoryReaderMessage(reader);
            HistoryCloseReader(reader);
            DeleteWatch(watch);
            return HISTORY_EXIT_FAILED;
        }
        JudgeSite(settings, watch, samples, &site, &report->Cells);
        const long long step = MedianStep(settings, samples);
        if (step > 0) {
            steps.push_back(step);
            CountCoverage(settings, samples, step, &site);
        } else {
            // Fewer than two readings: counted once every site's interval is known.
            std::vector<CHistorySample> kept;
            for (const CHistorySample& r : samples)
                if (r.SortTime >= settings.From && r.SortTime <= settings.To) kept.push_back(r);
            unstepped.emplace_back(i, std::move(kept));
        }
        const double now = MonotonicSeconds();
        if (settings.Progress && now - started > 1.0 && (now - lastNote > 0.5 || i + 1 == names.size())) {
            std::fprintf(stderr, "mizarel: report: %zu of %zu sites judged\n", i + 1, names.size());
            lastNote = now;
        }
    }
    HistoryCloseReader(reader);
    DeleteWatch(watch);

    // Sites with fewer than two readings take the interval most sites have.
    long long common = 60;
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
        common = steps[steps.size() / 2];
    }
    for (const auto& [i, kept] : unstepped) CountCoverage(settings, kept, common, &report->Sites[i]);
    return HISTORY_EXIT_OK;
}
