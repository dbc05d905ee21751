// A CMain with real snapshot rings, colour list, fonts, layers and lock-on
// record on the headless kit, for the lock-on tests.
#pragma once

#include <gtest/gtest.h>

#include "app/app.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"

// The fixture gives each test a fresh CMain wired to suite-wide fonts and the kit.
class LockOnTest : public ::testing::Test {
  protected:
    // The font handles are created once per suite and shared by every test; they hold -1 until
    // SetUpTestSuite runs.
    static inline int PanelFont = -1;
    static inline int LargeFont = -1;

    static void SetUpTestSuite() {
        // The window size is set before KitSetGraphMode and KitInit.
        WindowWidth = 800;
        WindowHeight = 600;
        KitSetGraphMode(800, 600);
        ASSERT_EQ(KitInit(), 0);
        KitSetBackgroundColor(255, 255, 255);
        PanelFont = KitCreateFont(nullptr, 15, -1, KIT_FONT_ANTIALIAS);
        LargeFont = KitCreateFont("ＭＳ ゴシック", 26, -1, KIT_FONT_EDGE);
    }
    static void TearDownTestSuite() {
        KitDeleteAllImages();
        KitDeleteAllFonts();
        KitEnd();
    }

    void SetUp() override {
        // The window size is reset before each test, in case an earlier test changed it.
        WindowWidth = 800;
        WindowHeight = 600;
        pMain = new CMain;
        InitPalette(pMain);
        pMain->PanelFontHandle = PanelFont;
        pMain->LargeFontHandle = LargeFont;
        pMain->PlotScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
        pMain->LockOnScreen = KitMakeLayer(CHART_WIDTH, CHART_HEIGHT, 1);
        CreateLockOnLetters();
        pMain->pSoloPlotManage = NewPlotManage(nullptr, nullptr);
        pMain->pPlotManage = NewPlotManage(nullptr, nullptr);
        pMain->pPlotNameColor = NewPlotNameColorSentinel();
        // pCurrentPlotManage is an alias of pPlotManage, not a separate ring, so TearDown sets it
        // to null instead of destroying it.
        pMain->pCurrentPlotManage = pMain->pPlotManage;
        pMain->pLockOn = NewLockOnSite();
    }

    void TearDown() override {
        // ClearPlots runs first, while the rings and the lock-on record still exist.
        ClearPlots();
        DeleteLockOnSite(pMain->pLockOn);
        pMain->pLockOn = nullptr;
        pMain->pCurrentPlotManage = nullptr;
        DestroyPlotManage(pMain->pSoloPlotManage);
        DestroyPlotManage(pMain->pPlotManage);
        CPlotNameColor* colours = pMain->pPlotNameColor;
        while (colours->pNext != colours) DeletePlotNameColor(colours->pNext);
        DeletePlotNameColor(colours);
        // The back buffer becomes the draw target again before the layers are deleted, so a
        // deleted layer is never left as the target.
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitDeleteImage(pMain->PlotScreen);
        KitDeleteImage(pMain->LockOnScreen);
        for (int i = 0; i < 6; i++) {
            KitDeleteImage(pMain->LockOnLetters[i]);
            KitDeleteImage(pMain->TargetLetters[i]);
        }
        delete pMain;
        pMain = nullptr;
    }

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
        // AddPlot links the new point right after the pPlot sentinel, so pNext is the point just
        // added.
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
