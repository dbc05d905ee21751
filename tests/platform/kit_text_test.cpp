// Text: CP932 in, Japanese glyphs out, widths, edged type and bad bytes.
// The strings are written as CP932 byte escapes, as the program hands them over.

#include "tests/support/fixtures.h"

#include "platform/kit_state.h"

#include <cstring>
#include <string>

namespace {
const char DEGREE_C[] = "\x81\x8E";        // ℃
const char PERCENT[] = "\x81\x93";         // ％ (full width)
const char KATAKANA_A[] = "\x83\x41";      // ア
const char MS_GOTHIC[] = "\x82\x6C\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4E"; // ＭＳ ゴシック

// Pixels in the rectangle that differ from white on the current target.
int InkIn(int x, int y, int w, int h) {
    int ink = 0;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) {
            unsigned int p = 0;
            if (KitReadPixels(i, j, 1, 1, &p) == 0 && p != 0xFFFFFFFFu) ++ink;
        }
    return ink;
}
} // namespace

TEST(KitTextConversion, Cp932BecomesUtf8AndBadBytesBecomeReplacementMarks) {
    struct CCase {
        std::string Cp932;
        std::string Utf8;
    };
    const CCase cases[] = {
        {"abc", "abc"},
        {DEGREE_C, "\xE2\x84\x83"},
        {PERCENT, "\xEF\xBC\x85"},
        {KATAKANA_A, "\xE3\x82\xA2"},
        {"\xB1", "\xEF\xBD\xB1"},                       // half-width katakana
        {"\x81", "\xEF\xBF\xBD"},                       // a lead byte cut off at the end
        {"A\xFF" "B", "A\xEF\xBF\xBD" "B"},             // a byte CP932 never uses
        {"\x81\x8E\x85\x40z", "\xE2\x84\x83\xEF\xBF\xBD" "@z"}, // an unassigned pair
        {"", ""},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(KitCp932ToUtf8(c.Cp932.data(), static_cast<int>(c.Cp932.size())), c.Utf8)
            << "bytes of length " << c.Cp932.size();
}

TEST_F(KitTest, JapaneseTextDrawsGlyphsAndHasAWidth) {
    int font = KitCreateFont(nullptr, 15, -1, KIT_FONT_ANTIALIAS);
    ASSERT_GE(font, 0);
    for (const char* text : {DEGREE_C, PERCENT, KATAKANA_A, "25.0[\x81\x8E] 50.0[\x81\x93]"}) {
        int w = KitGetTextWidth(text, static_cast<int>(std::strlen(text)), font);
        EXPECT_GT(w, 0);
        KitClearDrawTarget();
        KitDrawText(100, 100, text, KitColor(0, 0, 0), font);
        int ink = InkIn(100, 100, w, 15);
        EXPECT_GT(ink, 10) << "glyph pixels of a text " << std::strlen(text) << " bytes long";
        EXPECT_EQ(InkIn(100 + w + 1, 100, 20, 15) + InkIn(100, 116, w, 10), 0) << "ink beyond the width or height";
    }
    // Full-width ℃ is wider than an ASCII C; widths count only the first byteLength bytes.
    EXPECT_GT(KitGetTextWidth(DEGREE_C, 2, font), KitGetTextWidth("C", 1, font));
    EXPECT_EQ(KitGetTextWidth("abcdef", 3, font), KitGetTextWidth("abc", 3, font));
    EXPECT_EQ(KitGetFormatTextWidth(font, "%d%s", 12, "ab"), KitGetTextWidth("12ab", 4, font));
    EXPECT_EQ(KitGetTextWidth("", 0, font), 0);
}

TEST_F(KitTest, NamedFaceFallsBackToAJapaneseFaceAndEdgedTypeShowsTheEdgeColour) {
    int edged = KitCreateFont(MS_GOTHIC, 26, -1, KIT_FONT_EDGE);
    ASSERT_GE(edged, 0);
    EXPECT_GT(KitGetTextWidth(KATAKANA_A, 2, edged), 20) << "a full-width kana at size 26";
    int layer = KitMakeLayer(40, 26, 1);
    KitSetDrawTarget(layer);
    KitClearDrawTarget();
    KitDrawText(0, 0, "L", KitColor(0, 255, 0), edged, KitColor(255, 0, 0));
    int red = 0, green = 0;
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 40; ++x) {
            unsigned int p = Pixel(x, y);
            if (Alpha(p) == 255 && Red(p) == 255 && Green(p) == 0) ++red;
            if (Alpha(p) == 255 && Green(p) == 255 && Red(p) == 0) ++green;
        }
    EXPECT_GT(red, 10) << "solid edge-colour pixels";
    EXPECT_GT(green, 5) << "solid letter-colour pixels";
    // The whole letter lies within the measured width.
    int w = KitGetTextWidth("L", 1, edged);
    for (int y = 0; y < 26; ++y) EXPECT_EQ(Alpha(Pixel(w, y)), 0) << "column " << w << " row " << y;
    KitSetDrawTarget(KIT_BACK_BUFFER);
}

TEST_F(KitTest, InvalidBytesDrawAMarkAndNeverCrash) {
    int font = KitCreateFont(nullptr, 15, -1, KIT_FONT_ANTIALIAS);
    const char* bad[] = {"\x81", "\xFF\xFE\xFD", "A\x82", "\x80\xA0\xFD\xFE\xFF", "\x85\x40\x85\x41"};
    for (const char* text : bad) {
        KitClearDrawTarget();
        int w = KitGetTextWidth(text, static_cast<int>(std::strlen(text)), font);
        EXPECT_GT(w, 0);
        KitDrawText(10, 10, text, KitColor(0, 0, 0), font);
        KitDrawFormatText(10, 40, KitColor(0, 0, 0), -1, "%s", text);
        EXPECT_GT(InkIn(10, 10, w, 15), 0) << "a replacement mark is drawn";
    }
    // Empty and null text draw nothing.
    KitClearDrawTarget();
    KitDrawText(10, 10, "", KitColor(0, 0, 0), font);
    KitDrawText(10, 10, nullptr, KitColor(0, 0, 0), font);
    KitDrawText(10, 10, "x", KitColor(0, 0, 0), 12345);
    EXPECT_EQ(InkIn(0, 0, 60, 40), 0);
}

TEST_F(KitTest, CachedTextDrawsTheSameAndFollowsColourAndFont) {
    int font = KitCreateFont(nullptr, 15, -1, KIT_FONT_ANTIALIAS);
    unsigned int first[60 * 15], again[60 * 15];
    KitDrawText(0, 0, "Tq25%", KitColor(0, 0, 0), font);
    ASSERT_EQ(KitReadPixels(0, 0, 60, 15, first), 0);
    KitClearDrawTarget();
    KitDrawText(0, 0, "Tq25%", KitColor(0, 0, 0), font);
    ASSERT_EQ(KitReadPixels(0, 0, 60, 15, again), 0);
    EXPECT_EQ(std::memcmp(first, again, sizeof first), 0);
    // The same string in another colour is drawn in that colour.
    KitClearDrawTarget();
    KitDrawText(0, 0, "Tq25%", KitColor(255, 0, 0), font);
    int reddish = 0, dark = 0;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 60; ++x) {
            unsigned int p = Pixel(x, y);
            if (Red(p) == 255 && Green(p) < 128) ++reddish;
            if (Red(p) < 128) ++dark;
        }
    EXPECT_GT(reddish, 10);
    EXPECT_EQ(dark, 0);
    // One buffer holding one text after another is measured for each.
    char buffer[8];
    std::strcpy(buffer, "WWWW");
    const int wide = KitGetTextWidth(buffer, 4, font);
    std::strcpy(buffer, "W\tW\t");  // control bytes draw as if left out
    EXPECT_LT(KitGetTextWidth(buffer, 4, font), wide);
    std::strcpy(buffer, "WWWW");
    EXPECT_EQ(KitGetTextWidth(buffer, 4, font), wide);
    // A font made in a freed slot is measured and drawn afresh.
    KitClearDrawTarget();
    KitDrawText(0, 0, "WWWW", KitColor(0, 0, 0), font);
    EXPECT_EQ(InkIn(wide + 2, 0, 100, 40), 0);
    int small = KitGetTextWidth("WWWW", 4, font);
    KitDeleteFont(font);
    int big = KitCreateFont(nullptr, 30, -1, KIT_FONT_ANTIALIAS);
    ASSERT_EQ(big, font);
    EXPECT_GT(KitGetTextWidth("WWWW", 4, big), small * 3 / 2);
    KitClearDrawTarget();
    KitDrawText(0, 0, "WWWW", KitColor(0, 0, 0), big);
    EXPECT_GT(InkIn(wide + 2, 0, 100, 40), 20);
    // The default font serves the overlay.
    KitClearDrawTarget();
    KitDrawFormatText(10, 10, KitColor(0, 0, 0), -1, "FPS=%0.2f", 59.94);
    EXPECT_GT(InkIn(10, 10, 80, 15), 20);
}

// Control bytes read into a name (a line feed, a tab, DEL) are left out of the
// drawn text and its width: the name draws exactly as it does without them.
TEST_F(KitTest, ControlBytesDrawAsIfLeftOut) {
    int font = KitCreateFont(nullptr, 15, -1, KIT_FONT_ANTIALIAS);
    const struct {
        const char* WithControls;
        const char* Without;
    } names[] = {{"Room\nA", "RoomA"}, {"\tRoom A\r", "Room A"}, {"\x7F\x93\x8C\x8B\x9E\x1F", "\x93\x8C\x8B\x9E"}};
    for (const auto& n : names) {
        unsigned int plain[120 * 20], controlled[120 * 20];
        KitClearDrawTarget();
        KitDrawText(0, 0, n.Without, KitColor(0, 0, 0), font);
        ASSERT_EQ(KitReadPixels(0, 0, 120, 20, plain), 0);
        KitClearDrawTarget();
        KitDrawText(0, 0, n.WithControls, KitColor(0, 0, 0), font);
        ASSERT_EQ(KitReadPixels(0, 0, 120, 20, controlled), 0);
        EXPECT_EQ(std::memcmp(plain, controlled, sizeof plain), 0) << n.Without;
        EXPECT_EQ(KitGetTextWidth(n.WithControls, static_cast<int>(std::strlen(n.WithControls)), font),
                  KitGetTextWidth(n.Without, static_cast<int>(std::strlen(n.Without)), font))
            << n.Without;
    }
}
