// Shared set-up of the plot-data tests: a fresh working directory with system/
// and server_data/, the kit on the offscreen driver, a CMain holding PlotScreen,
// the main font, the two snapshot rings, the colour list and the hovered-label
// record, a ring checker, and file and PlotScreen helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/kit.h"
#include "plots/plots.h"

// Puts a mark on PlotScreen where neither points nor the legend go: a redraw
// clears the layer and so takes the mark away.
inline void MarkPlotScreen() {
    KitSetDrawTarget(pMain->PlotScreen);
    KitDrawBox(0, 0, 2, 2, KitColor(255, 0, 255), 1);
    KitSetDrawTarget(KIT_BACK_BUFFER);
}

// Pixel (x, y) of PlotScreen as 0xAARRGGBB.
inline unsigned PlotScreenPixel(int x, int y) {
    unsigned pixel = 0;
    KitSetDrawTarget(pMain->PlotScreen);
    KitReadPixels(x, y, 1, 1, &pixel);
    KitSetDrawTarget(KIT_BACK_BUFFER);
    return pixel;
}

// 1 while the mark is still there: PlotScreen was not redrawn since.
inline bool PlotScreenMarked() { return (PlotScreenPixel(0, 0) >> 24) != 0; }

// Walks a ring both ways: every link agrees with its partner, both walks come
// back to the sentinel and visit the same records. Returns them in pNext order.
template <class T>
std::vector<T*> WalkRing(T* sentinel) {
    constexpr size_t GUARD = 10000000;
    std::vector<T*> forward, backward;
    T* r = sentinel;
    do {
        EXPECT_EQ(r->pNext->pPrev, r) << "pNext/pPrev disagree after " << forward.size() << " records";
        r = r->pNext;
        if (r != sentinel) forward.push_back(r);
    } while (r != sentinel && forward.size() < GUARD);
    EXPECT_EQ(r, sentinel) << "the pNext walk does not come back to the sentinel";
    r = sentinel;
    do {
        EXPECT_EQ(r->pPrev->pNext, r) << "pPrev/pNext disagree after " << backward.size() << " records";
        r = r->pPrev;
        if (r != sentinel) backward.push_back(r);
    } while (r != sentinel && backward.size() < GUARD);
    EXPECT_EQ(r, sentinel) << "the pPrev walk does not come back to the sentinel";
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward) << "the two walks visit different records";
    return forward;
}

// What the rings hold, as found by walking them.
struct CRingCensus {
    int Snapshots = 0;      // in pPlotManage
    int Points = 0;         // in all snapshots of pPlotManage
    int SoloSnapshots = 0;  // in pSoloPlotManage
    int SoloPoints = 0;
    int Entries = 0;  // colour-list entries
};

// Points of one snapshot, checked: each is owned by it, the sentinel by none.
inline std::vector<CPlot*> SnapshotPoints(CPlotManage* manage) {
    EXPECT_EQ(manage->pPlot->pOwner, nullptr) << "point-ring sentinel has an owner";
    std::vector<CPlot*> points = WalkRing(manage->pPlot);
    for (CPlot* p : points) EXPECT_EQ(p->pOwner, manage) << "point '" << p->Name << "' has another owner";
    return points;
}

// Checks every ring, that pCurrentPlotManage lies in pPlotManage, and that
// the live counters agree with what the rings hold (sentinels included).
inline CRingCensus CheckRings() {
    CRingCensus census;
    std::vector<CPlotManage*> main = WalkRing(pMain->pPlotManage);
    std::vector<CPlotManage*> solo = WalkRing(pMain->pSoloPlotManage);
    census.Snapshots = static_cast<int>(main.size());
    census.SoloSnapshots = static_cast<int>(solo.size());
    for (CPlotManage* m : main) census.Points += static_cast<int>(SnapshotPoints(m).size());
    for (CPlotManage* m : solo) census.SoloPoints += static_cast<int>(SnapshotPoints(m).size());
    census.Entries = static_cast<int>(WalkRing(pMain->pPlotNameColor).size());

    bool currentFound = pMain->pCurrentPlotManage == pMain->pPlotManage ||
                        std::find(main.begin(), main.end(), pMain->pCurrentPlotManage) != main.end();
    EXPECT_TRUE(currentFound) << "pCurrentPlotManage is neither the sentinel nor in pPlotManage";

    EXPECT_EQ(ManageNum, 2 + census.Snapshots + census.SoloSnapshots);
    EXPECT_EQ(PlotNum, 2 + census.Snapshots + census.SoloSnapshots + census.Points + census.SoloPoints);
    EXPECT_EQ(PlotNameColor, 1 + census.Entries);
    EXPECT_EQ(CPlotManageSum, ManageNum * static_cast<int>(sizeof(CPlotManage)));
    EXPECT_EQ(CPlotSum, PlotNum * static_cast<int>(sizeof(CPlot)));
    EXPECT_EQ(CPlotNameColorSum, PlotNameColor * static_cast<int>(sizeof(CPlotNameColor)));
    return census;
}

inline std::vector<CPlotManage*> Snapshots() { return WalkRing(pMain->pPlotManage); }
inline std::vector<CPlotNameColor*> Entries() { return WalkRing(pMain->pPlotNameColor); }

// A new snapshot, linked as the newest of pPlotManage.
inline CPlotManage* NewShownSnapshot() {
    CPlotManage* m = NewPlotManage("d", "t");
    AppendPlotManage(m);
    return m;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test runs in its own working directory, with its own CMain built the
// way the program's construction builds the plot records.
class PlotsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/mz_plots_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        SavedDir = std::filesystem::current_path();
        std::filesystem::current_path(Dir);
        std::filesystem::create_directory("system");
        std::filesystem::create_directory("server_data");

        ASSERT_EQ(ManageNum, 0) << "a previous test left records behind";
        ASSERT_EQ(PlotNum, 0);
        ASSERT_EQ(PlotNameColor, 0);
        // The real kit on the offscreen driver, for the PlotScreen redraws.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        ASSERT_EQ(KitInit(), 0);
        pMain = new CMain;
        pMain->PlotScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
        pMain->FontHandle = KitCreateFont(nullptr, pMain->FontSize, -1, KIT_FONT_ANTIALIAS);
        pMain->pSoloPlotManage = NewPlotManage(nullptr, nullptr);
        pMain->pPlotManage = NewPlotManage(nullptr, nullptr);
        pMain->pPlotNameColor = NewPlotNameColorSentinel();
        pMain->pCurrentPlotManage = pMain->pPlotManage;
        pMain->pPlotNameLockOn = NewPlotNameLockOn();
    }

    // Tears down in the program's order; every record must be counted off.
    void TearDown() override {
        ClearPlots();
        SaveColorSet();
        DeletePlotNameLockOn(pMain->pPlotNameLockOn);
        pMain->pCurrentPlotManage = nullptr;
        DestroyPlotManage(pMain->pSoloPlotManage);
        DestroyPlotManage(pMain->pPlotManage);
        DeletePlotNameColor(pMain->pPlotNameColor);
        delete pMain;
        pMain = nullptr;
        KitEnd();
        EXPECT_EQ(ManageNum, 0);
        EXPECT_EQ(PlotNum, 0);
        EXPECT_EQ(PlotNameColor, 0);
        EXPECT_EQ(CPlotManageSum, 0);
        EXPECT_EQ(CPlotSum, 0);
        EXPECT_EQ(CPlotNameColorSum, 0);
        EXPECT_EQ(CPlotNameLockOnSum, 0);
        std::filesystem::current_path(SavedDir);
        std::filesystem::remove_all(Dir);
    }

    std::filesystem::path Dir;
    std::filesystem::path SavedDir;
};
