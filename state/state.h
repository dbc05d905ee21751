// The program's state: the one state record CMain, the program-wide values
// and the record counters. Every module reaches the state through pMain; this
// header calls into no module.
//
// Sections: program-wide values · record counters · hooks · CMain
#pragma once

struct CPlotManage;
struct CPlot;
struct CPlotNameColor;
struct CWarningRegion;
struct CLockOnSite;
struct CPlotNameLockOn;
struct CMain;

// ---- Program-wide values -------------------------------------------------------

constexpr int CHART_WIDTH = 1904;   // chart pixels
constexpr int CHART_HEIGHT = 1346;  // chart pixels

extern int WindowWidth;             // window pixels: 800 or 1280, set once before the window opens
extern int WindowHeight;            // window pixels: 600 or 960
extern CMain* pMain;                // set by start-up once CMain is built, cleared at shut-down
extern char StartupDirectory[1024]; // current directory at start; restored after the Open dialog
extern void* SettingsDialog;        // the settings dialog (platform handle), null when none
// Total pressure of the air [hPa] that every derived value (humidity ratio,
// dew point, wet bulb, volume) assumes. Set once at start from [chart] before
// any worker starts, read by psychro on every thread; 1013.25 by default.
extern double AirPressure;
constexpr double STANDARD_PRESSURE = 1013.25;  // hPa, sea level
// The saturation formula a worker thread computes with: -1 (every thread's
// start value) = pMain->Formula. A worker that works out humidity ratios or
// dew points while the frame loop runs sets its own copy, taken on the frame
// thread, so the dialog may change the formula, and shut-down free CMain,
// while it runs.
extern thread_local int ThreadFormula;
// The formula in force on this thread: ThreadFormula, else pMain->Formula.
inline int CurrentFormula();

// ---- Record counters ---------------------------------------------------------------
// Byte totals: raised by every construction by one record's size, lowered by
// every destruction. Live counts for three types. Only the debug overlay reads them.

extern int CMainSum;
extern int CPlotManageSum;
extern int CPlotSum;
extern int CPlotNameColorSum;
extern int CWarningRegionSum;
extern int CLockOnSiteSum;
extern int CPlotNameLockOnSum;
extern int ManageNum;     // live CPlotManage records, sentinels included
extern int PlotNum;       // live CPlot records, sentinels included
extern int PlotNameColor; // live CPlotNameColor records, the sentinel included

// ---- Hooks ---------------------------------------------------------------------------
// A lower module tells a higher one about its records through these; the
// higher module registers itself when it builds its state.

// Raised by plots whenever a point record is freed; the lock-on index keeps
// the value it saw, so a change tells it that some of its ids may be gone.
extern unsigned long long PointGeneration;
// Called by plots just before a point record is freed. Set by the lock-on when
// its record is built (so a freed point never stays its target), cleared when
// that record is deleted; null while there is none.
extern void (*PlotFreedHook)(const CPlot* plot);

// ---- CMain ---------------------------------------------------------------------------

struct CMain {
    // Layers and text images (kit handles, -1 on failure)
    int ChartScreen = -1;  // opaque 1904 x 1346: the chart background
    int PlotScreen = -1;   // alpha: site points and the legend
    int RegionScreen = -1; // alpha: the warning regions
    int LockOnScreen = -1; // alpha: the lock-on marker, redrawn every frame
    int SaveScreen = -1;   // opaque: where the whole-chart export composes
    int LockOnLetters[6] = {-1, -1, -1, -1, -1, -1}; // "LOCKON", one layer a letter
    int TargetLetters[6] = {-1, -1, -1, -1, -1, -1}; // "TARGET"

    // Fonts
    int FontHandle = -1;      // read-out, frame rate, time label, legend, labels
    int ScaleFontHandle = -1; // chart scale numbers
    int PanelFontHandle = -1; // lock-on panel
    int LargeFontHandle = -1; // lock-on letters (edged)
    int FontSize = 15;
    int ScaleFontSize = 15;   // also a length in the chart layout (chart pixels)
    int PanelFontSize = 15;
    int LargeFontSize = 26;

    // Mouse, keys and requests of the current frame
    int MouseX = 0, MouseY = 0;         // window pixels, clamped to the window
    int PrevMouseX = 0, PrevMouseY = 0; // previous frame's, for drag panning
    int DebugMode = 0;                  // 1 = debug overlay (F5 toggles)
    int ShowFps = 1;                    // 1 = frame-rate line (F toggles)
    int KeyUp = 0, KeyLeft = 0, KeyDown = 0, KeyRight = 0; // set by input, read by panning
    int PrevKeyF5 = 0;
    int PrevMouseLeft = 0, MouseLeft = 0;
    int PrevMouseRight = 0, MouseRight = 0;
    int PrevKeyZ = 0, PrevKeyC = 0, PrevKeyF = 0, PrevKeyHome = 0, PrevKeyEnd = 0;
    int SaveAllRequest = 0;    // set by the dialog, served and reset by the frame loop
    int ScreenShotRequest = 0; // same

    // View and cursor
    double ViewOffsetX = -260.0; // window pixels: chart centre at (W/2 + x, H/2 + y)
    double ViewOffsetY = -240.0;
    double ScrollStep = 20.0;    // window pixels per frame of keyboard panning
    int MouseGraphX = 0, MouseGraphY = 0; // mouse in chart pixels
    double CursorTemp = 0.0;     // °C
    double CursorRH = 0.0;       // %
    double CursorHumidity = 0.0; // kg/kg(DA)
    double CursorEnthalpy = 0.0; // kJ/kg(DA)
    double CursorDewPoint = 0.0; // °C
    double CursorWetBulb = 0.0;  // °C, computed only with ReadoutMore
    double CursorVolume = 0.0;   // m3/kg(DA), computed only with ReadoutMore

    // Record rings and single records
    CPlotManage* pSoloPlotManage = nullptr;    // sentinel of the solo-point snapshots
    CPlotManage* pPlotManage = nullptr;        // sentinel of the server-data snapshots
    CPlotManage* pCurrentPlotManage = nullptr; // shown snapshot, or the pPlotManage sentinel
    CPlotNameColor* pPlotNameColor = nullptr;  // sentinel of the site names and colours
    CWarningRegion* pWarningRegion = nullptr;  // sentinel of the warning regions
    CLockOnSite* pLockOn = nullptr;            // lock-on state
    CPlotNameLockOn* pPlotNameLockOn = nullptr; // site-name label under the mouse

    // Display settings
    int Animation = 0; // 1 = one snapshot at a time; 0 = all snapshots
    int AutoPaint = 1; // 1 = a newly read snapshot becomes the current one
    int AutoLoad = 1;  // 1 = the server data file is re-read periodically
    int Formula = 0;   // 0 Tetens, 1 Wagner, 2 Goff-Gratch, 3 Wexler-Hyland
    // [chart] options, read once at start (LoadChartSettings), never written
    int WetBulbLines = 0; // 1 = constant wet-bulb lines on the background
    int VolumeLines = 0;  // 1 = constant specific-volume lines on the background
    int ReadoutMore = 0;  // 1 = wet bulb and specific volume in the read-out and lock-on panel
    int Units = 0;        // 0 SI, 1 IP: the chart's scales and the read-out and panel texts

    // Palette (InitPalette)
    int ChartBackColor = 0;
    int RhCurveColor = 0;
    int EnthalpyLineColor = 0;
    int TempGridColor = 0;
    int HumidityGridColor = 0;
    int ChartLineColor = 0;
    int LockOnColor = 0;
    int PanelTextColor = 0;
    int TextColor = 0;
    int DebugTextColor = 0;
    int LockOnLabelColor = 0;
    int LockOnLabelEdgeColor = 0;
    int WetBulbLineColor = 0; // drawn only with WetBulbLines
    int VolumeLineColor = 0;  // drawn only with VolumeLines

    // Persistent settings
    int PlotSize = 2;           // chart pixels, 1..10
    int AutoInterval = 0;       // index 0..8 into the dialog's interval list
    int ServerGetInterval = 60; // frames between re-reads; never <= 0
    char RegionName[260] = {};  // region set shown on RegionScreen
    int RegionWidth = 2;        // chart pixels, 1..4
    int RegionType = 0;         // dialog's region-set list index, 0 = none
    int FileType = 0;           // 0 BMP, 1 JPEG, 2 PNG
    int LockPattern = 0;        // lock-on effect 0..5
};

inline int CurrentFormula() { return ThreadFormula >= 0 ? ThreadFormula : pMain->Formula; }

