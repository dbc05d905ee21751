// GoogleTest fixtures over the test state: each builds the parts of CMain its
// tests need in a scratch working directory and tears them down in the
// program's order, checking that every record was counted off.
//
// Fixtures: KitTest (the kit alone) · StateTest (the base) · PlotsTest ·
// DrawTest · RegionDirTest · LockOnTest
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/app.h"
#include "chart/chart.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "regions/regions.h"
#include "tests/support/files.h"
#include "tests/support/pixels.h"
#include "tests/support/rings.h"
#include "tests/support/state.h"

// The kit alone on SDL's offscreen driver (set by CTest): an 800 x 600 back
// buffer cleared to white.
class KitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KitSetGraphMode(800, 600);
        KitSetBackgroundColor(255, 255, 255);
        ASSERT_EQ(KitInit(), 0);
        KitSetFramePacing(0);
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitClearDrawTarget();
    }
    void TearDown() override { KitEnd(); }

    // One pixel of the current drawing target, 0xAARRGGBB.
    static unsigned int Pixel(int x, int y) {
        unsigned int p = 0xDEADBEEFu;
        EXPECT_EQ(KitReadPixels(x, y, 1, 1, &p), 0) << "at " << x << "," << y;
        return p;
    }
    static int Red(unsigned int p) { return (p >> 16) & 255; }
    static int Green(unsigned int p) { return (p >> 8) & 255; }
    static int Blue(unsigned int p) { return p & 255; }
    static int Alpha(unsigned int p) { return p >> 24; }
};

// Builds the parts `What` in a scratch directory with `Folders`; checks at
// the end that the records counted at the start are all that is left.
class StateTest : public ::testing::Test {
  protected:
    StateTest(unsigned what, const char* prefix, std::initializer_list<const char*> folders)
        : What(what), Prefix(prefix), Folders(folders) {}

    void SetUp() override {
        ASSERT_TRUE(Scratch.Enter(Prefix, Folders));
        BeforeFiles();
        Before = CountRecords();
        ASSERT_EQ(ManageNum, 0) << "a previous test left records behind";
        ASSERT_EQ(PlotNum, 0);
        ASSERT_EQ(PlotNameColor, 0);
        ASSERT_NE(BuildTestState(What, Width, Height), nullptr);
    }
    void TearDown() override {
        DestroyTestState();
        EXPECT_EQ(CountRecords(), Before) << "every record is counted off";
        Scratch.Leave();
    }
    // Files the state reads when it is built.
    virtual void BeforeFiles() {}

    unsigned What;
    int Width = 800, Height = 600;  // window pixels; a derived fixture may choose 1280 x 960
    const char* Prefix;
    std::vector<const char*> Folders;
    CScratchDir Scratch;
    CRecordCounts Before{};
};

// Plot-data tests: the plot records, PlotScreen and the fonts, in a working
// directory with system/ and server_data/.
class PlotsTest : public StateTest {
  protected:
    PlotsTest() : StateTest(TEST_KIT | TEST_LAYERS | TEST_FONTS | TEST_PLOTS, "mz_plots", {"system", "server_data"}) {}
    // The colour file is saved as at shut-down before the records go.
    void TearDown() override {
        SaveColorSet();
        StateTest::TearDown();
    }
};

// Puts a mark on PlotScreen where neither points nor the legend go: a redraw
// clears the layer and so takes the mark away.
inline void MarkPlotScreen() {
    KitSetDrawTarget(pMain->PlotScreen);
    KitDrawBox(0, 0, 2, 2, KitColor(255, 0, 255), 1);
    KitSetDrawTarget(KIT_BACK_BUFFER);
}
// Pixel (x, y) of PlotScreen as 0xAARRGGBB.
inline unsigned PlotScreenPixel(int x, int y) { return PixelOf(pMain->PlotScreen, x, y); }
// 1 while the mark is still there: PlotScreen was not redrawn since.
inline bool PlotScreenMarked() { return (PlotScreenPixel(0, 0) >> 24) != 0; }
// A new snapshot, linked as the newest of pPlotManage.
inline CPlotManage* NewShownSnapshot() {
    CPlotManage* m = NewPlotManage("d", "t");
    AppendPlotManage(m);
    return m;
}

// Colours of the first four entries DrawTest's colour file gives, 0xRRGGBB.
constexpr uint32_t SITE_COLORS[] = {0xDC1414, 0x14A014, 0x1414DC, 0xE68C00};
constexpr uint32_t OPAQUE = 0xFF000000u;

// A full-size read of PlotScreen.
inline CPixels PlotLayer() { return CPixels(pMain->PlotScreen, 0, 0, CHART_WIDTH, CHART_HEIGHT); }
// Width [pixels] of a text in the main font, as the labels measure it.
inline int TextWidth(const char* text) { return KitGetFormatTextWidth(pMain->FontHandle, "%s", text); }

// Drawing, label and input tests: the whole CMain as start-up builds it, in a
// working directory whose colour file gives the first sites known colours.
class DrawTest : public StateTest {
  protected:
    DrawTest() : StateTest(TEST_PROGRAM, "mz_draw", {"system", "server_data"}) {}
    void BeforeFiles() override {
        std::ofstream colors("system/color_set.txt");
        for (uint32_t c : SITE_COLORS) colors << (c >> 16) << "," << ((c >> 8) & 255) << "," << (c & 255) << "\n";
    }
    void SetUp() override {
        StateTest::SetUp();
        pMain->Animation = 0;
        pMain->AutoPaint = 1;
        pMain->PlotSize = 2;
    }

    // A snapshot appended to pPlotManage.
    static CPlotManage* Snapshot(const char* date = "2024/05/01", const char* time = "10:00:00") {
        CPlotManage* m = NewPlotManage(date, time);
        AppendPlotManage(m);
        return m;
    }
    // Adds a reading to a snapshot at dry-bulb t [°C] and humidity ratio x
    // [kg/kg(DA)]; returns the new point (points go in at the front).
    static CPlot* Reading(CPlotManage* m, const char* name, double t, double x) {
        AddPlot(name, t, 50.0, x, m);
        return m->pPlot->pNext;
    }
    // The reading that lands on chart pixel (X, Y), give or take the truncation.
    static CPlot* ReadingAt(CPlotManage* m, const char* name, int X, int Y) {
        return Reading(m, name, TempFromChartX(X + 0.5), HumidityFromChartY(Y + 0.5));
    }
    static CPlotNameColor* Entry(int i) {
        CPlotNameColor* e = pMain->pPlotNameColor->pNext;
        for (; i > 0; i--) e = e->pNext;
        return e;
    }
};

// Region tests: the region ring alone, in a working directory with region/.
class RegionDirTest : public StateTest {
  protected:
    RegionDirTest() : StateTest(TEST_REGIONS, "mz_regions", {"region"}) {}
    void SetUp() override {
        StateTest::SetUp();
        BaseSum = CWarningRegionSum;
    }
    void TearDown() override {
        FreeRegionList();
        EXPECT_EQ(CountRing(), 0);
        StateTest::TearDown();
    }

  public:
    static void WriteFile(const std::string& bytes) { ::WriteFile("region/region.txt", bytes); }
    static std::string ReadFile() { return ::ReadFile("region/region.txt"); }

    // The regions in pNext order, the links checked both ways.
    static std::vector<CWarningRegion*> Ring() { return WalkRing(pMain->pWarningRegion); }
    static int CountRing() { return static_cast<int>(Ring().size()); }
    static std::vector<std::string> RingNames() {
        std::vector<std::string> names;
        for (CWarningRegion* r : Ring()) names.emplace_back(r->Name);
        return names;
    }

  protected:
    int BaseSum = 0;  // CWarningRegionSum with the sentinel alone
};

// Lock-on tests: snapshot rings, colour list, fonts, layers, palette and the
// lock-on record on the headless kit.
class LockOnTest : public StateTest {
  protected:
    LockOnTest() : StateTest(TEST_CHART | TEST_PLOTS | TEST_LOCKON, "mz_lockon", {}) {}

    CLockOnSite* Site() { return pMain->pLockOn; }

    // A snapshot linked as the newest of pPlotManage (or of the solo ring).
    static CPlotManage* AddSnapshot(const char* date, const char* time, bool solo = false) {
        CPlotManage* manage = NewPlotManage(date, time);
        if (solo)
            AppendSoloPlotManage(manage);
        else
            AppendPlotManage(manage);
        return manage;
    }
    // A point of the snapshot moved to chart pixel (x, y); it is the front of the ring.
    static CPlot* AddPoint(CPlotManage* manage, const char* name, int x, int y, double temp = 25.0,
                           double rh = 50.0, double humidity = 0.0099) {
        AddPlot(name, temp, rh, humidity, manage);
        CPlot* plot = manage->pPlot->pNext;
        plot->X = x;
        plot->Y = y;
        return plot;
    }
    static void PutMouse(int graphX, int graphY) {
        pMain->MouseGraphX = graphX;
        pMain->MouseGraphY = graphY;
    }
};
