// Time texts: the sortable time of a reading's date and time, the --from and
// --to texts of the export, and the local clock on the same scale.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "history/history.h"

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
static long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Moves January and February to the end of the previous year, so the leap day is the last day
    // of a year that starts in March. For example, 2024-02-29 becomes day 365 of year 2023.
    y -= m <= 2 ? 1 : 0;
    // An era is a 400-year cycle of 146097 days. Subtracting 399 makes the division round down for
    // negative years.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: 1 March gives 0, and 1 May gives (153*2+2)/5 = 61.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The offset of 719468 maps 1970-01-01 to 0. Traced: y=1969, era=4, yoe=369, doy=306,
    // doe=135080, and 4*146097+135080 = 719468.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
static bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

static int DaysInMonth(int y, int m) {
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be in 1..12; ParseDate checks the month before calling this.
    return m == 2 && IsLeapYear(y) ? 29 : DAYS[m - 1];
}

// Exactly n ASCII digits at text[at]; their value in *value.
static bool Digits(std::string_view text, size_t at, size_t n, int* value) {
    if (at + n > text.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        // Signs, spaces and other non-digits fail, so a short field such as "5" or " 5" is
        // rejected.
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

// Days of "YYYY/MM/DD" or "YYYY-MM-DD".
static bool ParseDate(std::string_view date, long long* days) {
    int y = 0, m = 0, d = 0;
    // Both separators must be the same: "2024/05-01" fails.
    if (date.size() != 10 || (date[4] != '/' && date[4] != '-') || date[7] != date[4]) return false;
    if (!Digits(date, 0, 4, &y) || !Digits(date, 5, 2, &m) || !Digits(date, 8, 2, &d)) return false;
    // The day is checked against the month's real length, so 2023/02/29 is rejected.
    if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
    *days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return true;
}

// Seconds of "HH:MM" or "HH:MM:SS" from midnight.
static bool ParseTime(std::string_view time, long long* seconds) {
    int h = 0, m = 0, s = 0;
    if (time.size() != 5 && time.size() != 8) return false;
    if (time[2] != ':' || !Digits(time, 0, 2, &h) || !Digits(time, 3, 2, &m)) return false;
    if (time.size() == 8 && (time[5] != ':' || !Digits(time, 6, 2, &s))) return false;
    // Seconds must be below 60 and hours below 24, so "24:00" and leap seconds are rejected.
    if (h > 23 || m > 59 || s > 59) return false;
    *seconds = h * 3600LL + m * 60LL + s;
    return true;
}

bool HistoryParseStamp(std::string_view date, std::string_view time, long long* seconds) {
    long long days = 0, daySeconds = 0;
    if (!ParseDate(date, &days) || !ParseTime(time, &daySeconds)) return false;
    *seconds = days * 86400 + daySeconds;
    return true;
}

bool HistoryParseDateTime(std::string_view text, long long* seconds) {
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return false;
    size_t timeAt = space;
    while (timeAt < text.size() && text[timeAt] == ' ') ++timeAt;
    return HistoryParseStamp(text.substr(0, space), text.substr(timeAt), seconds);
}

std::string HistoryFormatTime(long long seconds) {
    // Civil date of a day number (the inverse of DaysFromCivil).
    long long days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const long long rest = seconds - days * 86400;
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = static_cast<long long>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld/%02u/%02u %02lld:%02lld:%02lld", y, m, d, rest / 3600, rest / 60 % 60,
                  rest % 60);
    return text;
}

void HistoryYieldToFrames() {
    // On Linux a thread's nice value is its own: this thread only.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10) != 0) {}
}

long long HistoryLocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The result is on the same scale as HistoryParseStamp: local wall-clock fields counted as if
    // they were UTC, so it compares directly with stamps from readings.
    return DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                         static_cast<unsigned>(local.tm_mday)) *
               86400 +
           local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
}
