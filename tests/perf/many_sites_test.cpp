// Many sites: a frame costs what changed, not the number of sites. With
// 10,000 sites (a region set watched, the all view, the program's own
// RunFrame) a frame in which nothing new arrives shapes no text at all and
// looks up no more text widths than the same frame with 100 sites: a label's
// width is kept once measured, and labels below the window are passed over.
// The kit counts its width look-ups and its shapings (texts laid out by the
// font engine to measure or render them).
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "app/app.h"
#include "chart/chart.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "regions/regions.h"
#include "tests/support/files.h"
#include "tests/support/state.h"
#include "watch/watch.h"

namespace {

// What the frames of one run cost in text, per frame.
struct CTextCost {
    double LookupsPerFrame = 0;
    double ShapingsPerFrame = 0;
};

class ManySites : public ::testing::Test {
  protected:
    CScratchDir Scratch;
    CFrameLoop Loop;
    int Stamp = 0;
    int Sites = 0;

    // The program at 800 x 600 watching 快適域, its server file holding `sites`
    // sites, read and shown.
    void Start(int sites) {
        Sites = sites;
        ASSERT_TRUE(Scratch.Enter("mz_many_sites", {"system", "server_data", "region"}));
        WriteFile("region/region.txt", "快適域 20,40,26,65,0,0,0,0,160,0\n");
        ASSERT_NE(BuildTestState(TEST_PROGRAM, 800, 600), nullptr);
        LoadRegionFile();
        pMain->Animation = 0;
        pMain->AutoPaint = 1;
        pMain->ShowFps = 0;  // its value changes with the time frames take
        DrawChartBackground();
        WatchChooseRegionSet(pWatch, "快適域", time(nullptr));
        StartFrameLoop(&Loop);
        NewSnapshotNextFrame();
        Frames(3);
        ASSERT_EQ(PlotNameColor - 1, sites) << "every site has its entry";
    }
    void Stop() {
        StopHistory();  // the snapshots read went to the archive's writer
        DestroyTestState();
        Scratch.Leave();
    }
    void TearDown() override {
        if (pMain != nullptr) Stop();
    }

    void Frames(int frames) {
        for (int i = 0; i < frames; i++) ASSERT_EQ(RunFrame(pMain, &Loop), 0);
    }

    // The server file with every site at a stamp of its own, read in the next
    // frame; a third of the sites lie outside the watched set.
    void NewSnapshotNextFrame() {
        ++Stamp;
        std::string text;
        for (int s = 0; s < Sites; s++) {
            char line[96];
            std::snprintf(line, sizeof line, "site%05d,2024/05/01 10:%02d:%02d,%.1f,%.1f\n", s, Stamp / 60 % 60,
                          Stamp % 60, 18.0 + s % 12 + 0.1 * (Stamp % 3), 35.0 + s * 7 % 30);
            text += line;
        }
        WriteFile("server_data/server_data.txt", text);
        Loop.RereadCounter = pMain->ServerGetInterval;
    }

    // Text work in `frames` frames of the loop, per frame.
    CTextCost Cost(int frames) {
        const unsigned long long lookups = KitTextWidthLookups(), shapings = KitTextShapings();
        Frames(frames);
        return {static_cast<double>(KitTextWidthLookups() - lookups) / frames,
                static_cast<double>(KitTextShapings() - shapings) / frames};
    }
};

// Nothing new, with the pointer off the labels and resting on one (its
// outline drawn): 10,000 sites shape no text and look up as many widths
// as 100 sites do.
TEST_F(ManySites, AFrameWithNothingNewMeasuresNoText) {
    struct CPointer {
        const char* What;
        int X, Y;  // window pixels
    };
    const CPointer pointers[] = {{"off the labels", 400, 60}, {"on the lowest label", 40, 190 + 20 * 20 + 5}};
    CTextCost cost[2][2];
    const int counts[2] = {100, 10000};
    for (int run = 0; run < 2; run++) {
        Start(counts[run]);
        for (int p = 0; p < 2; p++) {
            KitTestMouseMove(pointers[p].X, pointers[p].Y);
            Frames(3);
            if (p == 1) {
                ASSERT_NE(pMain->pPlotNameLockOn->pLockOnName, nullptr) << pointers[p].What;
                EXPECT_STREQ(pMain->pPlotNameLockOn->pLockOnName->Name, "site00020");
            }
            cost[run][p] = Cost(30);
        }
        Stop();
    }
    for (int p = 0; p < 2; p++) {
        SCOPED_TRACE(pointers[p].What);
        EXPECT_EQ(cost[1][p].ShapingsPerFrame, 0.0) << "10,000 sites";
        EXPECT_EQ(cost[0][p].ShapingsPerFrame, 0.0) << "100 sites";
        EXPECT_EQ(cost[1][p].LookupsPerFrame, cost[0][p].LookupsPerFrame) << "10,000 sites against 100";
    }
}

// A new snapshot of the same 10,000 sites shapes no text either: the names,
// their labels and the legend's lines are those of the snapshot before.
TEST_F(ManySites, ANewSnapshotOfKnownSitesShapesNoText) {
    Start(10000);
    KitTestMouseMove(400, 60);
    Frames(3);
    for (int i = 0; i < 3; i++) {
        NewSnapshotNextFrame();
        const int snapshots = ManageNum;
        const CTextCost cost = Cost(1);
        ASSERT_EQ(ManageNum, snapshots + 1) << "the frame read the new snapshot";
        EXPECT_EQ(cost.ShapingsPerFrame, 0.0) << "snapshot " << i;
    }
}

}  // namespace
