// The kit's image files and read-back: a rectangle of the drawing target as
// 24-bit BMP (our own writer), JPEG (libjpeg) or PNG (libpng). Each file is
// written beside its final name and renamed into place, so a failed save
// leaves no partial picture.
//
// Sections: read-back · writing through a temporary file · BMP · JPEG · PNG

#include "platform/kit.h"
#include "platform/kit_state.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

// ---- Read-back -------------------------------------------------------------------------------

// Alpha layers give their stored premultiplied values; opaque targets have
// alpha 255 so premultiplied and straight agree there.
int KitReadPixels(int x, int y, int w, int h, unsigned int* out) {
    const CKitImage* t = KitReadTarget();
    if (!t || !out || w <= 0 || h <= 0 || x < 0 || y < 0 || x > t->Width - w || y > t->Height - h)
        return -1;
    for (int row = 0; row < h; ++row)
        std::memcpy(out + static_cast<size_t>(row) * w,
                    t->Pixels.data() + static_cast<size_t>(y + row) * t->Width + x,
                    static_cast<size_t>(w) * 4);
    return 0;
}

namespace {

// The rectangle (x1, y1)-(x2, y2), far edges excluded, as RGB rows; alpha
// layers give their colour over black. False when nothing of it lies on the target.
bool GrabRgb(int x1, int y1, int x2, int y2, int* w, int* h, std::vector<unsigned char>* rgb) {
    const CKitImage* t = KitReadTarget();
    if (!t || x2 <= x1 || y2 <= y1 || x1 < 0 || y1 < 0 || x2 > t->Width || y2 > t->Height) return false;
    *w = x2 - x1;
    *h = y2 - y1;
    rgb->resize(static_cast<size_t>(*w) * *h * 3);
    unsigned char* o = rgb->data();
    for (int y = y1; y < y2; ++y) {
        const uint32_t* row = t->Pixels.data() + static_cast<size_t>(y) * t->Width;
        for (int x = x1; x < x2; ++x) {
            *o++ = static_cast<unsigned char>(row[x] >> 16);
            *o++ = static_cast<unsigned char>(row[x] >> 8);
            *o++ = static_cast<unsigned char>(row[x]);
        }
    }
    return true;
}

// ---- Writing through a temporary file ------------------------------------------------------------

std::string TempNameFor(const char* path) { return std::string(path) + ".part"; }

// Renames the finished temporary file into place, or removes it after a failure.
int Finish(FILE* f, const std::string& temp, const char* path, bool ok) {
    if (std::fclose(f) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path) == 0) return 0;
    std::remove(temp.c_str());
    return -1;
}

void PutLe(std::vector<unsigned char>& b, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

// ---- BMP -----------------------------------------------------------------------------------------

int KitSaveBmp(int x1, int y1, int x2, int y2, const char* path) {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    if (!path || !GrabRgb(x1, y1, x2, y2, &w, &h, &rgb)) return -1;
    // Bottom-up rows of blue, green, red, each padded to four bytes.
    size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
    size_t imageBytes = stride * h;
    std::vector<unsigned char> header(54, 0);
    header[0] = 'B';
    header[1] = 'M';
    PutLe(header, 2, static_cast<uint32_t>(54 + imageBytes), 4);
    PutLe(header, 10, 54, 4);
    PutLe(header, 14, 40, 4);
    PutLe(header, 18, static_cast<uint32_t>(w), 4);
    PutLe(header, 22, static_cast<uint32_t>(h), 4);
    PutLe(header, 26, 1, 2);
    PutLe(header, 28, 24, 2);
    PutLe(header, 34, static_cast<uint32_t>(imageBytes), 4);
    PutLe(header, 38, 2835, 4); // 72 dpi
    PutLe(header, 42, 2835, 4);
    std::string temp = TempNameFor(path);
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return -1;
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    std::vector<unsigned char> line(stride, 0);
    for (int y = h - 1; ok && y >= 0; --y) {
        const unsigned char* s = rgb.data() + static_cast<size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            line[x * 3] = s[x * 3 + 2];
            line[x * 3 + 1] = s[x * 3 + 1];
            line[x * 3 + 2] = s[x * 3];
        }
        ok = std::fwrite(line.data(), 1, stride, f) == stride;
    }
    return Finish(f, temp, path, ok);
}

// ---- JPEG ------------------------------------------------------------------------------------------

namespace {

struct CJpegError {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

// libjpeg's default handler ends the process; come back to the caller instead.
void JpegFail(j_common_ptr info) {
    CJpegError* err = reinterpret_cast<CJpegError*>(info->err);
    std::longjmp(err->Jump, 1);
}

// Encodes with no C++ object alive between setjmp and longjmp.
bool EncodeJpeg(FILE* f, const unsigned char* rgb, int w, int h, int quality) {
    jpeg_compress_struct info;
    CJpegError err;
    info.err = jpeg_std_error(&err.Manager);
    err.Manager.error_exit = JpegFail;
    if (setjmp(err.Jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality < 0 ? 0 : quality > 100 ? 100 : quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(rgb + static_cast<size_t>(info.next_scanline) * w * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

int KitSaveJpeg(int x1, int y1, int x2, int y2, const char* path, int quality) {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    if (!path || !GrabRgb(x1, y1, x2, y2, &w, &h, &rgb)) return -1;
    std::string temp = TempNameFor(path);
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return -1;
    bool ok = EncodeJpeg(f, rgb.data(), w, h, quality);
    ok = ok && std::fflush(f) == 0 && !std::ferror(f);
    return Finish(f, temp, path, ok);
}

// ---- PNG ----------------------------------------------------------------------------------------------

namespace {

bool EncodePng(FILE* f, const unsigned char* rgb, int w, int h) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(y) * w * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

int KitSavePng(int x1, int y1, int x2, int y2, const char* path) {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    if (!path || !GrabRgb(x1, y1, x2, y2, &w, &h, &rgb)) return -1;
    std::string temp = TempNameFor(path);
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return -1;
    bool ok = EncodePng(f, rgb.data(), w, h);
    ok = ok && std::fflush(f) == 0 && !std::ferror(f);
    return Finish(f, temp, path, ok);
}
