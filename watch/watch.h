// Region watch: which sites lie outside the chosen region set and since when,
// judged by the outlines exactly as they are drawn; a red mark on the label
// of every site that is out or silent, the watch table (W), the excursion log
// log/excursions.csv and desktop notifications.
//
// Sections: settings · site records · the rule · the watch record · start
// and end · region sets, snapshots and time · the archive seam · the worker ·
// drawing
//
// Everything here runs on the frame thread except the worker's two threads,
// one owning the log file and one the notification bus: the frame thread
// hands them plain records by value through bounded queues and never waits
// for them, and the log never waits for the bus. The rule (WatchJudgeReading,
// WatchJudgeSilence) changes nothing but the judgement it is given; it reads
// the formula only for a reading given without its humidity ratio.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plots/plots.h"
#include "regions/regions.h"

// ---- Settings ([watch] of system/config.ini) ------------------------------------------

struct CWatchSettings {
    int StaleMinutes = 10;  // minutes without a reading before a site has no data, 1..1440
    int LeaveAfter = 2;     // outside readings in a row before a site counts as out, 1..100
    int ReturnAfter = 2;    // inside readings in a row before it counts as back, 1..100
    int Notify = 1;         // 1 = desktop notifications when sites leave or return
};

// The settings brought into their ranges (Notify to 0 or 1).
CWatchSettings ClampWatchSettings(const CWatchSettings& settings);

// DirectInput code of the W key, which shows and hides the watch table.
constexpr int WATCH_KEY_W = 17;

// ---- Site records --------------------------------------------------------------------------

// A site's status while a set is watched.
enum : int {
    WATCH_UNJUDGED = 0,  // no set watched, or no reading yet
    WATCH_IN = 1,        // inside the set
    WATCH_OUT = 2,       // left it (LeaveAfter outside readings in a row)
    WATCH_NO_DATA = 3,   // no reading for StaleMinutes
};

// What a line of the excursion log reports.
enum : int {
    WATCH_EVENT_LEFT = 0,      // "left": the site went out
    WATCH_EVENT_RETURNED = 1,  // "returned": back inside
    WATCH_EVENT_NO_DATA = 2,   // "nodata": no reading for StaleMinutes
    WATCH_EVENT_DATA = 3,      // "data": a reading again after no data
    WATCH_EVENT_SET = 4,       // "watch": another region set was chosen
};

// The share inside and the worst excursion are kept in half hours, the last
// 48 of them (24 hours) a site.
constexpr int WATCH_BUCKETS = 48;
constexpr int WATCH_BUCKET_SECONDS = 1800;

struct CWatchBucket {
    int64_t Number = -1;  // start time / WATCH_BUCKET_SECONDS; -1 = unused
    int InsideS = 0;      // seconds spent inside the set
    float WorstC = 0;     // largest distance outside the set: °C (temperature or dew point)
    float WorstRh = 0;    // and %RH
};

// ---- The rule ------------------------------------------------------------------------------
// One site's status under one region set, and the one rule every way into a
// status goes through: at start, when a set is chosen, for a new site, and
// back from no data, a site without a judged status (WATCH_UNJUDGED) becomes
// out after LeaveAfter outside readings in a row (a "left" line) and in after
// ReturnAfter inside ones (silently unless it was out when last judged under
// this set, before it went silent: then a "returned" line); a judged site changes after the same counts of
// readings that disagree with its status. The rule knows nothing of the
// chart, the frame loop or the clock: it is driven by readings (their own
// times, values and whether they lie inside) and by silences, so the same
// judgement can be replayed over archived readings:
//
//     CWatchJudgement j;                       // one per site, starts unjudged
//     CWatchTransition t[2];
//     for each reading r, oldest first:
//         if (r.Time - j.LastSeen >= stale_seconds && j.LastSeen != 0)
//             n = WatchJudgeSilence(&j, settings, t);     // "nodata" at LastSeen + stale
//         n = WatchJudgeReading(&j, settings, {r.Time, r.Temp, r.RH, humidity, inside}, t);
//
// Each returned transition is one line of the excursion log.

// One reading as the rule sees it.
struct CWatchJudgedReading {
    int64_t Time = 0;    // seconds since the epoch: the reading's own stamp
    float Temp = 0;      // °C
    float RH = 0;        // %
    float Humidity = 0;  // kg/kg(DA), for the dew point of a line (0 = work it out from Temp and RH)
    int Inside = 0;      // 1 = it lies inside the set (the caller judges the point)
};

// A site's judgement. Times are the readings' own (seconds since the epoch).
struct CWatchJudgement {
    int Status = WATCH_UNJUDGED;
    int Streak = 0;            // readings in a row that would change Status
    int StreakInside = 0;      // the side of those readings (1 = inside)
    int64_t StreakTime = 0;    // time of the first of them
    float StreakTemp = 0;      // its reading: °C
    float StreakRH = 0;        // %
    float StreakHumidity = 0;  // kg/kg(DA)
    int64_t Since = 0;         // when Status began (unjudged: the first reading of the run)
    int WasOut = 0;            // out when last judged (kept through no data): coming in is "returned"
    int64_t LastSeen = 0;      // time of the newest reading; 0 = none yet
    float Temp = 0;            // newest reading: °C
    float RH = 0;              // %
    float Humidity = 0;        // kg/kg(DA)
};

// One change of status the rule decided: one log line.
struct CWatchTransition {
    int Kind = WATCH_EVENT_LEFT;  // WATCH_EVENT_LEFT, _RETURNED, _NO_DATA or _DATA
    int64_t Time = 0;             // when the new status began (a reading's own time)
    float Temp = 0;               // the reading that began it: °C
    float RH = 0;                 // %
    float Humidity = 0;           // kg/kg(DA)
    int64_t DurationS = 0;        // seconds in the status that ended (never below 0)
};

// Takes one reading through the rule. A reading not newer than the newest
// one taken (LastSeen) changes nothing and returns -1 (a file read again), as
// does one whose temperature or humidity is not a number (a line that says a
// site has no current reading: it neither freshens the site nor is judged);
// otherwise the number of transitions written to out (0..2: "data" and then
// "left" when LeaveAfter is 1).
int WatchJudgeReading(CWatchJudgement* j, const CWatchSettings& settings, const CWatchJudgedReading& reading,
                      CWatchTransition out[2]);
// The site has been silent for StaleMinutes: no data from LastSeen +
// StaleMinutes on. Returns 1 with the "nodata" transition, or 0 when it has
// no reading or has no data already. The caller decides when a site is silent.
int WatchJudgeSilence(CWatchJudgement* j, const CWatchSettings& settings, CWatchTransition* out);
// The site starts afresh (another set): unjudged, its newest reading kept.
void WatchJudgeAfresh(CWatchJudgement* j);
struct CWatch;
// Whether a reading lies inside the watch's chosen set, judged as the watch
// judges live readings (the point as it is drawn against the outlines as
// they are drawn); false while no set with regions is watched. For callers
// that drive the rule over archived readings.
bool WatchReadingInside(CWatch* watch, double temp, double rh);
// How far a reading (°C, %) lies outside the watch's chosen set, as the W
// table's worst counts it: *c in °C (temperature or dew point), *pct in %RH;
// 0 and 0 while no set with regions is watched.
void WatchReadingExcess(const CWatch* watch, double temp, double rh, float* c, float* pct);

// One named site: its judgement and what the watch keeps beside it. Times
// are seconds since the epoch: the readings' own, except FreshAt and
// NotifiedAt, which are the chart's clock.
struct CWatchSite : CWatchJudgement {
    char Name[PLOT_NAME_SIZE] = {};  // CP932, as in the snapshots
    int Inside = 0;                  // the newest reading lies inside the set (1) or not (0)
    int64_t Start = 0;               // when the site was first judged under this set
    int64_t FreshAt = 0;             // chart clock when the newest reading came; staleness counts from here
    int64_t NotifiedAt[4] = {};      // chart clock of its last notification of each event kind
    int X = 0, Y = 0;                // chart pixels where it is drawn
    unsigned Snapshot = 0;           // serial of the last snapshot that held the site
    CWatchBucket Buckets[WATCH_BUCKETS];
};

// Counters of the worker, for the table's footer and for tests.
struct CWatchCounters {
    long LinesWritten = 0;    // log lines on disk
    long LinesLost = 0;       // log lines given up (queue full, or unwritable at the end)
    long NotesSent = 0;       // notifications the service took
    long NotesFailed = 0;     // notifications the bus or the service refused
    long NotesNoService = 0;  // notifications not tried: no session bus
    long NotesLost = 0;       // notifications dropped on a full queue
};

// One line of the excursion log, handed to the worker by value.
struct CWatchEvent {
    int64_t Time = 0;  // seconds since the epoch: when the new state began
    int Kind = WATCH_EVENT_LEFT;
    int HasReading = 0;              // 1 = the three values below are given
    float Temp = 0;                  // °C
    float RH = 0;                    // %
    float DewPoint = 0;              // °C
    int64_t DurationS = -1;          // seconds in the state that ended; -1 = none
    char Site[PLOT_NAME_SIZE] = {};  // CP932; empty on "watch" lines
    char RegionSet[260] = {};        // CP932
};

// One desktop notification: the sites whose status changed in one snapshot
// (or one check for silent sites), by kind of change.
struct CWatchNotice {
    int Count[4] = {};                       // sites by event kind (WATCH_EVENT_LEFT .. _DATA)
    char First[4][PLOT_NAME_SIZE] = {};      // CP932: the first of each kind in the site list
    int HeldBack = 0;                        // changes not notified since the last notification (once a minute a site and kind)
    char RegionSet[260] = {};                // CP932
};

// A site notifies each kind of change at most once in this many seconds (chart clock).
constexpr int WATCH_NOTIFY_SECONDS = 60;

struct CWatchWorker;  // the worker thread and its queue (worker.cpp)

// Heterogeneous lookups of site names.
struct CWatchNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// ---- The watch record --------------------------------------------------------------------

struct CWatch {
    CWatchSettings Settings;
    std::string LogPath;                  // absolute path of log/excursions.csv, fixed at start
    char RegionSet[260] = {};             // the chosen set's name, CP932; empty before the first choice
    int Chosen = 0;                       // 1 once the shell told which set is chosen
    int Active = 0;                       // 1 while the chosen set has regions: sites are judged
    int64_t SetSince = 0;                 // when the set was chosen
    int SpansFormula = -1;                // Formula the spans were made with; -1 = make them again
    std::vector<CWarningRegion> Regions;  // copies of the set's regions
    std::vector<CRegionSpans> Spans;      // their inside pixels, same order

    std::vector<CWatchSite> Sites;                                                // in the order first met
    std::unordered_map<std::string, int, CWatchNameHash, std::equal_to<>> Index;  // name -> site
    std::vector<int> SiteOfPlace;  // colour-list place -> site, a hint checked by name
    unsigned SnapshotSerial = 0;   // raised by every snapshot taken
    int64_t NextStaleCheck = 0;    // earliest time a judged site may run out of data
    int Marked = 0;                // sites out or without data (marked on their labels)

    int ShowTable = 0;      // 1 while the W table is shown; W toggles it
    int TableX0 = 0, TableY0 = 0, TableX1 = 0, TableY1 = 0;  // window pixels it covered when last drawn; set by DrawWatchTable
    int PrevKeyW = 0;       // W held in the previous frame
    std::vector<int> Rows;  // sites in table order, made again when RowsDirty
    int RowsDirty = 1;      // set by every change of a status or of the site list, cleared when Rows are made
    int RowCounts[4] = {};  // Rows by status (WATCH_UNJUDGED .. WATCH_NO_DATA), made with them

    std::vector<CWatchEvent> Batch;  // lines of the snapshot or tick being judged
    CWatchNotice Notice;             // its notification
    int NoticePlace[4] = {};         // site-list places of the sites it names
    int HeldBack = 0;                // changes held back from notifications since the last one sent
    CWatchWorker* pWorker = nullptr;  // started with the first line to log
    int QueueCapacity = 4096;         // log lines the queue holds
};

// The watch of the running program: made by CreateMain, deleted by
// DestroyMain; null before and after.
extern CWatch* pWatch;

// ---- Start and end -----------------------------------------------------------------------

// Makes a watch with no set chosen. The log goes to logPath (relative to the
// current directory, fixed now); nothing is created before there is a line.
CWatch* NewWatch(const CWatchSettings& settings, const char* logPath = "log/excursions.csv");
// Ends the worker once every queued line is written (notifications not yet
// sent are dropped), then frees the watch. Null is ignored.
void DeleteWatch(CWatch* watch);

// ---- Region sets, snapshots and time -------------------------------------------------------

// The set chosen in the dialog (its list text, "無し" among them). A set with
// regions is watched: every site starts unjudged under it, its newest reading
// (when not stale) taken as the first of its run, so the rule decides it with
// its lines. Another set than before logs one "watch" line; the first choice
// after start and the same set again log nothing.
void WatchChooseRegionSet(CWatch* watch, const char* name, int64_t now);
// The same with the set's regions given (copies), for a watch that is not
// the frame thread's: nothing of pMain is read.
void WatchChooseRegions(CWatch* watch, const char* name, const std::vector<CWarningRegion>& regions, int64_t now);
// The set named in the settings is gone from the region file: one "watch"
// line whose site column names it and whose region_set names the set watched
// instead. Before the first choice (which then logs nothing).
void WatchSayRegionSetGone(CWatch* watch, const char* gone, const char* instead, int64_t now);
// Takes a snapshot the server read accepted: the newest reading of every named
// site in it (solo points are no sites) through the rule, logged; one
// notification for the sites whose status changed in it. Each site's reading
// is stamped with the time of its line in records (the file's lines as read;
// the last line of a name counts); without records, or for a line whose time
// cannot be read, with now. now is the chart's clock: staleness counts from it.
// A point whose values are not numbers is no reading: its site goes on towards
// "no data" by the silence rule.
void WatchTakeSnapshot(CWatch* watch, const CPlotManage* snapshot, int64_t now,
                       const std::vector<CRecordFields>* records = nullptr);
// The reading time of a server-file line ("YYYY/MM/DD" and "HH:MM:SS", local
// time) in seconds since the epoch; -1 when it is not a time.
int64_t WatchRecordTime(const char* date, const char* time);
// Once a frame, with the chart's clock: sites without a new reading for
// StaleMinutes have no data from then on. Costs a comparison while none is due.
void WatchTick(CWatch* watch, int64_t now);
// Once a frame: W pressed shows or hides the table.
void WatchProcessKey(CWatch* watch);
// The site of that name, or null.
const CWatchSite* FindWatchSite(const CWatch* watch, const char* name);
// Share of the last 24 hours (since the site was first judged under this set,
// when later) that the site spent inside, 0..1; -1 before any time has passed.
double WatchShareInside(const CWatch* watch, const CWatchSite& site, int64_t now);
// Largest distance outside the set over the same time, °C and %RH.
void WatchWorstExcursion(const CWatch* watch, const CWatchSite& site, int64_t now, float* c, float* rh);

// ---- The archive seam ------------------------------------------------------------------
// Without an archive the share inside and the worst excursion cover the time
// since the set was chosen. With one, the shell reads each site's last 24
// hours from it (off the frame thread) once the set is chosen, and hands them
// over here; the watch then counts them as if it had seen them live.

// One archived reading.
struct CWatchReading {
    int64_t Time;  // seconds since the epoch
    double Temp;   // °C
    double RH;     // %
};

// ---- Replaying archived readings
// One site's readings run through the rule as the live watch would have met
// them; the W table's 24-hour seeding and the report both add up what a
// replay finds, so their share inside and excursions come from one code.

// One step of a replay: a reading judged, or a silence the rule decided.
struct CWatchReplayStep {
    int64_t Time = 0;             // the reading's own time; for a silence, when no data began
    int Reading = 0;              // 1 = a reading, 0 = a silence
    int Inside = 0;               // the reading lies inside the set (as WatchReadingInside)
    float ExcessC = 0;            // how far outside (as WatchReadingExcess): °C; 0 when inside
    float ExcessRh = 0;           // and %RH
    int Count = 0;                // transitions the step decided (0..2), one log line each
    CWatchTransition Changes[2];  // the first Count of them
    int Status = WATCH_UNJUDGED;  // the judgement's status after the step
    int64_t Since = 0;            // and when that status began
};

// A stretch of time inside the set, [From, To): from an inside reading to
// the next reading, at most StaleMinutes.
struct CWatchStretch {
    int64_t From = 0;
    int64_t To = 0;
    int Cut = 0;  // 1 = cut short by the replay's end (the last reading's stretch runs on)
};

// What a replay found, in the order the rule met it.
struct CWatchReplay {
    std::vector<CWatchReplayStep> Steps;
    std::vector<CWatchStretch> Inside;
};

// Replays one site's readings (oldest first) through the rule on judgement
// j, inside and outside as the watch's chosen set says: a reading older than
// the one before, or of the same time as the next (the last of a time
// counts), is passed over, as is one without values; a reading
// StaleMinutes or more after the one before comes after a silence. The last
// inside reading's stretch ends at end at the latest (Cut); when silentBy is
// StaleMinutes or more after the newest reading, a silence ends the replay
// (INT64_MIN: never).
// Nothing of the watch's sites changes; out is filled afresh.
void WatchReplay(CWatch* watch, CWatchJudgement* j, const CWatchReading* readings, int count, int64_t end,
                 int64_t silentBy, CWatchReplay* out);

// Counts a site's archived readings (oldest first; those older than 24 hours
// or newer than now are skipped) into its share and worst excursion. A site
// not met yet is added with its newest archived reading, judged afresh.
// Archived readings without values (stored as NULL) are passed over.
// Nothing while no set is watched. No file is read here: the caller brings
// the readings from the archive off the frame thread. About 35 ns a reading
// (bench/watch_bench): a thousand sites' day at one reading every 10 s is
// 0.3 s, so the shell hands over a few sites a frame.
void WatchSeedSite(CWatch* watch, const char* name, const CWatchReading* readings, int count, int64_t now);

// ---- The worker ------------------------------------------------------------------------------

// Hands lines (and a notification, when not null) to the worker, starting it
// the first time. What the queue has no room for is counted lost, never waited for.
void WatchSubmit(CWatch* watch, const CWatchEvent* events, int count, const CWatchNotice* notice);
// Ends the worker once every queued line is written; queued notifications
// are dropped. The watch can start a new one later.
void WatchStopWorker(CWatch* watch);

// Waits up to timeoutMs until the worker has written every queued line and
// sent every queued notification; true when it has. For tests and shut-down.
bool WatchFlush(CWatch* watch, int timeoutMs);
// A copy of the worker's counters (all zero before it started).
CWatchCounters WatchCounters(const CWatch* watch);
// Holds the worker back (1) or lets it run (0), for tests of a full queue.
void WatchHoldWorker(CWatch* watch, int hold);

// ---- Drawing ---------------------------------------------------------------------------------

// Red marks on the labels of sites that are out or have no data.
void DrawWatchMarks(const CWatch* watch);
// The watch table at the window's top right while it is shown, ending above
// window row bottom (the trend panel's top while it is shown; 0 or less: the
// window's height); its last line counts the rows that did not fit.
void DrawWatchTable(CWatch* watch, int64_t now, int bottom = 0);
// The W table, as last drawn, covers window pixel (x, y).
bool WatchTableCovers(const CWatch* watch, int x, int y);
