// Ring checkers: walk a record ring both ways and check that every link
// agrees with its partner; count what the plot rings hold against the
// program's live counters.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "plots/plots.h"
#include "state/state.h"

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
