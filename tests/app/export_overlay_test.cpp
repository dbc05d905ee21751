// Image export and the status overlays on the headless kit: file names, the
// whole-chart image and the window image read back by independent decoders,
// the frame-rate value and the debug overlay's counts.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "chart/chart.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "regions/regions.h"
#include "tests/support/files.h"
#include "tests/support/pixels.h"
#include "tests/support/state.h"

namespace {

struct Decoded {
    int Width = 0, Height = 0;
    std::vector<unsigned char> Rgb;
    void At(int x, int y, int* r, int* g, int* b) const {
        const unsigned char* p = &Rgb[(static_cast<size_t>(y) * Width + x) * 3];
        *r = p[0];
        *g = p[1];
        *b = p[2];
    }
};

Decoded ReadPng(const std::string& path) {
    Decoded d;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return d;
    img.format = PNG_FORMAT_RGB;
    d.Rgb.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, d.Rgb.data(), 0, nullptr)) return Decoded{};
    d.Width = static_cast<int>(img.width);
    d.Height = static_cast<int>(img.height);
    return d;
}

Decoded ReadJpeg(const std::string& path) {
    Decoded d;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return d;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    d.Width = static_cast<int>(cinfo.output_width);
    d.Height = static_cast<int>(cinfo.output_height);
    d.Rgb.resize(static_cast<size_t>(d.Width) * d.Height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &d.Rgb[static_cast<size_t>(cinfo.output_scanline) * d.Width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    return d;
}

// Reads an uncompressed 24- or 32-bit BMP, bottom-up or top-down.
Decoded ReadBmp(const std::string& path) {
    Decoded d;
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return d;
    auto u32 = [&](size_t o) { return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | static_cast<unsigned>(b[o + 3]) << 24; };
    auto u16 = [&](size_t o) { return b[o] | b[o + 1] << 8; };
    unsigned offset = u32(10);
    int w = static_cast<int>(u32(18));
    int h = static_cast<int>(u32(22));
    int bpp = u16(28);
    if (u32(30) != 0 && u32(30) != 3) return d;
    if (bpp != 24 && bpp != 32) return d;
    bool bottomUp = h > 0;
    if (h < 0) h = -h;
    size_t stride = ((static_cast<size_t>(w) * bpp / 8) + 3) & ~static_cast<size_t>(3);
    if (offset + stride * h > b.size()) return d;
    d.Width = w;
    d.Height = h;
    d.Rgb.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = &b[offset + stride * (bottomUp ? h - 1 - y : y)];
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = row + static_cast<size_t>(x) * (bpp / 8);
            unsigned char* o = &d.Rgb[(static_cast<size_t>(y) * w + x) * 3];
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
        }
    }
    return d;
}

// A running program state on the headless kit in a fresh working directory.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Scratch.Enter("mizarel-export", {"system", "region", "server_data", "image", "scr_image"}));
        Dir = Scratch.Dir.string();
        ASSERT_NE(BuildTestState(TEST_PROGRAM), nullptr);
        DrawChartBackground();
    }
    void TearDown() override {
        DestroyTestState();
        Scratch.Leave();
    }
    std::vector<std::string> Files(const char* sub) {
        std::vector<std::string> out;
        std::string cmd = "ls '" + Dir + "/" + sub + "' 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        char line[256];
        while (fgets(line, sizeof line, p) != nullptr) {
            line[strcspn(line, "\n")] = 0;
            out.push_back(line);
        }
        pclose(p);
        return out;
    }
    CScratchDir Scratch;
    std::string Dir;
};

} // namespace

TEST(ImageFileName, FormatsDateAndTimeWithTheExtensionOfEachType) {
    struct Row {
        int Type;
        const char* Expected;
    } rows[] = {{0, "20160825090503.bmp"}, {1, "20160825090503.jpg"}, {2, "20160825090503.png"}};
    for (const Row& r : rows) {
        char name[100];
        FormatImageFileName(r.Type, 2016, 8, 25, 9, 5, 3, name);
        EXPECT_STREQ(name, r.Expected) << "type " << r.Type;
    }
}

// The whole chart is 1904 x 1346 whatever the window and the pan, in each
// format; the region and plot layers are in it, the lock-on layer is not.
TEST_F(ExportTest, WholeChartIsFullSizeInEveryFormatWithPlotsButWithoutLockOn) {
    pMain->ViewOffsetX = 300;
    pMain->ViewOffsetY = -100;
    // A red mark on the plot layer and a green one on the lock-on layer.
    KitSetDrawTarget(pMain->PlotScreen);
    KitDrawBox(400, 400, 420, 420, KitColor(255, 0, 0), 1);
    KitSetDrawTarget(pMain->LockOnScreen);
    KitDrawBox(500, 500, 520, 520, KitColor(0, 255, 0), 1);
    KitSetDrawTarget(KIT_BACK_BUFFER);

    for (int type = 0; type <= 2; ++type) {
        std::string cmd = "rm -f '" + Dir + "'/image/*";
        ASSERT_EQ(system(cmd.c_str()), 0);
        pMain->FileType = type;
        ExportWholeChart();
        std::vector<std::string> files = Files("image");
        ASSERT_EQ(files.size(), 1u) << "type " << type;
        std::string path = Dir + "/image/" + files[0];
        Decoded d = type == 0 ? ReadBmp(path) : type == 1 ? ReadJpeg(path) : ReadPng(path);
        ASSERT_EQ(d.Width, 1904) << files[0];
        ASSERT_EQ(d.Height, 1346) << files[0];
        int r, g, b;
        const int tol = type == 1 ? 24 : 0; // JPEG at quality 100 is near, not exact
        d.At(410, 410, &r, &g, &b);
        EXPECT_NEAR(r, 255, tol) << files[0];
        EXPECT_NEAR(g, 0, tol) << files[0];
        d.At(510, 510, &r, &g, &b);
        EXPECT_NEAR(g, 255, tol);
        EXPECT_NEAR(r, 255, tol) << "lock-on layer leaked into " << files[0];
        // The plot frame's corner (152, 173) is black chart line.
        d.At(152, 600, &r, &g, &b);
        EXPECT_LE(r + g + b, 3 * tol + 60) << files[0];
        EXPECT_EQ(KitGetDrawTarget(), KIT_BACK_BUFFER);
    }
}

// The region outlines are part of the whole-chart image: every pixel the
// region layer covers fully shows the region's colour in the file.
TEST_F(ExportTest, WholeChartCarriesTheRegionOutlines) {
    WriteFile("region/region.txt", "office 20.0,40.0,26.0,65.0,0,0.0,0.0,0,0,255\n");
    LoadRegionFile();
    DrawRegionSet("office");
    const std::vector<uint32_t> layer = ReadTarget(pMain->RegionScreen, 0, 0, CHART_WIDTH, CHART_HEIGHT);
    pMain->FileType = 2;
    ExportWholeChart();
    std::vector<std::string> files = Files("image");
    ASSERT_EQ(files.size(), 1u);
    Decoded d = ReadPng(Dir + "/image/" + files[0]);
    ASSERT_EQ(d.Width, CHART_WIDTH);
    int outline = 0, shown = 0;
    for (int y = 0; y < CHART_HEIGHT; ++y)
        for (int x = 0; x < CHART_WIDTH; ++x) {
            if (layer[static_cast<size_t>(y) * CHART_WIDTH + x] != 0xFF0000FFu) continue;
            ++outline;
            int r, g, b;
            d.At(x, y, &r, &g, &b);
            shown += r == 0 && g == 0 && b == 255;
        }
    ASSERT_GT(outline, 1000) << "the region layer holds the outline";
    EXPECT_EQ(shown, outline) << "outline pixels in the exported image";
}

// The window image is the back buffer's W x H; a missing folder saves nothing.
TEST_F(ExportTest, WindowImageIsWindowSizedAndMissingFolderSavesNothing) {
    pMain->FileType = 2;
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitClearDrawTarget();
    KitDrawBox(100, 100, 110, 110, KitColor(0, 0, 255), 1);
    SaveWindowImage();
    std::vector<std::string> files = Files("scr_image");
    ASSERT_EQ(files.size(), 1u);
    Decoded d = ReadPng(Dir + "/scr_image/" + files[0]);
    EXPECT_EQ(d.Width, 800);
    EXPECT_EQ(d.Height, 600);
    int r, g, b;
    d.At(105, 105, &r, &g, &b);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(r, 0);
    d.At(200, 200, &r, &g, &b);
    EXPECT_EQ(r + g + b, 765);

    std::string cmd = "rm -rf '" + Dir + "/scr_image' '" + Dir + "/image'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    SaveWindowImage();
    ExportWholeChart();
    EXPECT_TRUE(Files("scr_image").empty());
    EXPECT_TRUE(Files("image").empty());
}

// Ten measured frames give 10000 / elapsed ms; the value holds until the next ten.
TEST(FrameRate, TenFramesGiveTheAverageRate) {
    CFrameRate rate;
    rate.Mark = 1000;
    // The measurement reads the kit's clock; emulate ten frames taking ~n ms
    // by moving the mark back before the tenth frame.
    for (int i = 0; i < 9; ++i) MeasureFrameRate(&rate);
    EXPECT_EQ(rate.Count, 9);
    EXPECT_EQ(rate.Value, 0.0);
    rate.Mark = KitGetTicks() - 200; // ten frames in 200 ms -> 50 frames/s
    MeasureFrameRate(&rate);
    EXPECT_EQ(rate.Count, 0);
    EXPECT_NEAR(rate.Value, 50.0, 2.0);
}

// Right after start the debug overlay shows no snapshots and, in its right
// column, the sentinels' live counts; its bottom lines sit at H - 15.
TEST_F(ExportTest, DebugOverlayAfterStartDrawsTextInBothColumns) {
    EXPECT_EQ(ManageNum, 2);
    EXPECT_EQ(PlotNum, 2);
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitClearDrawTarget();
    CFrameRate rate;
    DrawDebugOverlay(pMain, &rate);
    std::vector<unsigned int> px(800 * 600);
    ASSERT_EQ(KitReadPixels(0, 0, 800, 600, px.data()), 0);
    auto darkIn = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                unsigned p = px[static_cast<size_t>(y) * 800 + x];
                if (((p >> 16) & 255) < 128 && ((p >> 8) & 255) < 128 && (p & 255) < 128) ++n;
            }
        return n;
    };
    EXPECT_GT(darkIn(10, 600 - 210, 240, 600), 200) << "left column";
    EXPECT_GT(darkIn(250, 600 - 135, 790, 600), 200) << "right column";
    EXPECT_EQ(darkIn(0, 0, 800, 600 - 215), 0) << "nothing above the overlay";
}
