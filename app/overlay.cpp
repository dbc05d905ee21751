// The status and debug overlays drawn over the finished frame: the
// frame-rate line, the two columns of the debug overlay, and the crosshair.
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "regions/regions.h"

// Counts one frame of the loop, drawn or not; every tenth frame the value
// becomes the average rate over those ten frames [frames/s].
void MeasureFrameRate(CFrameRate* rate) {
    ++rate->Count;
    if (rate->Count >= 10) {
        int t = KitGetTicks();
        int elapsed = t - rate->Mark; // ms
        // Ten frames within the same millisecond cannot happen at 60 Hz; keep
        // the last value rather than dividing by zero.
        if (elapsed > 0) rate->Value = 10000.0 / elapsed;
        rate->Mark = t;
        rate->Count = 0;
    }
}

// "FPS=..." on a white box at the window's bottom left.
void DrawFpsLine(CMain* main, CFrameRate* rate) {
    MeasureFrameRate(rate);
    char text[64];
    snprintf(text, sizeof text, "FPS=%0.2f", rate->Value);
    int w = KitGetFormatTextWidth(main->FontHandle, "%s", text);
    KitDrawBox(10, WindowHeight - 35, 10 + w, WindowHeight - 20, KitColor(255, 255, 255), 1);
    KitDrawText(10, WindowHeight - 35, text, main->TextColor, main->FontHandle);
}

// Number of snapshots in a ring and of points in all of them, by walking it.
static void CountRing(CPlotManage* sentinel, int* snapshots, int* points) {
    *snapshots = 0;
    *points = 0;
    for (CPlotManage* m = sentinel->pNext; m != sentinel; m = m->pNext) {
        ++*snapshots;
        for (CPlot* p = m->pPlot->pNext; p != m->pPlot; p = p->pNext) ++*points;
    }
}

static int CountRegions(CWarningRegion* sentinel) {
    int n = 0;
    for (CWarningRegion* r = sentinel->pNext; r != sentinel; r = r->pNext) ++n;
    return n;
}

std::vector<std::string> WrapOverlayText(const std::string& text, int maxWidth, int maxLines, int font) {
    std::vector<std::string> lines;
    auto width = [font](const std::string& t) { return KitGetTextWidth(t.c_str(), static_cast<int>(t.size()), font); };
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        at = end + 1;
        std::string joined = line.empty() ? word : line + " " + word;
        if (line.empty() || width(joined) <= maxWidth) {
            line = std::move(joined);
        } else {
            lines.push_back(std::move(line));
            line = std::move(word);
        }
        // A word wider than a line is cut where it fills one.
        while (width(line) > maxWidth && line.size() > 1) {
            size_t cut = line.size() - 1;
            while (cut > 1 && width(line.substr(0, cut)) > maxWidth) --cut;
            lines.push_back(line.substr(0, cut));
            line = line.substr(cut);
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    if (maxLines > 0 && static_cast<int>(lines.size()) > maxLines) {
        lines.resize(static_cast<size_t>(maxLines));
        std::string& last = lines.back();
        while (!last.empty() && width(last + "...") > maxWidth) last.pop_back();
        last += "...";
    }
    return lines;
}

// Two columns of state values and record counters over the window's bottom.
void DrawDebugOverlay(CMain* main, CFrameRate* rate) {
    MeasureFrameRate(rate);
    const int h = WindowHeight;
    const int c = main->DebugTextColor;
    int snapshots, points, soloSnapshots, soloPoints;
    CountRing(main->pPlotManage, &snapshots, &points);
    CountRing(main->pSoloPlotManage, &soloSnapshots, &soloPoints);

    KitDrawFormatText(10, h - 210, c, -1, "ServerGetInterval=%d", main->ServerGetInterval);
    KitDrawFormatText(10, h - 195, c, -1, "Animation=%d", main->Animation);
    KitDrawFormatText(10, h - 180, c, -1, "WarningListCount=%d", CountRegions(main->pWarningRegion));
    KitDrawFormatText(10, h - 165, c, -1, "pPlotManage=%d", snapshots);
    KitDrawFormatText(10, h - 150, c, -1, "pPlotManagePlot=%d", points);
    KitDrawFormatText(10, h - 135, c, -1, "pSoloPlotManage=%d", soloSnapshots);
    KitDrawFormatText(10, h - 120, c, -1, "pSoloPlotManagePlot=%d", soloPoints);
    KitDrawFormatText(10, h - 105, c, -1, "MouseGraphX=%d", main->MouseGraphX);
    KitDrawFormatText(10, h - 90, c, -1, "MouseGraphY=%d", main->MouseGraphY);
    KitDrawFormatText(10, h - 75, c, -1, "MouseX=%d", main->MouseX);
    KitDrawFormatText(10, h - 60, c, -1, "MouseY=%d", main->MouseY);
    KitDrawFormatText(10, h - 45, c, -1, "X=%0.1f", main->ViewOffsetX);
    KitDrawFormatText(10, h - 30, c, -1, "Y=%0.1f", main->ViewOffsetY);
    KitDrawFormatText(10, h - 15, c, -1, "FPS=%0.2f", rate->Value);

    CPlot* target = main->pLockOn != nullptr ? main->pLockOn->pLockOnSite : nullptr;
    if (target != nullptr)
        KitDrawFormatText(250, h - 135, c, -1, "pLockOnSite=%p", static_cast<void*>(target));
    else
        KitDrawFormatText(250, h - 135, c, -1, "pLockOnSite=NULL");
    KitDrawFormatText(250, h - 120, c, -1, "CMain=%d Sum=%d", static_cast<int>(sizeof(CMain)), CMainSum);
    if (LastHistoryMessage()[0] != 0) {
        // Wrapped upwards from its row, so that the end of a long message (what
        // happens: "archiving is off", "retried in 60 s") shows in the window.
        const std::vector<std::string> lines =
            WrapOverlayText("history: " + std::string(LastHistoryMessage()), WindowWidth - 260, 4, -1);
        for (size_t i = 0; i < lines.size(); ++i)
            KitDrawText(250, h - 150 - 15 * static_cast<int>(lines.size() - 1 - i), lines[i].c_str(), c, -1);
    }
    KitDrawFormatText(250, h - 105, c, -1, "CPlotNameColor=%d Sum=%d PlotNameColor=%d",
                      static_cast<int>(sizeof(CPlotNameColor)), CPlotNameColorSum, PlotNameColor);
    KitDrawFormatText(250, h - 90, c, -1, "CPlotManage=%d Sum=%d ManageNum=%d",
                      static_cast<int>(sizeof(CPlotManage)), CPlotManageSum, ManageNum);
    KitDrawFormatText(250, h - 75, c, -1, "CPlot=%d Sum=%d PlotNum=%d", static_cast<int>(sizeof(CPlot)),
                      CPlotSum, PlotNum);
    KitDrawFormatText(250, h - 60, c, -1, "CWarningRegion=%d Sum=%d", static_cast<int>(sizeof(CWarningRegion)),
                      CWarningRegionSum);
    KitDrawFormatText(250, h - 45, c, -1, "CLockOnSite=%d Sum=%d", static_cast<int>(sizeof(CLockOnSite)),
                      CLockOnSiteSum);
    KitDrawFormatText(250, h - 30, c, -1, "CPlotNameLockOn=%d Sum=%d",
                      static_cast<int>(sizeof(CPlotNameLockOn)), CPlotNameLockOnSum);
    KitDrawFormatText(250, h - 15, c, -1, "SumMemory=%d",
                      CMainSum + CPlotManageSum + CPlotNameColorSum + CPlotSum + CWarningRegionSum +
                          CLockOnSiteSum);
}

// A one-pixel horizontal and vertical line through the mouse position.
void DrawCrosshair(CMain* main) {
    KitDrawLine(0, main->MouseY, WindowWidth, main->MouseY, main->DebugTextColor, 1);
    KitDrawLine(main->MouseX, 0, main->MouseX, WindowHeight, main->DebugTextColor, 1);
}
