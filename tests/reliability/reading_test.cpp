// Fault tests of the chart's reading: the server data file replaced and
// truncated while the chart reads it, a saved data file of 100 MB, and lines
// of 1 MB in every file the program reads.
//
// Sections: set-up · server data file changing under the reader · large files
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "app/app.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "regions/regions.h"
#include "tests/support/files.h"
#include "tests/support/state.h"

namespace fs = std::filesystem;

// ---- Set-up -----------------------------------------------------------------------------

// A working directory and the records of a started program, on the kit's
// offscreen driver.
class ReadingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Scratch.Enter("mz_reading", {"system", "region", "server_data"}));
        Dir = Scratch.Dir;
        Main = BuildTestState(TEST_PROGRAM);
        ASSERT_NE(Main, nullptr);
    }
    void TearDown() override {
        DestroyTestState();
        Scratch.Leave();
    }
    CMain* Main = nullptr;
    CScratchDir Scratch;
    fs::path Dir;
};

static int CountRing(CPlotManage* sentinel) {
    int n = 0;
    for (CPlotManage* m = sentinel->pNext; m != sentinel; m = m->pNext) {
        EXPECT_EQ(m->pNext->pPrev, m);
        ++n;
    }
    return n;
}

static int CountPoints(CPlotManage* manage) {
    int n = 0;
    for (CPlot* p = manage->pPlot->pNext; p != manage->pPlot; p = p->pNext) ++n;
    return n;
}

// ---- Server data file changing under the reader ---------------------------------------------

static std::string ServerVersion(int second) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2024/05/01 12:00:%02d", second % 60);
    std::string text;
    for (const char* site : {"ALPHA", "BRAVO", "CHARLIE"})
        text += std::string(site) + "," + stamp + ",2" + std::to_string(second % 10) + ".5,45\r\n";
    return text;
}

TEST_F(ReadingTest, ServerFileReplacedAndTruncatedWhileRead) {
    const std::string path = "server_data/server_data.txt";
    const std::string temp = "server_data/server_data.txt.tmp";
    WriteFile(path, ServerVersion(0));
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    // The writer alternates a rename over the file (as the fetcher does) with
    // a truncation in place followed by a slow rewrite (as a careless tool would).
    std::thread writer([&] {
        for (int n = 1; !stop.load(); ++n) {
            const std::string text = ServerVersion(n);
            if (n % 2 == 0) {
                WriteFile(temp, text);
                std::rename(temp.c_str(), path.c_str());
            } else {
                int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
                if (fd >= 0) {
                    for (size_t at = 0; at < text.size(); at += 7) {
                        size_t part = std::min<size_t>(7, text.size() - at);
                        if (write(fd, text.data() + at, part) < 0) break;
                        usleep(50);
                    }
                    close(fd);
                }
            }
            changes.fetch_add(1);
            usleep(200);
        }
    });

    const std::set<std::string> sites = {"ALPHA", "BRAVO", "CHARLIE"};
    // Reads go on until the file has changed many times under them.
    int reads = 0;
    for (; reads < 300 || changes.load() < 100; ++reads) {
        ReadServerData();
        for (CPlotManage* m = Main->pPlotManage->pNext; m != Main->pPlotManage; m = m->pNext) {
            EXPECT_LE(CountPoints(m), 3);
            for (CPlot* p = m->pPlot->pNext; p != m->pPlot; p = p->pNext)
                EXPECT_TRUE(sites.count(p->Name) == 1) << "point of unknown site '" << p->Name << "'";
        }
        if (reads % 50 == 49) ClearPlots();
    }
    stop = true;
    writer.join();

    // Once the file settles, the next read takes it whole.
    ClearPlots();
    WriteFile(path, ServerVersion(7));
    ReadServerData();
    ASSERT_EQ(CountRing(Main->pPlotManage), 1);
    EXPECT_EQ(CountPoints(Main->pPlotManage->pPrev), 3);
    EXPECT_STREQ(Main->pPlotManage->pPrev->Time, "12:00:07");
}

// ---- Large files --------------------------------------------------------------------------------

// 100 MB of history: one snapshot, then blocks that repeat its date and time
// (dropped), with a line of 1 MB in the middle and one new snapshot at the end.
TEST_F(ReadingTest, SavedDataFileOf100MegabytesLoads) {
    const std::string path = "big_data.txt";
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("IEEE1888ServerData x 4\n", file);
        const std::string line = "ALPHA,2024/05/01 12:00:00,21.5,40\n";
        const std::string block = line + line + line + line;
        long written = 0;
        bool longLineDone = false;
        while (written < 100L * 1024 * 1024) {
            std::fwrite(block.data(), 1, block.size(), file);
            written += static_cast<long>(block.size());
            if (!longLineDone && written > 50L * 1024 * 1024) {
                // One block whose first line is 1 MB long, its name cut on reading.
                std::string longLine = std::string(1 << 20, 'Z') + ",2024/05/01 12:00:00,21.5,40\n";
                std::fwrite(longLine.data(), 1, longLine.size(), file);
                std::fwrite(line.data(), 1, line.size(), file);
                std::fwrite(line.data(), 1, line.size(), file);
                std::fwrite(line.data(), 1, line.size(), file);
                longLineDone = true;
            }
        }
        std::fputs("BRAVO,2024/05/01 12:01:00,25,50\n", file);
        std::fclose(file);
    }
    ASSERT_GE(fs::file_size(path), 100u * 1024 * 1024);

    ASSERT_EQ(LoadDataFile(path.c_str()), 0);
    // The long line reads as a record with its name cut; it repeats the
    // newest stamp, so it is dropped like the rest of its block.
    ASSERT_EQ(CountRing(Main->pPlotManage), 2);
    CPlotManage* first = Main->pPlotManage->pNext;
    CPlotManage* last = Main->pPlotManage->pPrev;
    EXPECT_EQ(CountPoints(first), 4);
    EXPECT_STREQ(first->Time, "12:00:00");
    EXPECT_EQ(CountPoints(last), 1);
    EXPECT_STREQ(last->Time, "12:01:00");
    EXPECT_STREQ(last->pPlot->pNext->Name, "BRAVO");
}

// A line of 1 MB in each file the program reads: each reader takes its first
// bytes (or skips it) and goes on with the next line.
TEST_F(ReadingTest, LinesOfOneMegabyte) {
    const std::string mega(1 << 20, 'x');
    const std::string longName(1 << 20, 'N');

    WriteFile("server_data/server_data.txt",
              longName + ",2024/05/01 12:00:00,20,50\r\nBRAVO,2024/05/01 12:00:00,25," + mega + "\n");
    ReadServerData();
    ASSERT_EQ(CountRing(Main->pPlotManage), 1);
    CPlotManage* snapshot = Main->pPlotManage->pPrev;
    EXPECT_EQ(CountPoints(snapshot), 2);
    for (CPlot* p = snapshot->pPlot->pNext; p != snapshot->pPlot; p = p->pNext)
        EXPECT_LE(std::strlen(p->Name), static_cast<size_t>(PLOT_NAME_SIZE - 1));

    WriteFile("region/region.txt", longName + " 10,40,30,70,1,5,15,255,0,0\nshort 10,40,30,70,1,5,15,255,0,0\n");
    FreeRegionList();
    LoadRegionFile();
    int regions = 0;
    for (CWarningRegion* r = Main->pWarningRegion->pNext; r != Main->pWarningRegion; r = r->pNext) {
        ++regions;
        EXPECT_LE(std::strlen(r->Name), sizeof r->Name - 1);
    }
    EXPECT_EQ(regions, 2);
    EXPECT_LT(ReadFile("region/region.txt").size(), 1000u) << "the rewrite keeps the cut name";

    WriteFile("system/config.ini", "[dialog]\n;" + mega + "\nplot_size=" + mega + "\nformula=2\n");
    LoadSettings(Main);
    EXPECT_EQ(Main->Formula, 2);
    EXPECT_EQ(Main->PlotSize, 1) << "a value that is no number reads as 0, then the range";

    ClearPlots();
    SaveColorSet();  // frees the entries the start-up loaded
    WriteFile("system/color_set.txt", mega + "\n1,2,3\n");
    LoadColorSet();
    EXPECT_EQ(CountPlotNameColor(), 2);
}
