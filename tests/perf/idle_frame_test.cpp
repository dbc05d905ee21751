// The frame loop presents a frame only when something visible changed. An
// idle frame presents nothing; each kind of change (input, a new snapshot,
// an animation step, panning, a dialog command, an overlay text) presents
// once, in the frame it happens; a window that cannot be seen draws and
// presents nothing but keeps counting frames and reading the server file.
// Presents are counted by the kit, frames run through the program's RunFrame.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "chart/chart.h"
#include "lockon/lockon.h"
#include "platform/dialog.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "psychro/psychro.h"
#include "resources/dialog102.h"
#include "tests/support/files.h"
#include "tests/support/state.h"

namespace {

class IdleFrames : public ::testing::Test {
  protected:
    CScratchDir Scratch;
    CFrameLoop Loop;
    int Stamp = 0;  // seconds of the last server file written

    void SetUp() override {
        ASSERT_TRUE(Scratch.Enter("mz_idle_frames", {"system", "server_data"}));
        ASSERT_NE(BuildTestState(TEST_PROGRAM, 800, 600), nullptr);
        pMain->Animation = 0;
        pMain->AutoPaint = 1;
        pMain->ShowFps = 0;  // its own case below: its value changes with the time frames take
        DrawChartBackground();
        StartFrameLoop(&Loop);
        NewSnapshotNextFrame();
        Presents(3);
    }
    void TearDown() override {
        StopHistory();  // the snapshots read went to the archive's writer
        DestroyTestState();
        Scratch.Leave();
    }

    // Presents in `frames` frames of the loop.
    unsigned long long Presents(int frames) {
        const unsigned long long before = KitPresentCount();
        for (int i = 0; i < frames; i++) EXPECT_EQ(RunFrame(pMain, &Loop), 0);
        return KitPresentCount() - before;
    }

  public:
    // The server file with eight sites at a stamp of its own, read in the next frame.
    void NewSnapshotNextFrame() {
        WriteServerFile();
        Loop.RereadCounter = pMain->ServerGetInterval;
    }

  protected:
    // The server file with eight sites at a stamp of its own.
    void WriteServerFile() {
        ++Stamp;
        std::string text;
        for (int s = 0; s < 8; s++) {
            char line[96];
            std::snprintf(line, sizeof line, "site%d,2024/05/01 10:%02d:%02d,%.1f,%.1f\n", s, Stamp / 60 % 60,
                          Stamp % 60, 12.0 + 2 * s, 40.0 + s);
            text += line;
        }
        WriteFile("server_data/server_data.txt", text);
    }

    // Window pixel of the newest snapshot's first point.
    static void PointInWindow(int* x, int* y) {
        const CPlot* p = pMain->pPlotManage->pPrev->pPlot->pNext;
        *x = p->X - (CHART_WIDTH - WindowWidth) / 2 + static_cast<int>(pMain->ViewOffsetX);
        *y = p->Y - (CHART_HEIGHT - WindowHeight) / 2 + static_cast<int>(pMain->ViewOffsetY);
    }
};

// Nothing changes: no frame is presented, however many run.
TEST_F(IdleFrames, AnIdleFramePresentsNothing) {
    EXPECT_EQ(Presents(120), 0u);
    KitTestMouseMove(300, 200);  // the same frames with the pointer elsewhere
    Presents(1);
    EXPECT_EQ(Presents(60), 0u);
}

// Each kind of change presents its frame once; the frames after present nothing.
TEST_F(IdleFrames, EachKindOfChangePresentsOnce) {
    struct CCase {
        const char* What;
        std::function<void(IdleFrames*)> Change;
    };
    const std::vector<CCase> cases = {
        {"the pointer moved", [](IdleFrames*) { KitTestMouseMove(250, 333); }},
        {"Z placed a point", [](IdleFrames*) { KitTestKey(KEY_Z, 1), KitTestKey(KEY_Z, 0); }},
        {"a new snapshot was read", [](IdleFrames* t) { t->NewSnapshotNextFrame(); }},
        {"an arrow key panned", [](IdleFrames*) { KitTestKey(KEY_LEFT, 1), KitTestKey(KEY_LEFT, 0); }},
        {"the button went down",
         [](IdleFrames*) { KitTestMouseButton(1, 1, 400, 300), KitTestMouseMove(430, 320); }},
        {"a drag panned", [](IdleFrames*) { KitTestMouseMove(470, 350); }},
        {"the pointer moved after the drag",
         [](IdleFrames*) { KitTestMouseButton(1, 0, 470, 350), KitTestMouseMove(480, 360); }},
        {"the dialog's clear",
         [](IdleFrames*) { SettingsDialogProc(nullptr, DLG_MSG_COMMAND, IDC_CLEAR, 0); }},
        {"the snapshot after clearing", [](IdleFrames* t) { t->NewSnapshotNextFrame(); }},
        {"the dialog's one-snapshot view",
         [](IdleFrames*) { SettingsDialogProc(nullptr, DLG_MSG_COMMAND, IDC_DRAW_ALL, 0); }},
        {"F showed the frame-rate line", [](IdleFrames*) { KitTestKey(KEY_F, 1), KitTestKey(KEY_F, 0); }},
        {"F hid it again", [](IdleFrames*) { KitTestKey(KEY_F, 1), KitTestKey(KEY_F, 0); }},
    };
    for (const CCase& c : cases) {
        ASSERT_EQ(Presents(2), 0u) << "before: " << c.What;
        c.Change(this);
        EXPECT_EQ(Presents(1), 1u) << c.What;
        EXPECT_EQ(Presents(3), 0u) << "after: " << c.What;
    }
    EXPECT_EQ(pMain->Animation, 1) << "the dialog command took effect";
}

// The lock-on marker: each frame whose animation step changes the marker
// presents once, and none once it has settled; effect 5 turns for ever.
TEST_F(IdleFrames, EachAnimationStepPresentsOnce) {
    struct CCase {
        int Pattern;
        int MinSteps;  // frames in which the marker must still be moving
    };
    for (const CCase c : {CCase{1, 9}, CCase{2, 9}, CCase{4, 15}, CCase{5, 60}}) {
        pMain->LockPattern = c.Pattern;
        KitTestMouseMove(5, 5);  // away: the marker re-arms
        Presents(3);
        int x = 0, y = 0;
        PointInWindow(&x, &y);
        KitTestMouseMove(x, y);
        // What the marker is drawn from: radii in whole pixels, the turn, the
        // letters' opacity (the oldest afterimage is drawn fully transparent).
        auto drawn = [](const CLockOnSite& m) {
            std::vector<double> v = {static_cast<double>(static_cast<int>(m.RingRadius)),
                                     static_cast<double>(static_cast<int>(m.TickRingRadius)),
                                     static_cast<double>(static_cast<int>(m.CrossRingRadius)),
                                     m.RotationAngle, static_cast<double>(m.LetterAlpha)};
            for (int i = 0; i < LOCKON_AFTERIMAGES - 1; i++)
                v.push_back(static_cast<double>(static_cast<int>(m.AfterimageRadius[i])));
            return v;
        };
        int steps = 0;
        for (int frame = 0; frame < 60; frame++) {
            const std::vector<double> before = drawn(*pMain->pLockOn);
            const unsigned long long presents = Presents(1);
            ASSERT_NE(pMain->pLockOn->pLockOnSite, nullptr) << "effect " << c.Pattern << ": on the point";
            const bool stepped = frame == 0 || drawn(*pMain->pLockOn) != before;
            EXPECT_EQ(presents, stepped ? 1u : 0u) << "effect " << c.Pattern << ", frame " << frame;
            steps += stepped;
        }
        EXPECT_GE(steps, c.MinSteps) << "effect " << c.Pattern;
    }
}

// The frame-rate line (shown by default) is presented exactly in the frames
// its text changes: every tenth frame at most.
TEST_F(IdleFrames, TheFrameRateLinePresentsWhenItsTextChanges) {
    pMain->ShowFps = 1;
    Presents(1);
    int changes = 0;
    char shown[32];
    std::snprintf(shown, sizeof shown, "FPS=%0.2f", Loop.FpsLineRate.Value);
    for (int frame = 0; frame < 100; frame++) {
        const unsigned long long presents = Presents(1);
        char text[32];
        std::snprintf(text, sizeof text, "FPS=%0.2f", Loop.FpsLineRate.Value);
        const bool changed = std::string(text) != shown;
        EXPECT_EQ(presents, changed ? 1u : 0u) << "frame " << frame << ": " << shown << " -> " << text;
        changes += changed;
        std::snprintf(shown, sizeof shown, "%s", text);
    }
    EXPECT_GE(changes, 1);
    EXPECT_LE(changes, 10);
}

// Minimised, hidden or covered: nothing is drawn or presented, while input,
// re-reads and the frame-rate count go on; shown again, the frame as it now
// is gets presented once.
TEST_F(IdleFrames, AWindowThatCannotBeSeenDrawsNothingUntilShownAgain) {
    struct CCase {
        int Hide, Show;
    };
    pMain->ShowFps = 1;
    for (const CCase c :
         {CCase{KIT_WINDOW_MINIMIZED, KIT_WINDOW_RESTORED}, CCase{KIT_WINDOW_HIDDEN, KIT_WINDOW_SHOWN},
          CCase{KIT_WINDOW_COVERED, KIT_WINDOW_UNCOVERED}}) {
        KitTestWindowEvent(c.Hide);
        Presents(1);
        ASSERT_EQ(KitWindowShown(), 0);
        const int snapshots = ManageNum;
        const int counted = Loop.FpsLineRate.Count;
        NewSnapshotNextFrame();
        KitTestMouseMove(111 + c.Hide, 222);
        const unsigned long long back = KitImageVersion(KIT_BACK_BUFFER);
        EXPECT_EQ(Presents(25), 0u) << "event " << c.Hide;
        EXPECT_EQ(KitImageVersion(KIT_BACK_BUFFER), back) << "event " << c.Hide << ": nothing drawn";
        EXPECT_EQ(ManageNum, snapshots + 1) << "event " << c.Hide << ": the server file was read";
        EXPECT_EQ((counted + 25) % 10, Loop.FpsLineRate.Count) << "event " << c.Hide << ": frames counted";
        EXPECT_EQ(pMain->MouseX, 111 + c.Hide) << "event " << c.Hide << ": input taken";
        KitTestWindowEvent(c.Show);
        EXPECT_EQ(Presents(1), 1u) << "event " << c.Show;
        EXPECT_EQ(KitWindowShown(), 1);
    }
}

}  // namespace
