// The application shell: start-up and the frame loop, the configuration
// files, the settings dialog, image export and the overlays. The state record
// and the program-wide values live in state/state.h.
//
// Sections: construction and frame · configuration · settings dialog · image
// export · overlays · trend panel
#pragma once

#include <string>
#include <vector>

#include "plots/plots.h"
#include "state/state.h"

struct CWatchSettings;

// ---- Construction and frame -------------------------------------------------------

// Builds the one CMain (layers, fonts, palette, rings, colours, settings).
// Needs an initialised kit.
CMain* CreateMain();
// Saves settings and colours, frees every record and layer, and deletes the record.
void DestroyMain(CMain* main);
// Sets the palette colours (twelve, and the two of the optional lines).
void InitPalette(CMain* main);
// Program entry: start-up, frame loop, shut-down. -1 when the kit cannot start.
int RunMizarel();
// Tells the allocator to keep freed memory of a few megabytes for reuse
// instead of unmapping it (RunMizarel does, before anything is allocated).
void KeepFreedMemory();
// One frame's update: panning, mouse on the chart, cursor, colours, hover, lock-on.
void UpdateFrame(CMain* main);
// Draws the layers and on-chart labels into the back buffer.
void ComposeFrame(CMain* main);
struct CFrameLoop;
// Starts the loop's own state: counters at zero, frame rates measured from now.
void StartFrameLoop(CFrameLoop* loop);
// One pass of the frame loop: messages, input, re-read, update, drawing (while
// the window can be seen), the present when the frame changed, pacing.
// 1 when the loop ends (the window closed, or Escape).
int RunFrame(CMain* main, CFrameLoop* loop);

// ---- Configuration (system/config.ini, system/window_size.txt) --------------------

// Reads the ten settings with their defaults and ranges.
void LoadSettings(CMain* main);
// Reads one integer key of system/config.ini (sections beyond the dialog's:
// [history], [watch], [trend]); the default when the file, section or key is missing.
int LoadConfigInt(const char* section, const char* key, int defaultValue);
// The value text of one key of system/config.ini as LoadConfigInt finds it
// (trimmed, one pair of quotes taken off); false when missing or empty.
bool LoadConfigText(const char* section, const char* key, std::string* value);
// Writes the ten settings under section "dialog", and region_set beside
// region_type once a set was chosen by name.
void SaveSettings(CMain* main);
// The region set named in [dialog] region_set (CP932; empty when the file
// names none), then the one the dialog chose this run.
const char* ConfiguredRegionSet();
// The dialog chose this set (its list text, "無し" among them): written at exit.
void NoteRegionSetChoice(const char* name);
// Reads, normalises and rewrites the window-size choice; returns 0 or 1.
int LoadWindowSize();
// The window-size choice as LoadWindowSize would return it, without writing.
int PeekWindowSize();
// Hours of the trend panel: [trend] trend_hours (default 24).
int LoadTrendHours();
// Reads the region watch's keys of section "watch" (never written back).
void LoadWatchSettings(CWatchSettings* settings);
// The air pressure [hPa] that [chart] pressure_hPa or altitude_m of the file
// gives (pressure_hPa wins), 1013.25 without either; problems are added to *notes.
double ChartPressureOf(const char* configPath, std::string* notes);
// Sets AirPressure from system/config.ini; notes go once to the standard error.
// Called once at start, before any command or worker.
void LoadChartPressure();
// Reads the [chart] switches wet_bulb_lines, volume_lines, readout_more and units.
void LoadChartSettings(CMain* main);

// ---- Settings dialog ----------------------------------------------------------------

// Setters of the dialog, each clamping into the settings' range.
void SetPlotSize(CMain* main, int n);
void SetRegionWidth(CMain* main, int n);
void SetServerGetInterval(int n);
void SetLockPattern(int n, CMain* main);
// The dialog procedure: initialisation (DLG_MSG_INIT) and commands
// (DLG_MSG_COMMAND with control id and notification, platform/dialog.h).
int SettingsDialogProc(void* dialog, int message, int id, int notification);
// Opens the modeless settings dialog (runs its initialisation).
void CreateSettingsDialog();
// Closes it at shut-down.
void DestroySettingsDialog();
// Unchecks "自動描画" in the dialog (after the input handling's stepping keys).
void UncheckAutoPaintBox();

// ---- History archive (history/history.db, system/config.ini [history]) -----------------

// Reads the [history] keys; when reload_hours > 0 and an archive exists, starts
// reading its last hours on a worker. Call before the first server read.
void StartHistory();
// Once a frame: makes the next reloaded snapshots (a few milliseconds' worth),
// takes the writer's messages (stderr and the debug overlay) and holds the
// points in memory under memory_points. Returns 1 while a reload is still
// coming in (the server data file is not read until it has).
int UpdateHistory(CMain* main);
// Hands a snapshot the server read accepted to the archive writer (the writer
// starts with the first one); never waits.
void ArchiveSnapshot(const std::vector<CRecordFields>& records);
// True once the archive's reading is done and only making points is left
// (for benchmarks that run the frames back to back).
bool HistoryReloadReady();
// How far the reload has come, 0..1, as its progress line gives it: reading
// the archive is the first half, making the points the second; -1 when no
// reload is going on.
double HistoryReloadProgress();
// The reload's progress line ("履歴 読み込み中 37%"), once a reload has taken 0.3 s.
void DrawHistoryProgress();
// The text split at spaces into lines no wider than maxWidth window pixels
// in the font (a longer word cut), at most maxLines of them (0 = any number);
// a text that needs more ends its last line with "...".
std::vector<std::string> WrapOverlayText(const std::string& text, int maxWidth, int maxLines, int font);
// The last archive message, for the debug overlay; empty when none.
const char* LastHistoryMessage();
// Writes what is queued and closes the archive.
void StopHistory();

// ---- Report command (report/) -----------------------------------------------------------

// The command-line entry of `--report FILE.pdf ...`, called by main before
// the export's: *handled = 1 and the exit code when the arguments ask for a
// report, else *handled = 0. Runs without a window.
int RunReportCommand(int argc, char** argv, int* handled);

// ---- The report key (app/report_key.cpp) -----------------------------------------------

// The R key: starts writing the report of the last 30 days into
// report/report-YYYYMMDD-HHMMSS.pdf on a worker (a second R while one runs
// starts none and says so). True when R was pressed.
bool ProcessReportKey(CMain* main);
// What R does: starts the report, or says that one is being written.
void RequestReport();
// Once a frame: a finished report is said (on the screen and the standard
// error) and its worker joined. Never waits.
void UpdateReportRun();
// The report's line at the bottom left: while it runs, and for ten seconds after.
void DrawReportNote();
// A report is being written.
bool ReportRunning();
// Shut-down: stops a report under way (no file is left, only the worker's
// temporary file is removed) and waits for its worker.
void StopReportRun();

// ---- Image export ---------------------------------------------------------------------

// Writes the file name for the current FileType into a 100-byte buffer.
void MakeImageFileName(CMain* main, char* buffer);
// Writes the file name of a given date and time and format (0 BMP, 1 JPEG, 2 PNG).
void FormatImageFileName(int fileType, int year, int month, int day, int hour, int minute, int second,
                         char* buffer);
// Saves the whole chart (1904 x 1346) under image/.
void ExportWholeChart();
// Saves the window image under scr_image/.
void SaveWindowImage();

// ---- Overlays -------------------------------------------------------------------------

// One frame-rate measurement; the loop keeps two, one per overlay.
struct CFrameRate {
    int Count = 0;      // frames since the last value
    int Mark = 0;       // tick count [ms] of the last value
    double Value = 0.0; // frames per second over the last ten drawn frames
};
// The frame loop's own state between frames (RunMizarel keeps one).
struct CFrameLoop {
    CFrameRate FpsLineRate;        // the frame-rate line's measurement
    CFrameRate DebugRate;          // the debug overlay's
    int RereadCounter = 0;         // frames since the server data file was last read
    bool FirstReadPending = false; // the first server read waits for the archive's reload
};
// Counts a frame of the loop and refreshes the value every tenth frame.
void MeasureFrameRate(CFrameRate* rate);
// The frame-rate line at the bottom left.
void DrawFpsLine(CMain* main, CFrameRate* rate);
// The two columns of counters and state values.
void DrawDebugOverlay(CMain* main, CFrameRate* rate);
// Lines through the mouse position across the window.
void DrawCrosshair(CMain* main);

// ---- Trend panel (app/trend_view.cpp) ---------------------------------------------------

// The T key: shows the trend panel (made at the first press, the span read
// from system/config.ini each time it opens) or hides it. True when it did
// either (the frame's picture changes).
bool ProcessTrendKey(CMain* main);
// Follows the site and the snapshots and draws the panel onto the back
// buffer, when shown. True when the panel's picture changed this frame.
bool ComposeTrendView(CMain* main);
// Stops the panel's worker and frees the panel (shut-down).
void DestroyTrendView();
// Window row where the trend panel begins while it is shown; the window's
// height otherwise.
int TrendViewTop();
