// The settings dialog (resource 102): a modeless window open beside the chart
// for the whole run. Its procedure runs inside the frame loop's message
// processing, so every change takes effect before the next frame is drawn.
//
// Sections: setters · list helpers · initialisation · commands · procedure ·
// creation and the input handling's hook
#include "platform/dialog.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/app.h"
#include "chart/chart.h"
#include "platform/kit_convert.h"
#include "plots/plots.h"
#include "regions/regions.h"
#include "resources/dialog102.h"
#include "watch/watch.h"
#include "platform/lang.h"

// The Open-file dialog's file name: empty at start, then the last file chosen,
// which the next Open-file dialog preselects.
static char OpenFileName[4096] = {};

// ---- Setters ------------------------------------------------------------------------

// Sets the point radius, clamped into 1..10 (chart pixels).
void SetPlotSize(CMain* main, int n) { main->PlotSize = n < 1 ? 1 : (n > 10 ? 10 : n); }

// Sets the region line width, clamped into 1..4 (chart pixels).
void SetRegionWidth(CMain* main, int n) { main->RegionWidth = n < 1 ? 1 : (n > 4 ? 4 : n); }

// Sets the frames between two server-data reads; 60 when n is not positive.
void SetServerGetInterval(int n) { pMain->ServerGetInterval = n <= 0 ? 60 : n; }

// Sets the lock-on effect, clamped into 0..5.
void SetLockPattern(int n, CMain* main) { main->LockPattern = n < 0 ? 0 : (n > 5 ? 5 : n); }

// ---- List helpers ----------------------------------------------------------------------

static const char* const kPlotSizeItems[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
static const char* const kFormulaItems[] = {"Tetens", "Wagner", "Goff-Gratch", "Wexler-Hyland"};
static const char* const kRegionWidthItems[] = {"1", "2", "3", "4"};
static const char* const kIntervalItems[] = {"1.0",  "2.0",  "3.0",  "4.0", "5.0",
                                             "10.0", "15.0", "30.0", "60.0"};
static const char* const kLockPatternItems[] = {N_("無し"),  N_("拡大1"), N_("縮小1"),
                                                N_("縮小2"), N_("残像"),  "LOCKON"};

template <int N>
static void FillList(void* dialog, int id, const char* const (&items)[N]) {
    for (const char* item : items) DialogListAdd(dialog, id, Tr(item));
}

// The list's first item: no region set. Its Japanese text is also the name
// the chart and the watch are given for it, whatever the language shown.
static const char kNoRegionSet[] = N_("無し");

// "無し" first, then each region-set name once: the ring is sorted by name,
// so a name is added whenever it differs from the region just before it.
static void FillRegionSetList(void* dialog) {
    DialogListAdd(dialog, IDC_REGION_SET, Tr(kNoRegionSet));
    const CWarningRegion* sentinel = pMain->pWarningRegion;
    if (sentinel == nullptr) return;
    for (const CWarningRegion* r = sentinel->pNext; r != sentinel; r = r->pNext)
        if (r->pPrev == sentinel || std::strcmp(r->Name, r->pPrev->Name) != 0)
            DialogListAdd(dialog, IDC_REGION_SET, r->Name);
}

// With a region set selected: RegionType follows the selection, the set of
// that name is drawn (which stores it in RegionName) and watched. Nothing
// without a selection.
static void ApplyRegionSetSelection(void* dialog) {
    const int selection = DialogListSelection(dialog, IDC_REGION_SET);
    char name[sizeof pMain->RegionName];
    if (selection < 0 || DialogListText(dialog, IDC_REGION_SET, selection, name, sizeof name) < 0) return;
    if (selection == 0) std::snprintf(name, sizeof name, "%s", kNoRegionSet);
    pMain->RegionType = selection;
    DrawRegionSet(name);
    NoteRegionSetChoice(name);
    WatchChooseRegionSet(pWatch, name, time(nullptr));
}

// The set named in system/config.ini decides the list position when it is
// in the list (sets added or removed move the others). A named set that is
// gone is said (standard error and a "watch" line naming it) and nothing is
// watched, rather than whichever set now stands at the old position.
static void ResolveNamedRegionSet(void* dialog) {
    const std::string named = ConfiguredRegionSet();
    if (named.empty()) return;
    char text[sizeof pMain->RegionName];
    for (int i = 0; DialogListText(dialog, IDC_REGION_SET, i, text, sizeof text) >= 0; ++i) {
        if (named == text || (i == 0 && named == kNoRegionSet)) {  // the first item shows a translation
            pMain->RegionType = i;
            return;
        }
    }
    const char* instead = kNoRegionSet;
    // The message says the no-set's name in the program's language; the log keeps its own name.
    std::fprintf(stderr,
                 "mizarel: watch: region set \"%s\" (region_set in system/config.ini) is not in "
                 "region/region.txt; watching \"%s\" instead\n",
                 KitConvertCp932ToUtf8(named).c_str(), KitConvertCp932ToUtf8(Tr(instead)).c_str());
    WatchSayRegionSetGone(pWatch, named.c_str(), instead, time(nullptr));
    pMain->RegionType = 0;
}

// With an interval selected: ServerGetInterval = trunc(seconds of its text x 60).
static void ApplyIntervalSelection(void* dialog, int selection) {
    char text[16];
    if (DialogListText(dialog, IDC_INTERVAL, selection, text, sizeof text) < 0) return;
    const double seconds = std::strtod(text, nullptr);
    SetServerGetInterval(static_cast<int>(seconds * 60.0));
}

// ---- Initialisation ----------------------------------------------------------------------

// Shows the dialog and fills every control from CMain. A stored index outside
// a list leaves it without a selection, and then also skips the region drawing
// and the interval setting that follow the region and interval lists.
static void InitSettingsDialog(void* dialog) {
    CMain* main = pMain;
    DialogShow(dialog);

    DialogSetCheck(dialog, IDC_DRAW_ALL, main->Animation != 1);
    DialogSetCheck(dialog, IDC_AUTO_PAINT, main->AutoPaint == 1);
    DialogSetCheck(dialog, IDC_AUTO_LOAD, main->AutoLoad == 1);

    FillList(dialog, IDC_PLOT_SIZE, kPlotSizeItems);
    DialogListSelect(dialog, IDC_PLOT_SIZE, main->PlotSize - 1);

    FillList(dialog, IDC_FORMULA, kFormulaItems);
    DialogListSelect(dialog, IDC_FORMULA, main->Formula);

    FillRegionSetList(dialog);
    ResolveNamedRegionSet(dialog);
    DialogListSelect(dialog, IDC_REGION_SET, main->RegionType);
    ApplyRegionSetSelection(dialog);

    FillList(dialog, IDC_REGION_WIDTH, kRegionWidthItems);
    DialogListSelect(dialog, IDC_REGION_WIDTH, main->RegionWidth - 1);

    FillList(dialog, IDC_INTERVAL, kIntervalItems);
    const int interval = DialogListSelect(dialog, IDC_INTERVAL, main->AutoInterval);
    if (interval >= 0) ApplyIntervalSelection(dialog, interval);

    FillList(dialog, IDC_LOCK_PATTERN, kLockPatternItems);
    DialogListSelect(dialog, IDC_LOCK_PATTERN, main->LockPattern);

    if (main->FileType == 0) DialogSetCheck(dialog, IDC_FILE_BMP, 1);
    if (main->FileType == 1) DialogSetCheck(dialog, IDC_FILE_JPG, 1);
    if (main->FileType == 2) DialogSetCheck(dialog, IDC_FILE_PNG, 1);
}

// ---- Commands ----------------------------------------------------------------------------

// A new formula: the chart, the points' positions, their colours, the plot
// layer and the regions are all redrawn before the next frame.
static void ChangeFormula(int selection) {
    CMain* main = pMain;
    main->Formula = selection < 0 ? 0 : (selection > 3 ? 3 : selection);
    DrawChartBackground();
    RecomputePlots();
    RefreshPlotColors();
    RedrawPlotScreen();
    // DrawRegionSet stores the name it is given into RegionName: hand it a copy.
    char name[sizeof main->RegionName];
    std::memcpy(name, main->RegionName, sizeof name);
    name[sizeof name - 1] = 0;
    DrawRegionSet(name);
}

// "自動描画" now checked: follow the newest snapshot again (the sentinel when
// there is none).
static void ChangeAutoPaint(void* dialog) {
    CMain* main = pMain;
    if (DialogGetCheck(dialog, IDC_AUTO_PAINT)) {
        main->AutoPaint = 1;
        main->pCurrentPlotManage = main->pPlotManage->pPrev;
    } else {
        main->AutoPaint = 0;
    }
}

// Checks the chosen format's radio button and unchecks the others.
static void ChooseFileType(void* dialog, int id) {
    static const int kIds[] = {IDC_FILE_BMP, IDC_FILE_JPG, IDC_FILE_PNG};
    for (int i = 0; i < 3; ++i) {
        DialogSetCheck(dialog, kIds[i], kIds[i] == id);
        if (kIds[i] == id) pMain->FileType = i;
    }
}

// Loads a saved data file chosen by the user. On success the loaded data stays
// on screen: automatic painting and loading are switched off. The current
// directory goes back to the start-up directory either way.
static void LoadChosenFile(void* dialog) {
    if (!DialogOpenFile(dialog, OpenFileName, sizeof OpenFileName)) return;
    if (LoadDataFile(OpenFileName) == 0) {
        DialogSetCheck(dialog, IDC_AUTO_PAINT, 0);
        pMain->AutoPaint = 0;
        DialogSetCheck(dialog, IDC_AUTO_LOAD, 0);
        pMain->AutoLoad = 0;
    }
    // Should this fail, the directory stays where the Open dialog left it.
    if (chdir(StartupDirectory) != 0) return;
}

// Lists act on a changed selection only, and only when one is selected;
// buttons act on any notification.
static void SettingsCommand(void* dialog, int id, int notification) {
    CMain* main = pMain;
    const bool isList = id == IDC_PLOT_SIZE || id == IDC_FORMULA || id == IDC_REGION_SET ||
                        id == IDC_REGION_WIDTH || id == IDC_INTERVAL || id == IDC_LOCK_PATTERN;
    const int selection = isList ? DialogListSelection(dialog, id) : -1;
    if (isList && (notification != DLG_NOTIFY_SELCHANGE || selection < 0)) return;

    switch (id) {
        case IDC_PLOT_SIZE:
            SetPlotSize(main, selection + 1);
            RedrawPlotScreen();
            break;
        case IDC_FORMULA:
            ChangeFormula(selection);
            break;
        case IDC_REGION_SET:
            ApplyRegionSetSelection(dialog);
            break;
        case IDC_DRAW_ALL:
            main->Animation = DialogGetCheck(dialog, IDC_DRAW_ALL) ? 0 : 1;
            RedrawPlotScreen();
            break;
        case IDC_REGION_WIDTH:
            SetRegionWidth(main, selection + 1);
            ApplyRegionSetSelection(dialog);
            break;
        case IDC_AUTO_PAINT:
            ChangeAutoPaint(dialog);
            break;
        case IDC_INTERVAL:
            main->AutoInterval = selection > 8 ? 8 : selection;
            ApplyIntervalSelection(dialog, selection);
            break;
        case IDC_FILE_BMP:
        case IDC_FILE_JPG:
        case IDC_FILE_PNG:
            ChooseFileType(dialog, id);
            break;
        case IDC_CLEAR:
            ClearPlots();
            break;
        case IDC_SAVE_ALL:
            main->SaveAllRequest = 1;
            break;
        case IDC_SCREENSHOT:
            main->ScreenShotRequest = 1;
            break;
        case IDC_AUTO_LOAD:
            main->AutoLoad = DialogGetCheck(dialog, IDC_AUTO_LOAD) ? 1 : 0;
            break;
        case IDC_LOAD_FILE:
            LoadChosenFile(dialog);
            break;
        case IDC_LOCK_PATTERN:
            SetLockPattern(selection, main);
            break;
        default:
            break;  // Enter and Escape among them: the dialog does not close
    }
}

// ---- Procedure --------------------------------------------------------------------------------

// The settings dialog's procedure: the initialisation and every command.
// 1 for those, 0 for any other message.
int SettingsDialogProc(void* dialog, int message, int id, int notification) {
    if (message == DLG_MSG_INIT) {
        InitSettingsDialog(dialog);
        return 1;
    }
    if (message == DLG_MSG_COMMAND) {
        SettingsCommand(dialog, id, notification);
        return 1;
    }
    return 0;
}

// ---- Creation and the input handling's hook ------------------------------------------------------

// Opens the settings dialog and runs its initialisation. Without a display
// there is no dialog (SettingsDialog stays null) and the program runs on.
void CreateSettingsDialog() { SettingsDialog = DialogCreate(&kSettingsDialogTemplate, SettingsDialogProc); }

// Closes the settings dialog at shut-down.
void DestroySettingsDialog() {
    DialogDestroy(SettingsDialog);
    SettingsDialog = nullptr;
}

// Unchecks "自動描画" without sending a command (the stepping keys switch
// automatic painting off themselves).
void UncheckAutoPaintBox() { DialogSetCheck(SettingsDialog, IDC_AUTO_PAINT, 0); }
