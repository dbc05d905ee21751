// Readings and the server data file: times with offsets, numbers, record
// lines as the chart scans them, and the atomic replacement of the file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fetcher/fetcher.h"

namespace {

void UseTimeZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

int CountEntries(const std::string& dir) {
    int n = 0;
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") n++;
    closedir(d);
    return n;
}

}  // namespace

TEST(FetcherTime, ParsesDateTimesWithAndWithoutOffsets) {
    UseTimeZone("JST-9");
    struct Case {
        const char* Text;
        int Ok;
        long long Utc;
    } cases[] = {
        {"2026-12-15T09:05:03+09:00", 1, 1797293103},
        {"2026-12-15T09:05:03.000+09:00", 1, 1797293103},
        {"2026-12-15T00:05:03Z", 1, 1797293103},
        {"2026-12-14T19:05:03.5-05:00", 1, 1797293103},
        {"2026-12-15T09:05:03+0900", 1, 1797293103},
        {" 2026-12-15T09:05:03+09:00\n", 1, 1797293103},
        {"2026-12-15T09:05:03", 1, 1797293103},  // no offset: local (JST)
        {"2024-02-29T21:00:00+09:00", 1, 1709208000},
        {"2026-02-29T00:00:00Z", 0, 0},
        {"2026-13-01T00:00:00Z", 0, 0},
        {"2026-12-15T24:00:00Z", 0, 0},
        {"2026-12-15T09:05:03+09:00x", 0, 0},
        {"2026-12-15T09:05:03.+09:00", 0, 0},
        {"2026-12-15", 0, 0},
        {"15/12/2026 09:05:03", 0, 0},
        {"1969-12-31T23:59:59Z", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        long long utc = -1;
        const int rc = ParseFiapTime(c.Text, &utc);
        EXPECT_EQ(rc == 0, c.Ok == 1) << "\"" << c.Text << "\"";
        if (c.Ok && rc == 0) {
            EXPECT_EQ(utc, c.Utc) << "\"" << c.Text << "\"";
        }
    }
}

TEST(FetcherTime, StampIsLocalDateWordAndTime) {
    struct Case {
        const char* Tz;
        long long Utc;
        const char* Date;
        const char* Time;
    } cases[] = {
        {"JST-9", 1797293103, "2026/12/15", "09:05:03"},
        {"UTC0", 1797293103, "2026/12/15", "00:05:03"},
        {"EST5", 1797293103, "2026/12/14", "19:05:03"},
    };
    for (const Case& c : cases) {
        UseTimeZone(c.Tz);
        std::string date, time;
        ASSERT_EQ(FormatStamp(c.Utc, &date, &time), 0);
        EXPECT_EQ(date, c.Date) << c.Tz;
        EXPECT_EQ(time, c.Time) << c.Tz;
    }
}

TEST(FetcherNumbers, ParsesDecimalReadingsOnly) {
    struct Case {
        const char* Text;
        int Ok;
        double Value;
    } cases[] = {
        {"23.5", 1, 23.5},   {" 23.5\n", 1, 23.5}, {"+1.5", 1, 1.5},
        {"-0.25", 1, -0.25}, {"1e2", 1, 100.0},    {"999999.5", 1, 999999.5},
        {"abc", 0, 0},       {"", 0, 0},           {"23,5", 0, 0},
        {"nan", 0, 0},       {"inf", 0, 0},        {"1e6", 0, 0},
        {"12abc", 0, 0},     {"+-1", 0, 0},        {"0x10", 0, 0},
    };
    for (const Case& c : cases) {
        double v = -1.0;
        const int rc = ParseReadingNumber(c.Text, &v);
        EXPECT_EQ(rc == 0, c.Ok == 1) << "\"" << c.Text << "\"";
        if (c.Ok && rc == 0) {
            EXPECT_DOUBLE_EQ(v, c.Value) << "\"" << c.Text << "\"";
        }
    }
}

// Every line must scan back with the chart's own format into its field widths.
TEST(FetcherOutput, RecordLinesScanBackWithTheChartsFormat) {
    const std::string longName(SITE_NAME_MAX, 'n');
    struct Case {
        std::string Name;
        double Temp, RH;
    } cases[] = {
        {"本館事務所", 23.45, 50.0},
        {"Lab B", -12.5, 100.0},
        {longName, -999999.999999, 0.000001},
        {"Room 1", 0.1, 99.99},
    };
    for (const Case& c : cases) {
        const std::string line = FormatRecordLine(c.Name, "2026/12/15", "09:05:03", c.Temp, c.RH);
        EXPECT_LT(line.size(), 259u) << line;
        char name[260] = "", date[260] = "", time[260] = "";
        double temp = 0, rh = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%[^,],%s %[^,],%lf,%lf", name, date, time, &temp, &rh), 5)
            << line;
        EXPECT_EQ(std::string(name), c.Name);
        EXPECT_EQ(std::string(date), "2026/12/15");
        EXPECT_EQ(std::string(time), "09:05:03");
        EXPECT_EQ(temp, c.Temp) << line;  // shortest round-trip text: exact
        EXPECT_EQ(rh, c.RH) << line;
    }
    EXPECT_EQ(FormatRecordLine("A", "2026/12/15", "09:05:03", -0.0, 50.0), "A,2026/12/15 09:05:03,0,50\n");
}

// A value that is not a number is written "nan", which the chart's format reads as one.
TEST(FetcherOutput, NoReadingLinesScanBackAsNotANumber) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    const std::string line = FormatRecordLine("\x91\x71\x8c\xc9", "2026/12/18", "02:00:00", none, -none);
    EXPECT_EQ(line, "\x91\x71\x8c\xc9,2026/12/18 02:00:00,nan,nan\n");
    char name[260] = "", date[260] = "", time[260] = "";
    double temp = 0, rh = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%[^,],%s %[^,],%lf,%lf", name, date, time, &temp, &rh), 5) << line;
    EXPECT_TRUE(std::isnan(temp));
    EXPECT_TRUE(std::isnan(rh));
}

// The sites a file found at start has readings of: the fetcher's own lines,
// hand-edited ones and lines that are no readings.
TEST(FetcherOutput, SitesWithReadingsAreReadBackFromAServerFile) {
    const std::string longName(SITE_NAME_MAX, 'n');
    struct Case {
        std::string Text;
        std::vector<std::string> Names;
    } cases[] = {
        {"", {}},
        {"A,2026/12/15 09:05:03,21,40\nB,2026/12/15 09:05:03,25,60\n", {"A", "B"}},
        {"A,2026/12/15 09:05:03,21,40", {"A"}},                                          // no final line end
        {"A,2026/12/15 09:05:03,21,40\r\nB,2026/12/15 09:05:03,25,60\r\n", {"A", "B"}},  // CRLF
        {"A,2026/12/15 09:05:03,nan,nan\nB,2026/12/15 09:05:03,25,60\n", {"B"}},         // no reading
        {"A,2026/12/15 09:05:03,21,inf\nB,x,25,\nC,x,25\nD,x,1,2,3\n,x,1,2\n", {}},
        {"A,x,21,40\nB,x,1,2\nA,y,22,41\n", {"A", "B"}},                             // each once
        {"\x91\x71\x8c\xc9,2026/12/18 02:00:00, 21.5 ,40\n", {"\x91\x71\x8c\xc9"}},  // CP932, blanks
        {longName + ",x,1,2\n" + longName + "n,x,1,2\n", {longName}},                // the chart's limit
        {"A,x,1,2\n\n\nB,x,3,4\n", {"A", "B"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        ReadingSiteNames(c.Text, &names);
        EXPECT_EQ(names, c.Names) << "\"" << c.Text << "\"";
    }
}

TEST(FetcherOutput, AtomicWriteReplacesTheFileAndLeavesNoTemporaries) {
    char base[] = "/tmp/fetcher-write-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string dir = std::string(base) + "/server_data";
    const std::string path = dir + "/server_data.txt";
    std::string error;

    // The folder is made when missing; a second version replaces the first.
    ASSERT_EQ(WriteFileAtomically(path.c_str(), "first\n", &error), 0) << error;
    EXPECT_EQ(ReadAll(path), "first\n");
    ASSERT_EQ(WriteFileAtomically(path.c_str(), "second\n", &error), 0) << error;
    EXPECT_EQ(ReadAll(path), "second\n");
    EXPECT_EQ(CountEntries(dir), 1);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A file where the folder should be: the write fails and reports it.
    const std::string blocked = std::string(base) + "/blocked";
    std::ofstream(blocked) << "x";
    EXPECT_EQ(WriteFileAtomically((blocked + "/server_data.txt").c_str(), "third\n", &error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadAll(path), "second\n");

    std::remove(path.c_str());
    std::remove(blocked.c_str());
    rmdir(dir.c_str());
    rmdir(base);
}
