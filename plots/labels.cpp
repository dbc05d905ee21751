// Labels and hover: the time label of the shown snapshot, the clickable site
// labels at the window's left edge, and the outline of the label under the mouse.
//
// Sections: label geometry · time label · site labels · hover
#include <cstdio>

#include "state/state.h"
#include "platform/kit.h"
#include "plots/plots.h"

// ---- Label geometry ------------------------------------------------------------------
// A label spans x from LabelX - 19 (its dot) to LabelX + the name's width, and
// y from LabelY - 1 to LabelY + 15 as drawn; the mouse hits it from LabelY on.

// Width [window pixels] of the entry's name in the main font.
static int NameWidth(const CPlotNameColor* entry) {
    return KitGetFormatTextWidth(pMain->FontHandle, "%s", entry->Name);
}

// The hit test for one entry; 0 for a free entry.
int HitNameLabel(int mouseX, CPlotNameColor* entry, int mouseY) {
    if (entry == nullptr || entry->Name[0] == 0) return 0;
    const int w = NameWidth(entry);
    return entry->LabelX - 19 <= mouseX && mouseX <= entry->LabelX + w && entry->LabelY <= mouseY &&
                   mouseY <= entry->LabelY + 15
               ? 1
               : 0;
}

// ---- Time label ------------------------------------------------------------------------

// "時間:" with the date and the time, or with whichever of them is there, on
// a white box; nothing when the snapshot has neither.
void DrawTimeLabel(int x, int y, CPlotManage* manage) {
    if (manage == nullptr) return;
    char text[64];
    if (manage->Date[0] != 0 && manage->Time[0] != 0)
        std::snprintf(text, sizeof text, "時間:%s %s", manage->Date, manage->Time);
    else if (manage->Date[0] != 0)
        std::snprintf(text, sizeof text, "時間:%s", manage->Date);
    else if (manage->Time[0] != 0)
        std::snprintf(text, sizeof text, "時間:%s", manage->Time);
    else
        return;
    const int w = KitGetFormatTextWidth(pMain->FontHandle, "%s", text);
    KitDrawBox(x, y, x + w, y + 15, KitColor(255, 255, 255), 1);
    KitDrawFormatText(x, y, pMain->TextColor, pMain->FontHandle, "%s", text);
}

// ---- Site labels -----------------------------------------------------------------------

// A white tag with the site's dot and name in its colour; greyed by half-opaque
// black while the site is hidden.
void DrawNameLabel(CPlotNameColor* entry) {
    if (entry == nullptr || entry->Name[0] == 0) return;
    const int w = NameWidth(entry);
    const int x1 = entry->LabelX - 19, y1 = entry->LabelY - 1;
    const int x2 = entry->LabelX + w, y2 = entry->LabelY + 15;
    KitDrawBox(x1, y1, x2, y2, KitColor(255, 255, 255), 1);
    KitDrawCircle(entry->LabelX - 12, entry->LabelY + 6, 7, entry->Color, 1, 1);
    KitDrawFormatText(entry->LabelX, entry->LabelY, entry->Color, pMain->FontHandle, "%s", entry->Name);
    if (entry->Shown == 0) {
        KitSetBlendMode(KIT_BLEND_ALPHA, 128);
        KitDrawBox(x1, y1, x2, y2, KitColor(0, 0, 0), 1);
        KitSetBlendMode(KIT_BLEND_NONE, 0);
    }
}

// ---- Hover -------------------------------------------------------------------------------

// Remembers the first label under the mouse (or none) for this frame.
int UpdateNameLockOn() {
    if (pMain == nullptr || pMain->pPlotNameLockOn == nullptr) return 0;
    int mouseX = 0, mouseY = 0;
    KitGetMousePoint(&mouseX, &mouseY);
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    for (CPlotNameColor* entry = sentinel->pNext; entry != sentinel; entry = entry->pNext) {
        if (HitNameLabel(mouseX, entry, mouseY) == 1) {
            pMain->pPlotNameLockOn->pLockOnName = entry;
            return 1;
        }
    }
    pMain->pPlotNameLockOn->pLockOnName = nullptr;
    return 0;
}

// A black frame around the hovered label; one pixel higher than the hovered area.
void DrawNameLockOn() {
    if (pMain == nullptr || pMain->pPlotNameLockOn == nullptr) return;
    CPlotNameColor* entry = pMain->pPlotNameLockOn->pLockOnName;
    if (entry == nullptr || entry->Name[0] == 0) return;
    const int w = NameWidth(entry);
    KitDrawBox(entry->LabelX - 19, entry->LabelY - 1, entry->LabelX + w, entry->LabelY + 15,
               KitColor(0, 0, 0), 0);
}
