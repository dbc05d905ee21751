// The main window's keyboard and mouse handling (all but Escape and the drag
// panning): arrow keys for panning, overlay toggles, view reset, solo points,
// clearing, stepping through the snapshots, and the site labels' clicks.
//
// Sections: stepping · label clicks · ProcessInput
#include "state/state.h"
#include "platform/dialog.h"
#include "platform/kit.h"
#include "plots/plots.h"

// ---- Stepping ----------------------------------------------------------------------------
// The walk wraps around the sentinel in both directions; on an empty ring it
// stays at the sentinel.

static void StepNewer() {
    CPlotManage* ring = pMain->pPlotManage;
    CPlotManage* next = pMain->pCurrentPlotManage->pNext;
    pMain->pCurrentPlotManage = next == ring ? ring->pNext : next;
}

static void StepOlder() {
    CPlotManage* ring = pMain->pPlotManage;
    CPlotManage* prev = pMain->pCurrentPlotManage->pPrev;
    pMain->pCurrentPlotManage = prev == ring ? ring->pPrev : prev;
}

// n steps newer (n > 0) or -n steps older; nothing in the all view.
void StepAnimation(int n) {
    if (pMain == nullptr || pMain->Animation != 1) return;
    for (; n > 0; n--) StepNewer();
    for (; n < 0; n++) StepOlder();
}

// ---- Label clicks ------------------------------------------------------------------------

// Left press: the colour dialog for the first shown site whose label is under
// the mouse, with its colour preselected. Hidden sites open nothing.
static void ChangeSiteColor() {
    int mouseX = 0, mouseY = 0;
    KitGetMousePoint(&mouseX, &mouseY);
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    for (CPlotNameColor* entry = sentinel->pNext; entry != sentinel; entry = entry->pNext) {
        if (HitNameLabel(mouseX, entry, mouseY) == 0 || entry->Shown != 1) continue;
        int red = 0, green = 0, blue = 0;
        KitSplitColor(entry->Color, &red, &green, &blue);
        // Modal: the frame loop waits here until the dialog closes.
        if (DialogChooseColor(&red, &green, &blue) == 1) {
            entry->Color = KitColor(red, green, blue);
            NotePlotColorsChanged();
            RefreshPlotColors();
            RedrawPlotScreen();
        }
        return;
    }
}

// Right press: shows or hides the first site whose label is under the mouse.
static void ToggleSiteShown() {
    int mouseX = 0, mouseY = 0;
    KitGetMousePoint(&mouseX, &mouseY);
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    for (CPlotNameColor* entry = sentinel->pNext; entry != sentinel; entry = entry->pNext) {
        if (HitNameLabel(mouseX, entry, mouseY) == 0) continue;
        entry->Shown = entry->Shown == 1 ? 0 : 1;
        NotePlotColorsChanged();
        RefreshPlotColors();
        RedrawPlotScreen();
        return;
    }
}

// ---- ProcessInput ------------------------------------------------------------------------

// Once per frame, in a fixed order. Presses are edges against the Prev...
// members; "held" keys act in every frame they are down. While the window is
// not active nothing changes, so every key keeps its last state. Stepping
// turns AutoPaint off here; the dialog's box showing it belongs to the shell,
// which unchecks it when this returns 1.
int ProcessInput() {
    if (pMain == nullptr || KitIsActive() != 1) return 0;
    CMain* m = pMain;
    int stepping = 0;

    m->KeyUp = KitCheckKey(KEY_UP);
    m->KeyDown = KitCheckKey(KEY_DOWN);
    m->KeyLeft = KitCheckKey(KEY_LEFT);
    m->KeyRight = KitCheckKey(KEY_RIGHT);

    if (KitCheckKey(KEY_F5) == 1 && m->PrevKeyF5 == 0) m->DebugMode = 1 - m->DebugMode;
    if (KitCheckKey(KEY_P) == 1) {
        m->ViewOffsetX = -260.0;
        m->ViewOffsetY = -240.0;
    }
    if (KitCheckKey(KEY_Z) == 1 && m->PrevKeyZ == 0) PlaceSoloPlot();
    if (KitCheckKey(KEY_C) == 1 && m->PrevKeyC == 0) ClearPlots();
    if (KitCheckKey(KEY_F) == 1 && m->PrevKeyF == 0) m->ShowFps = 1 - m->ShowFps;

    if (KitCheckKey(KEY_HOME) == 1 && m->PrevKeyHome == 0) {
        stepping = 1;
        if (m->Animation == 1) m->pCurrentPlotManage = m->pPlotManage->pPrev;
    }
    if (KitCheckKey(KEY_END) == 1 && m->PrevKeyEnd == 0) {
        stepping = 1;
        if (m->Animation == 1) m->pCurrentPlotManage = m->pPlotManage->pNext;
    }
    if (KitCheckKey(KEY_B) == 1) {
        stepping = 1;
        if (m->Animation == 1) StepOlder();
    }
    if (KitCheckKey(KEY_N) == 1) {
        stepping = 1;
        if (m->Animation == 1) StepNewer();
    }
    // Turns made in the all view stay counted by the kit until this query.
    if (m->Animation == 1) StepAnimation(KitGetMouseWheel());

    m->PrevMouseLeft = m->MouseLeft;
    m->PrevMouseRight = m->MouseRight;
    if ((KitGetMouseInput() & 1) != 0 && m->PrevMouseLeft == 0) ChangeSiteColor();
    if ((KitGetMouseInput() & 2) != 0 && m->PrevMouseRight == 0) ToggleSiteShown();
    m->MouseLeft = (KitGetMouseInput() & 1) != 0 ? 1 : 0;
    m->MouseRight = (KitGetMouseInput() & 2) != 0 ? 1 : 0;

    if (stepping == 1) m->AutoPaint = 0;

    m->PrevKeyF5 = KitCheckKey(KEY_F5);
    m->PrevKeyZ = KitCheckKey(KEY_Z);
    m->PrevKeyC = KitCheckKey(KEY_C);
    m->PrevKeyF = KitCheckKey(KEY_F);
    m->PrevKeyHome = KitCheckKey(KEY_HOME);
    m->PrevKeyEnd = KitCheckKey(KEY_END);
    return stepping;
}
