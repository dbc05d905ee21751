// Site plots: data files, snapshots and points, site names and colours,
// plot drawing, labels and hover, mouse and keyboard.
//
// Sections: records · snapshots and points · site names and colours ·
// data files · drawing, labels and input
//
// Text fields hold CP932 bytes. Copies into them are cut to the field's room,
// never in the middle of a double-byte character.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <vector>

struct CPlotManage;
struct CPlot;
struct CPlotNameColor;
struct CPlotNameLockOn;

// ---- Records -------------------------------------------------------------------

constexpr int PLOT_NAME_SIZE = 102;  // bytes: site name, at most 101 + NUL
constexpr int PLOT_DATE_SIZE = 12;   // bytes: room of Date; at most 11 bytes are kept
constexpr int PLOT_TIME_SIZE = 12;   // bytes: room of Time; at most 9 bytes are kept
constexpr int PLOT_DATE_MAX = 11;    // bytes
constexpr int PLOT_TIME_MAX = 9;     // bytes

// One snapshot: all readings of one time step. Rings of snapshots run oldest
// to newest along pNext; from the sentinel, pNext is the oldest, pPrev the newest.
struct CPlotManage {
    CPlot* pPlot;               // sentinel of the snapshot's point ring, made with it
    CPlotManage* pPrev;         // older snapshot (from the sentinel: the newest)
    CPlotManage* pNext;         // newer snapshot (from the sentinel: the oldest)
    char Date[PLOT_DATE_SIZE];  // empty when none
    char Time[PLOT_TIME_SIZE];  // empty when none
    // Order of the snapshot in the lock-on search's index (newer = higher),
    // set by the index when it takes the snapshot in. The record still
    // takes the same 64-byte heap chunk with it.
    unsigned LockOnRank;
};

// One point: one site's reading, placed on the chart surface. Points are
// inserted at the front, so pNext from the sentinel visits the newest first.
struct CPlot {
    CPlot* pNext;
    CPlot* pPrev;
    CPlotManage* pOwner;        // snapshot holding the point; null in a ring sentinel
    // Site name, cut like a copy into a PLOT_NAME_SIZE field; empty for a
    // solo point. The points of a site share one copy of its name, kept by
    // plot_data.cpp while any point of that name lives: a reading stores no
    // name of its own (a point is 64 bytes instead of 152).
    const char* Name = "";
    float Temp;                 // dry-bulb temperature, °C
    float RH;                   // relative humidity, %
    float Humidity;             // humidity ratio, kg/kg(DA)
    int X;                      // chart pixels
    int Y;                      // chart pixels
    int Color;                  // kit colour value
    // 1 + the place in the colour list of the first entry with this Name; 0
    // until the drawing first looks it up (or when the place does not fit).
    // Kept for the point's life: a named point's first same-named entry never
    // changes until ClearPlots destroys the point. It lives in the record's
    // tail padding, so it costs no memory. Set and read by plot_data.cpp and
    // plot_draw.cpp.
    unsigned short NameColorPlace;
};

// A live point record's 32-bit id (its block and place in the record pool),
// and the record of an id. Ids stay valid while the record lives; a freed
// record's id may be handed to a later record.
uint32_t PlotRecordId(const CPlot* plot);
CPlot* PlotRecordAt(uint32_t id);

// One site of the colour list, in the order the sites were first met.
struct CPlotNameColor {
    int Shown;                  // 1 = points drawn; 0 = hidden
    int Color;                  // kit colour value
    char Name[PLOT_NAME_SIZE];  // empty = the entry is free
    int LegendX;                // chart pixels: 210
    int LegendY;                // chart pixels: 225 + 20 i (grows along the list)
    int LabelX;                 // window pixels: 30
    int LabelY;                 // window pixels: 190 + 20 i (grows along the list)
    CPlotNameColor* pNext;
    CPlotNameColor* pPrev;
};

// The site label under the mouse.
struct CPlotNameLockOn {
    CPlotNameColor* pLockOnName;  // hovered entry, or null; rewritten every frame
};

// ---- Snapshots and points --------------------------------------------------------
// Every snapshot is destroyed only by ClearPlots and DestroyPlotManage (and a
// server read abandons its own unlinked snapshot); nothing may keep a CPlot*
// across a frame without finding it again in a ring.

// Makes a snapshot (and its point-ring sentinel), counted; date/time may be null.
// The snapshot starts linked to itself.
CPlotManage* NewPlotManage(const char* date, const char* time);
// Destroys a snapshot's points, its point sentinel and the snapshot (not unlinked).
void DestroyPlotManage(CPlotManage* manage);
// Makes a point of the reading, places and colours it, and puts it at the
// front of the snapshot's points. temp °C, rh %, humidity kg/kg(DA).
void AddPlot(const char* name, double temp, double rh, double humidity, CPlotManage* manage);
// Links a snapshot at the end of pPlotManage; with AutoPaint it becomes current.
void AppendPlotManage(CPlotManage* manage);
// Links a snapshot at the end of pSoloPlotManage.
void AppendSoloPlotManage(CPlotManage* manage);
// Places a black point of its own at the cursor's values and redraws PlotScreen.
void PlaceSoloPlot();
// Empties both snapshot rings, blanks the site names, redraws PlotScreen.
void ClearPlots();
// Points held now in both rings.
long PlotPointCount();
// Holds memory down: when more than maxPoints points are held, frees the
// oldest server-data snapshots until at most nine tenths of maxPoints are
// left (so that the redraw a freeing costs comes seldom), never the shown
// snapshot and never the newest; redraws PlotScreen when any went. Returns
// the snapshots freed.
int FreeOldestSnapshots(long maxPoints);
// Copies at most maxBytes bytes of text, never splitting a CP932 character;
// dst must hold maxBytes + 1 bytes. Null src copies as empty.
void CopyPlotText(char* dst, const char* src, int maxBytes);

// ---- Site names and colours ----------------------------------------------------------

// What GetPlotNameColor returns when no entry has the name (kit colours are >= 0).
constexpr int PLOT_COLOR_NOT_FOUND = -1;

// Makes the colour-list sentinel, counted.
CPlotNameColor* NewPlotNameColorSentinel();
// Unlinks and frees one colour-list record, counted off.
void DeletePlotNameColor(CPlotNameColor* entry);
// Makes / frees the hovered-label record, counted.
CPlotNameLockOn* NewPlotNameLockOn();
void DeletePlotNameLockOn(CPlotNameLockOn* record);
// Loads system/color_set.txt into free entries, one per line.
void LoadColorSet();
// Writes system/color_set.txt and frees every entry but the sentinel.
void SaveColorSet();
// The entry that is to receive the name (a free one, or a new one with a
// random colour), or null when an entry already has it.
CPlotNameColor* RegisterPlotName(const char* name);
// A new point's name: RegisterPlotName with the name written into the entry
// handed out. Returns the place of the first entry with the name, -1 for an
// empty name.
int RegisterPointName(const char* name);
// Colour of the first entry with this name, or PLOT_COLOR_NOT_FOUND.
int GetPlotNameColor(const char* name);
// Place in the list (from 0) of the first entry with this name, -1 when none.
int FindPlotNamePlace(const char* name);
// The entry at a place in the list (from 0), or null.
CPlotNameColor* PlotNameColorAt(int place);
// Shown flag of the first entry with this name, or 1 when there is none.
int GetPlotNameShown(const char* name);
// Number of entries, the sentinel not counted.
int CountPlotNameColor();

// ---- Data files -------------------------------------------------------------------

constexpr int PLOT_LINE_SIZE = 260;  // bytes: line buffer of the text files read here

// Reads one line of a text file into a PLOT_LINE_SIZE buffer: its first 259
// bytes, the line break included when it fits; the rest of a longer line is
// skipped, so one call takes one whole line. "\r\n" reads as "\n".
// 0 at the end of the file.
int ReadPlotLine(std::FILE* file, char* buffer);

// Fields of one record line. Fields a line does not supply keep their values.
struct CRecordFields {
    char Name[PLOT_NAME_SIZE];  // at most 101 bytes
    char Date[PLOT_DATE_SIZE];  // at most 11 bytes
    char Time[PLOT_TIME_SIZE];  // at most 9 bytes
    double Temp;                // °C
    double RH;                  // %
};

// Scans one line (at most 259 bytes) as "name,date time,temp,rh" into the
// fields it supplies; longer texts are cut to their field. Returns the number
// of fields assigned, in order, or -1 when the line ends before the first.
int ScanRecordLine(const char* line, CRecordFields* fields);
// Re-reads server_data/server_data.txt into a new snapshot when it changed.
// Returns 1 when a snapshot was made; its records, as read, then replace
// *accepted when given (for the archive). With the reader thread running,
// lines it scanned from the file as it is now are taken instead of reading.
int ReadServerData(std::vector<CRecordFields>* accepted = nullptr);
// Scans the lines of a server data file onto *records; false, at the first
// line with the date and time of newest (when given), for a file already read.
bool ScanServerLines(std::FILE* file, const CPlotManage* newest, std::vector<CRecordFields>* records);
// Starts the thread that scans server_data/server_data.txt (of the working
// directory) whenever the file changes; the program runs it, tests may not.
void StartServerFileReader();
// Ends that thread (nothing when it is not running).
void StopServerFileReader();
// Hands over the reader's scan when it is of the file as it is now; false
// (nothing changed) otherwise. Frame thread.
bool TakeScannedServerFile(std::vector<CRecordFields>* records);
// A scan of the file as it is now waits to be taken.
bool ServerFileScanned();
// How many scans re-reads have taken since the program started.
unsigned long long ServerFileScansTaken();
// Makes one snapshot of the records as a server read does (the snapshot's
// date and time are the first record's) and links it as the newest, current
// with AutoPaint; PlotScreen is not redrawn. Null when there are no records.
CPlotManage* AppendRecordSnapshot(const CRecordFields* records, size_t count);
// Replaces everything plotted by a saved data file, one snapshot a block.
// 0 = loaded; -1 = not opened, empty, wrong keyword or no positive block length
// (nothing changed then).
int LoadDataFile(const char* path);

// ---- Drawing, labels and input --------------------------------------------------

// Clears PlotScreen and draws the solo points, the shown snapshots and the legend.
void RedrawPlotScreen();
// Notes that points already drawn may look different or be gone (colours,
// positions, solo points, destroyed points): the next all-view redraw starts
// afresh instead of adding only the new snapshots.
void TouchDrawnPlots();
// Drops the kept history layer's handle (the kit's images are being deleted).
void ForgetPlotHistory();
// Draws one snapshot's points (last added first) onto the current target.
void DrawPlotManage(CPlotManage* manage);
// Draws the legend of the named sites onto the current target.
void DrawNameLegend();
// The frame's redraw of the one-snapshot view: left out while nothing its
// drawing depends on changed since RedrawPlotScreen last drew it (points,
// snapshots, colours and the colour list as plots noted them, point size,
// formula, font); a change made to the records from outside plots needs
// RedrawPlotScreen itself.
void RedrawPlotScreenInFrame();
// Gives the named points that can be shown the current colour of their site.
void RefreshPlotColors();
// The same once a frame: the colour list is looked at again only after plots
// noted a change to it, so a colour written into an entry from outside plots
// needs RefreshPlotColors.
void RefreshPlotColorsInFrame();
// Notes that an entry of the colour list was made, freed, recoloured, shown
// or hidden, named or blanked; plots calls it wherever it changes one.
void NotePlotColorsChanged();
// Recomputes every point's humidity ratio and position with the current Formula.
void RecomputePlots();
// Draws a snapshot's date and time with its top-left at (x, y).
void DrawTimeLabel(int x, int y, CPlotManage* manage);
// Draws one site label in the window.
void DrawNameLabel(CPlotNameColor* entry);
// Draws the site labels that reach into the window, in list order.
void DrawNameLabels();
// Outlines the hovered site label.
void DrawNameLockOn();
// Finds the site label under the mouse; 1 when one is hit.
int UpdateNameLockOn();
// 1 when window pixel (mouseX, mouseY) lies on the entry's label; 0 for a free entry.
int HitNameLabel(int mouseX, CPlotNameColor* entry, int mouseY);
// The main window's keyboard and mouse handling, once per frame. Returns 1
// when a snapshot-stepping key was used (AutoPaint is then off).
int ProcessInput();
// Moves pCurrentPlotManage n snapshots newer (n < 0: older), wrapping; only
// while one snapshot is shown.
void StepAnimation(int n);
