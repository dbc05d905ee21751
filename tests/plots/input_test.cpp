// The keyboard and mouse handling fed with real SDL events through the kit,
// frame by frame as the loop runs it: message processing, ProcessInput, the
// frame update. The colour dialog is the real GTK one, answered by script.
#include "tests/support/fixtures.h"
#include "platform/dialog.h"

namespace {

#ifndef KIT_TEST_INPUT

TEST(InputTest, NeedsTheKitsTestInput) {
    GTEST_SKIP() << "the kit offers no test input (KitTestKey and friends) to feed events through";
}

#else

// Three snapshots of sites A, B, C (entries 0..2, the fourth entry free) and
// the frame as the loop runs it, without the drawing.
class InputTest : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        for (int i = 0; i < 3; i++) {
            CPlotManage* m = Snapshot("2024/05/01", i == 0 ? "10:00:00" : i == 1 ? "10:01:00" : "10:02:00");
            Points.push_back(Reading(m, "A", 10.0 * i, 0.010));
            Reading(m, "B", 10.0 * i, 0.012);
            Reading(m, "C", 10.0 * i, 0.014);
            Snaps.push_back(m);
        }
        MouseTo(600, 500);
        Frame();
    }

    static void Frame() {
        KitProcessMessages();
        ProcessInput();
        UpdateFrame(pMain);
    }
    static void Tap(int dik) {
        KitTestKey(dik, 1);
        KitTestKey(dik, 0);
    }
    void MouseTo(int x, int y) {
        X = x;
        Y = y;
        KitTestMouseMove(x, y);
    }
    void Button(int button, int down) { KitTestMouseButton(button, down, X, Y); }
    // Window pixel inside entry i's label.
    void MouseToLabel(int i) { MouseTo(Entry(i)->LabelX + 2, Entry(i)->LabelY + 7); }
    // Index of the current snapshot, -1 for the sentinel.
    int Current() const {
        for (size_t i = 0; i < Snaps.size(); i++)
            if (pMain->pCurrentPlotManage == Snaps[i]) return static_cast<int>(i);
        return pMain->pCurrentPlotManage == pMain->pPlotManage ? -1 : -2;
    }
    static int SoloCount() {
        int n = 0;
        for (CPlotManage* m = pMain->pSoloPlotManage->pNext; m != pMain->pSoloPlotManage; m = m->pNext) n++;
        return n;
    }

    std::vector<CPlot*> Points;  // site A's point in each snapshot
    std::vector<CPlotManage*> Snaps;
    int X = 0, Y = 0;  // window pixels of the pointer
};

// Z is a press: holding it places one point, a tap between two frames places
// one, each new press another. The point lies at the cursor of the frame before.
TEST_F(InputTest, ZPlacesOneSoloPointPerPressAtTheCursor) {
    MouseTo(400, 300);
    Frame();
    const int graphX = pMain->MouseGraphX, graphY = pMain->MouseGraphY;
    const struct {
        int Down, Up, Solo;
    } frames[] = {
        {1, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 1}, {0, 0, 1}, {1, 1, 2}, {0, 0, 2}, {1, 0, 3}, {0, 0, 3},
    };
    int i = 0;
    for (const auto& f : frames) {
        if (f.Down) KitTestKey(KEY_Z, 1);
        if (f.Up) KitTestKey(KEY_Z, 0);
        Frame();
        EXPECT_EQ(SoloCount(), f.Solo) << "frame " << i++;
    }
    CPlot* solo = pMain->pSoloPlotManage->pPrev->pPlot->pNext;
    EXPECT_NEAR(solo->X, graphX, 1) << "solo point x [chart pixels]";
    EXPECT_NEAR(solo->Y, graphY, 1) << "solo point y [chart pixels]";
    EXPECT_EQ(PixelOf(pMain->PlotScreen, solo->X, solo->Y), OPAQUE) << "a black point on the layer at once";
}

TEST_F(InputTest, CClearsEveryPointAndSiteName) {
    KitTestKey(KEY_Z, 1);
    Frame();
    KitTestKey(KEY_Z, 0);
    Frame();
    ASSERT_EQ(SoloCount(), 1);
    Tap(KEY_C);
    Frame();
    EXPECT_EQ(pMain->pPlotManage->pNext, pMain->pPlotManage);
    EXPECT_EQ(pMain->pSoloPlotManage->pNext, pMain->pSoloPlotManage);
    EXPECT_EQ(pMain->pCurrentPlotManage, pMain->pPlotManage);
    for (int i = 0; i < 4; i++) EXPECT_EQ(Entry(i)->Name[0], 0) << "entry " << i;
    EXPECT_EQ(PlotLayer().Count(0, 0, CHART_WIDTH, CHART_HEIGHT, 0u), CHART_WIDTH * CHART_HEIGHT);
}

// Home and End are presses, B and N act in every frame they are held; the walk
// wraps. Each switches AutoPaint off, in the all view too, where nothing moves.
TEST_F(InputTest, SteppingKeysWrapAndSwitchAutoPaintOff) {
    const struct {
        int Animation, From, Key, Frames, To;
    } rows[] = {
        {1, 0, KEY_HOME, 1, 2}, {1, 2, KEY_END, 1, 0},  {1, 1, KEY_HOME, 3, 2}, {1, 1, KEY_END, 3, 0},
        {1, 0, KEY_B, 1, 2},    {1, 2, KEY_B, 2, 0},    {1, 2, KEY_N, 1, 0},    {1, 0, KEY_N, 2, 2},
        {1, 0, KEY_N, 4, 1},    {0, 1, KEY_HOME, 1, 1}, {0, 1, KEY_END, 1, 1},  {0, 1, KEY_B, 2, 1},
        {0, 1, KEY_N, 2, 1},
    };
    for (const auto& r : rows) {
        pMain->Animation = r.Animation;
        pMain->pCurrentPlotManage = Snaps[r.From];
        pMain->AutoPaint = 1;
        KitTestKey(r.Key, 1);
        for (int f = 0; f < r.Frames; f++) Frame();
        KitTestKey(r.Key, 0);
        Frame();
        EXPECT_EQ(Current(), r.To) << "key " << r.Key << " held " << r.Frames << " frames from " << r.From
                                   << (r.Animation ? " (one snapshot)" : " (all)");
        EXPECT_EQ(pMain->AutoPaint, 0) << "key " << r.Key;
    }
    // With no snapshot every key stays at the sentinel.
    pMain->Animation = 1;
    Tap(KEY_C);
    Frame();
    for (int key : {KEY_HOME, KEY_END, KEY_B, KEY_N}) {
        Tap(key);
        Frame();
        EXPECT_EQ(Current(), -1) << "key " << key << " on an empty ring";
    }
}

// The wheel steps only in the one-snapshot view and leaves AutoPaint alone;
// turns made in the all view wait in the kit until that view asks.
TEST_F(InputTest, WheelStepsWithoutAutoPaintAndWaitsInTheAllView) {
    const struct {
        int Animation, Notches, To;
    } frames[] = {
        {1, 1, 1}, {1, -2, 2}, {1, 0, 2}, {0, 1, 2}, {0, 1, 2}, {1, 0, 1}, {1, -4, 0},
    };
    pMain->pCurrentPlotManage = Snaps[0];
    int i = 0;
    for (const auto& f : frames) {
        pMain->Animation = f.Animation;
        if (f.Notches) KitTestMouseWheel(f.Notches);
        Frame();
        EXPECT_EQ(Current(), f.To) << "frame " << i++;
        EXPECT_EQ(pMain->AutoPaint, 1);
    }
}

TEST_F(InputTest, HoverFindsTheLabelUnderTheMouse) {
    CPlotNameColor* e = Entry(1);
    const int w = TextWidth(e->Name);
    const struct {
        int X, Y, Entry;
    } rows[] = {
        {e->LabelX - 19, e->LabelY, 1},          {e->LabelX + w, e->LabelY + 15, 1},
        {e->LabelX - 20, e->LabelY, -1},         {e->LabelX + w + 1, e->LabelY, -1},
        {e->LabelX, e->LabelY - 1, -1},          {e->LabelX, e->LabelY + 16, -1},
        {Entry(0)->LabelX, Entry(0)->LabelY, 0}, {Entry(3)->LabelX, Entry(3)->LabelY + 5, -1},  // free entry
    };
    for (const auto& r : rows) {
        MouseTo(r.X, r.Y);
        Frame();
        EXPECT_EQ(pMain->pPlotNameLockOn->pLockOnName, r.Entry < 0 ? nullptr : Entry(r.Entry))
            << "mouse " << r.X << "," << r.Y;
    }
}

// A right press on a label hides or shows that site; the layer follows at once.
TEST_F(InputTest, RightClickTogglesTheSiteUnderTheMouse) {
    CPlot* b = Points[2]->pPrev;  // B in the newest snapshot (added after A, so before it in the ring)
    ASSERT_STREQ(b->Name, "B");
    // A tap between two frames counts as a press in the next one; the button
    // is then seen held in that frame, so a press needs a frame without it before.
    const struct {
        int OnLabel, Down, Up, Shown;
    } frames[] = {
        {1, 1, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 1}, {1, 0, 0, 1},
        {0, 1, 1, 1}, {0, 0, 0, 1}, {1, 1, 0, 0}, {1, 0, 1, 0},
    };
    int i = 0;
    for (const auto& f : frames) {
        if (f.OnLabel)
            MouseToLabel(1);
        else
            MouseTo(300, 400);
        if (f.Down) Button(2, 1);
        if (f.Up) Button(2, 0);
        Frame();
        EXPECT_EQ(Entry(1)->Shown, f.Shown) << "frame " << i;
        EXPECT_EQ(PixelOf(pMain->PlotScreen, b->X, b->Y), f.Shown ? OPAQUE | SITE_COLORS[1] : 0u)
            << "frame " << i;
        EXPECT_EQ(Entry(0)->Shown, 1);
        i++;
    }
}

// A left press on a shown site's label opens the colour dialog with its
// colour; a hidden site's label, a cancel, or a press that began elsewhere
// change nothing. The scripted answer waits for the next dialog, so a press
// that opened none leaves it for the next one.
TEST_F(InputTest, LeftClickRecoloursAShownSiteOnly) {
    if (!DialogToolkitReady()) GTEST_SKIP() << "the colour dialog needs an X display";
    CPlot* a = Points[2];
    const int c1 = Entry(1)->Color, c2 = Entry(2)->Color;
    ASSERT_NE(Entry(0)->Color, KitColor(10, 200, 30));
    auto press = [&](int label) {
        if (label >= 0)
            MouseToLabel(label);
        else
            MouseTo(300, 400);
        Button(1, 1);
        Frame();
        Button(1, 0);
        Frame();
    };

    DialogScriptChooseColor(1, 10, 200, 30);
    Entry(1)->Shown = 0;
    press(1);
    EXPECT_EQ(Entry(1)->Color, c1) << "hidden site";
    press(-1);
    press(0);
    EXPECT_EQ(Entry(0)->Color, KitColor(10, 200, 30)) << "the first dialog opened takes the answer";
    EXPECT_EQ(a->Color, KitColor(10, 200, 30)) << "its points follow";
    EXPECT_EQ(PixelOf(pMain->PlotScreen, a->X, a->Y), OPAQUE | 0x0AC81Eu) << "and the layer";

    DialogScriptChooseColor(0, 1, 2, 3);
    press(0);
    EXPECT_EQ(Entry(0)->Color, KitColor(10, 200, 30)) << "cancelled";

    // Pressed outside, then moved onto the label while held: no press on it.
    DialogScriptChooseColor(1, 1, 2, 3);
    MouseTo(300, 400);
    Button(1, 1);
    Frame();
    MouseToLabel(2);
    Frame();
    Frame();
    Button(1, 0);
    Frame();
    EXPECT_EQ(Entry(2)->Color, c2) << "held over the label";
    press(2);
    EXPECT_EQ(Entry(2)->Color, KitColor(1, 2, 3));
}

#endif

}  // namespace
