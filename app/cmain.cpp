// Construction and destruction of the one CMain record, and its palette.
#include "app/app.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "regions/regions.h"
#include "watch/watch.h"

// Sets the palette colours (twelve, and the two of the optional lines).
void InitPalette(CMain* main) {
    main->ChartBackColor = KitColor(255, 255, 255);
    main->RhCurveColor = KitColor(127, 127, 127);
    main->EnthalpyLineColor = KitColor(127, 127, 127);
    main->TempGridColor = KitColor(200, 200, 200);
    main->HumidityGridColor = KitColor(200, 200, 200);
    main->ChartLineColor = KitColor(0, 0, 0);
    main->LockOnColor = KitColor(0, 255, 0);
    main->PanelTextColor = KitColor(0, 0, 0);
    main->TextColor = KitColor(0, 0, 0);
    main->DebugTextColor = KitColor(0, 0, 0);
    main->LockOnLabelColor = KitColor(0, 255, 0);
    main->LockOnLabelEdgeColor = KitColor(0, 240, 0);
    main->WetBulbLineColor = KitColor(70, 130, 180);
    main->VolumeLineColor = KitColor(170, 120, 70);
}

static void ClearLayer(int layer) {
    KitSetDrawTarget(layer);
    KitClearDrawTarget();
    KitSetDrawTarget(KIT_BACK_BUFFER);
}

// The region watch with the [watch] settings; it watches nothing until the
// dialog tells it the chosen set.
static void CreateWatch() {
    CWatchSettings settings;
    LoadWatchSettings(&settings);
    pWatch = NewWatch(settings);
}

// Builds the record. The default member values are the initial state; the
// loaders at the end overwrite the settings they find. pMain is set here
// already, since the loaders and the letter cutter reach the record through it.
CMain* CreateMain() {
    CMain* main = new CMain;
    pMain = main;
    CMainSum += static_cast<int>(sizeof(CMain));

    main->ChartScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 0);
    main->RegionScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
    main->PlotScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
    main->LockOnScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
    main->SaveScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 0);
    ClearLayer(main->PlotScreen);
    ClearLayer(main->RegionScreen);
    ClearLayer(main->SaveScreen);

    InitPalette(main);

    main->FontHandle = KitCreateFont(nullptr, main->FontSize, -1, KIT_FONT_ANTIALIAS);
    main->ScaleFontHandle = KitCreateFont(nullptr, main->ScaleFontSize, -1, KIT_FONT_ANTIALIAS);
    main->PanelFontHandle = KitCreateFont(nullptr, main->PanelFontSize, -1, KIT_FONT_ANTIALIAS);
    main->LargeFontHandle = KitCreateFont("ＭＳ ゴシック", main->LargeFontSize, -1, KIT_FONT_EDGE);

    CreateLockOnLetters();

    main->pSoloPlotManage = NewPlotManage(nullptr, nullptr);
    main->pPlotManage = NewPlotManage(nullptr, nullptr);
    main->pPlotNameColor = NewPlotNameColorSentinel();
    main->pCurrentPlotManage = main->pPlotManage;
    main->pWarningRegion = NewWarningRegionSentinel();
    main->pLockOn = NewLockOnSite();
    main->pPlotNameLockOn = NewPlotNameLockOn();

    LoadColorSet();
    LoadSettings(main);
    LoadChartSettings(main);
    CreateWatch();
    return main;
}

// Saves the settings and the colours, then frees every record and kit object.
void DestroyMain(CMain* main) {
    CMainSum -= static_cast<int>(sizeof(CMain));
    DeleteWatch(pWatch);  // writes the log lines still queued
    pWatch = nullptr;
    SaveSettings(main);
    KitDeleteAllImages();
    ForgetPlotHistory();
    KitDeleteAllFonts();
    ClearPlots();
    FreeRegionList();
    SaveColorSet();
    DeleteLockOnSite(main->pLockOn);
    main->pLockOn = nullptr;
    DeletePlotNameLockOn(main->pPlotNameLockOn);
    main->pPlotNameLockOn = nullptr;
    main->pCurrentPlotManage = nullptr;
    DestroyPlotManage(main->pSoloPlotManage);
    DestroyPlotManage(main->pPlotManage);
    main->pSoloPlotManage = nullptr;
    main->pPlotManage = nullptr;
    DeleteWarningRegion(main->pWarningRegion);
    main->pWarningRegion = nullptr;
    DeletePlotNameColor(main->pPlotNameColor);
    main->pPlotNameColor = nullptr;
    delete main;
}
