// Input fed as real SDL events through SDL_PushEvent and read back through
// the kit, one KitProcessMessages per frame as the program's loop does.

#include "tests/support/fixtures.h"

#include <SDL2/SDL.h>

namespace {

// Fills sym from the scancode so the event is consistent whichever field the kit reads. A failing
// ASSERT here leaves only this helper, not the test.
void PushKey(Uint32 type, SDL_Scancode sc) {
    SDL_Event ev{};
    ev.type = type;
    ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.scancode = sc;
    ev.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
}

void PushButton(Uint32 type, Uint8 button, int x, int y) {
    SDL_Event ev{};
    ev.type = type;
    ev.button.button = button;
    ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    ev.button.x = x;
    ev.button.y = y;
    ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
}

void PushWindowEvent(Uint8 what) {
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.event = what;
    ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
}

} // namespace

// Key down and key up are both queued before one KitProcessMessages. A kit that kept only the
// latest state would miss the tap, so it must be seen in exactly that frame and gone in the next.
TEST_F(KitTest, AShortKeyTapBetweenTwoFramesCountsInExactlyOneFrame) {
    struct CCase {
        SDL_Scancode Scancode;
        int Dik;
    };
    const CCase cases[] = {{SDL_SCANCODE_Z, KEY_Z}, {SDL_SCANCODE_C, KEY_C}, {SDL_SCANCODE_F5, KEY_F5},
                           {SDL_SCANCODE_ESCAPE, KEY_ESCAPE}, {SDL_SCANCODE_HOME, KEY_HOME},
                           {SDL_SCANCODE_DOWN, KEY_DOWN}};
    for (const CCase& c : cases) {
        // An extra frame first, so that no earlier case's state carries over.
        KitProcessMessages();
        EXPECT_EQ(KitCheckKey(c.Dik), 0) << "dik " << c.Dik;
        PushKey(SDL_KEYDOWN, c.Scancode);
        PushKey(SDL_KEYUP, c.Scancode);
        KitProcessMessages();
        EXPECT_EQ(KitCheckKey(c.Dik), 1) << "tap of dik " << c.Dik << " in the next frame";
        KitProcessMessages();
        EXPECT_EQ(KitCheckKey(c.Dik), 0) << "and not in the frame after";
    }
    // A held key stays held across frames until released.
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_LEFT);
    // No key-up is queued, so the key must stay held through all three frames.
    for (int frame = 0; frame < 3; ++frame) {
        KitProcessMessages();
        EXPECT_EQ(KitCheckKey(KEY_LEFT), 1) << "frame " << frame;
        EXPECT_EQ(KitCheckKey(KEY_RIGHT), 0);
    }
    PushKey(SDL_KEYUP, SDL_SCANCODE_LEFT);
    KitProcessMessages();
    EXPECT_EQ(KitCheckKey(KEY_LEFT), 0);
    EXPECT_EQ(KitCheckKey(9999), 0) << "unknown codes are never held";
}

TEST_F(KitTest, MousePositionButtonsAndWheelFollowTheEvents) {
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 123;
    motion.motion.y = 456;
    SDL_PushEvent(&motion);
    KitProcessMessages();
    int x = 0, y = 0;
    KitGetMousePoint(&x, &y);
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 456);
    // Left held, right tapped between frames.
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20);
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 10, 20);
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 10, 20);
    KitProcessMessages();
    EXPECT_EQ(KitGetMouseInput(), 3);
    KitProcessMessages();
    EXPECT_EQ(KitGetMouseInput(), 1);
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 10, 20);
    KitProcessMessages();
    EXPECT_EQ(KitGetMouseInput(), 0);
    // Wheel notches add up until asked for, then start again from zero.
    for (int notches : {1, 2, -1}) {
        SDL_Event wheel{};
        wheel.type = SDL_MOUSEWHEEL;
        wheel.wheel.y = notches;
        wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        SDL_PushEvent(&wheel);
        KitProcessMessages();
    }
    EXPECT_EQ(KitGetMouseWheel(), 2);
    EXPECT_EQ(KitGetMouseWheel(), 0);
    // With natural scrolling the system reports the wheel flipped: a turn
    // away from the user still counts as it does without it.
    const struct {
        int Y;
        Uint32 Direction;
        int Notches;
    } turns[] = {{1, SDL_MOUSEWHEEL_NORMAL, 1},
                 {-1, SDL_MOUSEWHEEL_FLIPPED, 1},
                 {2, SDL_MOUSEWHEEL_FLIPPED, -2},
                 {-3, SDL_MOUSEWHEEL_NORMAL, -3}};
    for (const auto& t : turns) {
        SDL_Event wheel{};
        wheel.type = SDL_MOUSEWHEEL;
        wheel.wheel.y = t.Y;
        wheel.wheel.direction = t.Direction;
        SDL_PushEvent(&wheel);
        KitProcessMessages();
        EXPECT_EQ(KitGetMouseWheel(), t.Notches) << "y " << t.Y << " direction " << t.Direction;
    }
}

TEST_F(KitTest, FocusAndClosingAreReportedByTheMessagePump) {
    EXPECT_EQ(KitProcessMessages(), 0);
    EXPECT_EQ(KitIsActive(), 1) << "a headless frame counts as active";
    // The key is pressed just before focus is lost, so the later check shows that losing focus
    // releases held keys.
    PushKey(SDL_KEYDOWN, SDL_SCANCODE_UP);
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    KitProcessMessages();
    EXPECT_EQ(KitIsActive(), 0);
    KitProcessMessages();
    EXPECT_EQ(KitCheckKey(KEY_UP), 0) << "keys are let go when the focus leaves";
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    KitProcessMessages();
    EXPECT_EQ(KitIsActive(), 1);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    // After SDL_QUIT the pump reports closing and keeps doing so on later calls.
    EXPECT_NE(KitProcessMessages(), 0);
    EXPECT_NE(KitProcessMessages(), 0) << "stays closed";
    EXPECT_EQ(KitMainWindowId(), 0u) << "no X window when headless";
}
