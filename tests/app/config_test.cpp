// The configuration files on real files in a scratch directory: the settings'
// defaults and ranges, the "all_paint" inversion, what saving keeps of an
// existing file, a missing system folder, and the window-size file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/app.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Scratch.Enter("mz_config", {"system"})); }
    void TearDown() override { Scratch.Leave(); }
    // Names in system/ other than the given file (a temporary left behind would show here).
    static int OtherFilesInSystem(const char* name) {
        int n = 0;
        for (const auto& entry : fs::directory_iterator("system"))
            if (entry.path().filename() != name) ++n;
        return n;
    }

    CScratchDir Scratch;
};

// A CMain whose settings hold values no loader would produce, so every one
// of them must be set by LoadSettings to pass.
CMain Scrambled() {
    CMain m;
    m.Formula = m.PlotSize = m.RegionWidth = m.RegionType = m.FileType = -77;
    m.AutoInterval = m.LockPattern = m.AutoLoad = m.Animation = m.AutoPaint = -77;
    return m;
}

TEST_F(ConfigTest, MissingFileGivesTheDefaults) {
    CMain m = Scrambled();
    LoadSettings(&m);
    EXPECT_EQ(m.Formula, 0);
    EXPECT_EQ(m.PlotSize, 2);
    EXPECT_EQ(m.RegionWidth, 2);
    EXPECT_EQ(m.RegionType, 1);
    EXPECT_EQ(m.FileType, 2);
    EXPECT_EQ(m.AutoInterval, 0);
    EXPECT_EQ(m.LockPattern, 0);
    EXPECT_EQ(m.AutoLoad, 1);
    EXPECT_EQ(m.Animation, 1) << "all_paint defaults to 0: one snapshot at a time";
    EXPECT_EQ(m.AutoPaint, 1);
}

// One file per row: the value read for one member, through the ranges, the
// inversion and the reader's handling of spacing, case, sections and junk.
TEST_F(ConfigTest, ValuesAreBroughtIntoRangeOnLoad) {
    struct Row {
        const char* File;
        int CMain::*Member;
        int Expected;
    };
    const Row rows[] = {
        {"[dialog]\nplot_size=0\n", &CMain::PlotSize, 1},
        {"[dialog]\nplot_size=1\n", &CMain::PlotSize, 1},
        {"[dialog]\nplot_size=10\n", &CMain::PlotSize, 10},
        {"[dialog]\nplot_size=12\n", &CMain::PlotSize, 10},
        {"[dialog]\nformula=3\n", &CMain::Formula, 3},
        {"[dialog]\nformula=7\n", &CMain::Formula, 3},
        {"[dialog]\nformula=-1\n", &CMain::Formula, 0},
        {"[dialog]\nregion_width=0\n", &CMain::RegionWidth, 1},
        {"[dialog]\nregion_width=5\n", &CMain::RegionWidth, 4},
        {"[dialog]\nregion_type=9\n", &CMain::RegionType, 9},
        {"[dialog]\nregion_type=-4\n", &CMain::RegionType, -4},
        {"[dialog]\nfile_type=-1\n", &CMain::FileType, 0},
        {"[dialog]\nfile_type=3\n", &CMain::FileType, 2},
        {"[dialog]\nauto_interval=9\n", &CMain::AutoInterval, 8},
        {"[dialog]\nauto_interval=-2\n", &CMain::AutoInterval, 0},
        {"[dialog]\nlock_pattern=6\n", &CMain::LockPattern, 5},
        {"[dialog]\nlock_pattern=-1\n", &CMain::LockPattern, 0},
        {"[dialog]\nauto_load=0\n", &CMain::AutoLoad, 0},
        {"[dialog]\nauto_load=5\n", &CMain::AutoLoad, 1},
        {"[dialog]\nauto_paint=0\n", &CMain::AutoPaint, 0},
        {"[dialog]\nauto_paint=-3\n", &CMain::AutoPaint, 1},
        {"[dialog]\nall_paint=0\n", &CMain::Animation, 1},
        {"[dialog]\nall_paint=1\n", &CMain::Animation, 0},
        {"[dialog]\nall_paint=7\n", &CMain::Animation, 0},
        // The reader's side of the file format.
        {"[dialog]\r\nplot_size=7\r\n", &CMain::PlotSize, 7},
        {" [ Dialog ] \n  PLOT_SIZE =  7  \n", &CMain::PlotSize, 7},
        {"[dialog]\nplot_size=\"7\"\n", &CMain::PlotSize, 7},
        {"[dialog]\nplot_size=7px\n", &CMain::PlotSize, 7},
        {"[dialog]\nplot_size=abc\n", &CMain::PlotSize, 1},  // not a number: 0, then the range
        {"[dialog]\nplot_size=\n", &CMain::PlotSize, 2},     // no value: the default
        {"[dialog]\n;plot_size=7\n", &CMain::PlotSize, 2},   // a comment
        {"[other]\nplot_size=7\n[dialog]\n", &CMain::PlotSize, 2},
        {"[dialog]\nplot_size=7\n[dialog]\nplot_size=9\n", &CMain::PlotSize, 7},  // first wins
        {"[dialog]\nplot_size=99999999999999999999\n", &CMain::PlotSize, 10},
        {"[dialog]\nformula=-99999999999999999999\n", &CMain::Formula, 0},
        {"plot_size=7\n", &CMain::PlotSize, 2},  // no section at all
    };
    for (const Row& row : rows) {
        WriteFile("system/config.ini", row.File);
        CMain m = Scrambled();
        LoadSettings(&m);
        EXPECT_EQ(m.*row.Member, row.Expected) << "file: " << row.File;
    }
}

TEST_F(ConfigTest, SavingAFreshFileWritesTheTenKeysInOrder) {
    struct Row {
        int Animation, AutoLoad, AutoPaint;
        const char* Flags;  // the last three lines expected
    };
    const Row rows[] = {
        {1, 1, 1, "auto_load=1\nall_paint=0\nauto_paint=1\n"},
        {0, 0, 0, "auto_load=0\nall_paint=1\nauto_paint=0\n"},
        {7, 5, -2, "auto_load=1\nall_paint=0\nauto_paint=1\n"},
    };
    for (const Row& row : rows) {
        fs::remove("system/config.ini");
        CMain m;
        m.Formula = 3;
        m.PlotSize = 10;
        m.RegionWidth = 4;
        m.RegionType = 9;  // written as it stands
        m.FileType = 1;
        m.AutoInterval = 8;
        m.LockPattern = 5;
        m.Animation = row.Animation;
        m.AutoLoad = row.AutoLoad;
        m.AutoPaint = row.AutoPaint;
        SaveSettings(&m);
        EXPECT_EQ(ReadFile("system/config.ini"),
                  std::string("[dialog]\nformula=3\nplot_size=10\nregion_width=4\nregion_type=9\n"
                              "file_type=1\nauto_interval=8\nlock_pattern=5\n") +
                      row.Flags)
            << "Animation " << row.Animation;
        EXPECT_EQ(OtherFilesInSystem("config.ini"), 0) << "no temporary file is left behind";
    }
}

TEST_F(ConfigTest, SaveThenLoadGivesTheSameSettingsBothWaysOfAllPaint) {
    for (int animation : {0, 1}) {
        CMain saved;
        saved.Formula = 2;
        saved.PlotSize = 7;
        saved.RegionWidth = 3;
        saved.RegionType = 4;
        saved.FileType = 0;
        saved.AutoInterval = 6;
        saved.LockPattern = 4;
        saved.AutoLoad = 0;
        saved.Animation = animation;
        saved.AutoPaint = 0;
        SaveSettings(&saved);
        CMain loaded = Scrambled();
        LoadSettings(&loaded);
        EXPECT_EQ(loaded.Animation, animation);
        for (int CMain::*member :
             {&CMain::Formula, &CMain::PlotSize, &CMain::RegionWidth, &CMain::RegionType, &CMain::FileType,
              &CMain::AutoInterval, &CMain::LockPattern, &CMain::AutoLoad, &CMain::AutoPaint})
            EXPECT_EQ(loaded.*member, saved.*member) << "Animation " << animation;
    }
}

// Saving into an existing file replaces the keys' lines in place and adds the
// missing keys after the section's last line; everything else stays byte for
// byte, line breaks included.
TEST_F(ConfigTest, SavingKeepsEveryOtherLineOfAnExistingFile) {
    struct Row {
        const char* Before;
        const char* After;
    };
    const char* allKeys =
        "formula=1\nplot_size=5\nregion_width=3\nregion_type=2\nfile_type=0\n"
        "auto_interval=4\nlock_pattern=3\nauto_load=0\nall_paint=1\nauto_paint=0\n";
    const Row rows[] = {
        // Keys present in another order, with spacing, a comment and another section.
        {"; my settings\n[other]\nformula=9\n\n[Dialog]\nauto_paint = 1\n  Formula=3  \nextra=abc\n"
         "; note\n\n[tail]\nx=1",
         "; my settings\n[other]\nformula=9\n\n[Dialog]\nauto_paint=0\nformula=1\nextra=abc\n"
         "; note\nplot_size=5\nregion_width=3\nregion_type=2\nfile_type=0\nauto_interval=4\n"
         "lock_pattern=3\nauto_load=0\nall_paint=1\n\n[tail]\nx=1"},
        // Windows line breaks are kept, and used for the lines added.
        {"[dialog]\r\nplot_size=9\r\n",
         "[dialog]\r\nplot_size=5\r\nformula=1\r\nregion_width=3\r\n"
         "region_type=2\r\nfile_type=0\r\nauto_interval=4\r\nlock_pattern=3\r\n"
         "auto_load=0\r\nall_paint=1\r\nauto_paint=0\r\n"},
        // No section yet, and a last line without a line break.
        {"[other]\nk=v", nullptr},
    };
    for (const Row& row : rows) {
        WriteFile("system/config.ini", row.Before);
        CMain m;
        m.Formula = 1;
        m.PlotSize = 5;
        m.RegionWidth = 3;
        m.RegionType = 2;
        m.FileType = 0;
        m.AutoInterval = 4;
        m.LockPattern = 3;
        m.AutoLoad = 0;
        m.Animation = 0;
        m.AutoPaint = 0;
        SaveSettings(&m);
        const std::string expected =
            row.After ? row.After : std::string("[other]\nk=v\n[dialog]\n") + allKeys;
        EXPECT_EQ(ReadFile("system/config.ini"), expected) << "before: " << row.Before;
    }
}

TEST_F(ConfigTest, MissingSystemFolderSavesNothing) {
    fs::remove_all("system");
    CMain m;
    m.PlotSize = 9;
    SaveSettings(&m);
    EXPECT_FALSE(fs::exists("system"));
    EXPECT_TRUE(fs::is_empty(".")) << "no file and no temporary anywhere";
    CMain loaded = Scrambled();
    LoadSettings(&loaded);
    EXPECT_EQ(loaded.PlotSize, 2) << "defaults again";

    EXPECT_EQ(LoadWindowSize(), 0);
    EXPECT_TRUE(fs::is_empty("."));
}

TEST_F(ConfigTest, WindowSizeFileIsReadNormalisedAndRewritten) {
    struct Row {
        const char* Content;  // null: no file
        int Expected;
    };
    const Row rows[] = {
        {"1\n", 1},          {"1", 1},  {"5\n", 1},   {"-3\n", 0},
        {"word\n", 0},       {"", 0},   {nullptr, 0}, {"0\n", 0},
        {"  1 trailing", 1}, {"+1", 1}, {"1.9", 1},   {"99999999999999999999", 1},
    };
    for (const Row& row : rows) {
        fs::remove("system/window_size.txt");
        if (row.Content) WriteFile("system/window_size.txt", row.Content);
        EXPECT_EQ(LoadWindowSize(), row.Expected) << "content: " << (row.Content ? row.Content : "(none)");
        EXPECT_EQ(ReadFile("system/window_size.txt"), row.Expected ? "1\n" : "0\n")
            << "content: " << (row.Content ? row.Content : "(none)");
        EXPECT_EQ(OtherFilesInSystem("window_size.txt"), 0);
    }
}

}  // namespace
