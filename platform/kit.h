// The drawing kit: window, frame pacing, layers, 2D drawing, text, input and
// image files, over SDL2 / SDL2_ttf / fontconfig / iconv.
//
// Sections: window and loop · time and input · layers · drawing · text · saving
//
// Conventions every caller relies on:
//  - Handles (layers, images, fonts) are ints; -1 means failure.
//  - Colours are ints made by KitColor() (0x00RRGGBB).
//  - All text is CP932 bytes; the kit converts at its edge. Invalid bytes draw
//    as a replacement mark and never crash.
//  - Boxes cover x1..x2-1, y1..y2-1.
//  - Drawing onto an alpha layer looks, once composed, exactly as if drawn
//    straight onto what lies beneath (premultiplied compositing).
//  - Every call that changes the drawing target, blend mode or clip for its
//    own work restores what the caller had before returning.
#pragma once

// ---- Window and loop -------------------------------------------------------

// Target handle of the back buffer (the window's frame).
constexpr int KIT_BACK_BUFFER = -2;

// Asks for the window's client size; call before KitInit.
void KitSetGraphMode(int width, int height);
// Sets the window title (CP932); call before or after KitInit.
void KitSetWindowTitle(const char* titleCp932);
// Sets the colour that clearing the back buffer or an opaque layer fills with.
void KitSetBackgroundColor(int r, int g, int b);
// Opens the window (or the headless frame). Returns 0, or -1 on failure
// (KitInitError says why). The offscreen or dummy video driver is used only
// when SDL_VIDEODRIVER names it; otherwise a real window opens or KitInit fails.
int KitInit();
// Why the last KitInit failed, for the user: which display was tried and
// what to do. Empty after a success.
const char* KitInitError();
// Releases every layer, font and the window.
void KitEnd();
// Pumps pending window and dialog events. Non-zero once the window was closed.
int KitProcessMessages();
// Ends a frame: presents the back buffer when what was drawn differs from
// the frame the window shows (or the window wants its frame again: shown,
// restored, exposed), and paces the loop to 60 frames per second either way.
// While the window cannot be seen nothing is drawn or presented.
void KitFlip();
// Presents since KitInit: one per frame whose pixels changed.
unsigned long long KitPresentCount();
// 1 unless the main window is hidden, minimised or fully covered by other
// windows (a headless frame always counts as shown).
int KitWindowShown();
// 1 while the main window has the input focus.
int KitIsActive();
// Native X11 window id of the main window (0 when headless).
unsigned long KitMainWindowId();
// 1 (default) = KitFlip holds the loop to 60 frames per second; tests that
// run many frames may turn it off.
void KitSetFramePacing(int on);
// Name of the SDL renderer that presents the frame ("software", "opengl"...).
const char* KitRendererName();

// ---- Time and input --------------------------------------------------------

struct KitDateTime {
    int Year, Mon, Day, Hour, Min, Sec;
};

// Milliseconds since an arbitrary start.
int KitGetTicks();
// Local date and time.
void KitGetDateTime(KitDateTime* out);
// Mouse position in window client pixels (may lie outside the window).
void KitGetMousePoint(int* x, int* y);
// Mouse buttons: bit 0 left, bit 1 right.
int KitGetMouseInput();
// Whole wheel notches turned since the last call (positive = away from the user).
int KitGetMouseWheel();
// 1 while the key is held, by DirectInput code (below). A key pressed and
// released between two frames counts as held in the next frame.
int KitCheckKey(int dikCode);

constexpr int KEY_ESCAPE = 1;
constexpr int KEY_P = 25;
constexpr int KEY_F = 33;
constexpr int KEY_Z = 44;
constexpr int KEY_C = 46;
constexpr int KEY_B = 48;
constexpr int KEY_N = 49;
constexpr int KEY_F5 = 63;
constexpr int KEY_HOME = 199;
constexpr int KEY_UP = 200;
constexpr int KEY_LEFT = 203;
constexpr int KEY_RIGHT = 205;
constexpr int KEY_END = 207;
constexpr int KEY_DOWN = 208;

// For tests: queue real SDL events as the devices would send them; they take
// effect at the next KitProcessMessages, exactly like the user's input.
#define KIT_TEST_INPUT 1
void KitTestKey(int dikCode, int down);
void KitTestMouseMove(int x, int y);
void KitTestMouseButton(int button, int down, int x, int y); // 1 left, 2 right
void KitTestMouseWheel(int notches);                         // + away from the user
// What a window manager or the X server tells of the main window.
constexpr int KIT_WINDOW_HIDDEN = 1;
constexpr int KIT_WINDOW_SHOWN = 2;
constexpr int KIT_WINDOW_MINIMIZED = 3;
constexpr int KIT_WINDOW_RESTORED = 4;
constexpr int KIT_WINDOW_EXPOSED = 5;
constexpr int KIT_WINDOW_COVERED = 6;    // fully covered by other windows
constexpr int KIT_WINDOW_UNCOVERED = 7;  // partly or wholly in sight again
void KitTestWindowEvent(int event);

// ---- Layers ------------------------------------------------------------------

// Makes a layer of width x height; alpha 1 = transparent where nothing is drawn.
int KitMakeLayer(int width, int height, int alpha);
// Selects the drawing target: a layer handle or KIT_BACK_BUFFER.
void KitSetDrawTarget(int handle);
// Current drawing target.
int KitGetDrawTarget();
// Clears the target: an opaque target takes the background colour, an alpha
// layer becomes fully transparent. The drawing onto it that follows is kept
// as calls until its pixels are needed, and drawn then only when it differs
// from the drawing that made the pixels it holds (its version changes only then).
void KitClearDrawTarget();
// Deletes one image or layer; deletes all of them.
void KitDeleteImage(int handle);
void KitDeleteAllImages();
// Size of an image or layer (0, 0 for an unknown handle).
void KitGetImageSize(int handle, int* width, int* height);
// A number that changes whenever the image's pixels may have changed, unique
// over the whole run (a handle handed out again never repeats one); 0 for an
// unknown handle. Kept drawing is settled first.
unsigned long long KitImageVersion(int handle);
// Makes / splits a colour value.
int KitColor(int r, int g, int b);
void KitSplitColor(int color, int* r, int* g, int* b);

constexpr int KIT_BLEND_NONE = 0;
constexpr int KIT_BLEND_ALPHA = 1;
// Blend mode of all later drawing: none, or alpha with opacity 0..255.
void KitSetBlendMode(int mode, int param);

// ---- Drawing -----------------------------------------------------------------

// Box over x1..x2-1, y1..y2-1 (corners in any order); filled or one-pixel outline.
void KitDrawBox(int x1, int y1, int x2, int y2, int color, int filled);
// Line with thickness in pixels, from (x1, y1) up to but not including
// (x2, y2); a thick line is the band of that width centred on the segment.
void KitDrawLine(int x1, int y1, int x2, int y2, int color, int thickness);
// Circle of radius r centred at (x, y), reaching x - r .. x + r; filled, or
// an outline of the thickness lying inside that edge.
void KitDrawCircle(int x, int y, int r, int color, int filled, int thickness);
// A filled circle of radius r (thickness 1) at each dot, in the dot's colour,
// one after the other: the same pixels as a KitDrawCircle per dot, with the
// target's bookkeeping done once for the lot (a snapshot's points).
struct CKitDot {
    int X, Y;   // centre
    int Color;  // as KitColor
};
void KitDrawDots(const CKitDot* dots, int count, int r);
// Image with its top-left at (x, y); trans = 1 honours its alpha.
void KitDrawImage(int x, int y, int handle, int trans);
// Image centred at (x, y), scaled, rotated by angle (radians, clockwise on
// screen), bilinear filtered, optionally mirrored. Unscaled and unrotated it
// is a plain copy with its top-left at (x - w/2, y - h/2).
void KitDrawRotaImage(int x, int y, double scale, double angle, int handle, int trans,
                      int flipX = 0, int flipY = 0);
// Part of an image: source rectangle (sx, sy, w, h) to destination (dx, dy).
void KitDrawRectImage(int dx, int dy, int sx, int sy, int w, int h, int handle, int trans);
// The layers centred at (x, y), each over the one before, giving exactly what
// KitDrawRotaImage(x, y, 1.0, 0.0, handle, 1) for each in turn gives. The kit
// keeps their composite and composes it again only after one of them changed,
// so a stack that rarely changes costs one copy a frame.
void KitDrawLayerStack(int x, int y, const int* handles, int count);

// ---- Text ----------------------------------------------------------------------

constexpr int KIT_FONT_ANTIALIAS = 0;
constexpr int KIT_FONT_EDGE = 1;

// Creates a font; faceCp932 null or empty = the default (Japanese-capable)
// face. thickness -1 = default. Returns a handle or -1.
int KitCreateFont(const char* faceCp932, int size, int thickness, int type);
void KitDeleteFont(int font);
void KitDeleteAllFonts();
// Width in pixels of the first byteLength bytes of text drawn in the font
// (an edged font's outline included).
int KitGetTextWidth(const char* textCp932, int byteLength, int font);
// Width of a printf-formatted text in the font.
int KitGetFormatTextWidth(int font, const char* formatCp932, ...)
    __attribute__((format(printf, 2, 3)));
// A number unique to the font's life, 0 for no font: a width measured in a
// font holds for as long as its serial stays the same.
unsigned KitFontSerial(int font);
// Since the start: KitGetTextWidth calls, and texts laid out by the font
// engine (measured or rendered, each a shaping of the whole text). For tests
// and benchmarks: a frame that shows nothing new should shape nothing.
unsigned long long KitTextWidthLookups();
unsigned long long KitTextShapings();
// Draws text with its top-left at (x, y); edgeColor is used by edged fonts.
void KitDrawText(int x, int y, const char* textCp932, int color, int font, int edgeColor = 0);
// Draws a printf-formatted text in a font; font -1 = the kit's default font.
void KitDrawFormatText(int x, int y, int color, int font, const char* formatCp932, ...)
    __attribute__((format(printf, 5, 6)));

// ---- Saving --------------------------------------------------------------------

// Saves the rectangle (x1, y1)-(x2, y2) of the drawing target. 0 = written.
int KitSaveBmp(int x1, int y1, int x2, int y2, const char* path);
int KitSaveJpeg(int x1, int y1, int x2, int y2, const char* path, int quality);
int KitSavePng(int x1, int y1, int x2, int y2, const char* path);

// Reads back the drawing target's pixels of a rectangle as 0xAARRGGBB
// (premultiplied for alpha layers: colour already multiplied by alpha;
// opaque targets have alpha 255); for tests and image export. The rectangle
// must lie inside the target. 0 = read, -1 = nothing read.
int KitReadPixels(int x, int y, int w, int h, unsigned int* out);
