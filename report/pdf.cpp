// The report as a PDF file, drawn with cairo: vector text and lines on A4
// landscape pages.
//
// Sections: texts and numbers · the page record · the first page and the
// table · the chart · the sites' pages · the gaps · the file
//
// The texts are English and go out as UTF-8; the names (sites, sets, the
// working directory) are converted from CP932 on the way.
#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include "chart/chart.h"
#include "platform/kit_convert.h"
#include "psychro/psychro.h"
#include "report/report.h"
#include "state/state.h"

namespace {

// ---- Texts and numbers ------------------------------------------------------------------------

constexpr double PAGE_W = 842;  // A4 landscape, points
constexpr double PAGE_H = 595;
// Text stays inside this margin; Room and the row loops turn the page once Y would pass PAGE_H -
// MARGIN.
constexpr double MARGIN = 36;
constexpr char FONT[] = "IPAGothic";  // Japanese-capable, so the names show

// Indexed by the settings' Formula after FirstPage clamps it to 0..3.
const char* const FORMULA_NAMES[] = {"Tetens", "Wagner", "Goff-Gratch", "Wexler-Hyland"};

std::string Utf8(const std::string& cp932) { return KitConvertCp932ToUtf8(cp932); }

// One number into a 64-byte buffer; snprintf cuts anything longer, so formats passed here stay
// short.
std::string Format(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// "H:MM:SS", hours counting on past a day.
std::string Duration(long long seconds) {
    char text[48];
    // 90061 seconds give "25:01:01": the hours are not wrapped into days.
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

std::string Time(long long sortTime) { return HistoryFormatTime(sortTime); }

// The units the chart shows ([chart] units): temperatures in °C, or in °F
// with differences ×1.8; humidity stays %RH.
bool Ip(const CReport& report) { return report.Settings.Units == 1; }
double ShownTemp(const CReport& report, double c) { return Ip(report) ? FahrenheitFromCelsius(c) : c; }
// A difference is scaled without the 32-degree offset, which cancels: 2 °C beyond a bound shows as
// 3.60 °F.
double ShownDelta(const CReport& report, double c) { return Ip(report) ? c * 1.8 : c; }
std::string TempUnit(const CReport& report) { return Ip(report) ? "\xC2\xB0" "F" : "\xC2\xB0" "C"; }

// The pressure judged at: hPa, in IP psia first.
std::string PressureText(const CReport& report) {
    // AirPressure is read from the psychrometric code, not from the report; in IP the psia figure
    // comes first and hPa follows in brackets.
    const std::string hPa = Format("%.2f hPa", AirPressure);
    return Ip(report) ? Format("%.3f psia", PoundsPerSquareInch(AirPressure)) + " (" + hPa + ")" : hPa;
}

// ---- The page record ----------------------------------------------------------------------------

struct CPdf {
    // Surface and Cr are made and freed by WriteReportPdf; everything else draws through Cr.
    cairo_surface_t* Surface = nullptr;
    cairo_t* Cr = nullptr;
    // Also the number printed in each page's footer.
    int Page = 0;       // pages begun
    double Y = MARGIN;  // where the next line goes, points from the top
};

// The font face is chosen again on every call, so each drawing step sets its own size and weight
// rather than relying on the last.
void SetFont(CPdf* p, double size, bool bold = false) {
    cairo_select_font_face(p->Cr, FONT, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(p->Cr, size);
}

// Text with its baseline at y: align 0 left of x, 1 right of x, 0.5 centred.
void Text(CPdf* p, double x, double y, const std::string& text, double align = 0) {
    // x_advance is how far the pen moves: with align 1, a text 40 points wide ending at x = 800
    // starts at 760.
    cairo_text_extents_t e;
    cairo_text_extents(p->Cr, text.c_str(), &e);
    cairo_move_to(p->Cr, x - align * e.x_advance, y);
    cairo_show_text(p->Cr, text.c_str());
}

// Text broken at blanks into lines no wider than width, each `lead` below the last.
void Paragraph(CPdf* p, double x, double width, const std::string& text, double lead) {
    // Each line grows blank by blank while its text fits; Y moves down by lead before each line is
    // drawn.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.size(), fit = at;
        std::string line;
        for (size_t blank = text.find(' ', at);; blank = text.find(' ', blank + 1)) {
            const size_t stop = blank == std::string::npos ? text.size() : blank;
            cairo_text_extents_t e;
            cairo_text_extents(p->Cr, text.substr(at, stop - at).c_str(), &e);
            // The fit > at test keeps a first word wider than width on its own line instead of
            // looping without progress.
            if (e.x_advance > width && fit > at) break;
            fit = stop;
            if (blank == std::string::npos) break;
        }
        end = fit;
        p->Y += lead;
        Text(p, x, p->Y, text.substr(at, end - at));
        at = end;
        while (at < text.size() && text[at] == ' ') ++at;
    }
}

void Colour(CPdf* p, double r, double g, double b, double a = 1) { cairo_set_source_rgba(p->Cr, r, g, b, a); }

// Ends the page begun (with its number) and begins the next.
void NewPage(CPdf* p, const char* heading) {
    // The first call has no page to end; cairo_show_page emits the current page and begins a blank
    // one.
    if (p->Page > 0) cairo_show_page(p->Cr);
    ++p->Page;
    Colour(p, 0, 0, 0);
    SetFont(p, 8);
    // The footer is drawn right-aligned at the bottom before the heading, so it appears even on
    // pages left otherwise empty.
    Text(p, PAGE_W - MARGIN, PAGE_H - 18, "page " + std::to_string(p->Page), 1);
    p->Y = MARGIN;
    // A null or empty heading leaves Y at MARGIN for the caller.
    if (heading != nullptr && heading[0] != 0) {
        SetFont(p, 14, true);
        // Y steps down one font size to the heading's baseline, then 12 more points below it.
        p->Y += 14;
        Text(p, MARGIN, p->Y, heading);
        p->Y += 12;
    }
}

// A new page when fewer than `need` points are left.
void Room(CPdf* p, double need, const char* heading) {
    // With Y = 540 and need 33: 573 > 559, so a new page is begun.
    if (p->Y + need > PAGE_H - MARGIN) NewPage(p, heading);
}

// ---- The first page and the table ------------------------------------------------------------------

std::string RegionLimits(const CReport& report, const CWarningRegion& r) {
    // DewPointMode 2 and 3 add a lower dew-point bound and 1 and 3 an upper one, so mode 3 adds
    // both and mode 0 neither.
    const std::string unit = " " + TempUnit(report);
    std::string text = Format("%.1f", ShownTemp(report, r.TempMin)) + " .. " + Format("%.1f", ShownTemp(report, r.TempMax)) + unit + ", " +
                       Format("%.1f", r.RhMin) + " .. " + Format("%.1f", r.RhMax) + " %RH";
    if (r.DewPointMode == 2 || r.DewPointMode == 3) text += ", dew point >= " + Format("%.1f", ShownTemp(report, r.DewPointMin)) + unit;
    if (r.DewPointMode == 1 || r.DewPointMode == 3) text += ", dew point <= " + Format("%.1f", ShownTemp(report, r.DewPointMax)) + unit;
    return text;
}

struct CColumn {
    const char* Heading;
    double Width;  // points
};

// The widths add up to 680 points, inside the 770 between the margins; a Site name wider than its
// column is clipped in TableRow.
const CColumn TABLE[] = {
    {"Site", 118},     {"Readings", 44},  {"Coverage", 42}, {"Gaps", 26},   {"Inside", 38},  {"Exc.", 26},
    {"Longest", 48},   {"Worst \xC2\xB0" "C", 40}, {"Worst %RH", 44}, {"T min", 34},  {"T max", 34},  {"T mean", 36},
    {"RH min", 36},    {"RH max", 36},    {"RH mean", 38},  {"Dew mean", 40},
};
constexpr int TABLE_COLUMNS = sizeof TABLE / sizeof TABLE[0];
// Height of each table line in points; the row loops test against it before drawing.
constexpr double ROW = 11;

void TableHeading(CPdf* p, const CReport& report) {
    SetFont(p, 7, true);
    double x = MARGIN;
    p->Y += ROW;
    for (int c = 0; c < TABLE_COLUMNS; ++c) {
        // Column 7's fixed heading is replaced so it names the units shown.
        const std::string heading = c == 7 ? "Worst " + TempUnit(report) : TABLE[c].Heading;
        // The first column is left-aligned at its start, the others right-aligned 2 points inside
        // their right edge, as TableRow draws the cells.
        Text(p, c == 0 ? x : x + TABLE[c].Width - 2, p->Y, heading, c == 0 ? 0 : 1);
        x += TABLE[c].Width;
    }
    cairo_set_line_width(p->Cr, 0.5);
    cairo_move_to(p->Cr, MARGIN, p->Y + 3);
    cairo_line_to(p->Cr, x, p->Y + 3);
    cairo_stroke(p->Cr);
    // Y is left on the rule, so the next row's ROW step puts its baseline below it.
    p->Y += 3;
}

void TableRow(CPdf* p, const CReport& report, const CReportSite& s) {
    // Without regions nothing is judged, so Inside and Exc. show "-" rather than zero.
    const bool judged = !report.Regions.empty();
    std::string cells[TABLE_COLUMNS];
    cells[0] = Utf8(s.Name);
    cells[1] = std::to_string(s.Readings);
    cells[2] = Format("%.1f%%", ReportCoverage(s) * 100.0);
    cells[3] = std::to_string(s.Gaps.size());
    cells[4] = judged ? Format("%.1f%%", ReportShareInside(report, s) * 100.0) : "-";
    cells[5] = judged ? std::to_string(s.Excursions.size()) : "-";
    float c = 0, rh = 0;
    // The worst values are used only when there are excursions; otherwise those cells show "-".
    ReportWorst(s, &c, &rh);
    cells[6] = s.Excursions.empty() ? "-" : Duration(ReportLongest(s));
    // Worst °C is a distance beyond a bound, so it goes through ShownDelta, not ShownTemp.
    cells[7] = s.Excursions.empty() ? "-" : Format("%.2f", ShownDelta(report, c));
    cells[8] = s.Excursions.empty() ? "-" : Format("%.2f", rh);
    const bool any = s.Readings > 0;
    cells[9] = any ? Format("%.1f", ShownTemp(report, s.TempMin)) : "-";
    cells[10] = any ? Format("%.1f", ShownTemp(report, s.TempMax)) : "-";
    cells[11] = any ? Format("%.2f", ShownTemp(report, s.TempMean)) : "-";
    cells[12] = any ? Format("%.1f", s.RhMin) : "-";
    cells[13] = any ? Format("%.1f", s.RhMax) : "-";
    cells[14] = any ? Format("%.2f", s.RhMean) : "-";
    cells[15] = any ? Format("%.2f", ShownTemp(report, s.DewMean)) : "-";
    SetFont(p, 7);
    p->Y += ROW;
    double x = MARGIN;
    // Rows with excursions or without readings are drawn in red; the colour is reset to black
    // after the cells.
    if (!s.Excursions.empty() || s.Readings == 0) Colour(p, 0.75, 0, 0);
    for (int col = 0; col < TABLE_COLUMNS; ++col) {
        if (col == 0) {
            // The name is clipped to its column less 4 points, so a long name stops short of
            // Readings; save and restore drop the clip again.
            cairo_save(p->Cr);
            cairo_rectangle(p->Cr, x, p->Y - ROW, TABLE[col].Width - 4, ROW + 2);
            cairo_clip(p->Cr);
            Text(p, x, p->Y, cells[col]);
            cairo_restore(p->Cr);
        } else {
            Text(p, x + TABLE[col].Width - 2, p->Y, cells[col], 1);
        }
        x += TABLE[col].Width;
    }
    Colour(p, 0, 0, 0);
}

void FirstPage(CPdf* p, const CReport& report) {
    const CReportSettings& s = report.Settings;
    NewPage(p, "Record of the sites against their range");
    SetFont(p, 9);
    // To is the period's last second, so one is added: From 0 and To 86399 give 1.00 days.
    const double days = static_cast<double>(s.To + 1 - s.From) / 86400.0;
    const std::string lines[] = {
        "Working directory: " + s.Directory,
        "Period: " + Time(s.From) + " to " + Time(s.To) + Format(" (%.2f days)", days),
        "Region set: " + Utf8(s.SetName),
    };
    for (const std::string& line : lines) {
        p->Y += 12;
        Text(p, MARGIN, p->Y, line);
    }
    for (const CWarningRegion& r : report.Regions) {
        p->Y += 11;
        Text(p, MARGIN + 14, p->Y, "region: " + RegionLimits(report, r));
    }
    // The clamp keeps FORMULA_NAMES from being read past its four names.
    const int formula = std::clamp(s.Formula, 0, 3);
    const std::string more[] = {
        "Judged as the region watch judges: by the outlines as drawn on the chart, out after " +
            std::to_string(s.Watch.LeaveAfter) + " outside readings in a row, back after " +
            std::to_string(s.Watch.ReturnAfter) + " inside readings, no data after " + std::to_string(s.Watch.StaleMinutes) +
            " minutes without a reading; times are the readings' own.",
        "Pressure " + PressureText(report) + "; saturation vapour pressure by the " + std::string(FORMULA_NAMES[formula]) +
            " formula. Worst: " + TempUnit(report) +
            " beyond the temperature or dew-point bounds, %RH beyond the humidity bounds.",
        "Coverage: share of the site's intervals (its usual time between readings) that hold a reading; gaps are "
        "stretches longer than 3 intervals. Inside: share of the period; time without data counts as not inside.",
        "Generated " + Time(s.GeneratedAt) + ". Sites: " + std::to_string(report.Sites.size()) + ".",
    };
    SetFont(p, 8);
    for (const std::string& line : more) Paragraph(p, MARGIN, PAGE_W - 2 * MARGIN, line, 10);
    p->Y += 6;
    TableHeading(p, report);
    for (const CReportSite& site : report.Sites) {
        // Each row is checked before it is drawn; a row that would pass the bottom margin goes on
        // a new page under a repeated heading.
        if (p->Y + ROW > PAGE_H - MARGIN) {
            NewPage(p, "Sites (continued)");
            TableHeading(p, report);
        }
        TableRow(p, report, site);
    }
}

// ---- The chart ----------------------------------------------------------------------------------

// The colour of a region, 0..1 each.
void RegionColour(CPdf* p, const CWarningRegion& r, double alpha) {
    Colour(p, r.Red / 255.0, r.Green / 255.0, r.Blue / 255.0, alpha);
}

void ChartPage(CPdf* p, const CReport& report) {
    NewPage(p, "The period's readings on the chart");
    // The chart pixels to show: the readings' cells and the outlines, with a margin.
    int x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
    // The largest count in any cell, used to scale the shading.
    uint32_t most = 0;
    for (int cy = 0; cy < REPORT_CELLS_Y; ++cy)
        for (int cx = 0; cx < REPORT_CELLS_X; ++cx) {
            // Cells is row-major: cell (cx, cy) is at cy * REPORT_CELLS_X + cx.
            const uint32_t n = report.Cells[static_cast<size_t>(cy * REPORT_CELLS_X + cx)];
            if (n == 0) continue;
            most = std::max(most, n);
            // The bounds are in chart pixels; cell (cx, cy) covers REPORT_CELL pixels each way
            // from (cx * REPORT_CELL, cy * REPORT_CELL).
            x0 = std::min(x0, cx * REPORT_CELL);
            x1 = std::max(x1, (cx + 1) * REPORT_CELL);
            y0 = std::min(y0, cy * REPORT_CELL);
            y1 = std::max(y1, (cy + 1) * REPORT_CELL);
        }
    // One outline per region, in the order of Regions; they widen the shown area here and are
    // drawn later.
    std::vector<CRegionOutline> outlines(report.Regions.size());
    for (size_t i = 0; i < report.Regions.size(); ++i) {
        const CWarningRegion& r = report.Regions[i];
        MakeRegionOutline(r.DewPointMode, r.TempMin, r.RhMin, r.TempMax, r.RhMax, r.DewPointMin, r.DewPointMax,
                          &outlines[i]);
        const CRegionOutline& o = outlines[i];
        for (int k = 0; k < o.Count; ++k) {
            x0 = std::min({x0, o.LowerX[k], o.UpperX[k]});
            x1 = std::max({x1, o.LowerX[k], o.UpperX[k], o.RightX});
            y0 = std::min({y0, o.UpperY[k], o.LowerY[k]});
            y1 = std::max({y1, o.LowerY[k], o.UpperY[k]});
        }
    }
    // x0 > x1 only when neither a cell nor an outline point set the bounds.
    if (x0 > x1) {  // nothing to show: the comfortable middle of the chart
        x0 = static_cast<int>(ChartXFromTemp(0));
        x1 = static_cast<int>(ChartXFromTemp(40));
        y0 = static_cast<int>(ChartYFromHumidity(0.025));
        y1 = static_cast<int>(ChartYFromHumidity(0));
    }
    // Whole 5 °C and 5 g/kg around them.
    double t0 = std::floor(TempFromChartX(x0) / 5 - 1) * 5, t1 = std::ceil(TempFromChartX(x1) / 5 + 1) * 5;
    // Steps of 1/200 are 5 g/kg; the chart's lowest point, y1, gives the lower ratio: 0.0123 gives
    // floor(2.46 - 1) / 200 = 0.005.
    double h0 = std::max(0.0, std::floor(HumidityFromChartY(y1) * 200 - 1) / 200);
    double h1 = std::ceil(HumidityFromChartY(y0) * 200 + 1) / 200;
    // The temperatures round the same way in 5 °C steps: a lowest reading at 12.3 °C gives
    // floor(2.46 - 1) * 5 = 5.
    t0 = std::max(t0, -30.0);
    t1 = std::min(t1, 50.0);
    h1 = std::min(h1, 0.040);
    // Room is left beside the chart for the ratio labels and below it for the temperature labels
    // and the note.
    const double left = MARGIN + 30, top = p->Y + 8, width = PAGE_W - 2 * MARGIN - 60, height = PAGE_H - top - MARGIN - 24;
    const double cx0 = ChartXFromTemp(t0), cx1 = ChartXFromTemp(t1);
    const double cy0 = ChartYFromHumidity(h1), cy1 = ChartYFromHumidity(h0);
    // One scale for both axes keeps the chart's shape; the smaller fit wins, so the chart may fall
    // short of one side.
    const double scale = std::min(width / (cx1 - cx0), height / (cy1 - cy0));  // points per chart pixel
    auto px = [&](double chartX) { return left + (chartX - cx0) * scale; };
    auto py = [&](double chartY) { return top + (chartY - cy0) * scale; };
    cairo_t* cr = p->Cr;
    // Clipped to the frame so grid lines, curves and outlines past the range are cut off; restored
    // before the frame is drawn.
    cairo_save(cr);
    cairo_rectangle(cr, px(cx0), py(cy0), (cx1 - cx0) * scale, (cy1 - cy0) * scale);
    cairo_clip(cr);
    // Grid: temperature every 5 °C, humidity ratio every 5 g/kg, relative humidity every 10 %.
    cairo_set_line_width(cr, 0.3);
    Colour(p, 0.7, 0.7, 0.7);
    // In IP the isotherms stand every 10 °F (the chart's numbered ones).
    std::vector<double> isotherms;  // °C
    if (Ip(report)) {
        // For t0 = 5 and t1 = 35 °C (41 .. 95 °F), lines stand at 50, 60, 70, 80 and 90 °F,
        // converted back to °C for placing.
        for (double f = std::ceil(FahrenheitFromCelsius(t0) / 10) * 10; f <= FahrenheitFromCelsius(t1) + 1e-9; f += 10)
            isotherms.push_back(CelsiusFromFahrenheit(f));
    } else {
        // The 1e-9 lets a step that lands a hair above t1 through rounding still draw the last
        // line.
        for (double t = t0; t <= t1 + 1e-9; t += 5) isotherms.push_back(t);
    }
    for (const double t : isotherms) {
        cairo_move_to(cr, px(ChartXFromTemp(t)), py(cy0));
        cairo_line_to(cr, px(ChartXFromTemp(t)), py(cy1));
    }
    for (double h = h0; h <= h1 + 1e-9; h += 0.005) {
        cairo_move_to(cr, px(cx0), py(ChartYFromHumidity(h)));
        cairo_line_to(cr, px(cx1), py(ChartYFromHumidity(h)));
    }
    // All the grid lines are stroked together in one path.
    cairo_stroke(cr);
    Colour(p, 0.45, 0.6, 0.8);
    for (int rh = 10; rh <= 100; rh += 10) {
        bool first = true;
        // Each humidity curve is sampled every 0.25 °C across the shown range; the 100 % curve is
        // stroked thicker.
        for (double t = t0; t <= t1 + 1e-9; t += 0.25) {
            const double x = HumidityRatio(VaporPressure(t, rh));
            if (first) cairo_move_to(cr, px(ChartXFromTemp(t)), py(ChartYFromHumidity(x)));
            else cairo_line_to(cr, px(ChartXFromTemp(t)), py(ChartYFromHumidity(x)));
            first = false;
        }
        cairo_set_line_width(cr, rh == 100 ? 0.9 : 0.4);
        cairo_stroke(cr);
    }
    // The readings: how many fell in each cell, darker for more.
    for (int cy = 0; cy < REPORT_CELLS_Y; ++cy)
        for (int cx = 0; cx < REPORT_CELLS_X; ++cx) {
            const uint32_t n = report.Cells[static_cast<size_t>(cy * REPORT_CELLS_X + cx)];
            if (n == 0) continue;
            // Logarithmic shading: with most = 100, a cell of 1 reading gets 0.15 + 0.85 * 0.150 ≈
            // 0.28, the fullest cell 1.0.
            const double shade = 0.15 + 0.85 * std::log1p(n) / std::log1p(std::max(most, 1u));
            Colour(p, 0.1, 0.1, 0.35, shade);
            cairo_rectangle(cr, px(cx * REPORT_CELL), py(cy * REPORT_CELL), REPORT_CELL * scale, REPORT_CELL * scale);
            cairo_fill(cr);
        }
    // The set's outlines as the chart draws them.
    cairo_set_line_width(cr, 1.2);
    for (size_t i = 0; i < outlines.size(); ++i) {
        const CRegionOutline& o = outlines[i];
        RegionColour(p, report.Regions[i], 1);
        // The half pixel puts the line through pixel centres; the path runs along the lower edge,
        // up the right side and back along the upper edge.
        cairo_move_to(cr, px(o.LowerX[0] + 0.5), py(o.LowerY[0] + 0.5));
        for (int k = 1; k < o.Count; ++k) cairo_line_to(cr, px(o.LowerX[k] + 0.5), py(o.LowerY[k] + 0.5));
        cairo_line_to(cr, px(o.RightX + 0.5), py(o.RightLowerY + 0.5));
        cairo_line_to(cr, px(o.RightX + 0.5), py(o.RightUpperY + 0.5));
        for (int k = o.Count - 1; k >= 0; --k) cairo_line_to(cr, px(o.UpperX[k] + 0.5), py(o.UpperY[k] + 0.5));
        cairo_close_path(cr);
        cairo_stroke(cr);
    }
    // Drops the clip, so the frame and the labels outside it are drawn.
    cairo_restore(cr);
    // Frame and scales.
    Colour(p, 0, 0, 0);
    cairo_set_line_width(cr, 0.8);
    cairo_rectangle(cr, px(cx0), py(cy0), (cx1 - cx0) * scale, (cy1 - cy0) * scale);
    cairo_stroke(cr);
    SetFont(p, 7);
    // Labels are in the shown units, so in IP these read as whole °F.
    for (const double t : isotherms)
        Text(p, px(ChartXFromTemp(t)), py(cy1) + 10, Format("%.0f", ShownTemp(report, t)), 0.5);
    // A humidity ratio is the same number in lb/lb(DA) as in kg/kg(DA).
    for (double h = h0; h <= h1 + 1e-9; h += 0.005)
        Text(p, px(cx1) + 3, py(ChartYFromHumidity(h)) + 2.5, Ip(report) ? Format("%.3f", h) : Format("%.0f", h * 1000));
    Text(p, px((cx0 + cx1) / 2), py(cy1) + 20, "dry-bulb temperature, " + TempUnit(report), 0.5);
    // In SI the ratio labels are multiplied by 1000, so 0.005 reads as 5.
    Text(p, px(cx1) + 3, py(cy0) - 4, Ip(report) ? "lb/lb(DA)" : "g/kg(DA)");
    Text(p, MARGIN, PAGE_H - 18,
         "Shaded cells: readings of every reported site (darker: more). Blue curves: 10 .. 100 %RH. Outlines: the set's "
         "regions.");
}

// ---- The sites' pages ------------------------------------------------------------------------------

// One quantity of a site over the period: its columns' ranges, the bands of
// the set's regions, the excursions shaded.
void SitePlot(CPdf* p, const CReport& report, const CReportSite& site, bool temperature, double top, double height) {
    cairo_t* cr = p->Cr;
    // The left 36 points hold the scale labels.
    const double left = MARGIN + 36, width = PAGE_W - 2 * MARGIN - 44;
    // Temperatures in the units the chart shows.
    auto shown = [&](double v) { return temperature ? ShownTemp(report, v) : v; };
    double lo = INFINITY, hi = -INFINITY;
    // A column whose TempMin exceeds TempMax holds no readings and is skipped; the humidity plot
    // tests the temperature pair too.
    for (const CReportColumn& c : site.Columns) {
        const double a = shown(temperature ? c.TempMin : c.RhMin), b = shown(temperature ? c.TempMax : c.RhMax);
        if (c.TempMin > c.TempMax) continue;
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    }
    for (const CWarningRegion& r : report.Regions) {
        lo = std::min(lo, shown(temperature ? r.TempMin : r.RhMin));
        hi = std::max(hi, shown(temperature ? r.TempMax : r.RhMax));
    }
    // With no columns and no regions lo stays infinite and hi minus infinite; the test catches
    // that, and NaN, with 0 .. 1.
    if (!(lo <= hi)) lo = 0, hi = 1;
    // The pad is 8 % of the range but at least 1: a range of 0 .. 50 gets 4 and becomes -4 .. 54.
    const double pad = std::max(1.0, (hi - lo) * 0.08);
    lo = std::floor(lo - pad);
    hi = std::ceil(hi + pad);
    // lo maps to the plot's bottom edge and hi to its top.
    auto vy = [&](double v) { return top + height - (v - lo) / (hi - lo) * height; };
    const CReportSettings& s = report.Settings;
    // To's last second is included, as on the first page.
    const double span = static_cast<double>(s.To + 1 - s.From);
    auto tx = [&](long long t) { return left + static_cast<double>(t - s.From) / span * width; };

    // Excursions behind everything.
    Colour(p, 1, 0.85, 0.85);
    for (const CReportExcursion& e : site.Excursions) {
        // Each excursion is at least 0.6 points wide, so a short one still shows.
        cairo_rectangle(cr, tx(e.Start), top, std::max(0.6, tx(e.Start + e.LengthS) - tx(e.Start)), height);
        cairo_fill(cr);
    }
    // Bands as the trend panel draws them: each region's range, translucent in its colour.
    for (const CWarningRegion& r : report.Regions) {
        RegionColour(p, r, 0.18);
        const double a = vy(shown(temperature ? r.TempMax : r.RhMax)), b = vy(shown(temperature ? r.TempMin : r.RhMin));
        cairo_rectangle(cr, left, a, width, b - a);
        cairo_fill(cr);
        RegionColour(p, r, 0.9);
        cairo_set_line_width(cr, 0.6);
        // Humidity bounds are dashed, temperature bounds solid; the dash is cleared after each
        // region.
        if (!temperature) {
            const double dash[] = {3, 2};
            cairo_set_dash(cr, dash, 2, 0);
        }
        cairo_move_to(cr, left, a);
        cairo_line_to(cr, left + width, a);
        cairo_move_to(cr, left, b);
        cairo_line_to(cr, left + width, b);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    // The readings: each column's range.
    Colour(p, temperature ? 0.8 : 0.1, 0.2, temperature ? 0.1 : 0.8);
    // Each range is stroked one column wide, at least 0.5 points.
    cairo_set_line_width(cr, std::max(0.5, width / REPORT_COLUMNS));
    for (int i = 0; i < REPORT_COLUMNS; ++i) {
        // Reads REPORT_COLUMNS entries, so a site's Columns must hold that many.
        const CReportColumn& c = site.Columns[static_cast<size_t>(i)];
        if (c.TempMin > c.TempMax) continue;
        const double x = left + (i + 0.5) * width / REPORT_COLUMNS;
        const double a = vy(shown(temperature ? c.TempMax : c.RhMax)), b = vy(shown(temperature ? c.TempMin : c.RhMin));
        // The 0.3-point extension keeps a column whose minimum equals its maximum visible.
        cairo_move_to(cr, x, a - 0.3);
        cairo_line_to(cr, x, b + 0.3);
    }
    cairo_stroke(cr);
    // Frame, scale, days.
    Colour(p, 0, 0, 0);
    cairo_set_line_width(cr, 0.6);
    cairo_rectangle(cr, left, top, width, height);
    cairo_stroke(cr);
    SetFont(p, 7);
    // Wider ranges get wider steps: -4 .. 54 spans 58, so labels go every 10.
    const double step = (hi - lo) > 40 ? 10 : ((hi - lo) > 12 ? 5 : ((hi - lo) > 5 ? 2 : 1));
    for (double v = std::ceil(lo / step) * step; v <= hi + 1e-9; v += step)
        Text(p, left - 3, vy(v) + 2.5, Format("%.0f", v), 1);
    Text(p, MARGIN, top - 3, temperature ? TempUnit(report) : "%RH");
    const long long days = (s.To + 1 - s.From) / 86400;
    // Over 62 days the dates go every 14 days, over 20 weekly, otherwise daily; each label is the
    // MM/DD part of the time text.
    const long long every = days > 62 ? 14 : (days > 20 ? 7 : 1);
    for (long long d = 0; d <= days; d += every) {
        const long long t = s.From + d * 86400;
        if (t > s.To + 1) break;
        Text(p, tx(t), top + height + 9, Time(t).substr(5, 5), 0.5);
    }
}

// Any End other than the two named reads "still out".
const char* EndText(const CReportExcursion& e) {
    switch (e.End) {
        case REPORT_END_RETURNED: return "returned";
        case REPORT_END_NO_DATA: return "no data";
        default: return "still out";
    }
}

// A set flag stops the site pages early and makes WriteReportPdf remove the file instead of
// publishing it.
bool Cancelled(const CReport& report) {
    return report.Settings.Cancel != nullptr && report.Settings.Cancel->load();
}

void SitePages(CPdf* p, const CReport& report) {
    for (const CReportSite& site : report.Sites) {
        if (Cancelled(report)) return;
        // Only sites with excursions get pages; the others appear in the table alone.
        if (site.Excursions.empty()) continue;
        const std::string heading = Utf8(site.Name) + ": " + std::to_string(site.Excursions.size()) + " excursion" +
                                    (site.Excursions.size() == 1 ? "" : "s");
        NewPage(p, heading.c_str());
        // Two plots of 130 points each, with 26 between them for the date labels; Y is then moved
        // past both.
        SitePlot(p, report, site, true, p->Y + 14, 130);
        SitePlot(p, report, site, false, p->Y + 14 + 130 + 26, 130);
        p->Y += 14 + 130 + 26 + 130 + 16;
        const std::string continued = Utf8(site.Name) + " (continued)";
        // The list in three blocks side by side, each filled top to bottom.
        constexpr double BLOCK = 256;
        // Offsets of the five columns within a block; Length and the two Worst columns are
        // right-aligned at theirs.
        const double offsets[] = {0, 120, 160, 205, 212};
        SetFont(p, 7);
        p->Y += ROW;
        Text(p, MARGIN, p->Y, "* out already when the period began: its start is the period's.");
        double top = p->Y;
        int block = 0;
        // Draws the headings at the current block's top and sets Y to them, so rows follow below.
        auto heads = [&]() {
            SetFont(p, 7, true);
            const std::string names[] = {"Start", "Length", "Worst " + TempUnit(report), "Worst %RH", "Ended"};
            for (int i = 0; i < 5; ++i)
                Text(p, MARGIN + block * BLOCK + offsets[i], top + ROW, names[i], i == 0 || i == 4 ? 0 : 1);
            p->Y = top + ROW;
        };
        heads();
        for (const CReportExcursion& e : site.Excursions) {
            if (p->Y + ROW > PAGE_H - MARGIN) {
                // Three blocks of 256 points take 768 of the 770 between the margins; a full third
                // block begins a new page.
                if (++block == 3) {
                    NewPage(p, continued.c_str());
                    block = 0;
                    top = p->Y;
                }
                heads();
            }
            SetFont(p, 7);
            p->Y += ROW;
            const double x = MARGIN + block * BLOCK;
            // The "*" marks an excursion that began before the period, as the note above explains.
            Text(p, x + offsets[0], p->Y, Time(e.Start) + (e.BeganBefore ? " *" : ""));
            Text(p, x + offsets[1], p->Y, Duration(e.LengthS), 1);
            Text(p, x + offsets[2], p->Y, Format("%.2f", ShownDelta(report, e.WorstC)), 1);
            Text(p, x + offsets[3], p->Y, Format("%.2f", e.WorstRh), 1);
            Text(p, x + offsets[4], p->Y, EndText(e));
        }
    }
}

// ---- The gaps -------------------------------------------------------------------------------------

void GapPage(CPdf* p, const CReport& report) {
    NewPage(p, "Gaps in the record");
    SetFont(p, 8);
    p->Y += 12;
    Text(p, MARGIN, p->Y, "Stretches without a reading longer than 3 of the site's intervals, from the reading before "
                          "(or the period's start).");
    size_t total = 0;
    for (const CReportSite& site : report.Sites) {
        if (site.Gaps.empty()) continue;
        total += site.Gaps.size();
        // Space for the site's heading and a first gap, so a heading is not left alone at a page's
        // foot.
        Room(p, 3 * ROW, "Gaps in the record (continued)");
        SetFont(p, 8, true);
        p->Y += ROW + 4;
        Text(p, MARGIN, p->Y,
             Utf8(site.Name) + "   (interval " + Duration(site.IntervalS) + ", " + std::to_string(site.Gaps.size()) +
                 (site.Gaps.size() == 1 ? " gap)" : " gaps)"));
        SetFont(p, 7);
        for (const CReportGap& g : site.Gaps) {
            Room(p, ROW, "Gaps in the record (continued)");
            p->Y += ROW;
            Text(p, MARGIN + 14, p->Y, Time(g.Start));
            Text(p, MARGIN + 160, p->Y, Duration(g.LengthS), 1);
        }
    }
    // total counts gaps over all sites, so the note appears only when no site has any.
    if (total == 0) {
        SetFont(p, 9);
        p->Y += 16;
        Text(p, MARGIN, p->Y, "No gaps: every site reported throughout the period.");
    }
}

}  // namespace

// ---- The file ---------------------------------------------------------------------------------

namespace {

// path with "-n" before its ".pdf" (n from 2 on).
std::string Numbered(const std::string& path, int n) {
    if (n < 2) return path;
    // The last four characters are taken to be ".pdf", as the command line requires: "r.pdf" with
    // 2 gives "r-2.pdf"; a shorter path gets the number at its end.
    const size_t dot = path.size() >= 4 ? path.size() - 4 : path.size();
    return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

// Gives the finished temporary file its name: renamed over path, or, with
// `written`, linked to the first free name (a link never replaces a file).
bool Publish(const std::string& temporary, const std::string& path, std::string* written) {
    // Without written, rename replaces any file already at path.
    if (written == nullptr) return rename(temporary.c_str(), path.c_str()) == 0;
    // n = 1 is path itself; up to 999 names are tried.
    for (int n = 1; n <= 999; ++n) {
        const std::string name = Numbered(path, n);
        // link fails with EEXIST when the name is taken, and the next is tried; any other error
        // stops the search.
        if (link(temporary.c_str(), name.c_str()) == 0) {
            // After a link the file has two names; dropping the temporary one leaves it only under
            // the new name.
            unlink(temporary.c_str());
            *written = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

int WriteReportPdf(const CReport& report, const std::string& path, std::string* message, std::string* written) {
    message->clear();
    const CReportFormula formula(report.Settings.Formula);
    // Without replacing, two programs may write the same name at once: each its own temporary file.
    const std::string temporary =
        written == nullptr ? path + ".part" : path + "." + std::to_string(getpid()) + ".part";
    CPdf p;
    // A failed create still returns a surface in an error state, which is destroyed below.
    p.Surface = cairo_pdf_surface_create(temporary.c_str(), PAGE_W, PAGE_H);
    if (cairo_surface_status(p.Surface) != CAIRO_STATUS_SUCCESS) {
        *message = path + ": " + cairo_status_to_string(cairo_surface_status(p.Surface));
        cairo_surface_destroy(p.Surface);
        unlink(temporary.c_str());
        return HISTORY_EXIT_FAILED;
    }
    cairo_pdf_surface_set_metadata(p.Surface, CAIRO_PDF_METADATA_TITLE, "Record of the sites against their range");
    cairo_pdf_surface_set_metadata(p.Surface, CAIRO_PDF_METADATA_CREATOR, "mizarel");
    // The pages are drawn in a fixed order; each page function begins its own pages through
    // NewPage.
    p.Cr = cairo_create(p.Surface);
    FirstPage(&p, report);
    ChartPage(&p, report);
    SitePages(&p, report);
    GapPage(&p, report);
    // NewPage emits a page only when the next begins, so the last one is emitted here.
    cairo_show_page(p.Cr);
    // The context's status is read before it is destroyed; the surface's is read after finish,
    // which writes the file out.
    const cairo_status_t drawn = cairo_status(p.Cr);
    cairo_destroy(p.Cr);
    cairo_surface_finish(p.Surface);
    const cairo_status_t finished = cairo_surface_status(p.Surface);
    cairo_surface_destroy(p.Surface);
    if (drawn != CAIRO_STATUS_SUCCESS || finished != CAIRO_STATUS_SUCCESS) {
        *message = path + ": " + cairo_status_to_string(drawn != CAIRO_STATUS_SUCCESS ? drawn : finished);
        unlink(temporary.c_str());
        return HISTORY_EXIT_FAILED;
    }
    // Checked after the file is written, since SitePages only returns early; a cancelled, partial
    // file is removed, not published.
    if (Cancelled(report)) {
        *message = "cancelled";
        unlink(temporary.c_str());
        return HISTORY_EXIT_FAILED;
    }
    // On the disk before it takes the name: the file is the old one or the whole new one.
    const int fd = open(temporary.c_str(), O_RDONLY);
    // A failed open or fsync counts as a failed write; the temporary file is then removed.
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!synced || !Publish(temporary, path, written)) {
        *message = path + ": cannot be written";
        unlink(temporary.c_str());
        return HISTORY_EXIT_FAILED;
    }
    return HISTORY_EXIT_OK;
}
