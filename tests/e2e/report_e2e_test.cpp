// The real program under X writes the report of the last 30 days when R is
// pressed: the PDF in report/ read back with pdftotext, the line at the
// bottom left and the standard error saying where; a second R while one is
// written starts none; without an archive there is nothing to report; Escape
// while a report is written ends the program at once and leaves no file
// half written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "history/history.h"
#include "tests/e2e/harness.h"
#include "tests/support/archive.h"

using e2e::App;
using e2e::Image;

namespace {

const char REGIONS[] = "快適域 20,40,26,65,0,0,0,0,160,0\n";
const char CONFIG[] = "[dialog]\nregion_type=1\nauto_interval=0\n[watch]\nleave_after=2\nreturn_after=2\n";

std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// The program's standard error goes to a file while this lives (the child
// inherits it at its start).
class CStderrFile {
public:
    explicit CStderrFile(const std::string& path) : Path(path) {
        std::fflush(stderr);
        Saved = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    ~CStderrFile() {
        std::fflush(stderr);
        dup2(Saved, 2);
        close(Saved);
    }
    std::string Text() const { return e2e::Shell("cat '" + Path + "'"); }

private:
    std::string Path;
    int Saved = -1;
};

// Two sites, a reading a minute over the last `hours` hours up to a few
// minutes ago; 倉庫 is out (30 °C) for 20 minutes an hour before now.
// Further sites (filler-NN) leave and return every ten minutes: their many
// excursions make the report long.
std::vector<CArchiveSnapshot> RecentArchive(int hours, int fillers) {
    const long long now = HistoryLocalNow();
    std::vector<CArchiveSnapshot> snapshots;
    for (long long t = now - hours * 3600LL; t < now - 300; t += 60) {
        const bool out = t >= now - 3600 && t < now - 2400;
        std::vector<CTestReading> readings = {{"倉庫", out ? 30.0 : 23.0, 50.0}, {"事務所", 22.0, 45.0}};
        for (int i = 0; i < fillers; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "filler-%02d", i);
            readings.push_back({name, (t / 60) % 10 < 5 ? 30.0 : 21.0 + i % 4, 45.0 + i % 9});
        }
        snapshots.push_back(ArchiveSnapshotAt(t, readings));
    }
    return snapshots;
}

// The PDF files (not the temporary ones) in report/.
std::vector<std::string> Reports(const App& app) {
    std::vector<std::string> pdfs;
    for (const std::string& name : app.List("report"))
        if (name.size() > 4 && name.substr(name.size() - 4) == ".pdf") pdfs.push_back(name);
    std::sort(pdfs.begin(), pdfs.end());
    return pdfs;
}

bool WaitForReports(const App& app, size_t count, int timeoutMs = 90000) {
    for (long long until = e2e::NowMs() + timeoutMs; e2e::NowMs() < until; e2e::Sleep(200))
        if (Reports(app).size() >= count) return true;
    return false;
}

bool WaitForText(const CStderrFile& err, const std::string& text, int timeoutMs = 90000) {
    for (long long until = e2e::NowMs() + timeoutMs; e2e::NowMs() < until; e2e::Sleep(200))
        if (err.Text().find(text) != std::string::npos) return true;
    return false;
}

// R pressed once, as a user presses it.
void PressR(const App& app) {
    app.Focus();
    app.KeyDown("r");
    e2e::Sleep(120);
    app.KeyUp("r");
}

// Pixels differing between two shots in the rectangle.
int Differing(const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const e2e::Rgb p = a.At(x, y), q = b.At(x, y);
            if (p.R != q.R || p.G != q.G || p.B != q.B) ++n;
        }
    return n;
}

// The note's band at the bottom left of the 800 x 600 window.
int NoteBand(const Image& a, const Image& b) { return Differing(a, b, 0, 600 - 70, 520, 600 - 44); }

TEST(ReportE2E, RWritesTheLastThirtyDaysIntoReportAndSaysWhere) {
    REQUIRE_DISPLAY();
    App app(std::map<std::string, std::string>{{"region/region.txt", REGIONS}, {"system/config.ini", CONFIG}});
    std::vector<std::string> messages;
    ASSERT_TRUE(WriteArchive(app.Dir() + "/history/history.db", RecentArchive(3, 0), &messages));
    CStderrFile err(app.Dir() + "/stderr.txt");
    ASSERT_TRUE(app.Start());
    e2e::Window dialog;
    ASSERT_TRUE(app.FindDialog(&dialog)) << "the dialog chooses the set";
    app.Focus();
    app.MouseMove(700, 80);
    e2e::Sleep(1500);
    const Image before = app.WaitForCrosshair(700, 80);
    EXPECT_FALSE(app.Exists("report")) << "nothing is written before R";

    PressR(app);
    ASSERT_TRUE(WaitForReports(app, 1)) << err.Text();
    const std::vector<std::string> pdfs = Reports(app);
    ASSERT_EQ(pdfs.size(), 1u);
    EXPECT_TRUE(std::regex_match(pdfs[0], std::regex(R"(report-\d{8}-\d{6}\.pdf)"))) << pdfs[0];
    ASSERT_TRUE(WaitForText(err, "report/" + pdfs[0] + ": 2 sites, 1 excursions")) << err.Text();
    EXPECT_NE(err.Text().find("writing the last 30 days into report/"), std::string::npos) << err.Text();

    // The line at the bottom left says it, over what was there.
    e2e::Sleep(300);
    const Image said = app.WaitForCrosshair(700, 80);
    EXPECT_GT(NoteBand(before, said), 200) << "the saved line is drawn";

    // The PDF: the period of 30 days, the set, both sites, 倉庫's excursion.
    const std::string text =
        e2e::Shell("pdftotext -layout '" + app.Dir() + "/report/" + pdfs[0] + "' - 2>&1");
    EXPECT_NE(text.find("Record of the sites against their range"), std::string::npos) << text;
    EXPECT_NE(text.find("(30.00 days)"), std::string::npos) << text;
    EXPECT_NE(text.find(U8(u8"Region set: 快適域")), std::string::npos) << text;
    EXPECT_NE(text.find(U8(u8"倉庫: 1 excursion")), std::string::npos) << text;
    EXPECT_NE(text.find(U8(u8"事務所")), std::string::npos) << text;
    EXPECT_TRUE(app.List("report").size() == 1) << "no temporary file is left";

    // A second report in the same folder never replaces the first.
    PressR(app);
    ASSERT_TRUE(WaitForReports(app, 2)) << err.Text();
    EXPECT_NE(Reports(app)[0], Reports(app)[1]);

    // The line goes ten seconds after the report is done.
    bool gone = false;
    for (long long until = e2e::NowMs() + 30000; !gone && e2e::NowMs() < until; e2e::Sleep(500))
        gone = NoteBand(before, app.WaitForCrosshair(700, 80)) == 0;
    EXPECT_TRUE(gone) << "the line is taken away again";
    EXPECT_EQ(app.Quit(), 0);
}

TEST(ReportE2E, WithoutAnArchiveThereIsNothingToReport) {
    REQUIRE_DISPLAY();
    App app(std::map<std::string, std::string>{{"region/region.txt", REGIONS}, {"system/config.ini", CONFIG}});
    CStderrFile err(app.Dir() + "/stderr.txt");
    ASSERT_TRUE(app.Start());
    e2e::Window dialog;
    ASSERT_TRUE(app.FindDialog(&dialog));
    app.Focus();
    app.MouseMove(700, 80);
    e2e::Sleep(1000);
    const Image before = app.WaitForCrosshair(700, 80);
    PressR(app);
    ASSERT_TRUE(WaitForText(err, "nothing to report: there is no archive at history/history.db", 20000))
        << err.Text();
    e2e::Sleep(300);
    EXPECT_GT(NoteBand(before, app.WaitForCrosshair(700, 80)), 200) << "the line says it";
    EXPECT_FALSE(app.Exists("report")) << "no folder, no file";
    EXPECT_EQ(app.Quit(), 0);
}

// A report long enough to be under way when R comes again and when Escape
// comes: 40 sites over ten days, 38 of them with an excursion every ten
// minutes (some 55,000 excursions, their lists hundreds of pages).
TEST(ReportE2E, ASecondRWhileOneRunsAndEscapeWhileOneRuns) {
    REQUIRE_DISPLAY();
    App app(std::map<std::string, std::string>{{"region/region.txt", REGIONS}, {"system/config.ini", CONFIG}});
    std::vector<std::string> messages;
    ASSERT_TRUE(WriteArchive(app.Dir() + "/history/history.db", RecentArchive(240, 38), &messages));
    CStderrFile err(app.Dir() + "/stderr.txt");
    ASSERT_TRUE(app.Start());
    e2e::Window dialog;
    ASSERT_TRUE(app.FindDialog(&dialog));
    e2e::Sleep(1000);

    PressR(app);
    e2e::Sleep(100);
    PressR(app);
    ASSERT_TRUE(WaitForReports(app, 1)) << err.Text();
    ASSERT_TRUE(WaitForText(err, ": 40 sites, ")) << err.Text();
    EXPECT_NE(err.Text().find("is still being written; R starts no second one"), std::string::npos) << err.Text();
    e2e::Sleep(2000);
    EXPECT_EQ(Reports(app).size(), 1u) << "the second R started nothing";

    // Escape right after R: the program ends at once, no temporary file stays
    // and no report is left half written.
    PressR(app);
    const long long pressed = e2e::NowMs();
    ASSERT_EQ(app.Quit(), 0);
    EXPECT_LT(e2e::NowMs() - pressed, 8000) << "the report does not hold the program";
    for (const std::string& name : app.List("report")) {
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        const std::string text = e2e::Shell("pdftotext '" + app.Dir() + "/report/" + name + "' - 2>&1");
        EXPECT_NE(text.find("Gaps in the record"), std::string::npos) << name << " is whole";
    }
    EXPECT_EQ(Reports(app).size(), 1u) << "the report under way was given up";
    EXPECT_NE(err.Text().find("not written: the program ended first"), std::string::npos) << err.Text();
}

}  // namespace
