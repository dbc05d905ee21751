// The trend panel: which site it shows, the worker that prepares the series,
// and the panel's own layer, redrawn only when its picture changes.
//
// Sections: the record · the worker · choosing the site · the picture ·
// the frame's part · queries
#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>  // std::chrono too: <chrono> itself does not build with the CP932 execution charset
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "psychro/psychro.h"
#include "regions/regions.h"
#include "state/state.h"
#include "trend/trend.h"
#include "platform/lang.h"

// How long [ms] the previous site's picture stays while the new site's series
// is prepared, so that passing over points does not flash "読み込み中".
constexpr int TREND_KEEP_PICTURE_MS = 300;

// ---- The record -------------------------------------------------------------------

namespace {

// What the worker is asked for, by value.
struct CTrendRequest {
    unsigned long long Serial = 0;
    std::string Site;
    int Hours = 0;
    bool HasNewest = false;              // false: the span ends at the archive's newest reading
    long long Newest = 0;                // sortable time of the newest snapshot in memory
    long long MemoryFrom = LLONG_MAX;    // readings from here on are in Memory; older ones in the archive
    std::vector<CHistorySample> Memory;  // the site's readings in memory
};

// What decides whether the series asked for last is still the right one.
struct CTrendAsked {
    std::string Site;
    int Hours = 0;
    bool HasNewest = false;
    long long Newest = 0;
    long long MemoryFrom = 0;
    unsigned long long MemoryChanges = 0;
    bool operator==(const CTrendAsked&) const = default;
};

// What decides whether the layer must be drawn again.
struct CTrendDrawn {
    std::string Site;
    int Color = -1;
    bool Loading = false;
    unsigned long long Serial = 0;
    unsigned long long RegionVersion = 0;
    std::string RegionName;
    bool operator==(const CTrendDrawn&) const = default;
};

}  // namespace

struct CTrendPanel {
    CTrendSettings Settings;
    bool Shown = false;

    // Frame thread only.
    CTrendMemory* pMemory = nullptr;
    unsigned long long MemoryChanges = 0;
    std::string Site;
    CTrendSiteSource Source = TREND_SITE_NONE;
    int SiteSince = 0;  // tick [ms] when the site last changed
    std::optional<CTrendAsked> Asked;
    unsigned long long Requests = 0;
    unsigned long long Results = 0;
    CTrendSeries Series;  // the newest result taken
    bool HasSeries = false;
    int Layer = -1;
    CTrendPicture Picture;
    std::optional<CTrendDrawn> Drawn;

    // Shared with the worker, under Lock.
    std::mutex Lock;
    std::condition_variable Wake;
    bool Stop = false;
    std::optional<CTrendRequest> Pending;
    std::optional<CTrendSeries> Result;
    std::string Message;
    std::thread Worker;
};

// ---- The worker ----------------------------------------------------------------------
// It owns its archive reader and the last archive readings it read, which a
// request for the same site and an older part of the same window reuses.

namespace {

struct CWorkerArchive {
    CHistoryReader* pReader = nullptr;
    std::string Site;  // what Samples hold: the site's readings of From .. To
    long long From = 0, To = -1;
    std::vector<CHistorySample> Samples;
};

void NoteMessage(CTrendPanel* p, const std::string& message) {
    std::lock_guard<std::mutex> hold(p->Lock);
    p->Message = message;
}

bool OpenReader(CTrendPanel* p, CWorkerArchive* a) {
    if (a->pReader != nullptr) return true;
    std::string message;
    a->pReader = HistoryOpenReader(p->Settings.ArchivePath.c_str(), &message);
    if (!message.empty()) NoteMessage(p, message);
    return a->pReader != nullptr;
}

void CloseReader(CWorkerArchive* a) {
    HistoryCloseReader(a->pReader);
    a->pReader = nullptr;
    a->Site.clear();
    a->To = -1;
}

// The archive's readings of the site with from <= time <= to.
std::vector<CHistorySample> ArchiveReadings(CTrendPanel* p, CWorkerArchive* a, const std::string& site,
                                            long long from, long long to) {
    std::vector<CHistorySample> out;
    if (to < from) return out;
    if (a->Site == site && a->From <= from && to <= a->To) {
        for (const CHistorySample& s : a->Samples)
            if (s.SortTime >= from && s.SortTime <= to) out.push_back(s);
        return out;
    }
    if (!OpenReader(p, a)) return out;
    if (HistorySiteSeries(a->pReader, site, from, to, &a->Samples) != HISTORY_READ_OK) {
        NoteMessage(p, HistoryReaderMessage(a->pReader));
        CloseReader(a);
        return out;
    }
    a->Site = site;
    a->From = from;
    a->To = to;
    return a->Samples;
}

CTrendSeries Prepare(CTrendPanel* p, CWorkerArchive* a, const CTrendRequest& r) {
    CTrendSeries s;
    s.Site = r.Site;
    s.Hours = r.Hours;
    s.Serial = r.Serial;
    long long to = r.Newest;
    if (!r.HasNewest) {
        // Nothing in memory: the span ends at the archive's newest snapshot.
        if (!OpenReader(p, a) || !HistoryNewestTime(a->pReader, &to)) return s;
    }
    s.To = to;
    s.From = to - r.Hours * 3600LL;
    std::vector<CHistorySample> archive;
    if (r.MemoryFrom > s.From)
        archive = ArchiveReadings(p, a, r.Site, s.From, std::min(s.To, r.MemoryFrom - 1));
    s.Samples = TrendMergeSeries(archive, r.Memory, r.MemoryFrom, s.From, s.To);
    for (const CHistorySample& x : s.Samples)
        if (x.SortTime < r.MemoryFrom) ++s.ArchiveReadings;
    s.Interval = TrendReadingInterval(s.Samples);
    s.Stats = TrendStatsOf(s.Samples);
    return s;
}

void WorkerMain(CTrendPanel* p) {
    HistoryYieldToFrames();
    CWorkerArchive archive;
    for (;;) {
        CTrendRequest request;
        {
            std::unique_lock<std::mutex> hold(p->Lock);
            p->Wake.wait(hold, [p] { return p->Stop || p->Pending.has_value(); });
            if (p->Stop) break;
            request = std::move(*p->Pending);
            p->Pending.reset();
        }
        CTrendSeries series = Prepare(p, &archive, request);
        std::lock_guard<std::mutex> hold(p->Lock);
        p->Result = std::move(series);
    }
    CloseReader(&archive);
}

}  // namespace

// ---- Making and showing -------------------------------------------------------------------

static int ClampHours(int hours) {
    return hours < TREND_MIN_HOURS ? TREND_MIN_HOURS : (hours > TREND_MAX_HOURS ? TREND_MAX_HOURS : hours);
}

CTrendPanel* NewTrendPanel(const CTrendSettings& settings) {
    CTrendPanel* p = new CTrendPanel;
    p->Settings = settings;
    p->Settings.Hours = ClampHours(settings.Hours);
    return p;
}

// Frees what is kept only while shown.
static void DropShownState(CTrendPanel* p) {
    DeleteTrendMemory(p->pMemory);
    p->pMemory = nullptr;
    if (p->Layer >= 0) KitDeleteImage(p->Layer);
    p->Layer = -1;
    p->Drawn.reset();
    p->Asked.reset();
    p->HasSeries = false;  // shown again, it waits for a fresh series
}

void DeleteTrendPanel(CTrendPanel* p) {
    if (p == nullptr) return;
    if (p->Worker.joinable()) {
        {
            std::lock_guard<std::mutex> hold(p->Lock);
            p->Stop = true;
        }
        p->Wake.notify_one();
        p->Worker.join();
    }
    DropShownState(p);
    delete p;
}

void ShowTrendPanel(CTrendPanel* p, bool shown) {
    if (p->Shown == shown) return;
    p->Shown = shown;
    if (!shown) {
        DropShownState(p);
        return;
    }
    if (!p->Worker.joinable()) p->Worker = std::thread(WorkerMain, p);
    p->pMemory = NewTrendMemory();
}

bool TrendPanelShown(const CTrendPanel* p) { return p->Shown; }

void SetTrendHours(CTrendPanel* p, int hours) { p->Settings.Hours = ClampHours(hours); }

// ---- Choosing the site ----------------------------------------------------------------------

// The lock-on target's site; else the hovered label's; else the one shown
// before (at first the colour list's first site). The pointer on the panel
// itself chooses nothing: what lies beneath it is hidden.
static void ChooseSite(CTrendPanel* p, const CTrendLayout& layout) {
    CMain* m = pMain;
    const bool onPanel = m->MouseY >= layout.Y && m->MouseY < layout.Y + layout.H;
    if (!onPanel) {
        const CPlot* target = m->pLockOn != nullptr ? m->pLockOn->pLockOnSite : nullptr;
        if (target != nullptr && target->Name[0] != 0) {
            p->Site = target->Name;
            p->Source = TREND_SITE_LOCKON;
            return;
        }
        const CPlotNameColor* label =
            m->pPlotNameLockOn != nullptr ? m->pPlotNameLockOn->pLockOnName : nullptr;
        if (label != nullptr && label->Name[0] != 0) {
            p->Site = label->Name;
            p->Source = TREND_SITE_LABEL;
            return;
        }
    }
    if (p->Source == TREND_SITE_LOCKON || p->Source == TREND_SITE_LABEL) {
        p->Source = TREND_SITE_LAST;
        return;
    }
    if (p->Source == TREND_SITE_LAST) return;
    // Nothing chosen yet: the first site met.
    p->Site.clear();
    p->Source = TREND_SITE_NONE;
    for (const CPlotNameColor* e = m->pPlotNameColor->pNext; e != m->pPlotNameColor; e = e->pNext) {
        if (e->Name[0] != 0) {
            p->Site = e->Name;
            p->Source = TREND_SITE_FIRST;
            return;
        }
    }
}

// ---- Asking the worker ------------------------------------------------------------------------

static void Ask(CTrendPanel* p, const CTrendAsked& asked) {
    CTrendRequest r;
    r.Serial = ++p->Requests;
    r.Site = asked.Site;
    r.Hours = asked.Hours;
    r.HasNewest = asked.HasNewest;
    r.Newest = asked.Newest;
    r.MemoryFrom = asked.MemoryFrom;
    r.Memory = TrendMemorySamples(p->pMemory, asked.Site.c_str());
    {
        // A request not yet taken is replaced: only the newest matters.
        std::lock_guard<std::mutex> hold(p->Lock);
        p->Pending = std::move(r);
    }
    p->Wake.notify_one();
    p->Asked = asked;
}

static void TakeResult(CTrendPanel* p) {
    std::optional<CTrendSeries> result;
    {
        std::unique_lock<std::mutex> hold(p->Lock, std::try_to_lock);
        if (!hold.owns_lock() || !p->Result.has_value()) return;
        result = std::move(p->Result);
        p->Result.reset();
    }
    p->Series = std::move(*result);
    p->HasSeries = true;
    ++p->Results;
}

// ---- The picture -------------------------------------------------------------------------------

// The chosen region set's bands.
static std::vector<CTrendPicture::CBand> BandsOfRegionSet() {
    std::vector<CTrendPicture::CBand> bands;
    const CMain* m = pMain;
    if (m->pWarningRegion == nullptr || m->RegionName[0] == 0) return bands;
    for (const CWarningRegion* r = m->pWarningRegion->pNext; r != m->pWarningRegion; r = r->pNext)
        if (std::string(r->Name) == m->RegionName)
            bands.push_back(
                {r->TempMin, r->TempMax, r->RhMin, r->RhMax, KitColor(r->Red, r->Green, r->Blue)});
    return bands;
}

// Band edges within this distance of the readings widen the axis to show them.
constexpr double TREND_TEMP_REACH = 10.0;  // °C
constexpr double TREND_RH_REACH = 25.0;    // %

double TrendAxisTemp(const CTrendPicture& picture, double celsius) {
    return picture.Fahrenheit ? FahrenheitFromCelsius(celsius) : celsius;
}

CTrendPicture TrendPictureOf(const CTrendLayout& layout, const std::string& site, int color, bool loading,
                             const CTrendSeries& series) {
    CTrendPicture pic;
    pic.Layout = layout;
    pic.Site = site;
    pic.Color = color;
    pic.Loading = loading;
    if (!loading) pic.Series = series;
    pic.Bands = BandsOfRegionSet();
    const CTrendStats& s = pic.Series.Stats;
    double tLo = s.TempCount ? s.TempMin : 1.0, tHi = s.TempCount ? s.TempMax : -1.0;
    double hLo = s.RhCount ? s.RhMin : 1.0, hHi = s.RhCount ? s.RhMax : -1.0;
    for (const CTrendPicture::CBand& b : pic.Bands) {
        for (double v : {b.TempMin, b.TempMax})
            if (s.TempCount && v >= s.TempMin - TREND_TEMP_REACH && v <= s.TempMax + TREND_TEMP_REACH) {
                tLo = std::min(tLo, v);
                tHi = std::max(tHi, v);
            }
        for (double v : {b.RhMin, b.RhMax})
            if (s.RhCount && v >= s.RhMin - TREND_RH_REACH && v <= s.RhMax + TREND_RH_REACH) {
                hLo = std::min(hLo, v);
                hHi = std::max(hHi, v);
            }
    }
    const int ticks = std::max(2, std::min(6, layout.PlotH / 24));
    pic.Fahrenheit = pMain->Units == 1;
    if (pic.Fahrenheit)  // round °F steps over the same temperatures
        pic.TempAxis = TrendNiceAxis(TrendAxisTemp(pic, tLo), TrendAxisTemp(pic, tHi), 2.0 * 1.8, ticks,
                                     FahrenheitFromCelsius(-100.0), FahrenheitFromCelsius(150.0));
    else
        pic.TempAxis = TrendNiceAxis(tLo, tHi, 2.0, ticks, -100.0, 150.0);
    pic.RhAxis = TrendNiceAxis(hLo, hHi, 10.0, ticks, 0.0, 100.0);
    const int labelWidth = 46;  // pixels: "23時" and the room between two
    pic.HourStep = TrendHourStep(pic.Series.From, pic.Series.To, layout.PlotW, labelWidth);
    return pic;
}

// ---- Drawing -------------------------------------------------------------------------------------

namespace {

constexpr int PANEL_OPACITY = 236;            // of the white background (0..255)
constexpr int BAND_OPACITY = 36;              // of the bands
constexpr int DASH_ON = 6, DASH_PERIOD = 11;  // pixels of the humidity line's dashes

// Draws a polyline, solid or dashed (the dashes follow its length), Width
// pixels wide (the line and its neighbours below, or right when steep),
// starting Offset pixels above (left of) it.
struct CPath {
    int Color;
    bool Dashed;
    int Width = 2;
    int Offset = 0;
    double Phase = 0;  // pixels walked along the dash pattern
    bool HasLast = false;
    double LastX = 0, LastY = 0;

    void Segment(double x0, double y0, double x1, double y1) {
        if (!Dashed) {
            Line(x0, y0, x1, y1);
            // Joins the next piece: a wide line has no notches at its bends.
            const int bx = static_cast<int>(std::lround(x1)) + Offset,
                      by = static_cast<int>(std::lround(y1)) + Offset;
            KitDrawBox(bx, by, bx + Width, by + Width, Color, 1);
            return;
        }
        const double len = std::hypot(x1 - x0, y1 - y0);
        double done = 0;
        while (done < len) {
            const double at = std::fmod(Phase, DASH_PERIOD);
            const double left = (at < DASH_ON ? DASH_ON : DASH_PERIOD) - at;
            const double step = std::min(left, len - done);
            if (at < DASH_ON) {
                const double a = done / len, b = (done + step) / len;
                Line(x0 + (x1 - x0) * a, y0 + (y1 - y0) * a, x0 + (x1 - x0) * b, y0 + (y1 - y0) * b);
            }
            done += step;
            Phase += step;
        }
    }
    void Line(double x0, double y0, double x1, double y1) const {
        const int ax = static_cast<int>(std::lround(x0)), ay = static_cast<int>(std::lround(y0));
        const int bx = static_cast<int>(std::lround(x1)), by = static_cast<int>(std::lround(y1));
        if (ax == bx && ay == by) {
            KitDrawBox(ax + Offset, ay + Offset, ax + Offset + Width, ay + Offset + Width, Color, 1);
            return;
        }
        const bool flat = std::abs(bx - ax) >= std::abs(by - ay);
        for (int i = Offset; i < Offset + Width; ++i) {
            if (flat)
                KitDrawLine(ax, ay + i, bx, by + i, Color, 1);
            else
                KitDrawLine(ax + i, ay, bx + i, by, Color, 1);
        }
    }
    void To(double x, double y) {
        if (HasLast) Segment(LastX, LastY, x, y);
        HasLast = true;
        LastX = x;
        LastY = y;
    }
    void Break() { HasLast = false; }
};

// The site's colour at 55 %: the casing that keeps a pale colour readable.
int Darker(int color) {
    int r = 0, g = 0, b = 0;
    KitSplitColor(color, &r, &g, &b);
    return KitColor(r * 55 / 100, g * 55 / 100, b * 55 / 100);
}

// One value's line: the readings joined in time order, broken at gaps; many
// readings in one pixel column become that column's first, lowest, highest
// and last points.
void DrawSeriesLine(const CTrendPicture& pic, int dx, int dy, bool humidity, bool casing) {
    const CTrendLayout& l = pic.Layout;
    const CTrendSeries& s = pic.Series;
    const CTrendAxis& axis = humidity ? pic.RhAxis : pic.TempAxis;
    CPath path{casing ? Darker(pic.Color) : pic.Color, humidity};
    if (casing) {
        path.Width = 4;
        path.Offset = -1;
    }
    int column = INT_MIN;
    int first = 0, low = 0, high = 0, last = 0;
    int lowAt = 0, highAt = 0, seen = 0;  // readings of the column when each extreme was met
    int runLength = 0;
    long long previous = LLONG_MIN;
    auto flush = [&]() {
        if (column == INT_MIN) return;
        const double x = column + dx;
        path.To(x, first + dy);
        if (lowAt <= highAt) {
            path.To(x, low + dy);
            path.To(x, high + dy);
        } else {
            path.To(x, high + dy);
            path.To(x, low + dy);
        }
        path.To(x, last + dy);
        column = INT_MIN;
    };
    auto endRun = [&]() {
        flush();
        // A lone reading between gaps still shows, as a dot.
        if (runLength == 1) {
            const int x = static_cast<int>(path.LastX), y = static_cast<int>(path.LastY);
            KitDrawCircle(x, y, casing ? 3 : 2, path.Color, 1, 1);
        }
        path.Break();
        runLength = 0;
    };
    for (const CHistorySample& r : s.Samples) {
        const double v = humidity ? r.RH : TrendAxisTemp(pic, r.Temp);
        if (std::isnan(v)) {
            // A reading without a value (the fetcher's "no current reading"): the line stops there.
            if (runLength > 0) endRun();
            continue;
        }
        if (previous != LLONG_MIN && TrendIsGap(r.SortTime - previous, s.Interval)) endRun();
        previous = r.SortTime;
        const int x = TrendXOfTime(l, s.From, s.To, r.SortTime);
        const int y = TrendYOfValue(l, axis, v);
        if (x != column) {
            flush();
            column = x;
            first = low = high = last = y;
            lowAt = highAt = seen = 0;
        } else {
            ++seen;
            // Pixel rows grow downwards: the lowest value has the largest y.
            if (y > low) {
                low = y;
                lowAt = seen;
            }
            if (y < high) {
                high = y;
                highAt = seen;
            }
            last = y;
        }
        ++runLength;
    }
    endRun();
}

int TextWidth(const std::string& text) {
    return KitGetTextWidth(text.c_str(), static_cast<int>(text.size()), pMain->FontHandle);
}

void Text(int x, int y, const std::string& text, int color) {
    KitDrawText(x, y, text.c_str(), color, pMain->FontHandle);
}

std::string AxisNumber(double v, double step) {
    char text[32];
    std::snprintf(text, sizeof text, step < 1 ? "%.1f" : "%.0f", v);
    return text;
}

// Horizontal box rows a .. b (either order) across the plot, clipped to it.
void PlotBand(const CTrendLayout& l, int dx, int dy, int a, int b, int color) {
    const int top = std::max(std::min(a, b), l.PlotY),
              bottom = std::min(std::max(a, b) + 1, l.PlotY + l.PlotH);
    if (top >= bottom) return;
    KitDrawBox(l.PlotX + dx, top + dy, l.PlotX + l.PlotW + dx, bottom + dy, color, 1);
}

// A band's edge across the plot at row y, when inside it: solid for a
// temperature band, dashed for a humidity band, as their lines are.
void EdgeRow(const CTrendLayout& l, int dx, int dy, int y, int color, bool dashed) {
    if (y < l.PlotY || y >= l.PlotY + l.PlotH) return;
    const int on = dashed ? DASH_ON : DASH_PERIOD;
    for (int x = l.PlotX; x < l.PlotX + l.PlotW; x += DASH_PERIOD)
        KitDrawBox(x + dx, y + dy, std::min(x + on, l.PlotX + l.PlotW) + dx, y + dy + 1, color, 1);
}

}  // namespace

void DrawTrendPicture(const CTrendPicture& pic, int ox, int oy) {
    const CTrendLayout& l = pic.Layout;
    const int dx = ox - l.X, dy = oy - l.Y;
    const int text = pMain->TextColor;
    const int grey = KitColor(110, 110, 110);
    const int light = KitColor(215, 215, 215);
    const CTrendSeries& s = pic.Series;

    KitSetBlendMode(KIT_BLEND_ALPHA, PANEL_OPACITY);
    KitDrawBox(ox, oy, ox + l.W, oy + l.H, KitColor(255, 255, 255), 1);
    KitSetBlendMode(KIT_BLEND_NONE, 0);
    KitDrawBox(ox, oy, ox + l.W, oy + 1, grey, 1);

    // Title: the site's dot and name, and the span.
    int x = l.TextX + dx, y = l.TextY + dy;
    if (pic.Site.empty()) {
        Text(x, y, Tr("トレンド: サイトがありません"), text);
        return;
    }
    KitDrawCircle(x + 6, y + 7, 6, pic.Color, 1, 1);
    Text(x + 18, y, pic.Site, text);
    if (!pic.Loading) {
        char span[48];
        std::snprintf(span, sizeof span, Tr("過去%d時間"), s.Hours);
        Text(x + 18 + TextWidth(pic.Site) + 12, y, span, grey);
    }

    // Figures: one row a value, its line's style as the key.
    const CTrendFigureTexts f = TrendFigureTexts(s.Stats, pic.Fahrenheit);
    const int keyW = 22, headW = std::max(TextWidth(Tr("乾球温度")), TextWidth(Tr("相対湿度"))) + 6;
    const int columnW = (l.PlotX - 40 - l.TextX - keyW - headW) / 4;
    const char* const kHeads[4] = {Tr("最小"), Tr("最大"), Tr("平均"), Tr("最新")};
    const int cx = x + keyW + headW;
    y += l.LineStep;
    for (int c = 0; c < 4; ++c) Text(cx + columnW * (c + 1) - TextWidth(kHeads[c]) - 4, y, kHeads[c], grey);
    for (int row = 0; row < 2; ++row) {
        y += l.LineStep;
        for (bool casing : {true, false}) {
            CPath key{casing ? Darker(pic.Color) : pic.Color, row == 1};
            if (casing) {
                key.Width = 4;
                key.Offset = -1;
            }
            key.To(x, y + 7);
            key.To(x + keyW - 4, y + 7);
        }
        Text(x + keyW, y, row == 0 ? Tr("乾球温度") : Tr("相対湿度"), text);
        for (int c = 0; c < 4; ++c) {
            const std::string& v = row == 0 ? f.Temp[c] : f.Rh[c];
            Text(cx + columnW * (c + 1) - TextWidth(v) - 4, y, pic.Loading ? Tr("―") : v, text);
        }
    }
    y += l.LineStep;
    Text(x, y, pic.Loading ? Tr("最新 ―") : f.Newest, grey);

    // Plot area: grid and labels, the bands over them, the frame.
    const int px = l.PlotX + dx, py = l.PlotY + dy;
    KitDrawBox(px, py, px + l.PlotW, py + l.PlotH, KitColor(255, 255, 255), 1);
    const int fontH = 15;
    Text(px - 36, oy + 4, pic.Fahrenheit ? "°F" : Tr("℃"), grey);
    Text(px + l.PlotW + 8, oy + 4, Tr("％"), grey);
    if (!pic.Loading) {
        const CTrendAxis& ta = pic.TempAxis;
        for (double v = ta.Lo; v <= ta.Hi + ta.Step * 1e-6; v += ta.Step) {
            const int ty = TrendYOfValue(l, ta, v) + dy;
            if (ty > py && ty < py + l.PlotH - 1) KitDrawBox(px + 1, ty, px + l.PlotW - 1, ty + 1, light, 1);
            const std::string n = AxisNumber(v, ta.Step);
            Text(px - 6 - TextWidth(n), ty - fontH / 2, n, text);
        }
        const CTrendAxis& ra = pic.RhAxis;
        for (double v = ra.Lo; v <= ra.Hi + ra.Step * 1e-6; v += ra.Step) {
            const int ry = TrendYOfValue(l, ra, v) + dy;
            KitDrawBox(px + l.PlotW, ry, px + l.PlotW + 4, ry + 1, grey, 1);
            Text(px + l.PlotW + 8, ry - fontH / 2, AxisNumber(v, ra.Step), text);
        }
        for (long long t : TrendHourTicks(s.From, s.To, pic.HourStep)) {
            const int tx = TrendXOfTime(l, s.From, s.To, t) + dx;
            if (tx > px && tx < px + l.PlotW - 1) KitDrawBox(tx, py + 1, tx + 1, py + l.PlotH - 1, light, 1);
            KitDrawBox(tx, py + l.PlotH, tx + 1, py + l.PlotH + 4, grey, 1);
            const std::string label = TrendHourLabel(t);
            const int lx =
                std::clamp(tx - TextWidth(label) / 2, px - 20, px + l.PlotW + 20 - TextWidth(label));
            Text(lx, py + l.PlotH + 5, label, text);
        }
    }
    // Over the grid, so that it shows through.
    if (!pic.Loading) {
        for (const CTrendPicture::CBand& b : pic.Bands) {
            KitSetBlendMode(KIT_BLEND_ALPHA, BAND_OPACITY);
            const double tMin = TrendAxisTemp(pic, b.TempMin), tMax = TrendAxisTemp(pic, b.TempMax);
            PlotBand(l, dx, dy, TrendYOfValue(l, pic.TempAxis, tMin), TrendYOfValue(l, pic.TempAxis, tMax),
                     b.Color);
            PlotBand(l, dx, dy, TrendYOfValue(l, pic.RhAxis, b.RhMin), TrendYOfValue(l, pic.RhAxis, b.RhMax),
                     b.Color);
            KitSetBlendMode(KIT_BLEND_NONE, 0);
            EdgeRow(l, dx, dy, TrendYOfValue(l, pic.TempAxis, tMin), b.Color, false);
            EdgeRow(l, dx, dy, TrendYOfValue(l, pic.TempAxis, tMax), b.Color, false);
            EdgeRow(l, dx, dy, TrendYOfValue(l, pic.RhAxis, b.RhMin), b.Color, true);
            EdgeRow(l, dx, dy, TrendYOfValue(l, pic.RhAxis, b.RhMax), b.Color, true);
        }
    }
    KitDrawBox(px - 1, py - 1, px + l.PlotW + 1, py + l.PlotH + 1, grey, 0);

    if (pic.Loading) {
        const char* loading = Tr("読み込み中");
        Text(px + (l.PlotW - TextWidth(loading)) / 2, py + (l.PlotH - fontH) / 2, loading, grey);
        return;
    }
    if (s.Samples.empty()) {
        const char* none = Tr("この期間の記録がありません");
        Text(px + (l.PlotW - TextWidth(none)) / 2, py + (l.PlotH - fontH) / 2, none, grey);
        return;
    }
    for (bool casing : {true, false}) {
        DrawSeriesLine(pic, dx, dy, false, casing);
        DrawSeriesLine(pic, dx, dy, true, casing);
    }
}

// ---- The frame's part ----------------------------------------------------------------------------

bool UpdateTrendPanel(CTrendPanel* p) {
    if (!p->Shown || pMain == nullptr) return false;
    const CTrendLayout layout = TrendLayoutOf(WindowWidth, WindowHeight);
    const int hours = p->Settings.Hours;
    TakeResult(p);

    const std::string before = p->Site;
    ChooseSite(p, layout);
    if (p->Site != before) p->SiteSince = KitGetTicks();

    if (UpdateTrendMemory(p->pMemory, hours)) ++p->MemoryChanges;
    const bool memoryReady = TrendMemoryReady(p->pMemory);
    if (memoryReady && !p->Site.empty()) {
        CTrendAsked asked;
        asked.Site = p->Site;
        asked.Hours = hours;
        asked.HasNewest = TrendMemoryNewest(p->pMemory, &asked.Newest);
        asked.MemoryFrom = TrendMemoryOldest(p->pMemory);
        asked.MemoryChanges = p->MemoryChanges;
        if (!p->Asked || !(*p->Asked == asked)) Ask(p, asked);
    }

    // The picture: the series of this site and span once there is one; until
    // then the previous picture a moment longer, then "読み込み中".
    const bool ready = p->HasSeries && p->Series.Site == p->Site && p->Series.Hours == hours;
    std::string site = p->Site;
    bool loading = !ready;
    if (!ready && p->Drawn && !p->Drawn->Loading && KitGetTicks() - p->SiteSince < TREND_KEEP_PICTURE_MS) {
        site = p->Drawn->Site;
        loading = false;
    }
    const bool keepOld = !ready && !loading;
    const int color = site.empty() ? 0 : GetPlotNameColor(site.c_str());
    CTrendDrawn drawn;
    drawn.Site = site;
    drawn.Color = color == PLOT_COLOR_NOT_FOUND ? 0 : color;
    drawn.Loading = loading;
    drawn.Serial = keepOld ? p->Drawn->Serial : (ready ? p->Series.Serial : 0);
    drawn.RegionVersion = KitImageVersion(pMain->RegionScreen);
    drawn.RegionName = pMain->RegionName;
    if (p->Layer >= 0 && p->Drawn && *p->Drawn == drawn) return false;
    if (keepOld) return false;  // nothing new to draw yet

    if (p->Layer < 0) p->Layer = KitMakeLayer(layout.W, layout.H, 1);
    p->Picture = TrendPictureOf(layout, site, drawn.Color, loading, p->Series);
    const int target = KitGetDrawTarget();
    KitSetDrawTarget(p->Layer);
    KitClearDrawTarget();
    DrawTrendPicture(p->Picture, 0, 0);
    KitSetDrawTarget(target);
    p->Drawn = drawn;
    return true;
}

void DrawTrendPanel(const CTrendPanel* p) {
    if (!p->Shown || p->Layer < 0) return;
    KitDrawImage(p->Picture.Layout.X, p->Picture.Layout.Y, p->Layer, 1);
}

// ---- Queries --------------------------------------------------------------------------------------

const std::string& TrendPanelSite(const CTrendPanel* p) { return p->Site; }
CTrendSiteSource TrendPanelSource(const CTrendPanel* p) { return p->Source; }
const CTrendPicture& TrendPanelPicture(const CTrendPanel* p) { return p->Picture; }
unsigned long long TrendPanelRequests(const CTrendPanel* p) { return p->Requests; }
unsigned long long TrendPanelResults(const CTrendPanel* p) { return p->Results; }

std::string TrendPanelMessage(CTrendPanel* p) {
    std::lock_guard<std::mutex> hold(p->Lock);
    return p->Message;
}
