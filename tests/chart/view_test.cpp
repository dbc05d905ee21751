// Panning and the mouse on the chart: the view clamp for both window sizes,
// arrow keys, the mouse drag fed with real SDL mouse events, MouseGraphX/Y.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "chart/chart.h"
#include "tests/support/fixtures.h"

namespace {

// Window size and a plain CMain; the kit is not needed for keys and maps.
struct ViewTest : ::testing::Test {
    CMain Main;
    void SetUp() override { pMain = &Main; }
    void TearDown() override {
        pMain = nullptr;
        WindowWidth = 800;
        WindowHeight = 600;
    }
    void Window(int w, int h) {
        WindowWidth = w;
        WindowHeight = h;
    }
};

TEST_F(ViewTest, KeysPanUntilTheClampHolds) {
    struct Row {
        int W, H;
        int Up, Left, Down, Right;
        int Frames;
        double X, Y;  // expected offsets, window pixels
    };
    const Row rows[] = {
        {800, 600, 1, 1, 0, 0, 100, 552, 373},
        {800, 600, 0, 0, 1, 1, 100, -552, -373},
        {1280, 960, 1, 1, 0, 0, 100, 312, 193},
        {1280, 960, 0, 0, 1, 1, 100, -312, -193},
        // Up wins over Down, Left over Right: one frame of 20 px.
        {800, 600, 1, 1, 1, 1, 1, -240, -220},
        // No key: only the clamp; the start offsets fit 800 x 600 ...
        {800, 600, 0, 0, 0, 0, 1, -260, -240},
        // ... but -240 lies outside 1280 x 960's -193 .. 193.
        {1280, 960, 0, 0, 0, 0, 1, -260, -193},
        {800, 600, 0, 0, 1, 0, 2, -260, -280},
    };
    for (const Row& r : rows) {
        Window(r.W, r.H);
        Main.ViewOffsetX = -260.0;
        Main.ViewOffsetY = -240.0;
        Main.KeyUp = r.Up;
        Main.KeyLeft = r.Left;
        Main.KeyDown = r.Down;
        Main.KeyRight = r.Right;
        for (int i = 0; i < r.Frames; i++) PanByKeys();
        EXPECT_EQ(Main.ViewOffsetX, r.X)
            << r.W << "x" << r.H << " keys " << r.Up << r.Left << r.Down << r.Right << " frames " << r.Frames;
        EXPECT_EQ(Main.ViewOffsetY, r.Y)
            << r.W << "x" << r.H << " keys " << r.Up << r.Left << r.Down << r.Right << " frames " << r.Frames;
    }
}

TEST_F(ViewTest, MouseOnTheChart) {
    const struct {
        int W, H;
        double OffX, OffY;
        int MouseX, MouseY, GraphX, GraphY;
    } rows[] = {
        {800, 600, -260, -240, 0, 0, 812, 613},
        {800, 600, -260, -240, 400, 300, 1212, 913},  // 1212 is 23 °C
        {800, 600, 0, 0, 400, 300, 952, 673},         // the chart centre
        {1280, 960, 0, 0, 640, 480, 952, 673},
        {1280, 960, 312, -193, 0, 959, 0, 1345},      // the chart's corners at the clamp
        {800, 600, -259.5, 10.7, 400, 0, 1211, 363},  // offsets truncate toward zero
    };
    for (const auto& r : rows) {
        Window(r.W, r.H);
        Main.ViewOffsetX = r.OffX;
        Main.ViewOffsetY = r.OffY;
        Main.MouseX = r.MouseX;
        Main.MouseY = r.MouseY;
        UpdateMouseGraph();
        EXPECT_EQ(Main.MouseGraphX, r.GraphX) << "offset " << r.OffX << " mouse " << r.MouseX;
        EXPECT_EQ(Main.MouseGraphY, r.GraphY) << "offset " << r.OffY << " mouse " << r.MouseY;
    }
}

// Drag panning with the real kit: the pointer moves by SDL motion events.
struct DragTest : ::testing::Test {
    CMain* Main = nullptr;
    void SetUp() override {
        Main = SharedChartState();
        ASSERT_NE(Main, nullptr);
    }
    static void MoveMouse(int x, int y) {
        SDL_Event e = {};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        SDL_PushEvent(&e);
        KitProcessMessages();
    }
};

TEST_F(DragTest, FirstFrameMovesNothingThenTheChartFollows) {
    struct Frame {
        int MouseX, MouseY;  // window pixels, before clamping
        int Left;            // button held in this frame
        double X, Y;         // expected offsets
        int ClampedX;        // expected MouseX
    };
    const Frame frames[] = {
        {300, 200, 0, -260, -240, 300},  // hovering
        {310, 205, 1, -260, -240, 310},  // press: nothing moves
        {330, 215, 1, -240, -230, 330}, {335, 215, 1, -235, -230, 335},
        {350, 230, 0, -235, -230, 350},  // released: the view stays
        {804, 230, 1, -235, -230, 799},  // press beyond the right edge: still nothing
        {810, 240, 1, -235, -220, 799},  // later frames use the clamped MouseX
        {700, 0, 1, -334, -373, 700},    // dragged past the top: clamped
    };
    Main->ViewOffsetX = -260.0;
    Main->ViewOffsetY = -240.0;
    Main->MouseLeft = 0;
    for (size_t i = 0; i < std::size(frames); i++) {
        const Frame& f = frames[i];
        MoveMouse(f.MouseX, f.MouseY);
        Main->PrevMouseLeft = Main->MouseLeft;  // as the input handling does
        Main->MouseLeft = f.Left;
        PanByMouseDrag();
        EXPECT_EQ(Main->MouseX, f.ClampedX) << "frame " << i;
        EXPECT_EQ(Main->ViewOffsetX, f.X) << "frame " << i;
        EXPECT_EQ(Main->ViewOffsetY, f.Y) << "frame " << i;
    }
}

}  // namespace
