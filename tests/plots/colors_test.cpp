// Site names and colours: the list, its lookups and system/color_set.txt.
#include <cstdlib>

#include "tests/support/fixtures.h"

namespace {

// A relative path, so every read and write lands in whatever the current working directory is for
// the test.
const char COLOR_FILE[] = "system/color_set.txt";

TEST_F(PlotsTest, SavedColoursGoToTheFirstSitesAndANewSiteGetsARandomOne) {
    // Three saved lines become three nameless entries before any site exists, and the fourth site
    // later gets a fresh colour.
    WriteFile(COLOR_FILE, "10,20,30\n40,50,60\n70,80,90\n");
    LoadColorSet();
    CRingCensus c = CheckRings();
    EXPECT_EQ(c.Entries, 3);
    EXPECT_EQ(CountPlotNameColor(), 3);

    // The fourth site's colour: three draws, blue first, then green, then red.
    std::srand(7);
    // The draws run blue, green, red, so the expected colour below is built as KitColor(red,
    // green, blue); reseeding with 7 makes AddPlot for s4 repeat exactly these three draws.
    int blue = std::rand() % 256;
    int green = std::rand() % 256;
    int red = std::rand() % 256;
    // With blue equal to red, a reversed draw order would give the same colour and pass unnoticed.
    ASSERT_NE(blue, red) << "pick a seed whose first and third draws differ";
    std::srand(7);

    CPlotManage* m = NewShownSnapshot();
    // The first three names take the loaded entries in list order, so their colours are the file's
    // lines, not random ones.
    for (const char* name : {"s1", "s2", "s3", "s4"}) AddPlot(name, 20.0, 50.0, 0.01, m);
    c = CheckRings();
    EXPECT_EQ(c.Entries, 4);

    struct Row {
        const char* Name;
        int Color;
        int LabelX, LabelY, LegendX, LegendY;  // window / chart pixels
    };
    const Row rows[] = {
        {"s1", KitColor(10, 20, 30), 30, 190, 210, 225},
        {"s2", KitColor(40, 50, 60), 30, 210, 210, 245},
        {"s3", KitColor(70, 80, 90), 30, 230, 210, 265},
        {"s4", KitColor(red, green, blue), 30, 250, 210, 285},
    };
    std::vector<CPlotNameColor*> entries = Entries();
    for (size_t i = 0; i < entries.size(); i++) {
        const Row& r = rows[i];
        CPlotNameColor* e = entries[i];
        EXPECT_STREQ(e->Name, r.Name);
        EXPECT_EQ(e->Color, r.Color) << r.Name;
        EXPECT_EQ(e->Shown, 1) << r.Name;
        EXPECT_EQ(e->LabelX, r.LabelX) << r.Name;
        EXPECT_EQ(e->LabelY, r.LabelY) << r.Name;
        EXPECT_EQ(e->LegendX, r.LegendX) << r.Name;
        EXPECT_EQ(e->LegendY, r.LegendY) << r.Name;
        EXPECT_EQ(GetPlotNameColor(r.Name), r.Color) << r.Name;
    }
}

TEST_F(PlotsTest, NamesAreSitesByteForByte) {
    CPlotManage* m = NewShownSnapshot();
    // A name met again makes no entry and keeps its colour; letter case and a
    // trailing blank make different sites.
    const char* names[] = {"site", "Site", "site ", "site", "Site", "site "};
    // Six calls but three distinct byte strings, so exactly three entries and no new colour for
    // the repeats.
    for (const char* n : names) AddPlot(n, 20.0, 50.0, 0.01, m);
    std::vector<CPlotNameColor*> entries = Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_STREQ(entries[0]->Name, "site");
    EXPECT_STREQ(entries[1]->Name, "Site");
    EXPECT_STREQ(entries[2]->Name, "site ");
    // A name that already has an entry is not registered again, whatever its case.
    EXPECT_EQ(RegisterPlotName("site"), nullptr);
    EXPECT_EQ(RegisterPlotName("Site"), nullptr);
    for (CPlot* p : SnapshotPoints(m)) EXPECT_EQ(p->Color, GetPlotNameColor(p->Name)) << p->Name;

    // An unknown name has no colour but counts as shown, so points of unregistered names are not
    // hidden by this lookup.
    EXPECT_EQ(GetPlotNameColor("nowhere"), PLOT_COLOR_NOT_FOUND);
    EXPECT_EQ(GetPlotNameShown("nowhere"), 1);
    entries[1]->Shown = 0;
    EXPECT_EQ(GetPlotNameShown("Site"), 0);
    EXPECT_EQ(GetPlotNameShown("site"), 1);

    // Once the names are freed, an empty name finds the first free entry.
    ClearPlots();
    // After the clear every entry is nameless, and the empty name resolves to entries[0], the
    // first one.
    entries[0]->Shown = 0;
    EXPECT_EQ(GetPlotNameShown(""), 0);
    EXPECT_EQ(GetPlotNameColor(""), entries[0]->Color);
    // Registering reuses that first free entry in place rather than appending.
    EXPECT_EQ(RegisterPlotName("other"), entries[0]) << "the first free entry receives a name";
    CheckRings();
}

TEST_F(PlotsTest, SavingWritesOneLinePerEntryInListOrderAndFreesThem) {
    WriteFile(COLOR_FILE, "255,0,0\n0,128,255\n");
    LoadColorSet();
    CPlotManage* m = NewShownSnapshot();
    for (const char* name : {"a", "b", "c", "d", "e"}) AddPlot(name, 20.0, 50.0, 0.01, m);
    // A clear and a second set of sites reuse the entries: still five lines.
    ClearPlots();
    m = NewShownSnapshot();
    for (const char* name : {"x", "y"}) AddPlot(name, 20.0, 50.0, 0.01, m);
    std::vector<CPlotNameColor*> entries = Entries();
    ASSERT_EQ(entries.size(), 5u);
    entries[1]->Color = KitColor(1, 2, 3);  // as the colour dialog would

    std::string expected = "255,0,0\n1,2,3\n";
    for (size_t i = 2; i < entries.size(); i++) {
        int r = 0, g = 0, b = 0;
        KitSplitColor(entries[i]->Color, &r, &g, &b);
        expected += std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "\n";
    }
    // Saving follows the clear, so nameless entries are written too, one line each.
    ClearPlots();
    SaveColorSet();
    EXPECT_EQ(ReadFile(COLOR_FILE), expected);
    EXPECT_EQ(CheckRings().Entries, 0);
    EXPECT_EQ(PlotNameColor, 1);
    EXPECT_FALSE(std::filesystem::exists("system/color_set.txt.tmp")) << "the temporary file is renamed away";

    // What was saved comes back in the same places.
    LoadColorSet();
    entries = Entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0]->Color, KitColor(255, 0, 0));
    EXPECT_EQ(entries[1]->Color, KitColor(1, 2, 3));
}

TEST_F(PlotsTest, ColourFileThatCannotBeWrittenLeavesTheOldOne) {
    WriteFile(COLOR_FILE, "1,1,1\n");
    LoadColorSet();
    AddPlot("a", 20.0, 50.0, 0.01, NewShownSnapshot());
    AddPlot("b", 20.0, 50.0, 0.01, pMain->pPlotManage->pPrev);
    // The temporary file cannot be created: the old file stays as it was.
    std::filesystem::create_directory("system/color_set.txt.tmp");
    SaveColorSet();
    EXPECT_EQ(ReadFile(COLOR_FILE), "1,1,1\n");
    EXPECT_EQ(CheckRings().Entries, 0) << "the entries are freed all the same";
    std::filesystem::remove("system/color_set.txt.tmp");

    // No system directory: nothing is read, nothing written.
    std::filesystem::remove_all("system");
    LoadColorSet();
    EXPECT_EQ(CheckRings().Entries, 0);
    // With nothing loaded, this site creates its own entry, which the save must free without
    // recreating the directory.
    AddPlot("c", 20.0, 50.0, 0.01, pMain->pPlotManage->pPrev);
    SaveColorSet();
    EXPECT_FALSE(std::filesystem::exists("system"));
    EXPECT_EQ(CheckRings().Entries, 0);
}

// Every line makes exactly one entry; missing components are 0 and
// components are held to 0..255.
TEST_F(PlotsTest, EveryColourLineMakesOneEntryOfADefinedColour) {
    struct Row {
        std::string Line;
        int R, G, B;
    };
    // A value above 255 or past the integer range saturates to 255 and a negative one to 0; " 7 ,
    // 8, 9" keeps only the first component; a line with no newline at the end still counts.
    const Row rows[] = {
        {"12,34,56\n", 12, 34, 56},
        {"abc\n", 0, 0, 0},
        {"1,2\n", 1, 2, 0},
        {"\n", 0, 0, 0},
        {"300,-5,128\n", 255, 0, 128},
        {"99999999999999999999999,1,2\n", 255, 1, 2},
        {" 7 , 8, 9\n", 7, 0, 0},
        {"4,5,6" + std::string(400, ' ') + "\n", 4, 5, 6},
        {"7,8,9\r\n", 7, 8, 9},
        {"10,11,12", 10, 11, 12},
    };
    std::string file;
    for (const Row& r : rows) file += r.Line;
    WriteFile(COLOR_FILE, file);
    LoadColorSet();
    std::vector<CPlotNameColor*> entries = Entries();
    // Ten lines give ten entries, including the blank line and the one that is not a number.
    ASSERT_EQ(entries.size(), std::size(rows));
    std::string saved;
    for (size_t i = 0; i < entries.size(); i++) {
        const Row& r = rows[i];
        EXPECT_EQ(entries[i]->Color, KitColor(r.R, r.G, r.B)) << "line " << i << ": " << r.Line.substr(0, 30);
        EXPECT_STREQ(entries[i]->Name, "");
        // Loaded entries get label rows in file order, e.g. the tenth line (i = 9) sits at 190 +
        // 180 = 370.
        EXPECT_EQ(entries[i]->LabelY, 190 + 20 * static_cast<int>(i));
        saved += std::to_string(r.R) + "," + std::to_string(r.G) + "," + std::to_string(r.B) + "\n";
    }
    SaveColorSet();
    // The file written back holds the clamped values, e.g. "abc" comes back as "0,0,0" and
    // "300,-5,128" as "255,0,128".
    EXPECT_EQ(ReadFile(COLOR_FILE), saved);
}

}  // namespace
