// The program's state for tests and benchmarks.
#include "tests/support/state.h"

#include <stdlib.h>

#include "app/app.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "regions/regions.h"

// DestroyTestState reads this to decide what to free. SharedChartState zeroes it so that its state
// is never freed.
static unsigned Built = 0;  // parts of the state BuildTestState made; 0 = none

CRecordCounts CountRecords() {
    // The order follows CRecordCounts' fields, which the defaulted operator== compares one by one.
    return {ManageNum,         PlotNum,        PlotNameColor,      CPlotManageSum,    CPlotSum,
            CPlotNameColorSum, CWarningRegionSum, CLockOnSiteSum, CPlotNameLockOnSum};
}

CMain* BuildTestState(unsigned what, int width, int height) {
    WindowWidth = width;
    WindowHeight = height;
    // The kit is started for TEST_PROGRAM too.
    if (what & TEST_PROGRAM) what |= TEST_KIT;
    if (what & TEST_KIT) {
        // Headless unless the caller chose a video driver.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        KitSetGraphMode(width, height);
        KitSetBackgroundColor(255, 255, 255);
        // On failure this returns before Built and pMain are set.
        if (KitInit() != 0) return nullptr;
        KitSetFramePacing(0);
    }
    Built = what;
    // With TEST_PROGRAM, the other bits do not matter: CreateMain builds the whole record.
    if (what & TEST_PROGRAM) return CreateMain();

    CMain* main = new CMain;
    pMain = main;
    if (what & TEST_LAYERS) {
        main->ChartScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 0);
        main->RegionScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
        main->PlotScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
        main->LockOnScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
        main->SaveScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 0);
    }
    if (what & TEST_PALETTE) InitPalette(main);
    if (what & TEST_FONTS) {
        main->FontHandle = KitCreateFont(nullptr, main->FontSize, -1, KIT_FONT_ANTIALIAS);
        main->ScaleFontHandle = KitCreateFont(nullptr, main->ScaleFontSize, -1, KIT_FONT_ANTIALIAS);
        main->PanelFontHandle = KitCreateFont(nullptr, main->PanelFontSize, -1, KIT_FONT_ANTIALIAS);
        main->LargeFontHandle = KitCreateFont("ＭＳ ゴシック", main->LargeFontSize, -1, KIT_FONT_EDGE);
    }
    if (what & TEST_PLOTS) {
        main->pSoloPlotManage = NewPlotManage(nullptr, nullptr);
        main->pPlotManage = NewPlotManage(nullptr, nullptr);
        main->pPlotNameColor = NewPlotNameColorSentinel();
        // The current snapshot starts as the main ring's sentinel, a state CheckRings accepts.
        main->pCurrentPlotManage = main->pPlotManage;
        main->pPlotNameLockOn = NewPlotNameLockOn();
    }
    if (what & TEST_LOCKON) {
        CreateLockOnLetters();
        main->pLockOn = NewLockOnSite();
    }
    if (what & TEST_REGIONS) main->pWarningRegion = NewWarningRegionSentinel();
    return main;
}

void DestroyTestState() {
    CMain* main = pMain;
    const unsigned built = Built;
    Built = 0;
    if (main != nullptr && (built & TEST_PROGRAM)) {
        DestroyMain(main);
    } else if (main != nullptr) {
        // Clears the plots first, then frees the regions and the lock-on record, and only then the
        // sentinels and rings.
        if (built & TEST_PLOTS) ClearPlots();
        if (built & TEST_REGIONS) {
            FreeRegionList();
            DeleteWarningRegion(main->pWarningRegion);
        }
        if (built & TEST_LOCKON) DeleteLockOnSite(main->pLockOn);
        if (built & TEST_PLOTS) {
            DeletePlotNameLockOn(main->pPlotNameLockOn);
            // Cleared before its ring is destroyed, so it never points into freed records.
            main->pCurrentPlotManage = nullptr;
            DestroyPlotManage(main->pSoloPlotManage);
            DestroyPlotManage(main->pPlotManage);
            CPlotNameColor* colours = main->pPlotNameColor;
            while (colours->pNext != colours) DeletePlotNameColor(colours->pNext);
            DeletePlotNameColor(colours);
        }
        delete main;
    }
    // Cleared in every case, including when nothing was built.
    pMain = nullptr;
    // The kit goes last, after the records that hold its layer and font handles.
    if (built & TEST_KIT) {
        KitDeleteAllImages();
        KitDeleteAllFonts();
        KitEnd();
    }
}

CMain* SharedChartState() {
    // The static keeps the state across calls, so it is built at most once per process.
    static CMain* main = nullptr;
    WindowWidth = 800;
    WindowHeight = 600;
    if (main == nullptr) {
        main = BuildTestState(TEST_CHART);
        // With Built zeroed, a later DestroyTestState only clears pMain and leaves this state and
        // the kit alone.
        Built = 0;  // kept for the whole process
    }
    pMain = main;
    return main;
}
