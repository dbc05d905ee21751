// Saving the drawing target as BMP, JPEG and PNG, read back with SDL's BMP
// loader, libjpeg and libpng.

#include "tests/support/fixtures.h"

#include <SDL2/SDL.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct CRgbImage {
    int Width = 0, Height = 0;
    std::vector<unsigned char> Rgb;
    unsigned int At(int x, int y) const {
        const unsigned char* p = Rgb.data() + (static_cast<size_t>(y) * Width + x) * 3;
        return (p[0] << 16) | (p[1] << 8) | p[2];
    }
};

// Loads the file with SDL, converts it to packed RGB24 and copies it row by row. The converted
// surface's pitch can be larger than w * 3, so copying only w * 3 bytes per row drops any row
// padding; a single copy of the whole buffer would shear the image. Returns false if loading or
// converting fails.
bool ReadBmp(const std::string& path, CRgbImage* out) {
    SDL_Surface* s = SDL_LoadBMP(path.c_str());
    if (!s) return false;
    SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB24, 0);
    // The loaded surface is freed before the conversion result is checked, so it is released on
    // both paths.
    SDL_FreeSurface(s);
    if (!c) return false;
    out->Width = c->w;
    out->Height = c->h;
    out->Rgb.resize(static_cast<size_t>(c->w) * c->h * 3);
    for (int y = 0; y < c->h; ++y)
        std::memcpy(out->Rgb.data() + static_cast<size_t>(y) * c->w * 3,
                    static_cast<unsigned char*>(c->pixels) + y * c->pitch, static_cast<size_t>(c->w) * 3);
    SDL_FreeSurface(c);
    return true;
}

// Uses libpng's simplified API. The format is set after the header is read, so that finish_read
// delivers 8-bit RGB whatever the file holds. A row stride of 0 means tightly packed rows.
bool ReadPng(const std::string& path, CRgbImage* out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGB;
    out->Width = static_cast<int>(img.width);
    out->Height = static_cast<int>(img.height);
    // PNG_IMAGE_SIZE depends on img.format, so this line must come after the format is set. With
    // RGB it gives width * height * 3 bytes.
    out->Rgb.resize(PNG_IMAGE_SIZE(img));
    return png_image_finish_read(&img, nullptr, out->Rgb.data(), 0, nullptr) != 0;
}

// jpeg_std_error's default error handler exits the process on a decoding error. So this returns
// false only when the file cannot be opened.
bool ReadJpeg(const std::string& path, CRgbImage* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    // Must be set between reading the header and starting decompression. It makes libjpeg emit
    // three channels, even for a greyscale source.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out->Width = static_cast<int>(info.output_width);
    out->Height = static_cast<int>(info.output_height);
    out->Rgb.resize(static_cast<size_t>(out->Width) * out->Height * 3);
    // Each jpeg_read_scanlines call fills the row at the current output_scanline and advances it,
    // so the loop writes rows in order.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->Rgb.data() + static_cast<size_t>(info.output_scanline) * out->Width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return true;
}

// A folder per process id under the build directory keeps parallel runs apart. create_directories
// does not fail if the folder already exists.
std::string TempDir() {
    std::string dir = std::string(MIZAREL_BINARY_DIR) + "/kit_files_test_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace

// The saved rectangle starts at layer x = 1, so probe (x, y) reads layer pixel (x + 1, y). For
// example, (10, 10) lands at (11, 10) in the red block, (250, 150) at (251, 150) in the blue one,
// and (299, 202) at (300, 202), the blue block's last column.
TEST_F(KitTest, SavedImagesReadBackWithTheirSizeAndColours) {
    // An opaque layer like the export surface: red, green and blue blocks on white.
    int layer = KitMakeLayer(301, 203, 0);
    KitSetDrawTarget(layer);
    KitClearDrawTarget();
    KitDrawBox(0, 0, 100, 100, KitColor(255, 0, 0), 1);
    KitDrawBox(100, 0, 200, 100, KitColor(0, 255, 0), 1);
    KitDrawBox(200, 100, 301, 203, KitColor(0, 0, 255), 1);
    std::string dir = TempDir();
    struct CCase {
        const char* Name;
        // JPEG is lossy, so only it may deviate. BMP and PNG must match exactly.
        int Tolerance; // per channel
        // Arguments are x1, y1, x2, y2 and the path, with 0 meaning success. The JPEG lambda
        // captures nothing, so it converts to this pointer type with quality fixed at 100.
        int (*Save)(int, int, int, int, const char*);
        bool (*Read)(const std::string&, CRgbImage*);
    };
    const CCase cases[] = {
        {"a.bmp", 0, &KitSaveBmp, &ReadBmp},
        {"a.png", 0, &KitSavePng, &ReadPng},
        {"a.jpg", 8, [](int a, int b, int c, int d, const char* p) { return KitSaveJpeg(a, b, c, d, p, 100); },
         &ReadJpeg},
    };
    struct CProbe {
        int X, Y;
        unsigned int Rgb;
    };
    // The rectangle (1, 0)-(301, 203): 300 x 203, odd width to exercise BMP row padding.
    const CProbe probes[] = {{10, 10, 0xFF0000}, {150, 50, 0x00FF00}, {250, 150, 0x0000FF},
                             {50, 150, 0xFFFFFF}, {299, 202, 0x0000FF}, {0, 202, 0xFFFFFF}};
    for (const CCase& c : cases) {
        std::string path = dir + "/" + c.Name;
        ASSERT_EQ(c.Save(1, 0, 301, 203, path.c_str()), 0) << c.Name;
        CRgbImage img;
        ASSERT_TRUE(c.Read(path, &img)) << c.Name;
        EXPECT_EQ(img.Width, 300) << c.Name;
        EXPECT_EQ(img.Height, 203) << c.Name;
        for (const CProbe& p : probes) {
            unsigned int got = img.At(p.X, p.Y);
            // Channels are compared one at a time so that the tolerance bounds each channel, not
            // the packed value.
            for (int shift : {16, 8, 0})
                EXPECT_NEAR(static_cast<int>((got >> shift) & 255), static_cast<int>((p.Rgb >> shift) & 255),
                            c.Tolerance)
                    << c.Name << " at " << p.X << "," << p.Y << " expected " << Hex(p.Rgb) << " got " << Hex(got);
        }
        EXPECT_FALSE(std::filesystem::exists(path + ".part")) << "no temporary file left";
    }
    // The back buffer is saved the same way.
    KitSetDrawTarget(KIT_BACK_BUFFER);
    // Fills the whole 800 x 600 back buffer black. At ignores alpha, so the corner must read 0.
    KitDrawBox(0, 0, 800, 600, KitColor(0, 0, 0), 1);
    std::string whole = dir + "/window.png";
    ASSERT_EQ(KitSavePng(0, 0, 800, 600, whole.c_str()), 0);
    CRgbImage img;
    ASSERT_TRUE(ReadPng(whole, &img));
    EXPECT_EQ(img.Width, 800);
    EXPECT_EQ(img.Height, 600);
    EXPECT_EQ(img.At(799, 599), 0u);
    std::filesystem::remove_all(dir);
}

TEST_F(KitTest, SavingIntoAMissingFolderOrOutsideTheTargetFailsAndWritesNothing) {
    std::string dir = TempDir();
    std::string missing = dir + "/no_such_folder/x";
    EXPECT_NE(KitSaveBmp(0, 0, 10, 10, (missing + ".bmp").c_str()), 0);
    EXPECT_NE(KitSaveJpeg(0, 0, 10, 10, (missing + ".jpg").c_str(), 100), 0);
    EXPECT_NE(KitSavePng(0, 0, 10, 10, (missing + ".png").c_str()), 0);
    // Rectangles beyond the target or empty.
    std::string name = dir + "/bad.png";
    // x2 = 801 lies past the 800-wide back buffer, x1 == x2 gives zero width, and x1 = -1 starts
    // outside. Every attempt uses the same name, which must never appear.
    EXPECT_NE(KitSavePng(0, 0, 801, 600, name.c_str()), 0);
    EXPECT_NE(KitSaveBmp(10, 10, 10, 20, name.c_str()), 0);
    EXPECT_NE(KitSaveJpeg(-1, 0, 10, 10, name.c_str(), 100), 0);
    EXPECT_FALSE(std::filesystem::exists(name));
    // Counting the folder's entries also catches any temporary file a failed save might leave
    // behind.
    size_t left = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++left;
    EXPECT_EQ(left, 0u);
    std::filesystem::remove_all(dir);
    // A saved file replaces an older one of the same name.
    std::string again = TempDir() + "/same.bmp";
    // Saves a black corner, clears to the fixture's white background, then saves again. Reading
    // white proves that the second file replaced the first.
    KitDrawBox(0, 0, 4, 4, KitColor(0, 0, 0), 1);
    ASSERT_EQ(KitSaveBmp(0, 0, 4, 4, again.c_str()), 0);
    KitClearDrawTarget();
    ASSERT_EQ(KitSaveBmp(0, 0, 4, 4, again.c_str()), 0);
    CRgbImage img;
    ASSERT_TRUE(ReadBmp(again, &img));
    EXPECT_EQ(img.At(0, 0), 0xFFFFFFu);
    std::filesystem::remove_all(std::filesystem::path(again).parent_path());
}
