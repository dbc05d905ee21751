// Kept drawing (kit_record.cpp): an image cleared and drawn on again keeps
// its calls and draws them only when they differ from those that drew what it
// holds. Checked against the same calls drawn at once onto fresh images,
// through frames that change a little, a lot or not at all; together with
// the present decision, the images drawn from, fonts made again, the window's
// visibility, turned images, the same circle drawn again in a row, and alpha
// layers that owe their drawing: composed from their calls, and drawn when read.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/kit_state.h"
#include "tests/support/fixtures.h"

namespace {

constexpr int W = 800, H = 600;  // the KitTest back buffer [window pixels]

// What one frame of the test scene draws.
struct CScene {
    int ViewX = 0, ViewY = 0;      // centre offset of the chart layers [window pixels]
    int MarkX = 150, MarkY = 100;  // marker centre on its layer [layer pixels]
    double Turn = 0.0;             // turn of the letter [radians]
    int MarkAlpha = 200;           // opacity of the marker's translucent parts
    int MouseX = 400, MouseY = 300;
    int Counter = 0;  // the number on the text line
    int Label = 0;    // which of two labels shows
};

// The scene's images that never change after they are made.
struct CImages {
    int Chart = -1;   // opaque 900 x 700, a grid
    int Region = -1;  // alpha 900 x 700, a translucent band
    int Letter = -1;  // alpha 20 x 26, a letter to turn
    int Font = -1;
};

CImages MakeImages() {
    CImages im;
    im.Chart = KitMakeLayer(900, 700, 0);
    im.Region = KitMakeLayer(900, 700, 1);
    im.Letter = KitMakeLayer(20, 26, 1);
    im.Font = KitCreateFont(nullptr, 15, -1, KIT_FONT_ANTIALIAS);
    KitSetDrawTarget(im.Chart);
    for (int x = 0; x < 900; x += 37) KitDrawLine(x, 0, x, 700, KitColor(180, 180, 200), 1);
    for (int y = 0; y < 700; y += 29) KitDrawLine(0, y, 900, y, KitColor(200, 180, 180), 1);
    KitSetDrawTarget(im.Region);
    KitSetBlendMode(KIT_BLEND_ALPHA, 90);
    KitDrawBox(100, 200, 800, 260, KitColor(255, 0, 0), 1);
    KitSetBlendMode(KIT_BLEND_NONE, 0);
    KitSetDrawTarget(im.Letter);
    KitDrawBox(2, 2, 18, 6, KitColor(0, 160, 0), 1);
    KitDrawBox(2, 2, 6, 24, KitColor(0, 120, 255), 1);
    KitSetDrawTarget(KIT_BACK_BUFFER);
    return im;
}

// The marker onto the current target (an alpha layer of 300 x 200).
void DrawMarker(const CScene& s, const CImages& im) {
    KitDrawCircle(s.MarkX, s.MarkY, 40, KitColor(0, 255, 0), 0, 4);
    for (int i = 0; i < 4; i++) {
        KitSetBlendMode(KIT_BLEND_ALPHA, s.MarkAlpha - 40 * i);
        KitDrawCircle(s.MarkX, s.MarkY, 25, KitColor(0, 200, 0), 0, 3);  // the same ring again, fading
    }
    KitSetBlendMode(KIT_BLEND_ALPHA, s.MarkAlpha);
    KitDrawLine(s.MarkX - 60, s.MarkY, s.MarkX + 60, s.MarkY + 7, KitColor(0, 0, 255), 3);
    KitDrawRotaImage(s.MarkX + 50, s.MarkY - 50, 1.0, s.Turn, im.Letter, 1);
    KitSetBlendMode(KIT_BLEND_NONE, 0);
    KitDrawFormatText(s.MarkX - 30, s.MarkY + 45, KitColor(0, 0, 0), im.Font, "%d.%d", s.MarkX, s.MarkY);
}

// The frame onto the current target (window-sized, opaque): the chart
// layers as a stack, the marker layer over them, labels, a text line that
// changes, lines through the mouse.
void DrawFrame(const CScene& s, const CImages& im, int marker) {
    const int stack[] = {im.Chart, im.Region};
    KitDrawLayerStack(W / 2 + s.ViewX, H / 2 + s.ViewY, stack, 2);
    KitDrawImage(200 + s.ViewX, 150 + s.ViewY, marker, 1);
    KitDrawRectImage(W - 40, 100, 450, 0, 40, 400, im.Chart, 1);
    for (int i = 0; i < 6; i++) {
        KitDrawBox(10, 120 + 20 * i, 90, 136 + 20 * i, KitColor(255, 255, 255), 1);
        KitDrawText(14, 120 + 20 * i, i == s.Label ? "label one" : "label", KitColor(30 * i, 0, 0), im.Font);
    }
    KitDrawBox(10, H - 35, 120, H - 20, KitColor(255, 255, 255), 1);
    KitDrawFormatText(10, H - 35, KitColor(0, 0, 0), im.Font, "N=%d", s.Counter);
    KitDrawLine(0, s.MouseY, W, s.MouseY, KitColor(0, 0, 0), 1);
    KitDrawLine(s.MouseX, 0, s.MouseX, H, KitColor(0, 0, 0), 1);
}

// A one-line description of what differs, for failure messages.
std::string Describe(const CScene& s) {
    char b[160];
    std::snprintf(b, sizeof b, "view %d,%d mark %d,%d turn %.2f alpha %d mouse %d,%d counter %d label %d",
                  s.ViewX, s.ViewY, s.MarkX, s.MarkY, s.Turn, s.MarkAlpha, s.MouseX, s.MouseY, s.Counter,
                  s.Label);
    return b;
}

// Pixels of a whole image.
std::vector<uint32_t> All(int target, int w, int h) { return ReadTarget(target, 0, 0, w, h); }

size_t Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
    return n;
}

// Frames of the scene drawn as the program draws them (the marker layer and
// the back buffer cleared and drawn on again, then the flip) against the same
// frames drawn at once onto fresh images; each frame must present exactly
// when its pixels differ from the last frame's.
TEST_F(KitTest, KeptDrawingMatchesDrawingAtOnceAndPresentsExactlyTheChangedFrames) {
    const CImages im = MakeImages();
    const int marker = KitMakeLayer(300, 200, 1);
    std::srand(20240501);
    CScene s;
    std::vector<uint32_t> previous;
    int changedFrames = 0, quietFrames = 0;
    for (int frame = 0; frame < 160; frame++) {
        // Each frame changes a little, a lot, or nothing; every change shows.
        switch (std::rand() % 9) {
            case 0:
                s.Counter++;
                break;  // a text line
            case 1:
                s.MouseX = 5 + std::rand() % (W - 10);
                break;  // the pointer
            case 2:
                s.MouseY = 5 + std::rand() % (H - 10);
                break;
            case 3:
                s.MarkX = 60 + std::rand() % 180;
                s.MarkY = 60 + std::rand() % 80;
                break;  // the marker moves
            case 4:
                s.Turn += 0.0436;
                s.MarkAlpha = 140 + std::rand() % 110;
                break;  // it turns and fades
            case 5:
                s.ViewX += std::rand() % 21 - 10;
                s.ViewY += 1 + std::rand() % 5;
                break;  // panning
            case 6:
                s.Label = (s.Label + 1) % 6;
                break;  // a label changes
            default:
                break;  // nothing
        }
        KitSetDrawTarget(marker);
        KitClearDrawTarget();
        DrawMarker(s, im);
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitClearDrawTarget();
        DrawFrame(s, im, marker);
        const unsigned long long presents = KitPresentCount();
        KitFlip();
        const bool presented = KitPresentCount() != presents;
        EXPECT_LE(KitPresentCount() - presents, 1u);
        const std::vector<uint32_t> kept = All(KIT_BACK_BUFFER, W, H);
        const std::vector<uint32_t> keptMarker = All(marker, 300, 200);

        // The same frame drawn at once: fresh images, no clear, no keeping.
        const int refMarker = KitMakeLayer(300, 200, 1);
        const int refFrame = KitMakeLayer(W, H, 0);
        KitSetDrawTarget(refMarker);
        DrawMarker(s, im);
        KitSetDrawTarget(refFrame);
        DrawFrame(s, im, refMarker);
        const std::vector<uint32_t> reference = All(refFrame, W, H);
        EXPECT_EQ(Differing(keptMarker, All(refMarker, 300, 200)), 0u)
            << "marker, frame " << frame << ": " << Describe(s);
        KitDeleteImage(refMarker);
        KitDeleteImage(refFrame);
        KitSetDrawTarget(KIT_BACK_BUFFER);

        const size_t differing = Differing(kept, reference);
        EXPECT_EQ(differing, 0u) << "frame " << frame << ": " << Describe(s);
        const bool changed = previous.empty() || Differing(previous, kept) != 0;
        EXPECT_EQ(presented, changed) << "frame " << frame << ": " << Describe(s);
        (changed ? changedFrames : quietFrames)++;
        previous = kept;
        if (differing != 0 || presented != changed) break;
    }
    EXPECT_GT(changedFrames, 60) << "the scene should change in most frames";
    EXPECT_GT(quietFrames, 5) << "the scene should rest in some frames";
}

// A frame that draws what the last one drew keeps every version and presents
// nothing; one pixel more presents once.
TEST_F(KitTest, AFrameDrawingWhatTheLastDrewChangesNoVersionAndPresentsNothing) {
    const CImages im = MakeImages();
    const int marker = KitMakeLayer(300, 200, 1);
    const CScene s;
    auto frame = [&](bool dot) {
        KitSetDrawTarget(marker);
        KitClearDrawTarget();
        DrawMarker(s, im);
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitClearDrawTarget();
        DrawFrame(s, im, marker);
        if (dot) KitDrawBox(700, 50, 701, 51, KitColor(255, 0, 255), 1);
        KitFlip();
    };
    frame(false);
    const unsigned long long presents = KitPresentCount();
    const unsigned long long backVersion = KitImageVersion(KIT_BACK_BUFFER),
                             markerVersion = KitImageVersion(marker);
    for (int i = 0; i < 5; i++) frame(false);
    EXPECT_EQ(KitPresentCount(), presents);
    EXPECT_EQ(KitImageVersion(KIT_BACK_BUFFER), backVersion);
    EXPECT_EQ(KitImageVersion(marker), markerVersion);
    frame(true);
    EXPECT_EQ(KitPresentCount(), presents + 1);
    EXPECT_EQ(PixelOf(KIT_BACK_BUFFER, 700, 50), 0xFFFF00FFu);
    frame(true);
    EXPECT_EQ(KitPresentCount(), presents + 1);
}

// A record that draws from an image shows the image as it was when the call
// was made, whatever happens to the image before the record is drawn.
TEST_F(KitTest, RecordsDrawImagesAsTheyWereWhenCalled) {
    struct CCase {
        const char* What;
        int Change;  // 0 drawn on straight, 1 cleared and drawn again, 2 deleted
    };
    const CCase cases[] = {{"drawn on straight", 0}, {"cleared and drawn again", 1}, {"deleted", 2}};
    for (const CCase& c : cases) {
        const int source = KitMakeLayer(50, 50, 1);
        KitSetDrawTarget(source);
        KitClearDrawTarget();
        KitDrawCircle(25, 25, 20, KitColor(0, 0, 255), 1, 1);
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitClearDrawTarget();
        KitDrawImage(100, 100, source, 1);
        KitDrawRotaImage(300, 300, 1.0, 0.5, source, 1);
        // Now the source changes before the back buffer's calls are drawn.
        if (c.Change == 0 || c.Change == 1) {
            KitSetDrawTarget(source);
            if (c.Change == 1) KitClearDrawTarget();
            KitDrawBox(0, 0, 50, 50, KitColor(255, 0, 0), 1);
            EXPECT_NE(KitImageVersion(source), 0u);  // settles the source's own calls
        } else {
            KitDeleteImage(source);
        }
        KitSetDrawTarget(KIT_BACK_BUFFER);
        EXPECT_EQ(Pixel(125, 125), 0xFF0000FFu) << c.What;  // the circle, blue
        EXPECT_EQ(Pixel(101, 101), 0xFFFFFFFFu) << c.What;  // outside the circle: nothing
        EXPECT_EQ(Pixel(300, 300), 0xFF0000FFu) << c.What;  // turned, still the circle
        if (c.Change != 2) KitDeleteImage(source);
        KitFlip();
    }
}

// Text calls name their font by its life: a font made again under the same
// handle draws its own glyphs, and the frame is presented.
TEST_F(KitTest, TextInAFontMadeAgainUnderTheSameHandleIsDrawnAgain) {
    const int small = KitCreateFont(nullptr, 12, -1, KIT_FONT_ANTIALIAS);
    auto frame = [](int font) {
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitClearDrawTarget();
        KitDrawText(20, 20, "WWWWWWWW", KitColor(0, 0, 0), font);
        KitFlip();
        return All(KIT_BACK_BUFFER, 300, 80 < H ? 80 : H);
    };
    const auto before = frame(small);
    KitDeleteFont(small);
    const int large = KitCreateFont(nullptr, 30, -1, KIT_FONT_ANTIALIAS);
    ASSERT_EQ(large, small) << "the handle is handed out again";
    const unsigned long long presents = KitPresentCount();
    const auto after = frame(large);
    EXPECT_EQ(KitPresentCount(), presents + 1);
    EXPECT_GT(Differing(before, after), 100u) << "larger glyphs";
    KitDeleteFont(large);
}

// What the window manager and the X server say decides whether frames are
// presented: a window that cannot be seen presents nothing, one shown,
// restored, uncovered or exposed again presents its frame once.
TEST_F(KitTest, WindowEventsDecideWhetherFramesArePresented) {
    struct CCase {
        const char* What;
        int Event;
        int Shown;     // KitWindowShown after the event
        bool Change;   // the frame after the event draws something new
        int Presents;  // presents in that frame
    };
    const CCase cases[] = {
        {"hidden, unchanged", KIT_WINDOW_HIDDEN, 0, false, 0},
        {"hidden, changed", KIT_WINDOW_HIDDEN, 0, true, 0},
        {"shown again, unchanged", KIT_WINDOW_SHOWN, 1, false, 1},
        {"minimised, changed", KIT_WINDOW_MINIMIZED, 0, true, 0},
        {"restored, unchanged", KIT_WINDOW_RESTORED, 1, false, 1},
        {"covered, changed", KIT_WINDOW_COVERED, 0, true, 0},
        {"uncovered, unchanged", KIT_WINDOW_UNCOVERED, 1, false, 1},
        {"exposed, unchanged", KIT_WINDOW_EXPOSED, 1, false, 1},
        {"shown, changed", KIT_WINDOW_SHOWN, 1, true, 1},
    };
    int dot = 0;
    auto frame = [&dot]() {
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitClearDrawTarget();
        KitDrawBox(dot, 10, dot + 1, 11, KitColor(0, 0, 0), 1);
        KitFlip();
    };
    frame();
    frame();
    for (const CCase& c : cases) {
        KitTestWindowEvent(c.Event);
        KitProcessMessages();
        EXPECT_EQ(KitWindowShown(), c.Shown) << c.What;
        if (c.Change) dot += 2;
        const unsigned long long presents = KitPresentCount();
        frame();
        EXPECT_EQ(KitPresentCount() - presents, static_cast<unsigned long long>(c.Presents)) << c.What;
        const unsigned long long after = KitPresentCount();
        frame();
        EXPECT_EQ(KitPresentCount(), after) << c.What << ": the next frame, unchanged";
    }
    EXPECT_EQ(PixelOf(KIT_BACK_BUFFER, dot, 10), 0xFF000000u);
}

// ---- Turned images and repeated circles against plain drawing ----------------------------

// Pixel arithmetic as the kit first wrote it: premultiplied colour, rounded.
uint32_t RefMul(uint32_t v, uint32_t k) {
    const uint32_t t = v * k + 128;
    return (t + (t >> 8)) >> 8;
}
uint32_t RefScale(uint32_t p, uint32_t k) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) out |= RefMul(p >> shift & 255, k) << shift;
    return out;
}
uint32_t RefOver(uint32_t s, uint32_t d) { return s + RefScale(d, 255 - (s >> 24)); }

// Bilinear sample, texels outside transparent, weights in 1/256.
uint32_t RefSample(const std::vector<uint32_t>& img, int w, int h, double u, double v) {
    const double fu = std::floor(u), fv = std::floor(v);
    const int i0 = static_cast<int>(fu), j0 = static_cast<int>(fv);
    // The kit's own rounding of the weights (non-negative values), reproduced.
    const uint32_t wx = static_cast<uint32_t>((u - fu) * 256.0 + 0.5),  // NOLINT(bugprone-incorrect-roundings)
        wy = static_cast<uint32_t>((v - fv) * 256.0 + 0.5);             // NOLINT(bugprone-incorrect-roundings)
    auto texel = [&](int i, int j) -> uint32_t {
        return i < 0 || j < 0 || i >= w || j >= h ? 0u : img[static_cast<size_t>(j) * w + i];
    };
    const uint32_t p[4] = {texel(i0, j0), texel(i0 + 1, j0), texel(i0, j0 + 1), texel(i0 + 1, j0 + 1)};
    const uint32_t k[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t c = 0;
        for (int i = 0; i < 4; i++) c += (p[i] >> shift & 255) * k[i];
        out |= ((c + 32768) >> 16) << shift;
    }
    return out;
}

// The image turned about (x, y) onto pixels d of a w x h target, pixel by
// pixel as the kit's turning was first written (unturned: a plain copy).
void RefTurn(std::vector<uint32_t>& d, int tw, int th, const std::vector<uint32_t>& img, int w, int h, int x,
             int y, double angle, uint32_t k) {
    if (angle == 0.0) {
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) {
                const int px = x - w / 2 + i, py = y - h / 2 + j;
                const uint32_t p = img[static_cast<size_t>(j) * w + i];
                if (px < 0 || py < 0 || px >= tw || py >= th || !p) continue;
                uint32_t& t = d[static_cast<size_t>(py) * tw + px];
                t = RefOver(k < 255 ? RefScale(p, k) : p, t);
            }
        return;
    }
    const double c = std::cos(angle), s = std::sin(angle), hw = w / 2.0, hh = h / 2.0;
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    for (int corner = 0; corner < 4; ++corner) {
        const double u = corner & 1 ? hw : -hw, v = corner & 2 ? hh : -hh;
        const double X = x + u * c - v * s, Y = y + u * s + v * c;
        minX = std::min(minX, X);
        maxX = std::max(maxX, X);
        minY = std::min(minY, Y);
        maxY = std::max(maxY, Y);
    }
    const int x0 = std::max(static_cast<int>(std::floor(std::max(minX, -2.0))) - 1, 0);
    const int x1 = std::min(static_cast<int>(std::ceil(std::min(maxX, tw + 2.0))) + 1, tw);
    const int y0 = std::max(static_cast<int>(std::floor(std::max(minY, -2.0))) - 1, 0);
    const int y1 = std::min(static_cast<int>(std::ceil(std::min(maxY, th + 2.0))) + 1, th);
    for (int py = y0; py < y1; ++py) {
        const double ox = x0 + 0.5 - x, oy = py + 0.5 - y;
        double u = ox * c + oy * s, v = -ox * s + oy * c;
        for (int px = x0; px < x1; ++px, u += c, v += -s) {
            if (u <= -hw - 1.0 || u >= hw + 1.0 || v <= -hh - 1.0 || v >= hh + 1.0) continue;
            uint32_t p = RefSample(img, w, h, u + hw - 0.5, v + hh - 0.5);
            if (!p) continue;
            if (k < 255) p = RefScale(p, k);
            d[static_cast<size_t>(py) * tw + px] = RefOver(p, d[static_cast<size_t>(py) * tw + px]);
        }
    }
}

// The kit keeps a turned image per angle and offsets and draws it again from
// there: every draw, first or again, anywhere and at any opacity, gives the
// pixels of the plain turning, also where the image reaches beyond the edge.
TEST_F(KitTest, TurnedImagesDrawnAgainMatchThePlainTurning) {
    const int letter = KitMakeLayer(19, 26, 1);
    const int font = KitCreateFont(nullptr, 24, -1, KIT_FONT_EDGE);
    KitSetDrawTarget(letter);
    KitClearDrawTarget();
    KitDrawText(0, 0, "K", KitColor(0, 255, 0), font, KitColor(0, 200, 0));
    KitDrawBox(0, 20, 19, 22, KitColor(255, 0, 0), 1);
    const std::vector<uint32_t> img = All(letter, 19, 26);
    const int tw = 160, th = 120;
    const int target = KitMakeLayer(tw, th, 1);
    struct CCase {
        int X, Y;
        double Degrees;
        int Opacity;
    };
    std::vector<CCase> cases;
    for (double deg = 0.0; deg >= -362.5; deg -= 2.5)
        cases.push_back({80 + static_cast<int>(deg) % 7, 60, deg, 200});
    for (double deg : {12.0, 91.3, 180.0, -180.0, 359.99})
        for (int x : {3, 40, 157})
            for (int y : {2, 60, 119}) cases.push_back({x, y, deg, 128});
    for (int round = 0; round < 2; round++) {  // the second round draws from what was kept
        for (const CCase& c : cases) {
            const double angle = c.Degrees * 3.14159265359 / 180;
            KitSetDrawTarget(target);
            KitDrawBox(0, 0, tw, th, KitColor(40, 40, 90), 1);  // something beneath
            KitSetBlendMode(KIT_BLEND_ALPHA, c.Opacity);
            KitDrawRotaImage(c.X, c.Y, 1.0, angle, letter, 1);
            KitSetBlendMode(KIT_BLEND_NONE, 0);
            std::vector<uint32_t> expected(static_cast<size_t>(tw) * th, 0xFF28285Au);
            RefTurn(expected, tw, th, img, 19, 26, c.X, c.Y, angle, static_cast<uint32_t>(c.Opacity));
            const std::vector<uint32_t> got = All(target, tw, th);
            size_t first = 0, differing = 0;
            for (size_t i = 0; i < got.size(); i++)
                if (got[i] != expected[i] && differing++ == 0) first = i;
            ASSERT_EQ(differing, 0u) << "round " << round << ", " << c.Degrees << " degrees at " << c.X << ","
                                     << c.Y << ": first at " << first % tw << "," << first / tw << " "
                                     << Hex(got[first]) << " expected " << Hex(expected[first]);
        }
    }
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitDeleteFont(font);
}

// The same circle drawn again and again in a row at other opacities (the
// afterimages of a ring in place), kept and then drawn in one pass, against
// each drawn at once in turn; also over something beneath, cut by the edge,
// and with other circles in between.
TEST_F(KitTest, TheSameCircleDrawnAgainInARowMatchesDrawingEach) {
    struct CCase {
        const char* What;
        int X, Y, R, Filled, Thickness;
        std::vector<int> Opacities;  // 0 draws nothing; 256 = blending off
    };
    const std::vector<CCase> cases = {
        {"fading rings",
         150,
         100,
         20,
         0,
         4,
         {238, 221, 204, 187, 170, 153, 136, 119, 102, 85, 68, 51, 34, 17, 0}},
        {"cut by the edge", 10, 190, 60, 0, 3, {200, 100, 50}},
        {"filled, opaque then translucent", 150, 100, 30, 1, 1, {256, 128, 64}},
        {"only transparent", 150, 100, 25, 0, 4, {0, 0}},
        {"thickness beyond the radius", 100, 100, 5, 0, 20, {90, 180}},
    };
    for (const CCase& c : cases) {
        for (const bool between : {false, true}) {
            auto draw = [&]() {
                KitDrawBox(0, 0, 300, 200, KitColor(10, 120, 200), 1);
                KitSetBlendMode(KIT_BLEND_ALPHA, 100);
                KitDrawBox(50, 50, 250, 150, KitColor(250, 250, 0), 1);
                for (size_t i = 0; i < c.Opacities.size(); i++) {
                    const int k = c.Opacities[i];
                    KitSetBlendMode(k == 256 ? KIT_BLEND_NONE : KIT_BLEND_ALPHA, k == 256 ? 0 : k);
                    KitDrawCircle(c.X, c.Y, c.R, KitColor(0, 255, 0), c.Filled, c.Thickness);
                    if (between && i == 1)
                        KitDrawCircle(c.X + 3, c.Y, c.R, KitColor(255, 0, 0), c.Filled, c.Thickness);
                }
                KitSetBlendMode(KIT_BLEND_NONE, 0);
            };
            const int kept = KitMakeLayer(300, 200, 1), plain = KitMakeLayer(300, 200, 1);
            KitSetDrawTarget(kept);
            KitClearDrawTarget();
            draw();
            KitSetDrawTarget(plain);
            draw();
            EXPECT_EQ(Differing(All(kept, 300, 200), All(plain, 300, 200)), 0u)
                << c.What << (between ? ", another circle in between" : "");
            KitDeleteImage(kept);
            KitDeleteImage(plain);
        }
    }
    KitSetDrawTarget(KIT_BACK_BUFFER);
}

// A snapshot's points drawn as one batch of dots against a circle each, on a
// layer drawn straight and on one cleared (kept drawing), with blending off
// and on, dots overlapping in other colours, cut by the edges and far off,
// and a batch longer than a record keeps (drawn at once partway through).
TEST_F(KitTest, DotsMatchACircleEach) {
    struct CCase {
        const char* What;
        int R;
        int Opacity;  // 256 = blending off
        std::vector<CKitDot> Dots;
    };
    const int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    std::vector<CKitDot> many;
    for (int i = 0; i < 40000; i++) many.push_back({i * 7 % 300, i * 13 % 200, KitColor(i % 256, 50, 200)});
    const std::vector<CCase> cases = {
        {"overlapping, opaque", 2, 256, {{50, 50, KitColor(255, 0, 0)}, {52, 51, KitColor(0, 0, 255)}, {50, 50, 0}}},
        {"overlapping, translucent", 5, 120, {{50, 50, KitColor(255, 0, 0)}, {54, 52, KitColor(0, 0, 255)}}},
        {"single pixels", 0, 256, {{0, 0, KitColor(1, 2, 3)}, {299, 199, KitColor(4, 5, 6)}}},
        {"cut by the edges and far off",
         10,
         200,
         {{-5, 100, KitColor(9, 9, 9)}, {295, 195, KitColor(200, 0, 0)}, {lo, hi, 0}, {hi, lo, 0}, {150, -11, 0}}},
        {"more than a record keeps", 2, 256, many},
        {"nothing", 3, 256, {}},
    };
    for (const CCase& c : cases) {
        const int plain = KitMakeLayer(300, 200, 1);
        KitSetDrawTarget(plain);
        KitDrawBox(20, 20, 280, 180, KitColor(10, 120, 200), 1);
        KitSetBlendMode(c.Opacity == 256 ? KIT_BLEND_NONE : KIT_BLEND_ALPHA, c.Opacity == 256 ? 0 : c.Opacity);
        for (const CKitDot& d : c.Dots) KitDrawCircle(d.X, d.Y, c.R, d.Color, 1, 1);
        KitSetBlendMode(KIT_BLEND_NONE, 0);
        for (const bool kept : {false, true}) {
            const int dots = KitMakeLayer(300, 200, 1);
            KitSetDrawTarget(dots);
            if (kept) KitClearDrawTarget();
            KitDrawBox(20, 20, 280, 180, KitColor(10, 120, 200), 1);
            const unsigned long long before = KitImageVersion(dots);
            KitSetBlendMode(c.Opacity == 256 ? KIT_BLEND_NONE : KIT_BLEND_ALPHA, c.Opacity == 256 ? 0 : c.Opacity);
            KitDrawDots(c.Dots.data(), static_cast<int>(c.Dots.size()), c.R);
            KitSetBlendMode(KIT_BLEND_NONE, 0);
            EXPECT_EQ(Differing(All(dots, 300, 200), All(plain, 300, 200)), 0u)
                << c.What << (kept ? ", kept drawing" : ", drawn straight");
            if (!c.Dots.empty()) {
                EXPECT_NE(KitImageVersion(dots), before) << c.What << ": the change was not told";
            }
            KitDeleteImage(dots);
        }
        KitDeleteImage(plain);
    }
    KitSetDrawTarget(KIT_BACK_BUFFER);
}

// ---- Layers that owe their drawing ------------------------------------------------------------

// What an owed layer's calls are composed against: the same scene drawn at
// once onto a fresh layer, composed onto the same pixels.
constexpr int LW = 360, LH = 260;  // the owed layers [layer pixels]
constexpr int TW = 320, TH = 240;  // the targets they are composed onto

// A target's pixels before the compose: every pixel a little different, so
// that rounding shows.
void DrawBeneath() {
    for (int y = 0; y < TH; y += 6)
        for (int x = 0; x < TW; x += 10)
            KitDrawBox(x, y, x + 10, y + 6,
                       KitColor((x * 7 + y) % 256, (y * 5 + 40) % 256, (x + 3 * y) % 256), 1);
}

// The pieces scenes draw: a letter to turn and place, a font, and a badge
// that keeps its calls (it owes its drawing until it is turned) and draws a
// ring layer that keeps its calls too.
struct COwedParts {
    int Letter = -1;
    int Font = -1;
    int Badge = -1;
    int BadgeRing = -1;
};

COwedParts MakeOwedParts() {
    COwedParts p;
    p.Letter = KitMakeLayer(16, 26, 1);
    p.Font = KitCreateFont(nullptr, 15, -1, KIT_FONT_ANTIALIAS);
    KitSetDrawTarget(p.Letter);
    KitSetBlendMode(KIT_BLEND_ALPHA, 180);
    KitDrawBox(1, 1, 15, 7, KitColor(0, 160, 0), 1);
    KitSetBlendMode(KIT_BLEND_NONE, 0);
    KitDrawBox(1, 1, 6, 25, KitColor(0, 120, 255), 1);
    p.BadgeRing = KitMakeLayer(40, 40, 1);
    p.Badge = KitMakeLayer(48, 40, 1);
    KitSetDrawTarget(KIT_BACK_BUFFER);
    return p;
}

// The badge and its ring cleared and drawn again: kept calls, owed once asked for.
void DrawBadgeAgain(const COwedParts& p) {
    KitSetDrawTarget(p.BadgeRing);
    KitClearDrawTarget();
    KitSetBlendMode(KIT_BLEND_ALPHA, 150);
    for (int r = 6; r < 20; r += 5) KitDrawCircle(20, 20, r, KitColor(250, 40, 90), 0, 3);
    KitSetBlendMode(KIT_BLEND_NONE, 0);
    KitSetDrawTarget(p.Badge);
    KitClearDrawTarget();
    KitDrawBox(2, 30, 46, 38, KitColor(30, 30, 200), 1);
    KitDrawImage(4, 0, p.BadgeRing, 1);
}

// Blending at the opacity, or off at 255.
void SetOpacity(int opacity) { KitSetBlendMode(opacity >= 255 ? KIT_BLEND_NONE : KIT_BLEND_ALPHA, opacity); }

// Each scene draws onto the current target, an alpha layer of LW x LH.
struct COwedScene {
    const char* What;
    std::function<void(const COwedParts&)> Draw;
};

const std::vector<COwedScene>& OwedScenes() {
    static const std::vector<COwedScene> scenes = {
        {"rings round one centre, apart, fading",
         [](const COwedParts&) {
             for (int i = 14; i >= 0; i--) {
                 SetOpacity(17 * (14 - i));
                 KitDrawCircle(180, 130, 20 + 15 * i, KitColor(0, 255, 0), 0, 4);
             }
             SetOpacity(255);
         }},
        {"rings round one centre that meet",
         [](const COwedParts&) {
             const int radii[] = {100, 98, 103, 60, 61, 140};
             for (int i = 0; i < 6; i++) {
                 SetOpacity(i == 3 ? 255 : 70 + 30 * i);
                 KitDrawCircle(180, 130, radii[i], KitColor(40 * i, 255 - 30 * i, 90), 0, 4);
             }
             SetOpacity(255);
         }},
        {"the same ring again, lines across before and after",
         [](const COwedParts&) {
             KitDrawLine(60, 130, 300, 140, KitColor(201, 97, 37), 5);  // at full opacity
             SetOpacity(120);
             KitDrawLine(170, 20, 190, 240, KitColor(0, 0, 200), 1);
             for (int k : {200, 120, 60}) {
                 SetOpacity(k);
                 KitDrawCircle(180, 130, 90, KitColor(30, 180, 77), 0, 4);
             }
             KitDrawLine(60, 100, 300, 170, KitColor(0, 0, 0), 3);
             SetOpacity(255);
             KitDrawLine(180, 10, 200, 250, KitColor(255, 255, 0), 2);
             SetOpacity(90);
             for (int i = 0; i < 3; i++) KitDrawCircle(180, 130, 20, KitColor(255, 0, 255), 1, 1);  // filled
             SetOpacity(255);
         }},
        {"translucent boxes in a ring's gap, one reaching its band at the corners",
         [](const COwedParts&) {
             SetOpacity(150);
             KitDrawBox(140, 90, 221, 171, KitColor(200, 40, 40), 1);  // wholly in the gap
             KitDrawBox(124, 74, 237, 187, KitColor(40, 40, 200), 1);  // corners 79 pixels out: in the band
             SetOpacity(130);
             KitDrawCircle(180, 130, 80, KitColor(30, 180, 77), 0, 4);
             SetOpacity(255);
         }},
        {"the same ring again over a line and a box at full opacity",
         [](const COwedParts&) {
             KitDrawLine(40, 120, 320, 128, KitColor(201, 97, 37), 6);
             KitDrawBox(150, 20, 210, 60, KitColor(90, 140, 213), 1);
             for (int k : {200, 120, 60}) {
                 SetOpacity(k);
                 KitDrawCircle(180, 130, 90, KitColor(30, 180, 77), 0, 5);
             }
             SetOpacity(255);
         }},
        {"a marker: scope, rays, turned letters, afterimages and a panel",
         [](const COwedParts& p) {
             KitDrawCircle(150, 120, 60, KitColor(0, 255, 0), 0, 4);
             for (int a = 0; a < 360; a += 30) {
                 const double r = a * 3.14159265359 / 180;
                 KitDrawLine(
                     150 + static_cast<int>(60 * std::sin(r)), 120 - static_cast<int>(60 * std::cos(r)),
                     150 + static_cast<int>(85 * std::sin(r)), 120 - static_cast<int>(85 * std::cos(r)),
                     KitColor(0, 255, 0), a % 90 == 0 ? 4 : 2);
             }
             KitDrawCircle(150, 120, 45, KitColor(0, 255, 0), 0, 4);
             SetOpacity(170);
             for (int k = 0; k < 6; k++) {
                 const double phi = -40.0 + 12 * k, r = phi * 3.14159265359 / 180;
                 KitDrawRotaImage(150 + static_cast<int>(52 * std::sin(r)),
                                  120 - static_cast<int>(52 * std::cos(r)), 1.0, r, p.Letter, 1);
             }
             for (int i = 14; i >= 0; i--) {
                 SetOpacity(17 * (14 - i));
                 KitDrawCircle(150, 120, i < 5 ? 50 : 10 + 14 * i, KitColor(0, 255, 0), 0, 4);
             }
             SetOpacity(255);
             KitDrawLine(150, 120, 200, 170, KitColor(0, 255, 0), 3);
             KitDrawLine(200, 170, 320, 170, KitColor(0, 255, 0), 3);
             for (int row = 0; row < 4; row++) {
                 KitDrawBox(200, 173 + 18 * row, 300, 188 + 18 * row, KitColor(255, 255, 255), 1);
                 KitDrawFormatText(200, 173 + 18 * row, KitColor(0, 0, 0), p.Font, "%0.1f[%d]", 21.5 + row,
                                   row);
             }
         }},
        {"turned images side by side",
         [](const COwedParts& p) {
             for (int i = 0; i < 24; i++) {
                 SetOpacity(90 + 7 * i);
                 KitDrawRotaImage(30 + 11 * i, 60 + (i % 3) * 9, 1.0 + (i % 4) * 0.25, 0.15 * i - 1.3,
                                  p.Letter, 1, i % 5 == 0, i % 7 == 0);
                 KitDrawRotaImage(40 + 12 * i, 180 - (i % 2) * 7, 1.0, 0.4 + 0.21 * i, p.Letter, 1);
             }
             SetOpacity(255);
         }},
        {"turned images that owe their drawing, of layers that owe theirs",
         [](const COwedParts& p) {
             SetOpacity(200);
             KitDrawCircle(150, 120, 50, KitColor(0, 255, 0), 0, 6);
             for (int i = 0; i < 5; i++) KitDrawRotaImage(60 + 55 * i, 120, 1.0, 0.4 * i - 0.6, p.Badge, 1);
             SetOpacity(255);
         }},
        {"circles round other centres, boxes, far-off and huge circles",
         [](const COwedParts&) {
             SetOpacity(150);
             KitDrawCircle(100, 100, 70, KitColor(255, 0, 0), 1, 1);
             KitDrawCircle(150, 110, 70, KitColor(0, 0, 255), 0, 9);
             KitDrawBox(80, 60, 260, 90, KitColor(0, 200, 200), 1);
             KitDrawBox(20, 150, 340, 250, KitColor(90, 90, 0), 0);  // outline
             KitDrawCircle(180, 130, -5, KitColor(255, 255, 255), 1, 1);
             KitDrawCircle(100000, -100000, 30, KitColor(255, 255, 255), 0, 3);
             KitDrawCircle(180, 130, 5000, KitColor(255, 128, 0), 0, 4900);
             SetOpacity(255);
             KitDrawCircle(300, 40, 35, KitColor(0, 0, 0), 0, 0);
         }},
        {"images placed and cut out over rings",
         [](const COwedParts& p) {
             SetOpacity(130);
             KitDrawCircle(120, 120, 40, KitColor(0, 255, 0), 0, 12);
             KitDrawImage(100, 80, p.Letter, 1);
             KitDrawImage(108, 84, p.Letter, 1);
             SetOpacity(255);
             KitDrawRectImage(150, 100, 2, 2, 10, 20, p.Letter, 1);
             KitDrawRotaImage(-3, 10, 1.0, 0.7, p.Letter, 1);  // beyond the layer's edge
             KitDrawText(300, 240, "edge", KitColor(0, 0, 0), p.Font);
         }},
    };
    return scenes;
}

// Composed from its calls, an owed layer gives the target exactly the pixels
// its drawing gives, wherever it is placed (cut by the target's edges too)
// and onto a target that keeps its own calls; read afterwards, the layer
// holds that drawing.
TEST_F(KitTest, OwedLayersComposeAsTheirDrawingWould) {
    const COwedParts parts = MakeOwedParts();
    const int placements[][2] = {{-20, -10}, {-150, -120}, {170, 110}, {0, 0}};
    for (const COwedScene& scene : OwedScenes()) {
        for (const auto& at : placements) {
            for (const bool onKept : {false, true}) {
                const std::string what = std::string(scene.What) + " at " + std::to_string(at[0]) + "," +
                                         std::to_string(at[1]) + (onKept ? ", onto kept calls" : "");
                DrawBadgeAgain(parts);

                // The layer that owes its drawing: cleared, drawn on, composed.
                const int owed = KitMakeLayer(LW, LH, 1);
                KitSetDrawTarget(owed);
                KitClearDrawTarget();
                scene.Draw(parts);
                int target = KIT_BACK_BUFFER;
                if (onKept) {
                    KitSetDrawTarget(KIT_BACK_BUFFER);
                    KitClearDrawTarget();
                } else {
                    target = KitMakeLayer(TW, TH, 0);
                    KitSetDrawTarget(target);
                }
                DrawBeneath();
                KitDrawImage(at[0], at[1], owed, 1);
                const std::vector<uint32_t> got = ReadTarget(target, 0, 0, TW, TH);
                EXPECT_EQ(KitImageRaw(owed)->Record.Owed, 1) << what << ": composed from its calls";

                // The same drawing at once onto a fresh layer, composed over the pixels beneath.
                const int plain = KitMakeLayer(LW, LH, 1), reference = KitMakeLayer(TW, TH, 0);
                KitSetDrawTarget(plain);
                scene.Draw(parts);
                KitSetDrawTarget(reference);
                DrawBeneath();
                KitDrawImage(at[0], at[1], plain, 1);
                const std::vector<uint32_t> want = ReadTarget(reference, 0, 0, TW, TH);
                size_t first = 0, differing = 0;
                for (size_t i = 0; i < got.size(); i++)
                    if (got[i] != want[i] && differing++ == 0) first = i;
                EXPECT_EQ(differing, 0u) << what << ": first at " << first % TW << "," << first / TW << " "
                                         << Hex(got[first]) << " expected " << Hex(want[first]);
                EXPECT_EQ(Differing(All(owed, LW, LH), All(plain, LW, LH)), 0u)
                    << what << ": the layer read back";
                for (int image : {plain, reference, owed}) KitDeleteImage(image);
                if (!onKept) KitDeleteImage(target);
                KitSetDrawTarget(KIT_BACK_BUFFER);
                KitFlip();
            }
        }
    }
    KitDeleteFont(parts.Font);
}

// A layer owing a drawing that draws from an image or in a font shows them
// as they were when its calls were taken, whatever happens to them before
// its pixels are drawn.
TEST_F(KitTest, OwedLayersDrawWhatTheyDrawFromAsItWas) {
    struct CCase {
        const char* What;
        int Change;  // 0 drawn on straight, 1 cleared and drawn again, 2 deleted, 3 the font deleted
    };
    const CCase cases[] = {{"source drawn on straight", 0},
                           {"source cleared and drawn again", 1},
                           {"source deleted", 2},
                           {"font deleted", 3}};
    for (const CCase& c : cases) {
        const int source = KitMakeLayer(50, 50, 1);
        const int font = KitCreateFont(nullptr, 15, -1, KIT_FONT_ANTIALIAS);
        KitSetDrawTarget(source);
        KitClearDrawTarget();
        KitDrawCircle(25, 25, 20, KitColor(0, 0, 255), 1, 1);
        auto draw = [&]() {
            KitSetBlendMode(KIT_BLEND_ALPHA, 160);
            KitDrawCircle(60, 60, 40, KitColor(255, 0, 0), 0, 5);
            KitDrawImage(40, 40, source, 1);
            KitDrawRotaImage(120, 60, 1.0, 0.5, source, 1);
            KitSetBlendMode(KIT_BLEND_NONE, 0);
            KitDrawText(10, 100, "kept", KitColor(0, 0, 0), font);
        };
        const int plain = KitMakeLayer(200, 150, 1), owed = KitMakeLayer(200, 150, 1);
        KitSetDrawTarget(plain);
        draw();
        const std::vector<uint32_t> want = All(plain, 200, 150);
        KitSetDrawTarget(owed);
        KitClearDrawTarget();
        draw();
        KitImageVersion(owed);  // the calls are taken, the drawing owed
        ASSERT_EQ(KitImageRaw(owed)->Record.Owed, 1) << c.What;
        if (c.Change == 0 || c.Change == 1) {
            KitSetDrawTarget(source);
            if (c.Change == 1) KitClearDrawTarget();
            KitDrawBox(0, 0, 50, 50, KitColor(255, 0, 0), 1);
            KitImageVersion(source);
        } else if (c.Change == 2) {
            KitDeleteImage(source);
        } else {
            KitDeleteFont(font);
        }
        EXPECT_EQ(Differing(All(owed, 200, 150), want), 0u) << c.What;
        for (int image : {plain, owed}) KitDeleteImage(image);
        if (c.Change != 2) KitDeleteImage(source);
        if (c.Change != 3) KitDeleteFont(font);
        KitSetDrawTarget(KIT_BACK_BUFFER);
    }
}

}  // namespace
