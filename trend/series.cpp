// The arithmetic of a trend, free of drawing and threads: figures of a
// series, its reading interval and gaps, the merge of archive and memory, the
// panel's geometry, axes and time labels, and the texts it shows.
//
// Sections: figures · interval and gaps · merge · geometry · axes · hours · texts
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "psychro/psychro.h"
#include "trend/trend.h"
#include "platform/lang.h"

// ---- Figures --------------------------------------------------------------------------

CTrendStats TrendStatsOf(const std::vector<CHistorySample>& samples) {
    // Readings whose value is NaN are skipped for that value only, so temperature and humidity
    // keep separate counts. The first counted value seeds its minimum and maximum. A mean is left
    // at its default when its count stays zero.
    CTrendStats s;
    double tempSum = 0, rhSum = 0;
    for (const CHistorySample& r : samples) {
        if (!std::isnan(r.Temp)) {
            if (s.TempCount == 0 || r.Temp < s.TempMin) s.TempMin = r.Temp;
            if (s.TempCount == 0 || r.Temp > s.TempMax) s.TempMax = r.Temp;
            tempSum += r.Temp;
            ++s.TempCount;
        }
        if (!std::isnan(r.RH)) {
            if (s.RhCount == 0 || r.RH < s.RhMin) s.RhMin = r.RH;
            if (s.RhCount == 0 || r.RH > s.RhMax) s.RhMax = r.RH;
            rhSum += r.RH;
            ++s.RhCount;
        }
    }
    if (s.TempCount > 0) s.TempMean = tempSum / s.TempCount;
    if (s.RhCount > 0) s.RhMean = rhSum / s.RhCount;
    // Newest is simply the last sample, even when its values are NaN. That makes it the latest
    // reading only because merged series are in time order.
    if (!samples.empty()) {
        s.HasNewest = true;
        s.Newest = samples.back();
    }
    return s;
}

// ---- Interval and gaps -------------------------------------------------------------------

long long TrendReadingInterval(const std::vector<CHistorySample>& samples) {
    // Steps of zero or less, from repeated times or a clock set back, are left out. Example: times
    // 0, 60, 120, 300, 360 give steps 60, 60, 180, 60, so mid is (4−1)/2 = 1 and nth_element
    // yields 60. With an even count this is the lower of the two middle steps.
    std::vector<long long> steps;
    steps.reserve(samples.size());
    for (size_t i = 1; i < samples.size(); ++i) {
        const long long dt = samples[i].SortTime - samples[i - 1].SortTime;
        if (dt > 0) steps.push_back(dt);
    }
    // Fewer than two distinct times give 0, and TrendIsGap never finds a gap for an interval of 0.
    if (steps.empty()) return 0;
    // The median: a few missing readings (longer steps) do not move it.
    const size_t mid = (steps.size() - 1) / 2;
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(mid), steps.end());
    return steps[mid];
}

bool TrendIsGap(long long dt, long long interval) {
    // With an interval of 0 no step is ever a gap, so the line is never broken.
    return interval > 0 && dt > TREND_GAP_INTERVALS * interval;
}

// ---- Merge --------------------------------------------------------------------------------

std::vector<CHistorySample> TrendMergeSeries(const std::vector<CHistorySample>& archive,
                                             const std::vector<CHistorySample>& memory, long long memoryFrom,
                                             long long from, long long to) {
    // Archive readings at or after memoryFrom are dropped, so the overlap is taken once, from
    // memory. Both parts are clipped to from..to.
    std::vector<CHistorySample> out;
    out.reserve(archive.size() + memory.size());
    for (const CHistorySample& s : archive)
        if (s.SortTime >= from && s.SortTime <= to && s.SortTime < memoryFrom) out.push_back(s);
    // archived marks where memory's part begins. The whole is sorted only if memory's part is out
    // of order or its first reading precedes the archive's last. stable_sort keeps archive
    // readings before memory readings with the same time.
    const size_t archived = out.size();
    for (const CHistorySample& s : memory)
        if (s.SortTime >= from && s.SortTime <= to) out.push_back(s);
    // Each part is in order as read; a clock set back on the server is not,
    // so the whole is ordered (memory's readings after the archive's among equals).
    if (!std::is_sorted(
            out.begin() + static_cast<long>(archived), out.end(),
            [](const CHistorySample& a, const CHistorySample& b) { return a.SortTime < b.SortTime; }) ||
        (archived > 0 && archived < out.size() && out[archived].SortTime < out[archived - 1].SortTime))
        std::stable_sort(out.begin(), out.end(), [](const CHistorySample& a, const CHistorySample& b) {
            return a.SortTime < b.SortTime;
        });
    return out;
}

// ---- Geometry -------------------------------------------------------------------------------

CTrendLayout TrendLayoutOf(int windowWidth, int windowHeight) {
    // The panel takes the bottom quarter of the window. Example 1280×1000: this counts as large,
    // so H = 250 and Y = 750. PlotX is 370, PlotW is 1280−330−40−44 = 866, PlotY is 778 and PlotH
    // is 250−28−30 = 192.
    CTrendLayout l;
    const bool large = windowHeight >= 800;
    l.W = windowWidth;
    l.H = windowHeight / 4;
    l.X = 0;
    l.Y = windowHeight - l.H;
    l.TextX = l.X + 12;
    l.TextY = l.Y + 8;
    l.LineStep = large ? 24 : 19;
    const int textColumn = large ? 330 : 262;  // title, figures and key
    const int leftLabels = 40;                 // °C numbers
    const int rightLabels = 44;                // % numbers
    l.PlotX = l.X + textColumn + leftLabels;
    l.PlotY = l.Y + (large ? 28 : 22);
    l.PlotW = l.W - textColumn - leftLabels - rightLabels;
    l.PlotH = l.H - (l.PlotY - l.Y) - (large ? 30 : 24);
    return l;
}

// ---- Axes ------------------------------------------------------------------------------------

CTrendAxis TrendNiceAxis(double lo, double hi, double minSpan, int maxTicks, double floor, double ceiling) {
    // The negated test also catches NaN. It catches the lo 1 / hi −1 pair that TrendPictureOf
    // passes when there are no values.
    if (!(lo <= hi)) {  // no values (or not numbers): the middle of the range
        lo = hi = (floor + ceiling) / 2;
    }
    if (maxTicks < 1) maxTicks = 1;
    // Example: lo 20.3, hi 20.9 with minSpan 2 widen to 19.6..21.6 about their midpoint.
    if (hi - lo < minSpan) {
        const double mid = (lo + hi) / 2;
        lo = mid - minSpan / 2;
        hi = mid + minSpan / 2;
    }
    static const double kSteps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 25, 50, 100, 200, 500, 1000};
    CTrendAxis axis;
    // Steps are tried smallest first, and the first whose number of intervals fits maxTicks wins.
    // Example 19.6..21.6 with 6 ticks: 0.1 gives 20 intervals and 0.2 gives 10. 0.5 gives
    // 19.5..22.0, which is 5 intervals, and is kept. If none fits, the last step tried stays. The
    // 1e-9 terms keep a value already on a step from moving to the next.
    for (double step : kSteps) {
        const double a = std::floor(lo / step + 1e-9) * step;
        const double b = std::ceil(hi / step - 1e-9) * step;
        axis = {a, b, step};
        if ((b - a) / step <= maxTicks + 1e-9) break;
    }
    // Clamping to floor and ceiling can leave an end off the step grid. If the ends meet, Hi is
    // set one step above Lo.
    if (axis.Lo < floor) axis.Lo = floor;
    if (axis.Hi > ceiling) axis.Hi = ceiling;
    if (axis.Hi <= axis.Lo) axis.Hi = axis.Lo + axis.Step;
    return axis;
}

// from maps to PlotX and to maps to PlotX+PlotW−1. Times outside the span land outside the plot,
// unclamped. An empty span gives the left edge.
int TrendXOfTime(const CTrendLayout& l, long long from, long long to, long long t) {
    if (to <= from || l.PlotW <= 1) return l.PlotX;
    const double f = static_cast<double>(t - from) / static_cast<double>(to - from);
    return l.PlotX + static_cast<int>(std::lround(f * (l.PlotW - 1)));
}

// Inverse of TrendXOfTime, with the same end points.
long long TrendTimeOfX(const CTrendLayout& l, long long from, long long to, int x) {
    if (l.PlotW <= 1) return from;
    const double f = static_cast<double>(x - l.PlotX) / (l.PlotW - 1);
    return from + std::llround(f * static_cast<double>(to - from));
}

// Lo maps to the bottom row and Hi to PlotY. Example with PlotY 778 and PlotH 192: Lo gives 969
// and Hi gives 778. An axis with Hi equal to Lo would divide by zero; TrendNiceAxis never returns
// one.
int TrendYOfValue(const CTrendLayout& l, const CTrendAxis& axis, double v) {
    const double f = (v - axis.Lo) / (axis.Hi - axis.Lo);
    const double y = (l.PlotY + l.PlotH - 1) - f * (l.PlotH - 1);
    // Held a little off the plot instead of overflowing (values beyond the axis).
    return static_cast<int>(std::lround(std::clamp(y, l.PlotY - 1000.0, l.PlotY + l.PlotH + 1000.0)));
}

// Inverse of TrendYOfValue. PlotH must exceed 1.
double TrendValueOfY(const CTrendLayout& l, const CTrendAxis& axis, int y) {
    const double f = static_cast<double>(l.PlotY + l.PlotH - 1 - y) / (l.PlotH - 1);
    return axis.Lo + f * (axis.Hi - axis.Lo);
}

// ---- Hours ----------------------------------------------------------------------------------------

int TrendHourStep(long long from, long long to, int plotWidth, int labelWidth) {
    // Example: 24 hours over 866 px with 46 px labels. Step 1 gives 866/24 ≈ 36 px, too close.
    // Step 2 gives 72 px and is chosen. An empty or reversed span returns 1.
    static const int kSteps[] = {1, 2, 3, 4, 6, 12, 24};
    const double hours = static_cast<double>(to - from) / 3600.0;
    for (int step : kSteps) {
        if (hours <= 0) return step;
        const double apart = plotWidth * step / hours;  // pixels between labels
        if (apart >= labelWidth) return step;
    }
    // Longer spans: whole days.
    int days = 2;
    while (plotWidth * days * 24 / hours < labelWidth && days < 365) ++days;
    return days * 24;
}

// The first tick is the first multiple of the step at or after from. Example: from 5000 with a
// 1-hour step gives (5000+3599)/3600·3600 = 7200.
std::vector<long long> TrendHourTicks(long long from, long long to, int stepHours) {
    std::vector<long long> ticks;
    if (stepHours <= 0 || to < from) return ticks;
    const long long step = stepHours * 3600LL;
    // Sortable times are wall-clock seconds from 1970-01-01 00:00, so whole
    // hours of the day are multiples of 3600 and midnights of 86400.
    long long t = (from + step - 1) / step * step;
    // For negative times, division truncates toward zero, which already rounds up. Example: from
    // −5000 gives −3600.
    if (from < 0) t = from / step * step;
    for (; t <= to; t += step)
        if (t >= from) ticks.push_back(t);
    return ticks;
}

// ---- Texts ------------------------------------------------------------------------------------------

std::string TrendFigure(bool any, double v) {
    // No values, or a NaN value, shows a dash. Otherwise the value is shown with one decimal.
    if (!any || std::isnan(v)) return Tr("―");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Month, day and time of day of a sortable time (days counted from 1970-01-01
// on the proleptic Gregorian calendar).
static void CivilOf(long long t, long long* month, long long* day, long long* second) {
    // Floor division keeps second in 0..86399 for times before 1970.
    const long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    *second = t - days * 86400;
    // Days are shifted to years starting 1 March, so the leap day ends a year. z counts from
    // 0000-03-01 and eras are 400-year blocks of 146097 days. Example: t = 0 gives doe 135080, yoe
    // 369, doy 306 and mp 10, so day is 1 and month is 10−9 = 1.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
}

// Only temperatures are converted to °F. The "newest" column depends on HasNewest, and a NaN there
// still turns into a dash.
CTrendFigureTexts TrendFigureTexts(const CTrendStats& s, bool fahrenheit) {
    CTrendFigureTexts f;
    const bool t = s.TempCount > 0, r = s.RhCount > 0;
    auto temp = [fahrenheit](double c) { return fahrenheit ? FahrenheitFromCelsius(c) : c; };
    f.Temp[0] = TrendFigure(t, temp(s.TempMin));
    f.Temp[1] = TrendFigure(t, temp(s.TempMax));
    f.Temp[2] = TrendFigure(t, temp(s.TempMean));
    f.Temp[3] = TrendFigure(s.HasNewest, temp(s.Newest.Temp));
    f.Rh[0] = TrendFigure(r, s.RhMin);
    f.Rh[1] = TrendFigure(r, s.RhMax);
    f.Rh[2] = TrendFigure(r, s.RhMean);
    f.Rh[3] = TrendFigure(s.HasNewest, s.Newest.RH);
    if (!s.HasNewest) {
        f.Newest = Tr("最新 ―");
    } else {
        long long month = 0, day = 0, second = 0;
        CivilOf(s.Newest.SortTime, &month, &day, &second);
        char text[64];
        std::snprintf(text, sizeof text, Tr("最新 %lld/%lld %02lld:%02lld:%02lld"), month, day, second / 3600,
                      second / 60 % 60, second % 60);
        f.Newest = text;
    }
    return f;
}

std::string TrendHourLabel(long long sortTime) {
    long long month = 0, day = 0, second = 0;
    CivilOf(sortTime, &month, &day, &second);
    char text[32];
    // Midnight names the day that begins.
    if (second < 3600)
        std::snprintf(text, sizeof text, "%lld/%lld", month, day);
    else
        std::snprintf(text, sizeof text, Tr("%lld時"), second / 3600);
    return text;
}
