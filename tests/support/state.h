// The program's state for a test or a benchmark: the headless kit and a CMain
// holding the parts asked for, built and torn down in the program's order.
#pragma once

#include "state/state.h"

// Parts of a test state (bits of BuildTestState's what).
enum : unsigned {
    TEST_KIT = 1u << 0,      // the kit at the window size, white background, unpaced
    TEST_LAYERS = 1u << 1,   // the five chart-sized layers (needs the kit)
    TEST_FONTS = 1u << 2,    // the four fonts (needs the kit)
    TEST_PALETTE = 1u << 3,  // the twelve palette colours
    TEST_PLOTS = 1u << 4,    // snapshot rings, colour list, hovered-label record
    TEST_LOCKON = 1u << 5,   // lock-on letters and record (needs layers and fonts)
    TEST_REGIONS = 1u << 6,  // the warning-region ring
    // The whole record as start-up builds it (CreateMain: every part above,
    // the colour file and the settings read from the current directory).
    TEST_PROGRAM = 1u << 7,
    TEST_CHART = TEST_KIT | TEST_LAYERS | TEST_FONTS | TEST_PALETTE,
};

// Builds pMain with the parts in `what` at a window of width x height
// (window pixels). Returns pMain, or null when the kit cannot start.
CMain* BuildTestState(unsigned what, int width = 800, int height = 600);
// Frees what BuildTestState built, in the program's order (DestroyMain for
// TEST_PROGRAM, which also saves settings and colours), and ends the kit.
void DestroyTestState();
// A chart state (TEST_CHART) built once per process and kept: every call
// makes it pMain again at 800 x 600.
CMain* SharedChartState();

// Live records and byte totals of every record type, to compare before and after.
struct CRecordCounts {
    int Manage, Plot, NameColor, ManageSum, PlotSum, NameColorSum, RegionSum, LockOnSum, NameLockOnSum;
    bool operator==(const CRecordCounts&) const = default;
};
CRecordCounts CountRecords();
