// What the watch draws over the chart: a red mark on the label line of every
// site that is out or has no data (both views), and the watch table at the
// window's top right while W has it shown.
//
// Sections: marks · table order · table texts · the table
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/kit.h"
#include "state/state.h"
#include "watch/watch.h"
#include "platform/lang.h"

namespace {

bool IsMarked(int status) { return status == WATCH_OUT || status == WATCH_NO_DATA; }

}  // namespace

// ---- Marks ----------------------------------------------------------------------------
// A mark is a pure red tag just left of the label's white tag, as tall as the
// label: a white "!" on it for a site that is out, a white dash for one
// without data. Labels are 20 pixels apart in list order, so only the ones
// inside the window are looked at.

void DrawWatchMarks(const CWatch* w) {
    if (w == nullptr || !w->Active || w->Marked == 0 || pMain == nullptr || pMain->pPlotNameColor == nullptr)
        return;
    const int red = KitColor(255, 0, 0);
    const int white = KitColor(255, 255, 255);
    for (int place = 0;; ++place) {
        const CPlotNameColor* entry = PlotNameColorAt(place);
        if (entry == nullptr || entry->LabelY - 1 >= WindowHeight) break;
        if (entry->Name[0] == 0) continue;
        const CWatchSite* site = FindWatchSite(w, entry->Name);
        if (site == nullptr || !IsMarked(site->Status)) continue;
        const int x = entry->LabelX - 30;  // the tag covers x .. x + 10, the label starts at x + 11
        const int y = entry->LabelY;
        KitDrawBox(x, y - 1, x + 11, y + 16, red, 1);
        if (site->Status == WATCH_OUT) {
            KitDrawBox(x + 4, y + 1, x + 7, y + 10, white, 1);
            KitDrawBox(x + 4, y + 11, x + 7, y + 14, white, 1);
        } else {
            KitDrawBox(x + 2, y + 6, x + 9, y + 9, white, 1);
        }
    }
}

// ---- Table order ------------------------------------------------------------------------
// Sites that are out or have no data first, the longest first; then the
// others in the order of the site list (the legend's).

namespace {

void OrderRows(CWatch* w) {
    if (!w->RowsDirty) return;
    w->RowsDirty = 0;
    struct CKey {
        int Site;
        int Marked;
        int64_t Since;
        int Place;
    };
    std::vector<CKey> keys;
    keys.reserve(w->Sites.size());
    for (size_t i = 0; i < w->Sites.size(); ++i) {
        const CWatchSite& s = w->Sites[i];
        if (s.Status == WATCH_UNJUDGED && s.LastSeen == 0) continue;  // no reading yet
        const int place = FindPlotNamePlace(s.Name);
        keys.push_back(
            {static_cast<int>(i), IsMarked(s.Status) ? 1 : 0, s.Since, place < 0 ? INT_MAX : place});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const CKey& a, const CKey& b) {
        if (a.Marked != b.Marked) return a.Marked > b.Marked;
        if (a.Marked && a.Since != b.Since) return a.Since < b.Since;
        return a.Place < b.Place;
    });
    w->Rows.clear();
    for (int& n : w->RowCounts) n = 0;
    for (const CKey& k : keys) {
        w->Rows.push_back(k.Site);
        ++w->RowCounts[w->Sites[static_cast<size_t>(k.Site)].Status & 3];
    }
}

// ---- Table texts -----------------------------------------------------------------------

const char* StatusText(int status) {
    switch (status) {
        case WATCH_IN:
            return Tr("範囲内");
        case WATCH_OUT:
            return Tr("範囲外");
        case WATCH_UNJUDGED:
            return Tr("判定中");  // readings not yet enough to decide
        default:
            return Tr("データなし");
    }
}

int StatusColor(int status) {
    switch (status) {
        case WATCH_IN:
            return KitColor(0, 130, 0);
        case WATCH_OUT:
            return KitColor(255, 0, 0);
        case WATCH_UNJUDGED:
            return KitColor(90, 90, 90);
        default:
            return KitColor(200, 100, 0);
    }
}

// "HH:MM" of a time, local.
std::string ClockText(int64_t time) {
    const time_t t = static_cast<time_t>(time);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) return "--:--";
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}

// "45分", "3時間05分", "2日4時間".
std::string LengthText(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    const int64_t minutes = seconds / 60;
    char text[32];
    if (minutes < 60)
        std::snprintf(text, sizeof text, Tr("%d分"), static_cast<int>(minutes));
    else if (minutes < 24 * 60)
        std::snprintf(text, sizeof text, Tr("%d時間%02d分"), static_cast<int>(minutes / 60),
                      static_cast<int>(minutes % 60));
    else
        std::snprintf(text, sizeof text, Tr("%d日%d時間"), static_cast<int>(minutes / 1440),
                      static_cast<int>(minutes / 60 % 24));
    return text;
}

std::string ShareText(double share) {
    if (share < 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", static_cast<int>(std::floor(share * 100.0 + 0.5)));
    return text;
}

// The distance outside in the chart's units: a temperature difference, so
// IP multiplies by 1.8 with no offset.
std::string WorstText(float c, float rh) {
    if (c <= 0 && rh <= 0) return "-";
    char text[48];
    if (pMain->Units == 1)
        std::snprintf(text, sizeof text, "%.1f°F %.0f%%", static_cast<double>(c) * 1.8, static_cast<double>(rh));
    else
        std::snprintf(text, sizeof text, Tr("%.1f℃ %.0f%%"), static_cast<double>(c), static_cast<double>(rh));
    return text;
}

int Width(const char* text) { return KitGetFormatTextWidth(pMain->FontHandle, "%s", text); }

bool IsCp932Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The name cut to fit maxWidth pixels, with "…" when cut; never splits a character.
std::string FitText(const char* name, int maxWidth) {
    if (Width(name) <= maxWidth) return name;
    const std::string ellipsis = "…";
    std::string kept;
    for (const char* p = name; *p != 0;) {
        const int step = IsCp932Lead(static_cast<unsigned char>(*p)) && p[1] != 0 ? 2 : 1;
        std::string next = kept + std::string(p, static_cast<size_t>(step));
        if (Width((next + ellipsis).c_str()) > maxWidth) break;
        kept = next;
        p += step;
    }
    return kept + ellipsis;
}

// ---- The table --------------------------------------------------------------------------

constexpr int MARGIN = 8;             // window pixels: from the window's edges
constexpr int PAD = 8;                // inside the box
constexpr int GAP = 12;               // between columns
constexpr int ROW = 20;               // row height
constexpr int NAME_COLUMN_MAX = 170;  // widest site-name column

void Text(int x, int y, int color, const std::string& text) {
    KitDrawFormatText(x, y, color, pMain->FontHandle, "%s", text.c_str());
}

// The box: white at 92 % over the chart (its lines show faintly), with a grey edge.
void DrawBox(int x, int y, int w, int h) {
    KitSetBlendMode(KIT_BLEND_ALPHA, 235);
    KitDrawBox(x, y, x + w, y + h, KitColor(255, 255, 255), 1);
    KitSetBlendMode(KIT_BLEND_NONE, 0);
    KitDrawBox(x, y, x + w, y + h, KitColor(120, 120, 120), 0);
}

}  // namespace

bool WatchTableCovers(const CWatch* w, int x, int y) {
    return w != nullptr && x >= w->TableX0 && x < w->TableX1 && y >= w->TableY0 && y < w->TableY1;
}

void DrawWatchTable(CWatch* w, int64_t now, int bottom) {
    if (w == nullptr) return;
    w->TableX0 = w->TableY0 = w->TableX1 = w->TableY1 = 0;
    if (!w->ShowTable || pMain == nullptr) return;
    const int limit = bottom > 0 ? std::min(bottom, WindowHeight) : WindowHeight;  // window rows the table may use
    const int ink = KitColor(0, 0, 0);
    const int grey = KitColor(90, 90, 90);
    const int top = MARGIN;

    if (!w->Active) {
        const std::string title = Tr("範囲監視: 領域セットなし");
        const std::string hint = Tr("設定で領域セットを選ぶと監視が始まります");
        const int width = std::max(Width(title.c_str()), Width(hint.c_str())) + 2 * PAD;
        const int x = WindowWidth - MARGIN - width;
        DrawBox(x, top, width, 2 * ROW + 2 * PAD);
        w->TableX0 = x;
        w->TableY0 = top;
        w->TableX1 = x + width + 1;
        w->TableY1 = top + 2 * ROW + 2 * PAD + 1;
        Text(x + PAD, top + PAD, ink, title);
        Text(x + PAD, top + PAD + ROW, grey, hint);
        return;
    }
    OrderRows(w);

    // Counts for the title line, made with the rows: an idle frame costs the
    // same with ten thousand sites as with a hundred.
    const int out = w->RowCounts[WATCH_OUT], silent = w->RowCounts[WATCH_NO_DATA], in = w->RowCounts[WATCH_IN];
    char counts[96];
    std::snprintf(counts, sizeof counts, Tr("範囲外 %d   データなし %d   範囲内 %d"), out, silent, in);
    const std::string title = std::string(Tr("範囲監視: ")) + w->RegionSet;

    // Rows that fit: the last line says how many are left out.
    const int total = static_cast<int>(w->Rows.size());
    const int room = std::max(1, (limit - 2 * MARGIN - 2 * PAD - 2 * ROW - 4) / ROW);
    const CWatchCounters counters = WatchCounters(w);
    const bool lostLine = counters.LinesLost > 0;
    int shown = std::min(total, room - (lostLine ? 1 : 0));
    if (shown < total) shown = std::max(0, shown - 1);
    const int lines = shown + (shown < total ? 1 : 0) + (lostLine ? 1 : 0);
    const int height = 2 * PAD + 2 * ROW + 4 + lines * ROW;

    // Columns: name, status, since, for how long, share inside, worst excursion.
    const char* heads[] = {Tr("地点"), Tr("状態"), Tr("開始"), Tr("継続"), Tr("24h内"), Tr("最大逸脱")};
    int widths[6] = {Width(Tr("地点")),
                     Width(Tr("データなし")),
                     Width("00:00"),
                     Width(LengthText(23 * 3600 + 59 * 60).c_str()),
                     Width("100%"),
                     Width(pMain->Units == 1 ? "88.8°F 88%" : WorstText(88.8f, 88.0f).c_str())};
    for (int c = 1; c < 6; ++c) widths[c] = std::max(widths[c], Width(heads[c]));
    for (int r = 0; r < shown; ++r) {
        const char* name = w->Sites[static_cast<size_t>(w->Rows[static_cast<size_t>(r)])].Name;
        widths[0] = std::max(widths[0], std::min(NAME_COLUMN_MAX, Width(name) + 14));
    }
    int columns = 0;
    for (int c : widths) columns += c;
    columns += 5 * GAP;
    int width = std::max(columns, Width(title.c_str()) + 2 * GAP + Width(counts)) + 2 * PAD;
    if (width > WindowWidth - 2 * MARGIN) {  // a narrow window gives up name room first
        widths[0] = std::max(40, widths[0] - (width - (WindowWidth - 2 * MARGIN)));
        width = WindowWidth - 2 * MARGIN;
    }
    const int x = WindowWidth - MARGIN - width;
    DrawBox(x, top, width, height);
    w->TableX0 = x;
    w->TableY0 = top;
    w->TableX1 = x + width + 1;
    w->TableY1 = top + height + 1;

    int y = top + PAD;
    Text(x + PAD, y, ink, title);
    char part[32];
    int cx = x + width - PAD - Width(counts);
    const int countColors[] = {StatusColor(WATCH_OUT), StatusColor(WATCH_NO_DATA), StatusColor(WATCH_IN)};
    const int countValues[] = {out, silent, in};
    for (int k = 0; k < 3; ++k) {  // the counts in their statuses' colours
        std::snprintf(part, sizeof part, "%s %d",
                      StatusText(k == 0   ? WATCH_OUT
                                 : k == 1 ? WATCH_NO_DATA
                                          : WATCH_IN),
                      countValues[k]);
        Text(cx, y, countColors[k], part);
        cx += Width(part) + Width("   ");
    }
    y += ROW;
    int colX[6];
    colX[0] = x + PAD;
    for (int c = 1; c < 6; ++c) colX[c] = colX[c - 1] + widths[c - 1] + GAP;
    for (int c = 0; c < 6; ++c) Text(colX[c], y, grey, heads[c]);
    y += ROW;
    KitDrawLine(x + PAD, y + 1, x + width - PAD, y + 1, KitColor(170, 170, 170), 1);
    y += 4;

    for (int r = 0; r < shown; ++r) {
        const CWatchSite& s = w->Sites[static_cast<size_t>(w->Rows[static_cast<size_t>(r)])];
        if (IsMarked(s.Status)) {  // a faint red band keeps the eye on the rows that matter
            KitSetBlendMode(KIT_BLEND_ALPHA, 28);
            KitDrawBox(x + 1, y, x + width - 1, y + ROW, KitColor(255, 0, 0), 1);
            KitSetBlendMode(KIT_BLEND_NONE, 0);
        }
        const int color = GetPlotNameColor(s.Name);
        if (color != PLOT_COLOR_NOT_FOUND) KitDrawCircle(colX[0] + 5, y + 9, 5, color, 1, 1);
        Text(colX[0] + 14, y + 1, ink, FitText(s.Name, widths[0] - 14));
        Text(colX[1], y + 1, StatusColor(s.Status), StatusText(s.Status));
        Text(colX[2], y + 1, ink, ClockText(s.Since));
        Text(colX[3], y + 1, ink, LengthText(now - s.Since));
        Text(colX[4], y + 1, ink, ShareText(WatchShareInside(w, s, now)));
        float c = 0, rh = 0;
        WatchWorstExcursion(w, s, now, &c, &rh);
        Text(colX[5], y + 1, ink, WorstText(c, rh));
        y += ROW;
    }
    if (shown < total) {
        std::snprintf(part, sizeof part, Tr("ほか %d 地点"), total - shown);
        Text(colX[0] + 14, y + 1, grey, part);
        y += ROW;
    }
    if (lostLine) {
        char text[64];
        std::snprintf(text, sizeof text, Tr("ログに書けなかった変化 %ld 件"), counters.LinesLost);
        Text(colX[0] + 14, y + 1, StatusColor(WATCH_OUT), text);
    }
}
