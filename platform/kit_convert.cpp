// CP932 to UTF-8 with iconv, for files written without a window. Unlike the
// text drawing's converter, each call opens its own iconv descriptor, so
// worker threads may call it at the same time.
#include "platform/kit_convert.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

static const char REPLACEMENT_UTF8[] = "\xEF\xBF\xBD";  // U+FFFD

// UTF-8 of CP932 bytes; each invalid or cut-off byte becomes U+FFFD.
std::string KitConvertCp932ToUtf8(std::string_view cp932) {
    std::string out;
    if (cp932.empty()) return out;
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No converter installed: ASCII kept, every other byte marked.
        for (char c : cp932) {
            if (static_cast<unsigned char>(c) < 0x80)
                out += c;
            else
                out += REPLACEMENT_UTF8;
        }
        return out;
    }
    char* in = const_cast<char*>(cp932.data());
    size_t inLeft = cp932.size();
    char buffer[512];
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: one mark for the byte, then go on after it.
        out += REPLACEMENT_UTF8;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

std::string KitCsvText(const std::string& utf8) {
    std::string text = utf8;
    if (!text.empty() && std::strchr("=+-@\t\r", text[0]) != nullptr) text.insert(0, 1, '\'');
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}
