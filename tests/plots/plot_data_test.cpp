// Snapshots and points: the rings, the record counters, placement, colours,
// solo points and clearing.
#include <cstring>

#include "tests/support/fixtures.h"

namespace {

// Colour that unnamed points and solo points carry, built the same way as the site colours so the
// comparisons below match exactly.
int Black() { return KitColor(0, 0, 0); }

// The counters include the sentinels: two snapshot records (the snapshot ring and the solo ring),
// their two point sentinels and one name-entry sentinel. Each byte sum must equal its count times
// the record size.
TEST_F(PlotsTest, StartsWithEmptyRingsAndCountedSentinels) {
    CRingCensus c = CheckRings();
    EXPECT_EQ(c.Snapshots + c.SoloSnapshots + c.Entries, 0);
    EXPECT_EQ(ManageNum, 2);
    EXPECT_EQ(PlotNum, 2);
    EXPECT_EQ(PlotNameColor, 1);
    EXPECT_EQ(CPlotManageSum, 2 * static_cast<int>(sizeof(CPlotManage)));
    EXPECT_EQ(CPlotSum, 2 * static_cast<int>(sizeof(CPlot)));
    EXPECT_EQ(CPlotNameLockOnSum, static_cast<int>(sizeof(CPlotNameLockOn)));
    EXPECT_EQ(pMain->pCurrentPlotManage, pMain->pPlotManage);
    EXPECT_EQ(pMain->pPlotNameLockOn->pLockOnName, nullptr);
    CPlotNameColor* s = pMain->pPlotNameColor;
    EXPECT_EQ(s->Shown, 1);
    EXPECT_EQ(s->Color, 0);
    EXPECT_STREQ(s->Name, "");
    // The name-entry sentinel is shown, black, unnamed and unplaced.
    EXPECT_EQ(s->LegendX + s->LegendY + s->LabelX + s->LabelY, 0);
}

// Creating a snapshot raises ManageNum and PlotNum at once, because its point sentinel is made
// with it. Three points then bring PlotNum to 2 + 1 + 3 = 6, and the byte sum follows.
TEST_F(PlotsTest, SnapshotOfThreePointsCountsOneAndFourThenClears) {
    CPlotManage* m = NewPlotManage("2024/05/01", "12:00:00");
    EXPECT_EQ(ManageNum, 3);
    EXPECT_EQ(PlotNum, 3) << "the snapshot's point sentinel is made with it";
    EXPECT_STREQ(m->Date, "2024/05/01");
    EXPECT_STREQ(m->Time, "12:00:00");
    EXPECT_EQ(m->pPlot->pOwner, nullptr);
    // Arguments run name, temperature, RH, humidity, snapshot, as the placement test checks with
    // RH fixed at 50.
    for (const char* name : {"A", "B", "C"}) AddPlot(name, 20.0, 50.0, 0.01, m);
    AppendPlotManage(m);

    CRingCensus c = CheckRings();
    EXPECT_EQ(c.Snapshots, 1);
    EXPECT_EQ(c.Points, 3);
    EXPECT_EQ(ManageNum, 2 + 1);
    EXPECT_EQ(PlotNum, 2 + 4);
    EXPECT_EQ(CPlotManageSum, 3 * static_cast<int>(sizeof(CPlotManage)));
    EXPECT_EQ(CPlotSum, 6 * static_cast<int>(sizeof(CPlot)));

    // Points go in at the front: the last added comes first.
    std::vector<std::string> order;
    for (CPlot* p : SnapshotPoints(m)) order.emplace_back(p->Name);
    EXPECT_EQ(order, (std::vector<std::string>{"C", "B", "A"}));

    // The mark is set just before, so its disappearance proves that ClearPlots redrew PlotScreen.
    MarkPlotScreen();
    ClearPlots();
    EXPECT_FALSE(PlotScreenMarked()) << "clearing redraws PlotScreen";
    c = CheckRings();
    EXPECT_EQ(c.Snapshots, 0);
    EXPECT_EQ(ManageNum, 2);
    EXPECT_EQ(PlotNum, 2);
}

// The first append moves current onto the new snapshot. After AutoPaint is set to 0, later appends
// leave current where it was.
TEST_F(PlotsTest, AppendingLinksAtTheEndAndMovesCurrentOnlyWithAutoPaint) {
    CPlotManage* sentinel = pMain->pPlotManage;
    // A null snapshot is ignored and the ring stays empty.
    AppendPlotManage(nullptr);
    CheckRings();
    EXPECT_EQ(sentinel->pNext, sentinel);

    CPlotManage* first = NewPlotManage("d1", "t1");
    AppendPlotManage(first);
    CheckRings();
    EXPECT_EQ(sentinel->pNext, first);
    EXPECT_EQ(sentinel->pPrev, first);
    EXPECT_EQ(pMain->pCurrentPlotManage, first);

    pMain->AutoPaint = 0;
    CPlotManage* second = NewPlotManage("d2", "t2");
    AppendPlotManage(second);
    CheckRings();
    CPlotManage* third = NewPlotManage("d3", "t3");
    AppendPlotManage(third);
    CheckRings();
    EXPECT_EQ(Snapshots(), (std::vector<CPlotManage*>{first, second, third})) << "oldest first along pNext";
    EXPECT_EQ(sentinel->pPrev, third);
    EXPECT_EQ(pMain->pCurrentPlotManage, first) << "AutoPaint 0 leaves the current snapshot";

    pMain->AutoPaint = 1;
    // A solo snapshot carries no date or time, and a null one is ignored like in AppendPlotManage.
    CPlotManage* solo = NewPlotManage(nullptr, nullptr);
    AppendSoloPlotManage(solo);
    AppendSoloPlotManage(nullptr);
    CRingCensus c = CheckRings();
    EXPECT_EQ(c.SoloSnapshots, 1);
    EXPECT_EQ(pMain->pSoloPlotManage->pPrev, solo);
    EXPECT_EQ(pMain->pCurrentPlotManage, first) << "a solo snapshot never becomes current";

    ClearPlots();
    c = CheckRings();
    EXPECT_EQ(c.Snapshots + c.SoloSnapshots, 0);
    // ClearPlots puts current back on the sentinel.
    EXPECT_EQ(pMain->pCurrentPlotManage, sentinel);
}

// PlotNum 5 is the two sentinels, this snapshot's sentinel and both points. The unnamed point is
// counted like the named one.
TEST_F(PlotsTest, DestroyingAnUnlinkedSnapshotCountsEveryRecordOff) {
    CPlotManage* m = NewPlotManage("d", "t");
    AddPlot("A", 1.0, 2.0, 0.003, m);
    AddPlot("", 1.0, 2.0, 0.003, m);
    EXPECT_EQ(PlotNum, 5);
    DestroyPlotManage(m);
    // A null snapshot is accepted and changes nothing.
    DestroyPlotManage(nullptr);
    CheckRings();
    EXPECT_EQ(ManageNum, 2);
    EXPECT_EQ(PlotNum, 2);
}

// Positions come from the single-precision values, truncated toward zero.
TEST_F(PlotsTest, PointsArePlacedByTruncationFromSinglePrecision) {
    // The rows imply x = 752 + 20 · temperature and y = 1173 − 25000 · humidity, computed in
    // float. For example, 10 °C and 0.02 give 952 and 673.
    struct Row {
        double Temp;      // °C
        double Humidity;  // kg/kg(DA)
        int X, Y;         // chart pixels
        const char* Why;
    };
    // The row for −37.62 °C gives −0.4, which truncates to 0. For 0.35 °C, 0.35f lies just below
    // 0.35, so 758.99… truncates to 758.
    const Row rows[] = {
        {-30.0, 0.0, 152, 1173, "left and bottom edges"},
        {50.0, 0.04, 1752, 173, "right and top edges"},
        {10.0, 0.02, 952, 673, "middle"},
        {-37.62, 0.0, 0, 1173, "-0.4 truncates to 0, not -1"},
        {0.35, 0.00028, 758, 1165, "from the float: the double would give 759 and 1166"},
    };
    CPlotManage* m = NewPlotManage("d", "t");
    AppendPlotManage(m);
    for (const Row& r : rows) {
        AddPlot("", r.Temp, 50.0, r.Humidity, m);
        CPlot* p = m->pPlot->pNext;
        EXPECT_EQ(p->Temp, static_cast<float>(r.Temp)) << r.Why;
        EXPECT_EQ(p->Humidity, static_cast<float>(r.Humidity)) << r.Why;
        EXPECT_EQ(p->RH, 50.0f);
        EXPECT_EQ(p->X, r.X) << r.Why << ": temp " << r.Temp;
        EXPECT_EQ(p->Y, r.Y) << r.Why << ": humidity " << r.Humidity;
    }
    CheckRings();
}

// The colour file's lines are handed to entries in the order sites are first met: north takes red
// and south takes blue. A second north reuses its entry, and an unnamed point stays black.
TEST_F(PlotsTest, NamedPointsTakeTheirSiteColourAndUnnamedAreBlack) {
    WriteFile("system/color_set.txt", "255,0,0\n0,0,255\n");
    LoadColorSet();
    CPlotManage* m = NewPlotManage("d", "t");
    AppendPlotManage(m);
    AddPlot("north", 20.0, 50.0, 0.01, m);
    AddPlot("south", 20.0, 50.0, 0.01, m);
    AddPlot("north", 21.0, 40.0, 0.01, m);
    AddPlot("", 21.0, 40.0, 0.01, m);
    CRingCensus c = CheckRings();
    EXPECT_EQ(c.Entries, 2) << "the same name shares one entry; an empty name takes none";

    // Points run newest first: the unnamed one, north, south, north.
    std::vector<CPlot*> points = SnapshotPoints(m);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0]->Color, Black());
    EXPECT_EQ(points[1]->Color, KitColor(255, 0, 0));
    EXPECT_EQ(points[2]->Color, KitColor(0, 0, 255));
    EXPECT_EQ(points[3]->Color, KitColor(255, 0, 0));
    std::vector<CPlotNameColor*> entries = Entries();
    EXPECT_STREQ(entries[0]->Name, "north");
    EXPECT_STREQ(entries[1]->Name, "south");

    // Clearing frees the names (every byte) but keeps colours and Shown.
    entries[1]->Shown = 0;
    // The entries survive the clear with their colours and Shown, and only their names are zeroed.
    ClearPlots();
    c = CheckRings();
    EXPECT_EQ(c.Entries, 2);
    // Every byte of the name must be compared, not just the first, because each name is checked
    // for full blanking.
    const char zeros[PLOT_NAME_SIZE] = {};
    for (CPlotNameColor* e : entries) EXPECT_EQ(std::memcmp(e->Name, zeros, PLOT_NAME_SIZE), 0);
    EXPECT_EQ(entries[0]->Color, KitColor(255, 0, 0));
    EXPECT_EQ(entries[1]->Shown, 0);

    // The next site met takes the first entry again.
    m = NewPlotManage("d2", "t2");
    AppendPlotManage(m);
    AddPlot("east", 20.0, 50.0, 0.01, m);
    // The first blank entry is taken again, so east inherits north's red.
    EXPECT_EQ(m->pPlot->pNext->Color, KitColor(255, 0, 0));
    EXPECT_STREQ(entries[0]->Name, "east");

    // Clearing empty rings still blanks the names and redraws.
    ClearPlots();
    // The second clear runs on already empty rings, and the mark shows it still redraws
    // PlotScreen.
    MarkPlotScreen();
    ClearPlots();
    EXPECT_FALSE(PlotScreenMarked());
    EXPECT_STREQ(entries[0]->Name, "");
    CheckRings();
}

// Each PlaceSoloPlot adds a solo snapshot holding one black, unnamed point built from the cursor
// fields. It creates no name entry and leaves current untouched.
TEST_F(PlotsTest, SoloPointTakesTheCursorValuesAndIsBlack) {
    CPlotManage* shown = NewPlotManage("d", "t");
    AppendPlotManage(shown);
    pMain->CursorTemp = 20.0;
    pMain->CursorRH = 50.0;
    pMain->CursorHumidity = 0.012;  // not derived from 20 °C and 50 %: taken as it is
    MarkPlotScreen();
    PlaceSoloPlot();
    EXPECT_FALSE(PlotScreenMarked()) << "placing a solo point redraws PlotScreen";
    pMain->CursorTemp = -5.0;
    PlaceSoloPlot();

    CRingCensus c = CheckRings();
    EXPECT_EQ(c.SoloSnapshots, 2);
    EXPECT_EQ(c.SoloPoints, 2);
    EXPECT_EQ(c.Entries, 0);
    EXPECT_EQ(pMain->pCurrentPlotManage, shown);
    CPlotManage* solo = pMain->pSoloPlotManage->pNext;
    EXPECT_STREQ(solo->Date, "");
    EXPECT_STREQ(solo->Time, "");
    CPlot* p = solo->pPlot->pNext;
    EXPECT_EQ(p->Temp, 20.0f);
    EXPECT_EQ(p->RH, 50.0f);
    EXPECT_EQ(p->Humidity, 0.012f);
    // 20 °C gives 752 + 400 = 1152. 0.012 gives 1173 − 300 = 873 before float rounding, which is
    // explained on the next line.
    EXPECT_EQ(p->X, 1152);
    EXPECT_EQ(p->Y, 872) << "0.012f lies just above 0.012: 872.99999... truncates to 872";
    EXPECT_EQ(p->Color, Black());
    EXPECT_STREQ(p->Name, "");
    // The pixel is opaque black: full alpha with zero colour.
    EXPECT_EQ(PlotScreenPixel(p->X, p->Y), 0xFF000000u) << "drawn black at its place";
    EXPECT_EQ(pMain->pSoloPlotManage->pPrev->pPlot->pNext->Temp, -5.0f);

    ClearPlots();
    c = CheckRings();
    EXPECT_EQ(c.SoloSnapshots + c.Snapshots, 0);
}

// Texts are cut to their room, never inside a two-byte CP932 character.
TEST(PlotTextTest, CopiesAreCutToTheirRoomOnCharacterBoundaries) {
    const std::string kanji = "\x95\x5c";  // a two-byte character whose trail byte is 0x5C
    const std::string kana = "\xb1";       // a one-byte half-width katakana
    // Max is the room in bytes for text. At most Max bytes are copied, plus the terminator.
    struct Row {
        std::string In;
        int Max;
        std::string Out;
    };
    // 99 'a' plus the two-byte character make 101 bytes, so it fits in a room of 101. With 100 'a'
    // it would end at 102, so it is dropped whole. The one-byte katakana is not taken as a lead
    // byte: 1 + 2·4 = 9 bytes fit a room of 9, while a room of 8 keeps 1 + 2·3 = 7.
    const Row rows[] = {
        {"", 11, ""},
        {"2024/05/01", 11, "2024/05/01"},
        {"2024/05/01XY", 11, "2024/05/01X"},
        {std::string(101, 'a'), 101, std::string(101, 'a')},
        {std::string(150, 'a'), 101, std::string(101, 'a')},
        {std::string(99, 'a') + kanji + "b", 101, std::string(99, 'a') + kanji},
        {std::string(100, 'a') + kanji, 101, std::string(100, 'a')},
        {kana + kanji + kanji + kanji + kanji, 9, kana + kanji + kanji + kanji + kanji},
        {kana + kanji + kanji + kanji + kanji + "x", 8, kana + kanji + kanji + kanji},
    };
    for (const Row& r : rows) {
        // The buffer reaches past any room, and 0x7f fills it as a marker. The byte at Max + 1
        // must keep that marker, which proves nothing was written beyond the terminator.
        char out[PLOT_NAME_SIZE + 60];
        std::memset(out, 0x7f, sizeof out);
        CopyPlotText(out, r.In.c_str(), r.Max);
        EXPECT_EQ(std::string(out), r.Out) << "input of " << r.In.size() << " bytes, room " << r.Max;
        EXPECT_EQ(out[r.Max + 1], 0x7f) << "wrote past the room";
    }
    // A null source yields an empty string.
    char out[4] = "xyz";
    CopyPlotText(out, nullptr, 3);
    EXPECT_STREQ(out, "");
}

// The rooms shown by the results are 11 bytes for the date, 9 for the time and 101 for a name. The
// name entry gets the same cut as the point.
TEST_F(PlotsTest, OverlongNamesDatesAndTimesAreCut) {
    CPlotManage* m = NewPlotManage("2024/05/01-extra", "12:00:00.123");
    AppendPlotManage(m);
    AddPlot(std::string(300, 'n').c_str(), 20.0, 50.0, 0.01, m);
    EXPECT_STREQ(m->Date, "2024/05/01-");
    EXPECT_STREQ(m->Time, "12:00:00.");
    EXPECT_EQ(std::string(m->pPlot->pNext->Name), std::string(101, 'n'));
    EXPECT_EQ(std::string(Entries()[0]->Name), std::string(101, 'n'));
    CheckRings();
}

}  // namespace

// Memory is held down by freeing the oldest snapshots, never the shown one
// nor the newest: the rings and counters agree afterwards and the drawn layer
// is redrawn only when something went.
TEST_F(PlotsTest, FreeingOldestSnapshotsKeepsTheShownAndNewestOnes) {
    // Cap is the total point count to stay under, and 0 means no cap. On row two, 100 points
    // exceed 99, so one snapshot of ten goes and 90 remain. On row three the shown oldest stays,
    // and six go, leaving it and the three newest: 40 points.
    const struct {
        int Snapshots, Points;  // of 10 points each
        int Shown;              // index of the shown snapshot, oldest = 0
        long Cap;
        int Freed;  // snapshots freed
        long Left;  // points left
    } rows[] = {
        {10, 10, 9, 100, 0, 100},  // at the cap: nothing to do
        {10, 10, 9, 99, 1, 90},    // one over: down to nine tenths
        {10, 10, 0, 50, 6, 40},    // the shown oldest one stays
        {10, 10, 3, 10, 8, 20},    // everything but the shown and the newest
        {3, 10, 2, 0, 0, 30},      // no cap
    };
    for (const auto& r : rows) {
        ClearPlots();
        std::vector<CPlotManage*> made;
        for (int s = 0; s < r.Snapshots; s++) {
            CPlotManage* m = NewShownSnapshot();
            // Names alternate B and A, so every snapshot refills the same two entries.
            for (int p = 0; p < r.Points; p++) AddPlot(p % 2 ? "A" : "B", 10.0 + s, 40.0 + p, 0.005 + 0.0002 * p, m);
            made.push_back(m);
        }
        // The snapshot is set as current by hand, so that any index, including the oldest, can be
        // the protected one.
        pMain->pCurrentPlotManage = made[r.Shown];
        // The mark is set before freeing. It must vanish exactly when at least one snapshot was
        // freed.
        MarkPlotScreen();
        // FreeOldestSnapshots returns the number of snapshots it freed.
        EXPECT_EQ(FreeOldestSnapshots(r.Cap), r.Freed) << "cap " << r.Cap;
        const CRingCensus c = CheckRings();
        EXPECT_EQ(c.Snapshots, r.Snapshots - r.Freed) << "cap " << r.Cap;
        EXPECT_EQ(PlotPointCount(), r.Left) << "cap " << r.Cap;
        // PlotPointCount must agree with a walk of both rings, solo points included.
        EXPECT_EQ(PlotPointCount(), c.Points + c.SoloPoints);
        EXPECT_EQ(pMain->pCurrentPlotManage, made[r.Shown]) << "the shown snapshot survives";
        const std::vector<CPlotManage*> left = Snapshots();
        EXPECT_NE(std::find(left.begin(), left.end(), made[r.Shown]), left.end());
        // Snapshots() runs oldest first, so its last element is the newest snapshot.
        EXPECT_EQ(left.back(), made.back()) << "the newest stays";
        EXPECT_EQ(PlotScreenMarked(), r.Freed == 0) << "a freeing redraws, nothing else does";
    }
}
