// Writes the golden scenes of golden_scene.h as PNG files into the folder
// given (default: the current one). Not part of the build: compile it against
// the program's libraries of the version whose pixels are to be kept, e.g.
//   g++ -std=c++20 -I. tests/perf/golden/make_golden.cc <build>/tests/support/libmz_test_support.a
//   <build>/app/libmz_app.a ... -lpng
// with the same -fexec-charset as the program. Run headless
// (SDL_VIDEODRIVER=offscreen).
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/perf/golden_scene.h"

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    const std::vector<CGoldenImage> images = RenderGoldenScenes();
    if (images.empty()) return 1;
    for (const CGoldenImage& image : images) {
        if (image.Pixels.empty()) return 1;
        std::vector<unsigned char> rgb;
        rgb.reserve(image.Pixels.size() * 3);
        for (unsigned p : image.Pixels) {
            rgb.push_back(static_cast<unsigned char>(p >> 16));
            rgb.push_back(static_cast<unsigned char>(p >> 8));
            rgb.push_back(static_cast<unsigned char>(p));
        }
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = static_cast<png_uint_32>(image.Width);
        png.height = static_cast<png_uint_32>(image.Height);
        png.format = PNG_FORMAT_RGB;
        const std::string path = folder + "/" + image.Name + ".png";
        if (!png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr)) return 1;
        std::printf("%s %dx%d\n", path.c_str(), image.Width, image.Height);
    }
    return 0;
}
