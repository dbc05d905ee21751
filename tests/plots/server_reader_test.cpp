// The server file's reader thread: a re-read that takes the thread's scan
// ends exactly as one that reads the file itself, and a scan of a file that
// changed since is never taken.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/clock.h"
#include "tests/support/fixtures.h"

namespace {

const char SERVER_FILE[] = "server_data/server_data.txt";

std::string Line(const std::string& name, const std::string& stamp, double t, double rh) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, ",%g,%g\n", t, rh);
    return name + "," + stamp + numbers;
}

std::string Sites(int count, const std::string& stamp, double base) {
    std::string text;
    for (int i = 0; i < count; i++) text += Line("site" + std::to_string(i), stamp, base + i % 30, 30 + i % 60);
    return text;
}

// Polls until the reader holds a scan of the file as it is now.
bool WaitScanned() {
    const double until = NowMs() + 10000;
    while (NowMs() < until) {
        if (ServerFileScanned()) return true;
        usleep(1000);
    }
    return false;
}

// The file replaced as the fetcher does it: written aside, renamed over.
void ReplaceFile(const std::string& bytes) {
    WriteFile(std::string(SERVER_FILE) + ".tmp", bytes);
    std::rename((std::string(SERVER_FILE) + ".tmp").c_str(), SERVER_FILE);
}

// What one re-read left: its answer, what it handed over and the rings.
struct COutcome {
    int Result = 0;
    std::vector<std::string> Accepted;  // "name date time temp rh" per record
    int Snapshots = 0, Entries = 0;
    bool CurrentIsNewest = false;
    std::vector<std::string> NewestPoints;  // "name temp rh x y colour" of the newest snapshot
    bool operator==(const COutcome&) const = default;
};

std::string Describe(const COutcome& o) {
    std::string s = "result " + std::to_string(o.Result) + ", " + std::to_string(o.Accepted.size()) + " accepted, " +
                    std::to_string(o.Snapshots) + " snapshots, " + std::to_string(o.Entries) + " entries, " +
                    std::to_string(o.NewestPoints.size()) + " newest points";
    if (!o.NewestPoints.empty()) s += ", first " + o.NewestPoints.front();
    return s;
}

struct CStep {
    const char* Why;
    std::string File;   // the file's new bytes; written unless Keep or Remove
    bool Keep = false;  // the file stays as it is
    bool Remove = false;
    int AutoLoad = 1;
};

const std::string T1 = "2024/05/01 12:00:00", T2 = "2024/05/01 12:00:01", T3 = "2024/05/01 12:00:02",
                  T4 = "2024/05/01 12:00:03", T5 = "2024/05/01 12:00:04";

std::vector<CStep> Steps() {
    return {
        {"a first file", Line("A", T1, 20.5, 45) + Line("B", T1, 25, 60) + Line("C", "2024/05/02 00:00:00", -5, 80)},
        {"the same file again", "", true},
        {"rewritten, its first line repeating the newest stamp", Line("A", T1, 30, 60) + Line("B", T2, 31, 60)},
        {"its third line repeating the newest stamp",
         Line("A", T2, 30, 60) + Line("NEW", T2, 31, 60) + Line("B", T1, 32, 60)},
        {"a bare line keeping the previous line's fields", Line("A", T2, 30, 60) + "NEW2\n"},
        {"an empty file", ""},
        {"long lines and carriage returns",
         "A," + T3 + ",20,50," + std::string(400, 'x') + "\r\n" + std::string(300, 'L') + "," + T3 +
             ",21,51\r\nB," + T3 + ",22,52\r\nC," + T3 + ",23,53"},
        {"a thousand sites", Sites(1000, T4, 10)},
        {"a new file while AutoLoad is off", Sites(80, T5, 12), false, false, 0},
        {"the same file with AutoLoad on", "", true},
        {"the file gone", "", false, true},
    };
}

// Runs the steps; with the reader, each written file is first scanned by it.
std::vector<COutcome> RunSteps(bool reader, unsigned long long* taken) {
    std::vector<COutcome> outcomes;
    std::srand(12345);  // new sites draw their colours
    if (reader) StartServerFileReader();
    const unsigned long long taken0 = ServerFileScansTaken();
    for (const CStep& step : Steps()) {
        if (step.Remove) {
            std::remove(SERVER_FILE);
        } else if (!step.Keep) {
            WriteFile(SERVER_FILE, step.File);  // in place, as a hand edit does
            if (reader) {
                EXPECT_TRUE(WaitScanned()) << step.Why;
            }
        }
        pMain->AutoLoad = step.AutoLoad;
        std::vector<CRecordFields> accepted;
        COutcome o;
        o.Result = ReadServerData(&accepted);
        for (const CRecordFields& f : accepted)
            o.Accepted.push_back(std::string(f.Name) + " " + f.Date + " " + f.Time + " " + std::to_string(f.Temp) +
                                 " " + std::to_string(f.RH));
        const CRingCensus c = CheckRings();
        o.Snapshots = c.Snapshots;
        o.Entries = c.Entries;
        CPlotManage* newest = pMain->pPlotManage->pPrev;
        o.CurrentIsNewest = pMain->pCurrentPlotManage == newest;
        if (newest != pMain->pPlotManage)
            for (CPlot* p : SnapshotPoints(newest))
                o.NewestPoints.push_back(std::string(p->Name) + " " + std::to_string(p->Temp) + " " +
                                         std::to_string(p->RH) + " " + std::to_string(p->X) + " " +
                                         std::to_string(p->Y) + " " + std::to_string(p->Color));
        outcomes.push_back(o);
    }
    *taken = ServerFileScansTaken() - taken0;
    if (reader) StopServerFileReader();
    return outcomes;
}

}  // namespace

// Every rule of the re-read (AutoLoad, the newest stamp repeated on any
// line, fields kept from the line before, the empty file, long lines, a
// thousand sites, the file gone) gives the same outcome whether the lines
// come from the reader thread or from the frame's own reading.
TEST_F(PlotsTest, ReaderThreadReadsAsTheFrameDoes) {
    unsigned long long takenWithout = 0, takenWith = 0;
    const std::vector<COutcome> own = RunSteps(false, &takenWithout);
    ClearPlots();
    while (CountPlotNameColor() > 0) DeletePlotNameColor(pMain->pPlotNameColor->pNext);
    const std::vector<COutcome> scanned = RunSteps(true, &takenWith);
    EXPECT_EQ(takenWithout, 0u) << "without the thread nothing is scanned ahead";
    // Every file written was scanned ahead and taken (the AutoLoad-off read takes none, the next one does).
    EXPECT_EQ(takenWith, 8u);
    const std::vector<CStep> steps = Steps();
    ASSERT_EQ(own.size(), scanned.size());
    for (size_t i = 0; i < own.size(); i++)
        EXPECT_TRUE(own[i] == scanned[i]) << steps[i].Why << "\n own read:   " << Describe(own[i])
                                          << "\n thread's:   " << Describe(scanned[i]);
    EXPECT_EQ(own[0].Result, 1) << "the steps do reach the reader's rules";
    EXPECT_EQ(own[7].NewestPoints.size(), 1000u);
}

// A scan is handed over only for the file the name leads to now: a file
// replaced after the scan (renamed over it, or rewritten in place with the
// same size) is read as it is now.
TEST_F(PlotsTest, ReaderThreadScanOfAnEarlierFileIsNotTaken) {
    StartServerFileReader();
    struct Row {
        const char* Why;
        bool Rename;
    };
    const Row rows[] = {{"renamed over", true}, {"rewritten in place", false}};
    double base = 10;
    std::string stamp = T1;
    for (const Row& r : rows) {
        ReplaceFile(Sites(100, stamp, base));
        ASSERT_TRUE(WaitScanned()) << r.Why;
        // The same length: only the temperatures' first digit and the stamp's last differ.
        stamp[stamp.size() - 1]++;
        base += 10;
        const std::string next = Sites(100, stamp, base);
        if (r.Rename)
            ReplaceFile(next);
        else
            WriteFile(SERVER_FILE, next);
        std::vector<CRecordFields> accepted;
        ASSERT_EQ(ReadServerData(&accepted), 1) << r.Why;
        ASSERT_EQ(accepted.size(), 100u) << r.Why;
        EXPECT_EQ(std::string(accepted[0].Date) + " " + accepted[0].Time, stamp) << r.Why;
        EXPECT_EQ(accepted[5].Temp, base + 5) << r.Why;
        stamp[stamp.size() - 1]++;
        base += 10;
    }
    StopServerFileReader();
}
