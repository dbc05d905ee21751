// Site labels in the window on a real headless back buffer: the white tag with
// dot and name, the greyed hidden site, the hit area and the hover outline.
#include "tests/support/fixtures.h"

namespace {

constexpr uint32_t GROUND = 0x3C5078;  // back-buffer fill no label pixel has

// Fills the back buffer with GROUND.
void FillBackBuffer() {
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitDrawBox(0, 0, WindowWidth, WindowHeight, KitColor(0x3C, 0x50, 0x78), 1);
}

// Three named sites (entries 0..2) and one free entry (3).
class LabelTest : public DrawTest {
  protected:
    void SetUp() override {
        DrawTest::SetUp();
        CPlotManage* m = Snapshot();
        for (const char* name : {"Alpha", "Beta", "Gamma"}) Reading(m, name, 10.0, 0.008);
    }
};

// A hidden site's tag lies under black at half opacity: white becomes 127 and
// the dot's colour half as bright; the box itself keeps its place.
TEST_F(LabelTest, LabelIsAWhiteTagWithDotAndNameGreyedWhileHidden) {
    for (int shown : {1, 0}) {
        CPlotNameColor* e = Entry(1);
        ASSERT_EQ(e->LabelX, 30);
        ASSERT_EQ(e->LabelY, 210);
        e->Shown = shown;
        FillBackBuffer();
        DrawNameLabel(e);
        const int w = TextWidth(e->Name);
        CPixels px(KIT_BACK_BUFFER, 0, 180, 200, 60);
        const uint32_t c = SITE_COLORS[1];
        auto dim = [&](uint32_t rgb) {
            if (shown) return rgb;
            uint32_t out = 0;
            for (int sh = 0; sh <= 16; sh += 8) out |= (((rgb >> sh) & 255) * 127 / 255) << sh;
            return out;
        };
        const struct {
            int X, Y;
            uint32_t Expected;
            const char* What;
        } probes[] = {
            {11, 209, dim(0xFFFFFF), "top-left corner of the tag"},
            {30 + w - 1, 224, dim(0xFFFFFF), "bottom-right corner of the tag"},
            {18, 216, dim(c), "dot centre"},
            {11, 216, dim(c), "dot, radius 7 left"},
            {10, 216, GROUND, "left of the tag"},
            {20, 208, GROUND, "above the tag"},
            {20, 225, GROUND, "below the tag"},
            {30 + w, 212, GROUND, "right of the tag"},
        };
        for (const auto& p : probes) {
            const uint32_t got = px.At(p.X, p.Y) & 0xFFFFFF;
            EXPECT_TRUE(Near(got, p.Expected, 1)) << (shown ? "shown: " : "hidden: ") << p.What
                                                  << " expected " << Hex(p.Expected) << " got " << Hex(got);
        }
        // The name in the site's colour (dimmed when hidden) starting at LabelX.
        int ink = 0;
        for (int y = 210; y < 225; y++)
            for (int x = 30; x < 30 + w; x++) ink += Near(px.At(x, y) & 0xFFFFFF, dim(c), 1);
        EXPECT_GT(ink, 8) << "shown " << shown;
    }
    // A free entry draws nothing.
    FillBackBuffer();
    DrawNameLabel(Entry(3));
    EXPECT_EQ(CPixels(KIT_BACK_BUFFER, 0, 240, 200, 40).Count(0, 240, 200, 280, OPAQUE | GROUND), 200 * 40);
}

// Hit area: x from LabelX - 19 to LabelX + w, y from LabelY to LabelY + 15,
// bounds included; a free entry is never hit.
TEST_F(LabelTest, HitAreaIncludesItsBoundsAndStartsAtLabelY) {
    CPlotNameColor* e = Entry(0);
    const int w = TextWidth(e->Name);
    const int L = e->LabelX - 19, R = e->LabelX + w, T = e->LabelY, B = e->LabelY + 15;
    const struct {
        int X, Y, Hit;
    } rows[] = {
        {L, T, 1},     {R, B, 1},     {L, B, 1},     {R, T, 1},     {(L + R) / 2, (T + B) / 2, 1},
        {L - 1, T, 0}, {R + 1, B, 0}, {L, T - 1, 0}, {R, B + 1, 0}, {(L + R) / 2, T - 1, 0},
    };
    for (const auto& r : rows) EXPECT_EQ(HitNameLabel(r.X, e, r.Y), r.Hit) << "mouse " << r.X << "," << r.Y;
    CPlotNameColor* free4 = Entry(3);
    for (int y = free4->LabelY - 2; y <= free4->LabelY + 17; y++)
        for (int x = 0; x < 120; x++)
            ASSERT_EQ(HitNameLabel(x, free4, y), 0) << "free entry at " << x << "," << y;
    // The next label begins 20 pixels lower: its top row is not the previous label's.
    EXPECT_EQ(HitNameLabel(20, Entry(1), e->LabelY + 15), 0);
    EXPECT_EQ(HitNameLabel(20, Entry(1), Entry(1)->LabelY), 1);
}

// The outline is the tag's rectangle, one pixel above the hovered area:
// rows LabelY - 1 and LabelY + 14, columns LabelX - 19 and LabelX + w - 1.
TEST_F(LabelTest, HoverOutlineFramesTheTagOnePixelAboveTheHitArea) {
    CPlotNameColor* e = Entry(2);
    const int w = TextWidth(e->Name);
    const int L = e->LabelX - 19, R = e->LabelX + w - 1, T = e->LabelY - 1, B = e->LabelY + 14;
    pMain->pPlotNameLockOn->pLockOnName = e;
    FillBackBuffer();
    DrawNameLockOn();
    CPixels px(KIT_BACK_BUFFER, 0, 200, 200, 60);
    int black = 0, ground = 0, other = 0;
    for (int y = 200; y < 260; y++)
        for (int x = 0; x < 200; x++) {
            const bool edge = x >= L && x <= R && y >= T && y <= B && (x == L || x == R || y == T || y == B);
            const uint32_t got = px.At(x, y) & 0xFFFFFF;
            if (edge)
                black += got == 0;
            else if (got == GROUND)
                ground++;
            else
                other++;
        }
    EXPECT_EQ(black, 2 * (R - L + 1) + 2 * (B - T - 1)) << "outline incomplete";
    EXPECT_EQ(other, 0) << "drawn outside the outline";
    EXPECT_EQ(HitNameLabel(L, e, T), 0) << "the outline's top row is not hovered";
    EXPECT_EQ(HitNameLabel(L, e, T + 1), 1);

    // No hovered entry, or a free one: nothing.
    for (CPlotNameColor* none : {static_cast<CPlotNameColor*>(nullptr), Entry(3)}) {
        pMain->pPlotNameLockOn->pLockOnName = none;
        FillBackBuffer();
        DrawNameLockOn();
        EXPECT_EQ(CPixels(KIT_BACK_BUFFER, 0, 180, 300, 140).Count(0, 180, 300, 320, OPAQUE | GROUND),
                  300 * 140);
    }
}

}  // namespace
