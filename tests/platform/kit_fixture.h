// Shared set-up of the kit's pixel tests: the real kit on SDL's offscreen
// driver (set by CTest), an 800 x 600 back buffer cleared to white.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/kit.h"

class KitTest : public ::testing::Test {
protected:
    void SetUp() override {
        KitSetGraphMode(800, 600);
        KitSetBackgroundColor(255, 255, 255);
        ASSERT_EQ(KitInit(), 0);
        KitSetFramePacing(0);
        KitSetDrawTarget(KIT_BACK_BUFFER);
        KitClearDrawTarget();
    }
    void TearDown() override { KitEnd(); }

    // One pixel of the current drawing target, 0xAARRGGBB.
    static unsigned int Pixel(int x, int y) {
        unsigned int p = 0xDEADBEEFu;
        EXPECT_EQ(KitReadPixels(x, y, 1, 1, &p), 0) << "at " << x << "," << y;
        return p;
    }
    static int Red(unsigned int p) { return (p >> 16) & 255; }
    static int Green(unsigned int p) { return (p >> 8) & 255; }
    static int Blue(unsigned int p) { return p & 255; }
    static int Alpha(unsigned int p) { return p >> 24; }
};

// Formats a pixel for failure messages.
inline std::string Hex(unsigned int p) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", p);
    return b;
}
