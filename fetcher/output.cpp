// Readings and the server data file: times, numbers, record lines and the
// atomic replacement of the file.
//
// Sections: times · numbers · record lines (written, and the sites read back) · atomic write
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "fetcher/fetcher.h"

// ---- Times ------------------------------------------------------------------------------------

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
static long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Shifts the year to start in March so that any leap day falls at the end of a year; January
    // and February count with the year before.
    y -= m <= 2;
    // Floor division by 400 that also holds for negative years, so yoe stays within 0..399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1: March gives 0, April (153 + 2) / 5 = 31, January (153
    // * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 moves the count to 1970. Traced for 1970-01-01: y = 1969,
    // era = 4, yoe = 369, doy = 306, doe = 135080, and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Reads exactly count digits at *pPos and advances it. At a non-digit or the end it returns -1,
// with *pPos possibly part-way and *pValue unchanged.
static int ReadDigits(const std::string& s, size_t* pPos, int count, int* pValue) {
    int v = 0;
    for (int i = 0; i < count; i++) {
        if (*pPos >= s.size() || s[*pPos] < '0' || s[*pPos] > '9') return -1;
        v = v * 10 + (s[(*pPos)++] - '0');
    }
    *pValue = v;
    return 0;
}

// Accepts YYYY-MM-DD, then 'T' or a blank, then hh:mm:ss, an optional fraction and an optional Z
// or ±hh[[:]mm] zone, with blanks around the whole text ignored. The fraction is checked, then
// dropped without rounding. Returns 0 with UTC seconds, or -1 with *pUtcSeconds untouched.
int ParseFiapTime(const std::string& raw, long long* pUtcSeconds) {
    size_t b = raw.find_first_not_of(" \t\r\n");
    size_t e = raw.find_last_not_of(" \t\r\n");
    // Empty or all-blank text.
    if (b == std::string::npos) return -1;
    const std::string s = raw.substr(b, e - b + 1);
    size_t p = 0;
    int year, month, day, hour, minute, second;
    if (ReadDigits(s, &p, 4, &year) || p >= s.size() || s[p++] != '-') return -1;
    if (ReadDigits(s, &p, 2, &month) || p >= s.size() || s[p++] != '-') return -1;
    if (ReadDigits(s, &p, 2, &day) || p >= s.size() || (s[p] != 'T' && s[p] != ' ')) return -1;
    p++;
    if (ReadDigits(s, &p, 2, &hour) || p >= s.size() || s[p++] != ':') return -1;
    if (ReadDigits(s, &p, 2, &minute) || p >= s.size() || s[p++] != ':') return -1;
    if (ReadDigits(s, &p, 2, &second)) return -1;
    // At least one digit must follow a dot; the fraction only moves p.
    if (p < s.size() && s[p] == '.') {
        p++;
        size_t digits = p;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') p++;
        if (p == digits) return -1;
    }
    // February allows 29 here, and the next check refuses it outside leap years.
    static const int monthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Four-digit years on both sides of any offset keep the date within 10 bytes.
    if (year < 1970 || year > 9998 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1])
        return -1;
    // Gregorian rule: 2000 passes, while 2100 fails because it divides by 100 but not by 400.
    if (month == 2 && day == 29 && !(year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return -1;
    // A leap second 60 passes; in the UTC sum below it lands on second 0 of the next minute.
    if (hour > 23 || minute > 59 || second > 60) return -1;

    // Without a zone the fields are local time, and tm_isdst = -1 lets mktime decide daylight
    // saving.
    if (p == s.size()) {  // no offset: local time
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        tm.tm_isdst = -1;
        std::time_t t = std::mktime(&tm);
        // -1 is mktime's error value, so a local time that maps to exactly -1 is refused too.
        if (t == static_cast<std::time_t>(-1)) return -1;
        *pUtcSeconds = t;
        return 0;
    }
    long long offsetSeconds = 0;
    if (s[p] == 'Z') {
        p++;
    } else if (s[p] == '+' || s[p] == '-') {
        const int sign = s[p++] == '-' ? -1 : 1;
        // Hours are required, while the colon and minutes are optional: +09, +0930 and +09:30 all
        // parse.
        int oh, om = 0;
        if (ReadDigits(s, &p, 2, &oh)) return -1;
        if (p < s.size() && s[p] == ':') p++;
        if (p < s.size() && ReadDigits(s, &p, 2, &om)) return -1;
        if (oh > 14 || om > 59) return -1;
        // The offset is subtracted below: 09:00 at +09:00 becomes 00:00 UTC, and 09:00 at -05:00
        // becomes 14:00.
        offsetSeconds = sign * (oh * 3600LL + om * 60LL);
    } else {
        return -1;
    }
    // Nothing may follow the zone, so trailing text after Z or an offset fails.
    if (p != s.size()) return -1;
    *pUtcSeconds =
        DaysFromCivil(year, month, day) * 86400 + hour * 3600LL + minute * 60LL + second - offsetSeconds;
    return 0;
}

// Converts UTC seconds to local time, writing the date as YYYY/MM/DD and the time as HH:MM:SS.
// Returns -1 with both outputs untouched if localtime_r fails or the year lacks four digits.
int FormatStamp(long long utcSeconds, std::string* pDate, std::string* pTime) {
    std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return -1;
    if (tm.tm_year + 1900 < 1000 || tm.tm_year + 1900 > 9999) return -1;  // the date must stay 10 bytes
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    *pDate = date;
    *pTime = time;
    return 0;
}

// ---- Numbers -----------------------------------------------------------------------------------

// Readings beyond this size are sensor faults; the bound also keeps a record line short.
constexpr double READING_LIMIT = 1e6;

// Trims blanks and needs the whole rest to be one number, so '12.5x' fails, as do inf, nan and any
// size of 1e6 or more. std::from_chars ignores the locale, so the decimal point is always a dot.
int ParseReadingNumber(const std::string& raw, double* pValue) {
    size_t b = raw.find_first_not_of(" \t\r\n");
    size_t e = raw.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return -1;
    const char* first = raw.data() + b;
    const char* last = raw.data() + e + 1;
    // from_chars takes no '+', so one is skipped; '+' alone or '+-5' keeps it and fails.
    if (*first == '+' && last - first > 1 && first[1] != '-') first++;
    double v = 0.0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last) return -1;
    if (!std::isfinite(v) || std::fabs(v) >= READING_LIMIT) return -1;
    *pValue = v;
    return 0;
}

// ---- Record lines -----------------------------------------------------------------------------

// Shortest text that reads back as the same double, independent of the locale.
static std::string FormatNumber(double v) {
    // Never "-nan": the chart's reader takes both, people read one.
    if (std::isnan(v)) return "nan";
    // -0.0 compares equal to 0.0, so this assignment replaces it with +0.
    if (v == 0.0) v = 0.0;  // no "-0"
    char buf[64];
    // With no format given, to_chars writes the shortest text that reads back as the same value,
    // e.g. 0.1 as '0.1'.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return "0";
    return std::string(buf, ptr);
}

// The line holds four comma-separated fields and a newline, e.g. name A, temp 21.5 and rh 40 give
// 'A,<date> <time>,21.5,40'. The name is not checked here; ReadingSiteNames drops lines with other
// than four fields.
std::string FormatRecordLine(const std::string& name, const std::string& date, const std::string& time,
                             double temp, double rh) {
    return name + "," + date + " " + time + "," + FormatNumber(temp) + "," + FormatNumber(rh) + "\n";
}

// Appends to pNames, in order of first appearance, the name from each well-formed record line that
// is not yet listed. Existing entries seed the set, so repeated calls accumulate without
// duplicates. Lines failing any check are skipped silently.
void ReadingSiteNames(const std::string& text, std::vector<std::string>* pNames) {
    std::unordered_set<std::string> seen(pNames->begin(), pNames->end());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // NAME,STAMP,TEMP,RH: exactly four fields, the values as the fetcher writes them.
        size_t c[3];
        c[0] = text.find(',', at);
        // A comma past end belongs to a later line, so the next search becomes npos and c[2] < end
        // fails for a line with fewer than three commas.
        c[1] = c[0] < end ? text.find(',', c[0] + 1) : std::string::npos;
        c[2] = c[1] < end ? text.find(',', c[1] + 1) : std::string::npos;
        double temp = 0.0, rh = 0.0;
        // The name must be 1..SITE_NAME_MAX bytes, there must be no fourth comma, and both values
        // must parse as readings.
        if (c[2] < end && c[0] > at && c[0] - at <= static_cast<size_t>(SITE_NAME_MAX) &&
            text.find(',', c[2] + 1) >= end &&
            ParseReadingNumber(text.substr(c[1] + 1, c[2] - c[1] - 1), &temp) == 0 &&
            ParseReadingNumber(text.substr(c[2] + 1, end - c[2] - 1), &rh) == 0) {
            std::string name = text.substr(at, c[0] - at);
            // A CR from a CRLF line end sits in the RH field, which the parser trims; a CR inside
            // the name rejects the line.
            if (name.find_first_of("\r\n") == std::string::npos && seen.insert(name).second)
                pNames->push_back(std::move(name));
        }
        // A final line without a newline is still read, and end + 1 past the text ends the loop.
        at = end + 1;
    }
}

// ---- Atomic write ------------------------------------------------------------------------------

int WriteFileAtomically(const char* path, const std::string& text, std::string* pError) {
    // The parent directory is everything before the last slash, or '.' when the path has none.
    std::string dir = path;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    // Only that one directory level is created, and one that already exists is accepted.
    if (slash != std::string::npos && mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        *pError = "cannot create " + dir + ": " + std::strerror(errno);
        return -1;
    }
    // The temporary file sits beside the target so that rename stays on one file system and swaps
    // the file in one step: readers see the old text or the new, never part of either.
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        *pError = "cannot create a temporary file beside " + std::string(path) + ": " + std::strerror(errno);
        return -1;
    }
    // mkstemp creates the file readable by its owner only; 0644 lets others read it after the
    // rename.
    fchmod(fd, 0644);
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at done; an interrupted call is
    // retried.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *pError = "cannot write " + temp + ": " + std::strerror(errno);
            close(fd);
            unlink(temp.c_str());
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // close can report a failed write, so it is checked before rename replaces the target.
    if (close(fd) != 0 || rename(temp.c_str(), path) != 0) {
        *pError = "cannot replace " + std::string(path) + ": " + std::strerror(errno);
        // On failure the temporary file is removed and the target keeps its old content.
        unlink(temp.c_str());
        return -1;
    }
    return 0;
}
