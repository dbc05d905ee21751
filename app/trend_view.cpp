// The shell's part of the trend panel: the T key, the panel in the frame
// (over the chart and its labels, before a screenshot is taken) and its end.
// Nothing here runs until T is first pressed.
#include "app/app.h"
#include "platform/kit.h"
#include "trend/trend.h"

constexpr int KEY_T = 20;  // DirectInput code of T

static CTrendPanel* TrendView = nullptr;  // made at the first T, freed at shut-down
static int PrevKeyT = 0;

bool ProcessTrendKey(CMain* main) {
    if (main == nullptr || KitIsActive() != 1) return false;
    const int down = KitCheckKey(KEY_T);
    const bool pressed = down == 1 && PrevKeyT == 0;
    if (pressed) {
        const bool show = TrendView == nullptr || !TrendPanelShown(TrendView);
        if (show) {
            CTrendSettings settings;
            settings.Hours = LoadTrendHours();
            if (TrendView == nullptr) TrendView = NewTrendPanel(settings);
            SetTrendHours(TrendView, settings.Hours);
        }
        ShowTrendPanel(TrendView, show);
    }
    PrevKeyT = down;
    return pressed;
}

bool ComposeTrendView(CMain* main) {
    if (TrendView == nullptr || main == nullptr || !TrendPanelShown(TrendView)) return false;
    const bool changed = UpdateTrendPanel(TrendView);
    KitSetDrawTarget(KIT_BACK_BUFFER);
    DrawTrendPanel(TrendView);
    return changed;
}

int TrendViewTop() {
    if (TrendView == nullptr || !TrendPanelShown(TrendView)) return WindowHeight;
    return TrendLayoutOf(WindowWidth, WindowHeight).Y;
}

void DestroyTrendView() {
    DeleteTrendPanel(TrendView);
    TrendView = nullptr;
    PrevKeyT = 0;
}
