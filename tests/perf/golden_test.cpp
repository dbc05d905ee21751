// The window and the whole-chart export, pixel for pixel as the program drew
// them before its frame was made faster (tests/perf/golden/, written by
// make_golden.cc from that version), in the scenes of golden_scene.h.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "tests/perf/golden_scene.h"

namespace {

// A golden PNG as 0xFFRRGGBB pixels; empty when it cannot be read.
std::vector<unsigned> ReadGolden(const std::string& name, int width, int height) {
    const std::string path = std::string(MIZAREL_SOURCE_DIR) + "/tests/perf/golden/" + name + ".png";
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
    png.format = PNG_FORMAT_RGB;
    if (static_cast<int>(png.width) != width || static_cast<int>(png.height) != height) {
        png_image_free(&png);
        return {};
    }
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) return {};
    std::vector<unsigned> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = 0xFF000000u | rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
    return pixels;
}

TEST(GoldenScenes, WindowAndExportMatchTheImagesOfTheEarlierVersion) {
    const std::vector<CGoldenImage> images = RenderGoldenScenes();
    ASSERT_EQ(images.size(), 3u);
    for (const CGoldenImage& image : images) {
        ASSERT_FALSE(image.Pixels.empty()) << image.Name;
        const std::vector<unsigned> golden = ReadGolden(image.Name, image.Width, image.Height);
        ASSERT_EQ(golden.size(), image.Pixels.size()) << image.Name << ": golden image missing or of another size";
        size_t differing = 0, firstAt = 0;
        for (size_t i = 0; i < golden.size(); i++) {
            if ((image.Pixels[i] | 0xFF000000u) == golden[i]) continue;
            if (differing++ == 0) firstAt = i;
        }
        EXPECT_EQ(differing, 0u) << image.Name << ": first difference at (" << firstAt % image.Width << ", "
                                 << firstAt / image.Width << ")";
    }
}

}  // namespace
