// The kit's time and input: ticks and local time, keys by DirectInput code,
// mouse position, buttons and wheel. Input state is kept from SDL events, so
// events pushed with SDL_PushEvent count exactly like real ones.
//
// Sections: time · DirectInput codes · events · queries

#include "platform/kit.h"
#include "platform/kit_state.h"

#include <SDL.h>

#include <chrono>
#include <ctime>

// ---- Time -----------------------------------------------------------------------------------

int KitGetTicks() {
    // The start point is taken on the first call, so ticks count from whichever call comes first,
    // not from program start; the int cast wraps after about 24.8 days.
    static const auto start = std::chrono::steady_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<int>(ms.count());
}

void KitGetDateTime(KitDateTime* out) {
    if (!out) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Uses the POSIX localtime_r, so no shared static tm is touched; tm_year counts from 1900 and
    // tm_mon from 0, hence the offsets below.
    localtime_r(&now, &local);
    out->Year = local.tm_year + 1900;
    out->Mon = local.tm_mon + 1;
    out->Day = local.tm_mday;
    out->Hour = local.tm_hour;
    out->Min = local.tm_min;
    out->Sec = local.tm_sec;
}

// ---- DirectInput codes ------------------------------------------------------------------------
// DirectInput codes are the keyboard's set-1 scan codes (0xE0-prefixed keys
// with bit 7 set); the table covers the main block, function keys and the
// navigation keys.

namespace {

// One pairing of a DirectInput code with the SDL scancode that stands for the same physical key.
struct CKeyCode {
    int Dik;
    SDL_Scancode Scancode;
};

constexpr CKeyCode KEY_CODES[] = {
    {1, SDL_SCANCODE_ESCAPE},  {2, SDL_SCANCODE_1},        {3, SDL_SCANCODE_2},
    {4, SDL_SCANCODE_3},       {5, SDL_SCANCODE_4},        {6, SDL_SCANCODE_5},
    {7, SDL_SCANCODE_6},       {8, SDL_SCANCODE_7},        {9, SDL_SCANCODE_8},
    {10, SDL_SCANCODE_9},      {11, SDL_SCANCODE_0},       {12, SDL_SCANCODE_MINUS},
    {13, SDL_SCANCODE_EQUALS}, {14, SDL_SCANCODE_BACKSPACE}, {15, SDL_SCANCODE_TAB},
    {16, SDL_SCANCODE_Q},      {17, SDL_SCANCODE_W},       {18, SDL_SCANCODE_E},
    {19, SDL_SCANCODE_R},      {20, SDL_SCANCODE_T},       {21, SDL_SCANCODE_Y},
    {22, SDL_SCANCODE_U},      {23, SDL_SCANCODE_I},       {24, SDL_SCANCODE_O},
    {25, SDL_SCANCODE_P},      {26, SDL_SCANCODE_LEFTBRACKET}, {27, SDL_SCANCODE_RIGHTBRACKET},
    {28, SDL_SCANCODE_RETURN}, {29, SDL_SCANCODE_LCTRL},   {30, SDL_SCANCODE_A},
    {31, SDL_SCANCODE_S},      {32, SDL_SCANCODE_D},       {33, SDL_SCANCODE_F},
    {34, SDL_SCANCODE_G},      {35, SDL_SCANCODE_H},       {36, SDL_SCANCODE_J},
    {37, SDL_SCANCODE_K},      {38, SDL_SCANCODE_L},       {39, SDL_SCANCODE_SEMICOLON},
    {40, SDL_SCANCODE_APOSTROPHE}, {41, SDL_SCANCODE_GRAVE}, {42, SDL_SCANCODE_LSHIFT},
    {43, SDL_SCANCODE_BACKSLASH}, {44, SDL_SCANCODE_Z},    {45, SDL_SCANCODE_X},
    {46, SDL_SCANCODE_C},      {47, SDL_SCANCODE_V},       {48, SDL_SCANCODE_B},
    {49, SDL_SCANCODE_N},      {50, SDL_SCANCODE_M},       {51, SDL_SCANCODE_COMMA},
    {52, SDL_SCANCODE_PERIOD}, {53, SDL_SCANCODE_SLASH},   {54, SDL_SCANCODE_RSHIFT},
    {56, SDL_SCANCODE_LALT},   {57, SDL_SCANCODE_SPACE},   {59, SDL_SCANCODE_F1},
    {60, SDL_SCANCODE_F2},     {61, SDL_SCANCODE_F3},      {62, SDL_SCANCODE_F4},
    {63, SDL_SCANCODE_F5},     {64, SDL_SCANCODE_F6},      {65, SDL_SCANCODE_F7},
    {66, SDL_SCANCODE_F8},     {67, SDL_SCANCODE_F9},      {68, SDL_SCANCODE_F10},
    {87, SDL_SCANCODE_F11},    {88, SDL_SCANCODE_F12},     {156, SDL_SCANCODE_KP_ENTER},
    {157, SDL_SCANCODE_RCTRL}, {184, SDL_SCANCODE_RALT},   {199, SDL_SCANCODE_HOME},
    {200, SDL_SCANCODE_UP},    {201, SDL_SCANCODE_PAGEUP}, {203, SDL_SCANCODE_LEFT},
    {205, SDL_SCANCODE_RIGHT}, {207, SDL_SCANCODE_END},    {208, SDL_SCANCODE_DOWN},
    {209, SDL_SCANCODE_PAGEDOWN}, {210, SDL_SCANCODE_INSERT}, {211, SDL_SCANCODE_DELETE},
};

// Linear search of the table; any code not listed gives -1, which callers treat as a key that is
// never down.
int ScancodeOf(int dik) {
    for (const CKeyCode& k : KEY_CODES)
        if (k.Dik == dik) return k.Scancode;
    return -1;
}

// Only left (1) and right (2) have bits; other buttons give 0, so the OR and AND-NOT in
// KitInputEvent leave the masks unchanged for them.
int ButtonBit(Uint8 button) {
    if (button == SDL_BUTTON_LEFT) return 1;
    if (button == SDL_BUTTON_RIGHT) return 2;
    return 0;
}

} // namespace

// ---- Events -------------------------------------------------------------------------------------

void KitInputNewFrame() {
    // Clears only the per-frame edges; Held and Buttons carry over, so this must run once per
    // frame before that frame's events are fed in.
    for (uint8_t& p : Kit.Input.Pressed) p = 0;
    Kit.Input.ButtonsPressed = 0;
}

void KitInputEvent(const void* sdlEvent) {
    const SDL_Event& ev = *static_cast<const SDL_Event*>(sdlEvent);
    CKitInput& in = Kit.Input;
    switch (ev.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        int sc = ev.key.keysym.scancode;
        // Held is a byte array, so sizeof gives its length; scancodes beyond it are dropped rather
        // than written out of range.
        if (sc < 0 || sc >= static_cast<int>(sizeof in.Held)) break;
        if (ev.type == SDL_KEYDOWN) {
            // Auto-repeat keeps the key held but does not mark a new press, so Pressed stays an
            // edge.
            if (!ev.key.repeat) in.Pressed[sc] = 1;
            in.Held[sc] = 1;
        } else {
            // Pressed is left as it is, so a key pressed and released within one frame still reads
            // as down through KitCheckKey.
            in.Held[sc] = 0;
        }
        break;
    }
    case SDL_MOUSEMOTION:
        in.MouseX = ev.motion.x;
        in.MouseY = ev.motion.y;
        break;
    case SDL_MOUSEBUTTONDOWN:
        in.Buttons |= ButtonBit(ev.button.button);
        // The press is also kept in ButtonsPressed, so a click released before the query is still
        // reported for this frame.
        in.ButtonsPressed |= ButtonBit(ev.button.button);
        in.MouseX = ev.button.x;
        in.MouseY = ev.button.y;
        break;
    case SDL_MOUSEBUTTONUP:
        in.Buttons &= ~ButtonBit(ev.button.button);
        in.MouseX = ev.button.x;
        in.MouseY = ev.button.y;
        break;
    case SDL_MOUSEWHEEL:
        // A flipped wheel is negated so that positive y means the same way for both directions;
        // notches add up until KitGetMouseWheel takes them.
        in.Wheel += ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -ev.wheel.y : ev.wheel.y;
        break;
    case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            // Releases are not delivered to a window without focus.
            for (uint8_t& h : in.Held) h = 0;
            // Pressed and ButtonsPressed are kept, so a press seen earlier in the frame still
            // counts.
            in.Buttons = 0;
        }
        break;
    default:
        break;
    }
}

// ---- Queries ---------------------------------------------------------------------------------------

void KitGetMousePoint(int* x, int* y) {
    int mx = Kit.Input.MouseX, my = Kit.Input.MouseY;
    // Outside the window no motion arrives: ask the desktop where the pointer is.
    if (Kit.Window.pWindow && !Kit.Window.Headless && SDL_GetMouseFocus() != Kit.Window.pWindow &&
        !Kit.Input.Buttons) {
        int gx = 0, gy = 0, wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(Kit.Window.pWindow, &wx, &wy);
        // Global position minus window origin gives window-relative coordinates, which may be
        // negative or beyond the window's size: a pointer at (1500, 300) with the window at (1200,
        // 100) gives (300, 200).
        mx = gx - wx;
        my = gy - wy;
    }
    if (x) *x = mx;
    if (y) *y = my;
}

// A button reads as down while held or if it was pressed at any time this frame.
int KitGetMouseInput() { return Kit.Input.Buttons | Kit.Input.ButtonsPressed; }

int KitGetMouseWheel() {
    // Reading resets the count, so a second call in the same frame returns 0.
    int notches = Kit.Input.Wheel;
    Kit.Input.Wheel = 0;
    return notches;
}

int KitCheckKey(int dikCode) {
    int sc = ScancodeOf(dikCode);
    if (sc < 0) return 0;
    // A tap that began and ended within the frame still counts until the next KitInputNewFrame.
    return (Kit.Input.Held[sc] || Kit.Input.Pressed[sc]) ? 1 : 0;
}

// ---- Test input ------------------------------------------------------------------
// Events pushed here travel the same path as the devices' own.

void KitTestKey(int dikCode, int down) {
    int sc = ScancodeOf(dikCode);
    // Rejects both unlisted codes (-1) and SDL_SCANCODE_UNKNOWN (0).
    if (sc <= 0) return;
    SDL_Event e{};
    // repeat is zero from the value-initialised event, so a pushed press always marks Pressed.
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(sc);
    e.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc));
    SDL_PushEvent(&e);
}

void KitTestMouseMove(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
}

void KitTestMouseButton(int button, int down, int x, int y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    // 2 selects the right button; any other value becomes the left one.
    e.button.button = button == 2 ? SDL_BUTTON_RIGHT : SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

void KitTestMouseWheel(int notches) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = notches;
    // NORMAL keeps KitInputEvent from negating y, so notches arrive with their sign unchanged.
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    SDL_PushEvent(&e);
}
