// Fixed scenes rendered headless through the program's own frame and export
// code: the window in the all view and in the one-snapshot view (history,
// two region sets, the lock-on marker in effect 5 on a point, a panned view)
// and the whole-chart export. tests/perf/golden/ holds these scenes as
// rendered by the program before its frame was made faster; golden_test
// renders them again and compares pixel for pixel. make_golden.cc writes them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "chart/chart.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "psychro/psychro.h"
#include "regions/regions.h"
#include "tests/support/files.h"
#include "tests/support/state.h"

struct CGoldenImage {
    std::string Name;
    int Width = 0;
    int Height = 0;
    std::vector<unsigned> Pixels;  // 0xAARRGGBB, row by row
};

namespace golden {

// 40 sites over 120 snapshots, around a few spots.
inline void AddHistory() {
    for (int n = 0; n < 120; n++) {
        char time[16];
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", n / 3600, n / 60 % 60, n % 60);
        CPlotManage* m = NewPlotManage("2024/05/01", time);
        for (int s = 0; s < 40; s++) {
            char name[16];
            std::snprintf(name, sizeof name, "site%02d", s);
            const double temp = 8.0 + (s % 9) * 3.0 + (std::rand() % 60) * 0.05;  // °C
            const double rh = 25.0 + (s % 6) * 10.0 + (std::rand() % 60) * 0.1;   // %
            AddPlot(name, temp, rh, HumidityRatio(VaporPressure(temp, rh)), m);
        }
        AppendPlotManage(m);
    }
}

// Puts the pointer on `target` (or above the chart's points), then updates
// and composes as the loop does after clearing the back buffer.
inline void UpdateAndCompose(const CPlot* target, bool away = false) {
    pMain->MouseX = target->X - (CHART_WIDTH - WindowWidth) / 2 + static_cast<int>(pMain->ViewOffsetX);
    pMain->MouseY = away ? 3 : target->Y - (CHART_HEIGHT - WindowHeight) / 2 + static_cast<int>(pMain->ViewOffsetY);
    UpdateMouseGraph();
    UpdateCursorProperties();
    RefreshPlotColors();
    UpdateNameLockOn();
    ChooseLockOnTarget();
    UpdateLockOnAt(pMain->pLockOn, pMain->MouseX, pMain->MouseY);
    ComposeFrame(pMain);
}

// Frames as the loop makes them: the pointer away from every point for
// `away` frames (the marker re-arms), then on `target`.
inline void RunFrames(const CPlot* target, int away, int frames) {
    for (int f = 0; f < away + frames; f++) {
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitClearDrawTarget();
        UpdateAndCompose(target, f < away);
        DrawCursorReadout();
    }
}

inline CGoldenImage Grab(const char* name, int target, int width, int height) {
    CGoldenImage image{name, width, height, std::vector<unsigned>(static_cast<size_t>(width) * height)};
    KitSetDrawTarget(target);
    if (KitReadPixels(0, 0, width, height, image.Pixels.data()) != 0) image.Pixels.clear();
    KitSetDrawTarget(KIT_BACK_BUFFER);
    return image;
}

}  // namespace golden

// Renders the scenes in a scratch working directory; empty when the kit
// cannot start.
inline std::vector<CGoldenImage> RenderGoldenScenes() {
    std::vector<CGoldenImage> images;
    CScratchDir scratch;
    if (!scratch.Enter("mz_golden", {"system", "region"})) return images;
    if (std::FILE* f = std::fopen("region/region.txt", "w")) {
        std::fputs("office 20.0,40.0,26.0,65.0,0,0.0,0.0,0,160,0\n", f);
        std::fputs("store 5.0,30.0,15.0,80.0,2,2.0,12.0,200,0,0\n", f);
        std::fclose(f);
    }
    if (BuildTestState(TEST_PROGRAM, 1280, 960) != nullptr) {
        std::srand(4242);
        pMain->Animation = 0;
        pMain->AutoPaint = 1;
        pMain->LockPattern = 5;
        DrawChartBackground();
        LoadRegionFile();
        DrawRegionSet("office");
        golden::AddHistory();
        RedrawPlotScreen();
        pMain->ViewOffsetX = -180;
        pMain->ViewOffsetY = -150;
        const CPlot* target = pMain->pPlotManage->pPrev->pPlot->pNext;
        // Mid-animation: shrinking ring, translucent afterimages, scope.
        golden::RunFrames(target, 3, 12);
        images.push_back(golden::Grab("all_view", KIT_BACK_BUFFER, WindowWidth, WindowHeight));

        pMain->Animation = 1;
        pMain->pCurrentPlotManage = pMain->pPlotManage->pNext->pNext->pNext;
        golden::RunFrames(pMain->pCurrentPlotManage->pPlot->pPrev, 2, 40);  // settled
        images.push_back(golden::Grab("one_snapshot_view", KIT_BACK_BUFFER, WindowWidth, WindowHeight));

        pMain->Animation = 0;
        RedrawPlotScreen();
        std::filesystem::create_directory("image");
        pMain->FileType = 2;
        ExportWholeChart();
        images.push_back(golden::Grab("whole_chart_export", pMain->SaveScreen, CHART_WIDTH, CHART_HEIGHT));

        DestroyTestState();
    }
    return images;
}
