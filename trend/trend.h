// Site trends: one site's dry-bulb temperature and relative humidity over the
// last hours, in a panel across the bottom of the window.
//
// Sections: records · series arithmetic · panel geometry and scales · texts ·
// the readings in memory · the panel
//
// Threads: everything here runs on the frame thread except the panel's worker,
// which owns its own archive reader and prepares series (readings from memory
// handed to it by value, the older ones read from the archive). Results come
// back by value through a one-place mailbox; no lock is held across a frame.
// Texts are CP932.
#pragma once

#include <string>
#include <vector>

#include "history/history.h"

struct CMain;
struct CWarningRegion;

// ---- Records ----------------------------------------------------------------------

constexpr int TREND_DEFAULT_HOURS = 24;  // hours shown when [trend] trend_hours is missing
constexpr int TREND_MIN_HOURS = 1;
constexpr int TREND_MAX_HOURS = 24 * 31;
constexpr int TREND_GAP_INTERVALS = 3;  // a step longer than this many reading intervals is a gap

// What a panel is made with.
struct CTrendSettings {
    int Hours = TREND_DEFAULT_HOURS;                 // span shown, hours
    std::string ArchivePath = HISTORY_DEFAULT_PATH;  // the archive the worker reads, when it exists
};

// Minimum, maximum and mean of a series; readings whose value is not a number
// are left out of that value's figures.
struct CTrendStats {
    int TempCount = 0;                              // readings with a temperature
    int RhCount = 0;                                // readings with a humidity
    double TempMin = 0, TempMax = 0, TempMean = 0;  // °C
    double RhMin = 0, RhMax = 0, RhMean = 0;        // %
    bool HasNewest = false;
    CHistorySample Newest{};  // the newest reading
};

// One site's readings over a span, prepared by the worker.
struct CTrendSeries {
    std::string Site;                     // CP932
    int Hours = 0;                        // span asked for
    long long From = 0, To = 0;           // sortable seconds; To = the newest reading known
    std::vector<CHistorySample> Samples;  // oldest first, From <= SortTime <= To
    long long Interval = 0;               // seconds between readings (median step); 0 with < 2 readings
    CTrendStats Stats;
    int ArchiveReadings = 0;        // of Samples, how many came from the archive
    unsigned long long Serial = 0;  // the request it answers
};

// ---- Series arithmetic (pure) ------------------------------------------------------

// The figures of a series.
CTrendStats TrendStatsOf(const std::vector<CHistorySample>& samples);
// The usual step between readings: the median of the positive steps [s]; 0
// when there are fewer than two readings at different times.
long long TrendReadingInterval(const std::vector<CHistorySample>& samples);
// True when two neighbouring readings dt seconds apart are not to be joined.
bool TrendIsGap(long long dt, long long interval);
// Readings of [from, to]: the archive's older than memoryFrom, then memory's
// from memoryFrom on, ordered by time (memory first among equals).
std::vector<CHistorySample> TrendMergeSeries(const std::vector<CHistorySample>& archive,
                                             const std::vector<CHistorySample>& memory, long long memoryFrom,
                                             long long from, long long to);

// ---- Panel geometry and scales (pure) --------------------------------------------------

// Where the parts of the panel lie, in window pixels.
struct CTrendLayout {
    int X = 0, Y = 0, W = 0, H = 0;  // the panel: the window's width, a quarter of its height, at the bottom
    int TextX = 0, TextY = 0;        // top-left of the title and figures
    int LineStep = 0;                // between text lines
    int PlotX = 0, PlotY = 0;        // top-left of the plot area
    int PlotW = 0, PlotH = 0;        // its size
};
CTrendLayout TrendLayoutOf(int windowWidth, int windowHeight);

// A value axis: Lo .. Hi with a tick every Step.
struct CTrendAxis {
    double Lo = 0, Hi = 1, Step = 1;
};
// A rounded axis holding lo .. hi with at most maxTicks + 1 ticks, at least
// minSpan wide; clamped into floor .. ceiling.
CTrendAxis TrendNiceAxis(double lo, double hi, double minSpan, int maxTicks, double floor, double ceiling);

// Time -> x [window pixels] across the plot area, and back.
int TrendXOfTime(const CTrendLayout& layout, long long from, long long to, long long t);
long long TrendTimeOfX(const CTrendLayout& layout, long long from, long long to, int x);
// Value -> y [window pixels] in the plot area (Lo at the bottom row), and back.
int TrendYOfValue(const CTrendLayout& layout, const CTrendAxis& axis, double v);
double TrendValueOfY(const CTrendLayout& layout, const CTrendAxis& axis, int y);

// Hours between time labels: the fewest of 1, 2, 3, 4, 6, 12, 24 that keeps
// labels labelWidth pixels wide apart on a plot plotWidth pixels wide.
int TrendHourStep(long long from, long long to, int plotWidth, int labelWidth);
// Sortable times of the whole clock hours in [from, to] that are multiples of step.
std::vector<long long> TrendHourTicks(long long from, long long to, int stepHours);

// ---- Texts (CP932) ----------------------------------------------------------------------

// A figure with one decimal, or "―" when there is none.
std::string TrendFigure(bool any, double v);
// The figures under the title: minimum, maximum, mean and newest of each
// value, and when the newest reading was taken.
// With fahrenheit ([chart] units=IP) the temperatures are given in °F.
struct CTrendFigureTexts {
    std::string Temp[4];  // °C (°F): 最小 最大 平均 最新
    std::string Rh[4];    // %
    std::string Newest;   // "最新 5/1 12:00:10", or "最新 ―"
};
CTrendFigureTexts TrendFigureTexts(const CTrendStats& stats, bool fahrenheit = false);
// A time label: "12時", or the date ("5/2") at midnight.
std::string TrendHourLabel(long long sortTime);

// ---- The readings in memory (frame thread) -------------------------------------------

struct CTrendMemory;  // every site's readings of the span, followed as snapshots arrive

CTrendMemory* NewTrendMemory();
void DeleteTrendMemory(CTrendMemory* memory);
// Brings the record up to the snapshot rings of pMain for a span of hours:
// new snapshots are added, a change anywhere else (points freed, points added
// to a snapshot already read) reads the span again. True when it changed.
bool UpdateTrendMemory(CTrendMemory* memory, int hours);
// True once the span has been read to the newest snapshot (a long history is
// read over several frames).
bool TrendMemoryReady(const CTrendMemory* memory);
// One site's readings held, oldest first (a copy).
std::vector<CHistorySample> TrendMemorySamples(const CTrendMemory* memory, const char* site);
// Sortable time of the newest snapshot read, and of the oldest snapshot in
// the ring (before it, the archive has the readings); false when none.
bool TrendMemoryNewest(const CTrendMemory* memory, long long* newest);
long long TrendMemoryOldest(const CTrendMemory* memory);

// ---- The panel ------------------------------------------------------------------------------

struct CTrendPanel;  // settings, memory, worker, layer and what is drawn

// Where the site shown comes from.
enum CTrendSiteSource {
    TREND_SITE_NONE,    // no site at all
    TREND_SITE_FIRST,   // none chosen yet: the first site of the colour list
    TREND_SITE_LOCKON,  // the lock-on target's site
    TREND_SITE_LABEL,   // the site label under the pointer
    TREND_SITE_LAST,    // the site shown before
};

// What the panel shows, as drawn last.
struct CTrendPicture {
    CTrendLayout Layout;
    std::string Site;      // CP932; empty = no site
    int Color = 0;         // the site's kit colour
    bool Loading = false;  // no series of this site and span yet ("読み込み中")
    CTrendSeries Series;   // what the lines show (when not Loading)
    bool Fahrenheit = false;  // [chart] units=IP: the temperature axis and figures are in °F
    CTrendAxis TempAxis;      // °C (°F when Fahrenheit), left
    CTrendAxis RhAxis;     // %, right
    int HourStep = 1;      // hours between time labels
    struct CBand {
        double TempMin, TempMax;  // °C, as the region file has them
        double RhMin, RhMax;      // %
        int Color;                // the region's outline colour
    };
    std::vector<CBand> Bands;  // the chosen region set's, in ring order
};

// Where a temperature [°C] stands on the picture's temperature axis: itself,
// or in °F when the picture is in IP units.
double TrendAxisTemp(const CTrendPicture& picture, double celsius);

// Makes a panel (hidden; no thread, no layer until first shown).
CTrendPanel* NewTrendPanel(const CTrendSettings& settings);
// Stops the worker, frees the layer and the record (null is ignored).
void DeleteTrendPanel(CTrendPanel* panel);
// Shows or hides the panel. Hiding drops the readings kept and the layer.
void ShowTrendPanel(CTrendPanel* panel, bool shown);
bool TrendPanelShown(const CTrendPanel* panel);
// A new span (hours, clamped); the series is prepared again.
void SetTrendHours(CTrendPanel* panel, int hours);
// Once a frame after the lock-on target and the hovered label are chosen:
// takes the worker's result, follows the snapshots and the site, asks the
// worker for a new series when needed and redraws the panel's layer when its
// picture changed. True when the picture changed (the frame must be shown).
bool UpdateTrendPanel(CTrendPanel* panel);
// Draws the panel's layer onto the current target (the back buffer).
void DrawTrendPanel(const CTrendPanel* panel);
// The site chosen and why.
const std::string& TrendPanelSite(const CTrendPanel* panel);
CTrendSiteSource TrendPanelSource(const CTrendPanel* panel);
// What was drawn last.
const CTrendPicture& TrendPanelPicture(const CTrendPanel* panel);
// Requests sent to the worker and results taken, since the panel was made.
unsigned long long TrendPanelRequests(const CTrendPanel* panel);
unsigned long long TrendPanelResults(const CTrendPanel* panel);
// The worker's last archive message (empty when none), a copy.
std::string TrendPanelMessage(CTrendPanel* panel);

// Draws a picture with the panel's top-left at (layout.X, layout.Y) onto the
// current target (the panel draws it onto its layer at 0, 0).
void DrawTrendPicture(const CTrendPicture& picture, int originX, int originY);
// The picture of a series for a site in a layout, with the chosen region set's
// bands from pMain (none without a set).
CTrendPicture TrendPictureOf(const CTrendLayout& layout, const std::string& site, int color, bool loading,
                             const CTrendSeries& series);
