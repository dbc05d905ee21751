// Fault tests of the files the program keeps: a process killed while it
// saves the settings, the colours and the region file leaves each file with
// its old or its new content; a missing or read-only system/ at exit saves
// nothing and exits cleanly.
//
// Sections: working directory · killed while saving · system/ at exit
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "app/app.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "regions/regions.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

// ---- Working directory ----------------------------------------------------------------

// Each test in a fresh working directory holding system/ and region/.
class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Scratch.Enter("mz_reliability", {"system", "region"}));
        Dir = Scratch.Dir;
    }
    void TearDown() override { Scratch.Leave(); }
    CScratchDir Scratch;
    fs::path Dir;
};

// ---- Killed while saving ------------------------------------------------------------------
// Two versions of each file. A child process saves them in turn with the real
// save functions, as fast as it can, and is killed at a random moment.

static const char CONFIG_BASE[] = "; kept as it is\r\n[other]\r\nkey=1\r\n[dialog]\r\nformula=0\r\n";
static const char REGION_BASE[] =
    "office 20.000000,40.000000,26.000000,65.000000,0,0.000000,0.000000,10,160,0\n"
    "server 18.000000,30.000000,27.000000,60.000000,3,-5.000000,15.000000,10,0,255\n"
    "store 10.000000,20.000000,15.000000,50.000000,1,-10.000000,5.000000,10,100,100\n";

// Settings version 0 or 1.
static void SetVersion(CMain* m, int version) {
    m->Formula = version ? 3 : 1;
    m->PlotSize = version ? 10 : 2;
    m->LockPattern = version ? 5 : 0;
    m->AutoLoad = version;
}

// Colour list of version 0 or 1: four entries.
static void ColorVersion(int version) {
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    int i = 0;
    for (CPlotNameColor* e = sentinel->pNext; e != sentinel; e = e->pNext, ++i)
        e->Color = version ? KitColor(200 + i, 100 + i, 50 + i) : KitColor(i, 10 * i, 20 * i);
}

// Region ring of version 0 or 1: the red component tells them apart.
static void RegionVersion(int version) {
    CWarningRegion* sentinel = pMain->pWarningRegion;
    for (CWarningRegion* r = sentinel->pNext; r != sentinel; r = r->pNext) r->Red = version ? 250 : 10;
}

// The records the three savers reach, without the kit: none of them draws.
static void MakeSaverRecords() {
    pMain = new CMain;
    pMain->pPlotNameColor = NewPlotNameColorSentinel();
    pMain->pWarningRegion = NewWarningRegionSentinel();
}

// One round of saves to the given version: settings, colours (loaded, changed,
// saved), region file (loaded and rewritten, changed, saved).
static void SaveAll(int version) {
    SetVersion(pMain, version);
    SaveSettings(pMain);
    LoadColorSet();
    ColorVersion(version);
    SaveColorSet();
    LoadRegionFile();
    RegionVersion(version);
    SaveRegionFile();
    FreeRegionList();
}

TEST_F(FilesTest, KilledWhileSavingLeavesOldOrNewContent) {
    WriteFile("system/config.ini", CONFIG_BASE);
    WriteFile("system/color_set.txt", "1,2,3\n4,5,6\n7,8,9\n10,11,12\n");
    WriteFile("region/region.txt", REGION_BASE);
    // The two versions of each file, as the real savers write them.
    MakeSaverRecords();
    std::string versions[2][3];
    for (int v : {0, 1, 0}) {
        SaveAll(v);
        std::string now[3] = {ReadFile("system/config.ini"), ReadFile("system/color_set.txt"),
                              ReadFile("region/region.txt")};
        if (!versions[v][0].empty()) {
            for (int f = 0; f < 3; ++f) ASSERT_EQ(now[f], versions[v][f]) << "saving is not repeatable";
        }
        for (int f = 0; f < 3; ++f) versions[v][f] = now[f];
    }
    for (int f = 0; f < 3; ++f) ASSERT_NE(versions[0][f], versions[1][f]);
    ASSERT_NE(versions[0][0].find("[other]\r\nkey=1"), std::string::npos) << "other sections are kept";

    const char* paths[3] = {"system/config.ini", "system/color_set.txt", "region/region.txt"};
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayUs(0, 30000);
    constexpr int ROUNDS = 150;
    for (int round = 0; round < ROUNDS; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int v = 1;; v ^= 1) SaveAll(v);
        }
        timespec pause = {0, delayUs(random) * 1000L};
        nanosleep(&pause, nullptr);
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the saver ended by itself";
        for (int f = 0; f < 3; ++f) {
            std::string now = ReadFile(paths[f]);
            ASSERT_TRUE(now == versions[0][f] || now == versions[1][f])
                << "round " << round << ": " << paths[f] << " holds neither version (" << now.size()
                << " bytes):\n"
                << now;
        }
    }
    FreeRegionList();
    DeleteWarningRegion(pMain->pWarningRegion);
    DeletePlotNameColor(pMain->pPlotNameColor);
    delete pMain;
    pMain = nullptr;
}

// ---- system/ at exit ---------------------------------------------------------------------
// A child process starts as the program does (kit, CMain with its loaders, the
// region file), then shuts down through DestroyMain, with system/ gone or
// read-only by then. Read-only is enforced for root too: the child then
// drops to an unprivileged user.

enum CSystemFault { SYSTEM_MISSING, SYSTEM_READ_ONLY };

// Runs start-up and shut-down in a child; returns its wait status.
static int RunStartAndExit(CSystemFault fault) {
    pid_t child = fork();
    if (child != 0) {
        int status = -1;
        waitpid(child, &status, 0);
        return status;
    }
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (KitInit() != 0) _exit(91);
    CMain* main = CreateMain();
    LoadRegionFile();
    main->PlotSize = 9;  // a change the exit would save
    RegisterPlotName("site")->Name[0] = 's';
    if (fault == SYSTEM_MISSING) {
        fs::remove_all("system");
    } else {
        chmod("system", 0555);
    }
    DestroyMain(main);
    pMain = nullptr;
    KitEnd();
    _exit(0);
}

TEST_F(FilesTest, SystemMissingOrReadOnlyAtExitSavesNothing) {
    for (CSystemFault fault : {SYSTEM_MISSING, SYSTEM_READ_ONLY}) {
        SCOPED_TRACE(fault == SYSTEM_MISSING ? "system/ missing" : "system/ read-only");
        if (fs::exists("system")) fs::permissions("system", fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all("system");
        fs::create_directory("system");
        const std::string config = "[dialog]\nplot_size=3\n";
        const std::string colors = "1,2,3\n";
        WriteFile("system/config.ini", config);
        WriteFile("system/color_set.txt", colors);
        WriteFile("region/region.txt", REGION_BASE);
        // The unprivileged child must reach the directory and its files.
        chmod(Dir.c_str(), 0777);
        for (const char* p : {"system", "region", "system/config.ini", "system/color_set.txt", "region/region.txt"})
            chmod(p, 0777);
        // The child makes system/ read-only itself, so it must own it.
        if (geteuid() == 0) {
            ASSERT_EQ(chown("system", 65534, 65534), 0);
        }

        int status = RunStartAndExit(fault);
        ASSERT_TRUE(WIFEXITED(status)) << "the child did not exit normally: status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        if (fault == SYSTEM_MISSING) {
            EXPECT_FALSE(fs::exists("system")) << "the exit made system/ again";
        } else {
            EXPECT_EQ(ReadFile("system/config.ini"), config);
            EXPECT_EQ(ReadFile("system/color_set.txt"), colors);
            int files = 0;
            for (const auto& e : fs::directory_iterator("system")) files += e.is_regular_file() ? 1 : 0;
            EXPECT_EQ(files, 2) << "a temporary file was left in system/";
        }
        EXPECT_EQ(ReadFile("region/region.txt"), REGION_BASE) << "the region file is not touched at exit";
    }
}
