// Labels and hover: the time label of the shown snapshot, the clickable site
// labels at the window's left edge, and the outline of the label under the mouse.
//
// Sections: label geometry and kept widths · time label · site labels · hover
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "state/state.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "platform/lang.h"

// ---- Label geometry and kept widths ----------------------------------------------------
// A label spans x from LabelX - 19 (its dot) to LabelX + the name's width, and
// y from LabelY - 1 to LabelY + 15 as drawn; the mouse hits it from LabelY on.
// Labels lie 20 pixels apart in list order (LabelY grows along the list), so
// the ones below a given row are never looked at.
//
// A name's width depends on nothing but its bytes and the font, so it is
// measured the first time its label is drawn or hit-tested and kept with the
// entry: a frame measures no text while names and font stay. The width is
// kept beside the record rather than in it (the record's fields and size are
// the program's own and shown by the debug overlay); the name's hash and the
// font's serial tell whether it still holds, however the name was written.

namespace {

struct CKeptWidth {
    uint64_t NameHash = 0;
    unsigned FontSerial = 0;  // 0 = never measured (no live font has serial 0)
    int Width = 0;            // window pixels
};

// Entries measured so far: only labels that were drawn or hit-tested, so a
// window's worth in the program; dropped whole if tests grow it unusually.
std::unordered_map<const CPlotNameColor*, CKeptWidth> KeptWidths;
constexpr size_t KEPT_WIDTHS_MAX = 4096;

uint64_t NameHash(const char* name) { return std::hash<std::string_view>{}(std::string_view(name)); }

}  // namespace

// Width [window pixels] of the entry's name in the main font, measured once
// and kept while the name and the font stay the same.
static int NameWidth(const CPlotNameColor* entry) {
    const unsigned serial = KitFontSerial(pMain->FontHandle);
    const uint64_t hash = NameHash(entry->Name);
    auto found = KeptWidths.find(entry);
    if (found != KeptWidths.end() && found->second.FontSerial == serial && serial != 0 &&
        found->second.NameHash == hash)
        return found->second.Width;
    const int w = KitGetTextWidth(entry->Name, static_cast<int>(std::strlen(entry->Name)), pMain->FontHandle);
    if (found == KeptWidths.end() && KeptWidths.size() >= KEPT_WIDTHS_MAX) KeptWidths.clear();
    KeptWidths[entry] = CKeptWidth{hash, serial, w};
    return w;
}

// The hit test for one entry; 0 for a free entry. The rows are tested first,
// so only a label on the mouse's row needs its width.
int HitNameLabel(int mouseX, CPlotNameColor* entry, int mouseY) {
    if (entry == nullptr || entry->Name[0] == 0) return 0;
    if (mouseY < entry->LabelY || mouseY > entry->LabelY + 15 || mouseX < entry->LabelX - 19) return 0;
    return mouseX <= entry->LabelX + NameWidth(entry) ? 1 : 0;
}

// ---- Time label ------------------------------------------------------------------------

// "時間:" with the date and the time, or with whichever of them is there, on
// a white box; nothing when the snapshot has neither.
void DrawTimeLabel(int x, int y, CPlotManage* manage) {
    if (manage == nullptr) return;
    char text[64];
    if (manage->Date[0] != 0 && manage->Time[0] != 0)
        std::snprintf(text, sizeof text, Tr("時間:%s %s"), manage->Date, manage->Time);
    else if (manage->Date[0] != 0)
        std::snprintf(text, sizeof text, Tr("時間:%s"), manage->Date);
    else if (manage->Time[0] != 0)
        std::snprintf(text, sizeof text, Tr("時間:%s"), manage->Time);
    else
        return;
    const int w = KitGetFormatTextWidth(pMain->FontHandle, "%s", text);
    KitDrawBox(x, y, x + w, y + 15, KitColor(255, 255, 255), 1);
    KitDrawFormatText(x, y, pMain->TextColor, pMain->FontHandle, "%s", text);
}

// ---- Site labels -----------------------------------------------------------------------

// A white tag with the site's dot and name in its colour; greyed by half-opaque
// black while the site is hidden. A label whose top-left lies beyond the
// target's right or bottom edge has no pixel there: it is neither measured nor drawn.
void DrawNameLabel(CPlotNameColor* entry) {
    if (entry == nullptr || entry->Name[0] == 0) return;
    const int x1 = entry->LabelX - 19, y1 = entry->LabelY - 1;
    int targetW = 0, targetH = 0;
    KitGetImageSize(KitGetDrawTarget(), &targetW, &targetH);
    if (x1 >= targetW || y1 >= targetH) return;
    const int w = NameWidth(entry);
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

// Every entry's label in list order, down to the first whose top lies below
// the target: the ones after it lie lower still.
void DrawNameLabels() {
    if (pMain == nullptr || pMain->pPlotNameColor == nullptr) return;
    int targetW = 0, targetH = 0;
    KitGetImageSize(KitGetDrawTarget(), &targetW, &targetH);
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    for (CPlotNameColor* entry = sentinel->pNext; entry != sentinel; entry = entry->pNext) {
        if (entry->LabelY - 1 >= targetH) break;
        DrawNameLabel(entry);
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
        if (entry->LabelY > mouseY) break;  // this label and all after it lie below the mouse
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
