// Text at the MQTT edge: the settings file is CP932, topics and JSON keys are
// UTF-8. The fetcher is a program of its own, so it converts with glibc's
// iconv itself rather than through the chart's kit.
#include <iconv.h>

#include "fetcher/fetcher.h"

int Cp932ToUtf8(const std::string& text, std::string* pUtf8) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    // One CP932 byte becomes at most three UTF-8 bytes (half-width katakana).
    std::string out(text.size() * 3 + 1, '\0');
    char* pIn = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* pOut = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &pIn, &inLeft, &pOut, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || inLeft != 0) return -1;
    out.resize(out.size() - outLeft);
    if (out.find('\0') != std::string::npos) return -1;
    *pUtf8 = out;
    return 0;
}

int IsUtf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = s[i];
        if (c == 0) return 0;
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t len;
        unsigned cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return 0;  // a continuation byte, an overlong lead (C0, C1) or beyond U+10FFFF
        }
        if (n - i < len) return 0;
        for (size_t k = 1; k < len; k++) {
            if ((s[i + k] & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        i += len;
    }
    return 1;
}
