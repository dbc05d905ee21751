// The settings dialog on real GTK widgets (needs an X display; skipped
// without one) over a real CMain on the headless kit, with real settings,
// region and data files in a scratch directory: what the controls show at
// start, what each command does, and what the dialog ignores.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/app.h"
#include "tests/support/files.h"
#include "platform/dialog.h"
#include "platform/kit.h"
#include "platform/lang.h"
#include "plots/plots.h"
#include "psychro/psychro.h"
#include "regions/regions.h"
#include "resources/dialog102.h"
#include "watch/watch.h"

namespace {

namespace fs = std::filesystem;

// Three sets; the loader leaves the ring sorted by name, descending.
const char kRegionFile[] =
    "ccc 20,40,26,60,0,0,0,255,0,0\n"
    "aaa 18,30,22,50,0,0,0,0,0,255\n"
    "bbb 10,20,15,80,0,0,0,0,255,0\n"
    "aaa 24,30,28,50,0,0,0,0,0,255\n";

class SettingsDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        // The file chooser keeps its own settings; keep the user's away from tests.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        if (!DialogToolkitReady()) GTEST_SKIP() << "GTK cannot open the display";
        ASSERT_TRUE(Scratch.Enter("mz_dialog", {"system", "region", "server_data"}));
        Dir = Scratch.Dir;
        WriteFile("region/region.txt", kRegionFile);
        std::snprintf(StartupDirectory, sizeof StartupDirectory, "%s", Dir.c_str());
    }
    void TearDown() override {
        Stop();
        Scratch.Leave();
    }

    // Builds CMain from the settings file text (none when null), loads the
    // regions and opens the dialog, as start-up does.
    void Start(const char* config, const std::function<void()>& beforeDialog = nullptr) {
        Stop();
        fs::remove("system/config.ini");
        if (config != nullptr) WriteFile("system/config.ini", config);
        ASSERT_EQ(KitInit(), 0);
        CreateMain();
        LoadRegionFile();
        if (beforeDialog) beforeDialog();
        CreateSettingsDialog();
        ASSERT_NE(SettingsDialog, nullptr);
        Dialog = SettingsDialog;
        Pump();
    }
    void Stop() {
        if (SettingsDialog != nullptr) DestroySettingsDialog();
        Dialog = nullptr;
        if (pMain != nullptr) {
            SetRegionLineLog(nullptr);
            DestroyMain(pMain);
            pMain = nullptr;
            KitEnd();
        }
    }
    static void Pump() { KitProcessMessages(); }

    std::string ListText(int id, int index) const {
        char buffer[300];
        return DialogListText(Dialog, id, index, buffer, sizeof buffer) < 0 ? "(none)" : buffer;
    }
    std::vector<std::string> ListItems(int id) const {
        std::vector<std::string> items;
        for (int i = 0; i < DialogListCount(Dialog, id); ++i) items.push_back(ListText(id, i));
        return items;
    }
    static int SnapshotCount() {
        int n = 0;
        for (CPlotManage* m = pMain->pPlotManage->pNext; m != pMain->pPlotManage; m = m->pNext) ++n;
        return n;
    }
    static CPlotManage* AddSnapshot(const char* time) {
        CPlotManage* m = NewPlotManage("2016/08/25", time);
        AppendPlotManage(m);
        return m;
    }

    CScratchDir Scratch;
    fs::path Dir;
    void* Dialog = nullptr;
};

TEST_F(SettingsDialogTest, ListsHoldTheirItems) {
    Start(nullptr);
    using V = std::vector<std::string>;
    EXPECT_EQ(ListItems(IDC_PLOT_SIZE), (V{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(ListItems(IDC_FORMULA), (V{"Tetens", "Wagner", "Goff-Gratch", "Wexler-Hyland"}));
    EXPECT_EQ(ListItems(IDC_REGION_SET), (V{"無し", "ccc", "bbb", "aaa"}))
        << "each set name once, in ring order";
    EXPECT_EQ(ListItems(IDC_REGION_WIDTH), (V{"1", "2", "3", "4"}));
    EXPECT_EQ(ListItems(IDC_INTERVAL),
              (V{"1.0", "2.0", "3.0", "4.0", "5.0", "10.0", "15.0", "30.0", "60.0"}));
    EXPECT_EQ(ListItems(IDC_LOCK_PATTERN), (V{"無し", "拡大1", "縮小1", "縮小2", "残像", "LOCKON"}));

    // GTK shows the program's CP932 texts as UTF-8.
    char shown[64];
    ASSERT_GT(DialogShownText(Dialog, 0, 0, shown, sizeof shown), 0);
    EXPECT_STREQ(shown, reinterpret_cast<const char*>(u8"設定"));
    ASSERT_GT(DialogShownText(Dialog, IDC_LOCK_PATTERN, 4, shown, sizeof shown), 0);
    EXPECT_STREQ(shown, reinterpret_cast<const char*>(u8"残像"));
    ASSERT_GT(DialogShownText(Dialog, IDC_AUTO_LOAD, 0, shown, sizeof shown), 0);
    EXPECT_STREQ(shown, reinterpret_cast<const char*>(u8"自動読み込み"));
    EXPECT_EQ(DialogIsVisible(Dialog), 1) << "the initialisation shows the dialog";
}

// The client area is 154 x 230 dialog units and the controls sit at their
// template positions, at 6/4 and 13/8 pixels per unit.
TEST_F(SettingsDialogTest, ControlsSitAtTheirTemplatePositions) {
    Start(nullptr);
    for (int i = 0; i < 30; ++i) Pump();
    int clientW = 0, clientH = 0;
    ASSERT_EQ(DialogItemRect(Dialog, 0, nullptr, nullptr, &clientW, &clientH), 1);
    EXPECT_EQ(clientW, 231);
    EXPECT_EQ(clientH, 373);
    for (const CDialogItem& item : kSettingsDialogItems) {
        if (item.Id == 0) continue;
        int x = -1, y = -1, w = 0, h = 0;
        ASSERT_EQ(DialogItemRect(Dialog, item.Id, &x, &y, &w, &h), 1) << item.Id;
        EXPECT_EQ(x, item.X * 6 / 4) << "control " << item.Id;
        EXPECT_EQ(y, item.Y * 13 / 8) << "control " << item.Id;
        EXPECT_GE(w, item.Width * 6 / 4) << "control " << item.Id;
        EXPECT_LE(x + w, clientW) << "control " << item.Id << " inside the client area";
    }
    EXPECT_NE(DialogWindowId(Dialog), 0u);
}

// Region-set names of any length leave the dialog and its list at their
// template widths: a long name is cut with an ellipsis, whole in the tooltip.
TEST_F(SettingsDialogTest, LongRegionSetNamesKeepTheDialogWidth) {
    int widths[2][2] = {};  // [short, long][client area, region-set list]
    for (int run = 0; run < 2; ++run) {
        const std::string name = run == 0 ? "aaa" : std::string(200, 'W');
        WriteFile("region/region.txt", name + " 20,40,26,60,0,0,0,255,0,0\n");
        Start("[dialog]\r\nregion_type=1\r\n");
        for (int i = 0; i < 30; ++i) Pump();
        ASSERT_EQ(DialogItemRect(Dialog, 0, nullptr, nullptr, &widths[run][0], nullptr), 1);
        ASSERT_EQ(DialogItemRect(Dialog, IDC_REGION_SET, nullptr, nullptr, &widths[run][1], nullptr), 1);
        ASSERT_EQ(ListText(IDC_REGION_SET, 1), name) << "the list keeps the whole name";
    }
    EXPECT_EQ(widths[1][0], widths[0][0]) << "dialog width with a 200-character set name";
    EXPECT_EQ(widths[1][1], widths[0][1]) << "list width with a 200-character set name";
}

TEST_F(SettingsDialogTest, ControlsStartFromTheSettings) {
    struct Row {
        const char* Config;
        int PlotSize, Formula, RegionSet, RegionWidth, Interval, LockPattern;  // expected selections
        int DrawAll, AutoPaint, AutoLoad;                                      // expected checks
        int FileRadio;                                                         // the one checked
        int ServerGetInterval;                                                 // frames
        const char* RegionName;
    };
    const Row rows[] = {
        {nullptr, 1, 0, 1, 1, 0, 0, 0, 1, 1, IDC_FILE_PNG, 60, "ccc"},
        {"[dialog]\nformula=2\nplot_size=7\nregion_width=3\nregion_type=3\nfile_type=1\n"
         "auto_interval=5\nlock_pattern=4\nauto_load=0\nall_paint=1\nauto_paint=0\n",
         6, 2, 3, 2, 5, 4, 1, 0, 0, IDC_FILE_JPG, 600, "aaa"},
        {"[dialog]\nfile_type=0\nauto_interval=8\nregion_type=0\n", 1, 0, 0, 1, 8, 0, 0, 1, 1, IDC_FILE_BMP,
         3600, "無し"},
    };
    for (const Row& row : rows) {
        Start(row.Config);
        SCOPED_TRACE(row.Config ? row.Config : "(no settings file)");
        EXPECT_EQ(DialogListSelection(Dialog, IDC_PLOT_SIZE), row.PlotSize);
        EXPECT_EQ(DialogListSelection(Dialog, IDC_FORMULA), row.Formula);
        EXPECT_EQ(DialogListSelection(Dialog, IDC_REGION_SET), row.RegionSet);
        EXPECT_EQ(DialogListSelection(Dialog, IDC_REGION_WIDTH), row.RegionWidth);
        EXPECT_EQ(DialogListSelection(Dialog, IDC_INTERVAL), row.Interval);
        EXPECT_EQ(DialogListSelection(Dialog, IDC_LOCK_PATTERN), row.LockPattern);
        EXPECT_EQ(DialogGetCheck(Dialog, IDC_DRAW_ALL), row.DrawAll);
        EXPECT_EQ(DialogGetCheck(Dialog, IDC_AUTO_PAINT), row.AutoPaint);
        EXPECT_EQ(DialogGetCheck(Dialog, IDC_AUTO_LOAD), row.AutoLoad);
        for (int id : {IDC_FILE_BMP, IDC_FILE_JPG, IDC_FILE_PNG})
            EXPECT_EQ(DialogGetCheck(Dialog, id), id == row.FileRadio ? 1 : 0) << "radio " << id;
        EXPECT_EQ(pMain->ServerGetInterval, row.ServerGetInterval);
        EXPECT_STREQ(pMain->RegionName, row.RegionName);
        EXPECT_EQ(pMain->RegionType, row.RegionSet);
    }
}

// A stored index beyond a list leaves it without a selection, and for the
// region and interval lists also skips what follows the selection.
TEST_F(SettingsDialogTest, IndexBeyondAListLeavesItWithoutSelection) {
    Start("[dialog]\nregion_type=9\n");
    EXPECT_EQ(DialogListSelection(Dialog, IDC_REGION_SET), -1);
    EXPECT_EQ(pMain->RegionType, 9) << "kept as loaded";
    EXPECT_STREQ(pMain->RegionName, "") << "no region set drawn";

    // Changing the width redraws the selected set; with none, nothing is drawn.
    std::vector<CRegionLine> lines;
    SetRegionLineLog(&lines);
    DialogChooseListItem(Dialog, IDC_REGION_WIDTH, 3);
    EXPECT_EQ(pMain->RegionWidth, 4);
    EXPECT_TRUE(lines.empty());
    EXPECT_STREQ(pMain->RegionName, "");

    Start(nullptr, [] {
        pMain->AutoInterval = 9;
        pMain->PlotSize = 11;
        pMain->LockPattern = -1;
        pMain->ServerGetInterval = 123;
    });
    EXPECT_EQ(DialogListSelection(Dialog, IDC_INTERVAL), -1);
    EXPECT_EQ(pMain->ServerGetInterval, 123) << "interval untouched without a selection";
    EXPECT_EQ(DialogListSelection(Dialog, IDC_PLOT_SIZE), -1);
    EXPECT_EQ(DialogListSelection(Dialog, IDC_LOCK_PATTERN), -1);
}

TEST_F(SettingsDialogTest, EachIntervalGivesItsFrames) {
    Start(nullptr);
    const int frames[] = {60, 120, 180, 240, 300, 600, 900, 1800, 3600};
    for (int i = 8; i >= 0; --i) {
        DialogChooseListItem(Dialog, IDC_INTERVAL, i);
        EXPECT_EQ(pMain->ServerGetInterval, frames[i]) << ListText(IDC_INTERVAL, i);
        EXPECT_EQ(pMain->AutoInterval, i);
    }
}

// Each command's effect on CMain, done as the user does it, on one dialog in
// turn. Every row starts from a value different from what it expects.
TEST_F(SettingsDialogTest, CommandsChangeTheirSetting) {
    Start(nullptr);
    struct Row {
        const char* What;
        std::function<void()> Act;
        int CMain::*Member;
        int Expected;
    };
    void* d = Dialog;
    const Row rows[] = {
        {"point size 7", [d] { DialogChooseListItem(d, IDC_PLOT_SIZE, 6); }, &CMain::PlotSize, 7},
        {"Goff-Gratch", [d] { DialogChooseListItem(d, IDC_FORMULA, 2); }, &CMain::Formula, 2},
        {"region set aaa", [d] { DialogChooseListItem(d, IDC_REGION_SET, 3); }, &CMain::RegionType, 3},
        {"draw all on", [d] { DialogClickItem(d, IDC_DRAW_ALL); }, &CMain::Animation, 0},
        {"draw all off", [d] { DialogClickItem(d, IDC_DRAW_ALL); }, &CMain::Animation, 1},
        {"line width 4", [d] { DialogChooseListItem(d, IDC_REGION_WIDTH, 3); }, &CMain::RegionWidth, 4},
        {"auto paint off", [d] { DialogClickItem(d, IDC_AUTO_PAINT); }, &CMain::AutoPaint, 0},
        {"auto paint on", [d] { DialogClickItem(d, IDC_AUTO_PAINT); }, &CMain::AutoPaint, 1},
        {"interval 30.0", [d] { DialogChooseListItem(d, IDC_INTERVAL, 7); }, &CMain::AutoInterval, 7},
        {"BMP", [d] { DialogClickItem(d, IDC_FILE_BMP); }, &CMain::FileType, 0},
        {"JPG", [d] { DialogClickItem(d, IDC_FILE_JPG); }, &CMain::FileType, 1},
        {"PNG", [d] { DialogClickItem(d, IDC_FILE_PNG); }, &CMain::FileType, 2},
        {"save whole image", [d] { DialogClickItem(d, IDC_SAVE_ALL); }, &CMain::SaveAllRequest, 1},
        {"screenshot", [d] { DialogClickItem(d, IDC_SCREENSHOT); }, &CMain::ScreenShotRequest, 1},
        {"auto load off", [d] { DialogClickItem(d, IDC_AUTO_LOAD); }, &CMain::AutoLoad, 0},
        {"auto load on", [d] { DialogClickItem(d, IDC_AUTO_LOAD); }, &CMain::AutoLoad, 1},
        {"lock-on LOCKON", [d] { DialogChooseListItem(d, IDC_LOCK_PATTERN, 5); }, &CMain::LockPattern, 5},
        {"lock-on none", [d] { DialogChooseListItem(d, IDC_LOCK_PATTERN, 0); }, &CMain::LockPattern, 0},
    };
    for (const Row& row : rows) {
        ASSERT_NE(pMain->*row.Member, row.Expected) << row.What << ": already there before";
        row.Act();
        Pump();
        EXPECT_EQ(pMain->*row.Member, row.Expected) << row.What;
    }
    EXPECT_EQ(pMain->ServerGetInterval, 1800);
    // The image format's radio buttons: exactly the chosen one is checked.
    DialogClickItem(Dialog, IDC_FILE_JPG);
    for (int id : {IDC_FILE_BMP, IDC_FILE_JPG, IDC_FILE_PNG})
        EXPECT_EQ(DialogGetCheck(Dialog, id), id == IDC_FILE_JPG ? 1 : 0) << "radio " << id;
    EXPECT_EQ(pMain->FileType, 1);
}

// The region list and the line width draw the selected region set.
TEST_F(SettingsDialogTest, RegionCommandsDrawTheSelectedSet) {
    Start(nullptr);
    std::vector<CRegionLine> lines;
    SetRegionLineLog(&lines);
    const int green = KitColor(0, 255, 0);

    DialogChooseListItem(Dialog, IDC_REGION_SET, 2);
    EXPECT_STREQ(pMain->RegionName, "bbb");
    ASSERT_FALSE(lines.empty());
    for (const CRegionLine& line : lines) EXPECT_EQ(line.Color, green) << "only the set bbb";

    lines.clear();
    DialogChooseListItem(Dialog, IDC_REGION_WIDTH, 2);
    ASSERT_FALSE(lines.empty()) << "the set is redrawn with the new width";
    for (const CRegionLine& line : lines) EXPECT_EQ(line.Width, 3);

    lines.clear();
    DialogChooseListItem(Dialog, IDC_REGION_SET, 0);
    EXPECT_EQ(pMain->RegionType, 0);
    EXPECT_TRUE(lines.empty()) << "無し draws no region";
}

// A new formula moves the points to their new humidity ratio and draws the
// region set again over the new chart.
TEST_F(SettingsDialogTest, FormulaRecomputesPointsAndRedrawsRegions) {
    Start(nullptr);
    DialogChooseListItem(Dialog, IDC_REGION_SET, 2);
    CPlotManage* snapshot = AddSnapshot("10:00:00");
    AddPlot("siteA", 25.0, 50.0, 0.5, snapshot);  // a humidity ratio far from the formula's
    std::vector<CRegionLine> lines;
    SetRegionLineLog(&lines);

    DialogChooseListItem(Dialog, IDC_FORMULA, 3);
    EXPECT_EQ(pMain->Formula, 3);
    const CPlot* point = snapshot->pPlot->pNext;
    ASSERT_NE(point, snapshot->pPlot);
    const double pw = VaporPressure(25.0, 50.0);  // hPa, Wexler-Hyland now
    const double expected = 0.62198 * pw / (1013.25 - pw);
    EXPECT_NEAR(point->Humidity, expected, 1e-6) << "pw " << pw;
    EXPECT_EQ(point->Y, static_cast<int>(1173 - point->Humidity * 25 * 1000));
    EXPECT_FALSE(lines.empty()) << "regions drawn again after the chart";
    EXPECT_STREQ(pMain->RegionName, "bbb");
}

TEST_F(SettingsDialogTest, AutoPaintFollowsTheNewestSnapshotAgain) {
    Start(nullptr);
    DialogClickItem(Dialog, IDC_AUTO_PAINT);  // off
    EXPECT_EQ(pMain->AutoPaint, 0);
    DialogClickItem(Dialog, IDC_AUTO_PAINT);  // on, with an empty ring
    EXPECT_EQ(pMain->pCurrentPlotManage, pMain->pPlotManage);

    CPlotManage* oldest = AddSnapshot("10:00:00");
    CPlotManage* newest = AddSnapshot("10:00:01");
    DialogClickItem(Dialog, IDC_AUTO_PAINT);  // off
    pMain->pCurrentPlotManage = oldest;
    DialogClickItem(Dialog, IDC_AUTO_PAINT);  // on
    EXPECT_EQ(pMain->AutoPaint, 1);
    EXPECT_EQ(pMain->pCurrentPlotManage, newest);

    DialogClickItem(Dialog, IDC_CLEAR);
    EXPECT_EQ(SnapshotCount(), 0) << "画面クリア empties the plots";
}

// Checks set by the program send no command: UncheckAutoPaintBox unchecks the
// box and leaves AutoPaint to its caller.
TEST_F(SettingsDialogTest, ProgramChangesSendNoCommand) {
    Start(nullptr);
    ASSERT_EQ(DialogGetCheck(Dialog, IDC_AUTO_PAINT), 1);
    UncheckAutoPaintBox();
    EXPECT_EQ(DialogGetCheck(Dialog, IDC_AUTO_PAINT), 0);
    EXPECT_EQ(pMain->AutoPaint, 1);
    DialogSetCheck(Dialog, IDC_DRAW_ALL, 1);
    DialogListSelect(Dialog, IDC_PLOT_SIZE, 8);
    Pump();
    EXPECT_EQ(pMain->Animation, 1);
    EXPECT_EQ(pMain->PlotSize, 2);
}

TEST_F(SettingsDialogTest, EnterAndEscapeDoNothing) {
    Start(nullptr);
    for (int i = 0; i < 10; ++i) Pump();
    // Keys do reach the dialog: Space presses the focused check box.
    DialogFocusItem(Dialog, IDC_DRAW_ALL);
    DialogSendKey(Dialog, 0x20);
    Pump();
    ASSERT_EQ(pMain->Animation, 0) << "Space should have checked 全て描画";

    for (unsigned key : {DLG_KEY_RETURN, DLG_KEY_ESCAPE}) {
        for (int id : {IDC_DRAW_ALL, IDC_SAVE_ALL}) {
            DialogFocusItem(Dialog, id);
            DialogSendKey(Dialog, key);
            Pump();
            EXPECT_EQ(DialogIsVisible(Dialog), 1) << "key " << key << " on control " << id;
            EXPECT_EQ(pMain->Animation, 0) << "key " << key << " on control " << id;
            EXPECT_EQ(pMain->SaveAllRequest, 0) << "key " << key << " on control " << id;
        }
    }
    SettingsDialogProc(Dialog, DLG_MSG_COMMAND, 1, DLG_NOTIFY_CLICKED);  // IDOK
    SettingsDialogProc(Dialog, DLG_MSG_COMMAND, 2, DLG_NOTIFY_CLICKED);  // IDCANCEL
    EXPECT_EQ(DialogIsVisible(Dialog), 1);
    EXPECT_EQ(SettingsDialogProc(Dialog, 99, 0, 0), 0) << "other messages are not handled";
}

// "ファイル読み込み": a file chosen in the real Open dialog is loaded; only a
// successful load switches automatic painting and loading off. The current
// directory is the start-up directory afterwards.
TEST_F(SettingsDialogTest, LoadFileCommand) {
    WriteFile("good.txt",
              "IEEE1888ServerData x 2\n"
              "siteA,2016/08/25 10:00:00,25.0,50.0\n"
              "siteB,2016/08/25 10:00:00,26.0,40.0\n"
              "siteA,2016/08/25 10:01:00,25.5,50.0\n");
    WriteFile("bad.txt", "ieee1888serverdata x 2\nsiteA,2016/08/25 10:00:00,25.0,50.0\n");
    struct Row {
        const char* File;  // null: the user cancels
        int Snapshots;     // after the command
        int AutoOn;        // AutoPaint, AutoLoad and their boxes
    };
    const Row rows[] = {{nullptr, 1, 1}, {"bad.txt", 1, 1}, {"good.txt", 2, 0}};
    for (const Row& row : rows) {
        Start(nullptr);
        AddSnapshot("09:00:00");
        const std::string path = row.File ? (Dir / row.File).string() : "";
        DialogScriptOpenFile(row.File ? path.c_str() : nullptr);
        ASSERT_EQ(chdir("/"), 0);
        DialogClickItem(Dialog, IDC_LOAD_FILE);
        SCOPED_TRACE(row.File ? row.File : "(cancelled)");
        EXPECT_EQ(SnapshotCount(), row.Snapshots);
        EXPECT_EQ(pMain->AutoPaint, row.AutoOn);
        EXPECT_EQ(pMain->AutoLoad, row.AutoOn);
        EXPECT_EQ(DialogGetCheck(Dialog, IDC_AUTO_PAINT), row.AutoOn);
        EXPECT_EQ(DialogGetCheck(Dialog, IDC_AUTO_LOAD), row.AutoOn);
        if (row.File)
            EXPECT_EQ(fs::current_path(), Dir);
        else
            EXPECT_EQ(fs::current_path(), fs::path("/")) << "a cancel changes nothing";
        fs::current_path(Dir);
    }
}

// The colour-choice dialog (used by the input handling): the real dialog
// opens with the colour preselected and answers confirmed or cancelled.
TEST_F(SettingsDialogTest, ColourChoiceReturnsTheConfirmedColour) {
    struct Row {
        int Accept, Red, Green, Blue;  // the answer; Red -1 = confirm what is shown
        int Result, ExpectRed, ExpectGreen, ExpectBlue;
    };
    const Row rows[] = {
        {1, 200, 100, 50, 1, 200, 100, 50},
        {1, -1, 0, 0, 1, 12, 34, 56},  // the preselected colour
        {0, 200, 100, 50, 0, 12, 34, 56},
    };
    for (const Row& row : rows) {
        int r = 12, g = 34, b = 56;
        DialogScriptChooseColor(row.Accept, row.Red, row.Green, row.Blue);
        EXPECT_EQ(DialogChooseColor(&r, &g, &b), row.Result);
        EXPECT_EQ(r, row.ExpectRed) << "answer " << row.Accept << " " << row.Red;
        EXPECT_EQ(g, row.ExpectGreen) << "answer " << row.Accept << " " << row.Red;
        EXPECT_EQ(b, row.ExpectBlue) << "answer " << row.Accept << " " << row.Red;
    }
}

}  // namespace

// The chosen set is kept by name beside its position: the name decides at
// start wherever the set now stands in the list; a name that is gone is said
// (a "watch" line naming it and the set watched instead, "無し") instead of
// watching whatever stands at the old position; a file that names no set
// and chooses none stays without the key.
TEST_F(SettingsDialogTest, TheChosenSetIsRememberedByName) {
    struct Row {
        const char* Regions;  // region file text; null: the fixture's three sets
        const char* Config;
        int Selection;           // the list's selection at start
        const char* RegionName;  // the set drawn and watched
        const char* SavedType;   // region_type written at exit
        const char* SavedName;   // region_set written at exit; null: no such line
        const char* LogLine;     // a line of log/excursions.csv (UTF-8); null: no log
    };
    const Row rows[] = {
        {nullptr, "[dialog]\nregion_type=1\nregion_set=aaa\n", 3, "aaa", "region_type=3", "region_set=aaa", nullptr},
        // A set added before it moves it down the list: the name still decides.
        {"ddd 20,40,26,60,0,0,0,1,2,3\nccc 20,40,26,60,0,0,0,255,0,0\naaa 18,30,22,50,0,0,0,0,0,255\n",
         "[dialog]\nregion_type=1\nregion_set=ccc\n", 2, "ccc", "region_type=2", "region_set=ccc", nullptr},
        {nullptr, "[dialog]\nregion_type=1\nregion_set=zzz\n", 0, "無し", "region_type=0", "region_set=無し",
         ",zzz,watch,\xE7\x84\xA1\xE3\x81\x97,,,,\n"},
        // Without the key, the position decides as it always did; the name is kept from then on.
        {nullptr, "[dialog]\nregion_type=1\n", 1, "ccc", "region_type=1", "region_set=ccc", nullptr},
        {nullptr, "[dialog]\nregion_type=0\n", 0, "無し", "region_type=0", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Config);
        fs::remove_all("log");
        WriteFile("region/region.txt", row.Regions != nullptr ? row.Regions : kRegionFile);
        Start(row.Config);
        EXPECT_EQ(DialogListSelection(Dialog, IDC_REGION_SET), row.Selection);
        EXPECT_STREQ(pMain->RegionName, row.RegionName);
        EXPECT_STREQ(pWatch->RegionSet, row.RegionName);
        Stop();  // saves the settings, writes the log's queued lines
        const std::string saved = ReadFile("system/config.ini");
        EXPECT_NE(saved.find(std::string(row.SavedType) + "\n"), std::string::npos) << saved;
        if (row.SavedName != nullptr)
            EXPECT_NE(saved.find(std::string(row.SavedName) + "\n"), std::string::npos) << saved;
        else
            EXPECT_EQ(saved.find("region_set"), std::string::npos) << saved;
        if (row.LogLine != nullptr)
            EXPECT_NE(ReadFile("log/excursions.csv").find(row.LogLine), std::string::npos)
                << ReadFile("log/excursions.csv");
        else
            EXPECT_FALSE(fs::exists("log/excursions.csv"));
    }
}

// A set named in system/config.ini that is gone is said on the standard
// error in the program's language: the set watched instead is "無し" in
// Japanese, "None" in English, with no Japanese text in the English line.
TEST_F(SettingsDialogTest, AGoneSetIsSaidInTheProgramsLanguage) {
    setenv("MIZAREL_LOCALEDIR", MIZAREL_BINARY_DIR "/locale", 1);
    const struct {
        const char* Config;
        const char* Said;  // UTF-8
    } rows[] = {
        {"[dialog]\nregion_type=1\nregion_set=zzz\n", "watching \"\xE7\x84\xA1\xE3\x81\x97\" instead\n"},
        {"[ui]\nlanguage=ja\n[dialog]\nregion_type=1\nregion_set=zzz\n",
         "watching \"\xE7\x84\xA1\xE3\x81\x97\" instead\n"},
        {"[ui]\nlanguage=en\n[dialog]\nregion_type=1\nregion_set=zzz\n", "watching \"None\" instead\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Config);
        testing::internal::CaptureStderr();
        Start(row.Config);
        Stop();
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string line = "mizarel: watch: region set \"zzz\" (region_set in system/config.ini) is not in "
                                 "region/region.txt; " + std::string(row.Said);
        EXPECT_NE(said.find(line), std::string::npos) << said;
        if (std::strstr(row.Config, "language=en") != nullptr) {
            for (unsigned char c : said) ASSERT_LT(c, 0x80) << "a byte not ASCII in: " << said;
        }
    }
    LangSelect("", nullptr);
    unsetenv("MIZAREL_LOCALEDIR");
}

// The dialog in English ([ui] language=en): every control at its Japanese
// place and size, the captions and list items English, and the list's first
// item still names no region set by its Japanese name. Photographs of both
// languages go to <build>/screenshots/ to be looked at.
TEST_F(SettingsDialogTest, EnglishKeepsEveryControlInPlace) {
    setenv("MIZAREL_LOCALEDIR", MIZAREL_BINARY_DIR "/locale", 1);
    const std::string shots = MIZAREL_BINARY_DIR "/screenshots";
    fs::create_directories(shots);
    std::map<int, std::vector<int>> rects[2];  // id -> x, y, width, height; id 0 the client area
    for (int run = 0; run < 2; ++run) {
        Start(run == 0 ? "[dialog]\nregion_type=0\n" : "[ui]\nlanguage=en\n[dialog]\nregion_type=0\n");
        for (int i = 0; i < 30; ++i) Pump();
        std::vector<int> r(4);
        ASSERT_EQ(DialogItemRect(Dialog, 0, nullptr, nullptr, &r[2], &r[3]), 1);
        rects[run][0] = r;
        for (const CDialogItem& item : kSettingsDialogItems) {
            if (item.Id == 0) continue;
            ASSERT_EQ(DialogItemRect(Dialog, item.Id, &r[0], &r[1], &r[2], &r[3]), 1) << item.Id;
            rects[run][item.Id] = r;
        }
        const std::string png = shots + (run == 0 ? "/dialog_ja.png" : "/dialog_en.png");
        fs::remove(png);
        if (DialogWindowId(Dialog) != 0) {
            const std::string command =
                "import -window " + std::to_string(DialogWindowId(Dialog)) + " " + png + " >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0) << "photograph " << png;
        }
    }
    // Same place; never larger than in Japanese (where a long caption may
    // already widen a button a little), never narrower than the template.
    EXPECT_EQ(rects[1][0], rects[0][0]) << "the client area";
    for (const CDialogItem& item : kSettingsDialogItems) {
        if (item.Id == 0) continue;
        const std::vector<int>& ja = rects[0][item.Id];
        const std::vector<int>& en = rects[1][item.Id];
        EXPECT_EQ(en[0], ja[0]) << "control " << item.Id << " moved";
        EXPECT_EQ(en[1], ja[1]) << "control " << item.Id << " moved";
        EXPECT_LE(en[2], ja[2]) << "control " << item.Id << " wider in English";
        EXPECT_LE(en[3], ja[3]) << "control " << item.Id << " taller in English";
        EXPECT_GE(en[2], item.Width * 6 / 4) << "control " << item.Id;
    }

    char shown[256];
    ASSERT_GT(DialogShownText(Dialog, 0, 0, shown, sizeof shown), 0);
    EXPECT_STREQ(shown, "Settings");
    const std::pair<int, const char*> captions[] = {
        {IDC_DRAW_ALL, "Draw all"},     {IDC_AUTO_PAINT, "Follow"}, {IDC_CLEAR, "Clear chart"},
        {IDC_SAVE_ALL, "Save chart"},   {IDC_SCREENSHOT, "Screenshot"}, {IDC_AUTO_LOAD, "Auto load"},
        {IDC_LOAD_FILE, "Load file"},   {IDC_FILE_BMP, "BMP"},
    };
    for (const auto& [id, text] : captions) {
        ASSERT_GT(DialogShownText(Dialog, id, 0, shown, sizeof shown), 0) << id;
        EXPECT_STREQ(shown, text) << "control " << id;
    }
    using V = std::vector<std::string>;
    EXPECT_EQ(ListItems(IDC_LOCK_PATTERN), (V{"None", "Zoom in", "Shrink 1", "Shrink 2", "Trail", "LOCKON"}));
    EXPECT_EQ(ListItems(IDC_REGION_SET), (V{"None", "ccc", "bbb", "aaa"}));
    EXPECT_EQ(DialogGetCheck(Dialog, IDC_AUTO_PAINT), 1);
    EXPECT_EQ(DialogGetCheck(Dialog, IDC_AUTO_LOAD), 1);
    EXPECT_STREQ(pMain->RegionName, "無し") << "no region set keeps its name in every language";
    EXPECT_EQ(pMain->RegionType, 0);
    Stop();
    LangSelect("", nullptr);
    unsetenv("MIZAREL_LOCALEDIR");
}
