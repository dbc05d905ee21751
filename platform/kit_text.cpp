// The kit's text: CP932 to UTF-8 at the edge (iconv), faces found through
// fontconfig with Japanese coverage, glyphs rendered by SDL2_ttf into
// premultiplied text images that are cached, since the same strings are drawn
// every frame.
//
// Sections: CP932 conversion · finding faces · fonts · text images and the
// cache · widths and drawing

#include "platform/kit.h"
#include "platform/kit_state.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fontconfig/fontconfig.h>
#include <iconv.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>

// Counters read by KitTextWidthLookups and KitTextShapings (frame thread only).
static unsigned long long TextWidthLookups = 0;
static unsigned long long TextShapings = 0;

// ---- CP932 conversion ------------------------------------------------------------------

std::string KitCp932ToUtf8(const char* text, int byteLength) {
    std::string out;
    if (!text || byteLength <= 0) return out;
    static iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No converter at all: keep ASCII, mark the rest.
        for (int i = 0; i < byteLength; ++i)
            out += (static_cast<unsigned char>(text[i]) < 0x80) ? std::string(1, text[i]) : "\xEF\xBF\xBD";
        return out;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text);
    size_t inLeft = static_cast<size_t>(byteLength);
    char buf[256];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<size_t>(o - buf));
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // An invalid or cut-off sequence: one replacement mark, skip one byte.
        out += "\xEF\xBF\xBD";
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// Text as drawn: control bytes (below 0x20, and 0x7F) are left out — a line
// feed read into a site name would otherwise draw as a box. They never occur
// inside a CP932 double-byte character, whose trail bytes start at 0x40.
static std::string DrawnUtf8(const char* text, int byteLength) {
    int i = 0;
    while (i < byteLength && static_cast<unsigned char>(text[i]) >= 0x20 && text[i] != 0x7F) ++i;
    if (i == byteLength) return KitCp932ToUtf8(text, byteLength);
    std::string kept(text, static_cast<size_t>(i));
    for (; i < byteLength; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x20 && text[i] != 0x7F) kept += text[i];
    return KitCp932ToUtf8(kept.data(), static_cast<int>(kept.size()));
}

// ---- Finding faces --------------------------------------------------------------------------

namespace {

struct CFaceFile {
    std::string Path;
    int Index = 0;
};

// A font file for the family (empty = any) that covers Japanese, or an empty
// path. A family fontconfig cannot honour with Japanese glyphs is refused,
// since a bare match substitutes a Latin-only face.
CFaceFile MatchJapaneseFace(const std::string& familyUtf8) {
    CFaceFile face;
    if (!FcInit()) return face;
    FcPattern* pat = FcPatternCreate();
    if (!familyUtf8.empty())
        FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(familyUtf8.c_str()));
    FcLangSet* langs = FcLangSetCreate();
    FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>("ja"));
    FcPatternAddLangSet(pat, FC_LANG, langs);
    FcLangSetDestroy(langs);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    if (match) {
        FcChar8* file = nullptr;
        FcLangSet* have = nullptr;
        int index = 0;
        bool japanese = FcPatternGetLangSet(match, FC_LANG, 0, &have) == FcResultMatch &&
                        FcLangSetHasLang(have, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
        if (japanese && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            face.Path = reinterpret_cast<const char*>(file);
            face.Index = index;
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return face;
}

// Matches are remembered by family: fontconfig is slow and charts make and
// drop temporary fonts.
CFaceFile FaceFor(const std::string& familyUtf8) {
    static std::map<std::string, CFaceFile> known;
    auto it = known.find(familyUtf8);
    if (it != known.end()) return it->second;
    CFaceFile face = MatchJapaneseFace(familyUtf8);
    if (face.Path.empty() && !familyUtf8.empty()) face = FaceFor("");
    known[familyUtf8] = face;
    return face;
}

// ---- Fonts -----------------------------------------------------------------------------------

constexpr int EDGE_WIDTH = 1;        // pixels of the outline of edged type
constexpr int DEFAULT_FONT_SIZE = 15; // pixels; the debug overlay's lines are 15 apart

struct CKitFont {
    int InUse = 0;
    uint32_t Serial = 0; // unique to this font's life: kept text calls name the font by it
    int Size = 0;
    int Type = KIT_FONT_ANTIALIAS;
    TTF_Font* pFace = nullptr;    // the glyphs
    TTF_Font* pOutline = nullptr; // the same face with an outline (edged type only)
};

std::vector<CKitFont> Fonts;       // handle = index
int DefaultFont = -1;              // made on first use of font -1

// One cached text image: premultiplied pixels of a string in a font and colours.
struct CTextEntry {
    CKitImage Image;
    uint64_t LastUsed = 0; // frame count of the last draw
};
std::unordered_map<std::string, CTextEntry> TextCache;
std::unordered_map<std::string, int> TextWidths; // "font:text" -> pixels (font as 4 bytes)

// A short text's bytes hashed with its font (and colours), for the memos below.
uint64_t TextHash(const char* text, int length, uint64_t seed) {
    uint64_t h = seed * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(length);
    for (int i = 0; i < length; i++) h = (h ^ static_cast<unsigned char>(text[i])) * 0x100000001B3ull;
    return h ^ (h >> 29);
}

// The widths last asked for. A slot keeps the bytes, so a slot that now
// holds another text is measured again. Looked up first by where the text
// lies (the labels measure the same names at the same addresses every frame),
// then by its bytes (a formatted read-out or panel row lies in a buffer that
// holds one text after another).
struct CWidthMemo {
    const char* pText = nullptr;
    int Font = -1;
    int Length = 0;
    int Width = 0;
    char Bytes[48] = {};
    bool Holds(const char* text, int length, int font) const {
        return Font == font && Length == length && std::memcmp(Bytes, text, static_cast<size_t>(length)) == 0;
    }
    void Keep(const char* text, int length, int font, int width) {
        pText = text;
        Font = font;
        Length = length;
        Width = width;
        std::memcpy(Bytes, text, static_cast<size_t>(length));
    }
};
// Slots for a few hundred texts a frame with few of them sharing a slot;
// only the slots in use are ever touched.
constexpr size_t TEXT_MEMO_SLOTS = 4096;
CWidthMemo WidthByPlace[TEXT_MEMO_SLOTS], WidthByBytes[TEXT_MEMO_SLOTS];

CWidthMemo& WidthPlaceSlot(const char* text, int length, int font) {
    const uint64_t h = reinterpret_cast<uintptr_t>(text) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(length) << 20 ^
                       static_cast<uint64_t>(font);
    return WidthByPlace[(h >> 40) & (TEXT_MEMO_SLOTS - 1)];
}

CWidthMemo& WidthBytesSlot(const char* text, int length, int font) {
    return WidthByBytes[(TextHash(text, length, static_cast<uint64_t>(font)) >> 40) & (TEXT_MEMO_SLOTS - 1)];
}

// The text images last drawn, by font, colours and bytes: a slot names its
// cache entry while the cache has dropped nothing since (TextCacheDrops).
struct CImageMemo {
    int Font = -1;
    int Color = 0, EdgeColor = 0;
    int Length = 0;
    uint64_t Drops = 0;
    void* pEntry = nullptr;  // a CTextEntry of TextCache
    char Bytes[48] = {};
};
CImageMemo ImageMemo[TEXT_MEMO_SLOTS];
uint64_t TextCacheDrops = 1;  // counts every entry dropped from TextCache; a memo slot starts at 0

size_t TextCacheBytes = 0;
constexpr size_t TEXT_CACHE_LIMIT = 32u << 20; // bytes of pixels kept at most
constexpr uint64_t TEXT_CACHE_AGE = 120;       // frames an unused entry survives

// Key of a text's width: the font handle's 4 bytes, ':', the text. Built in a
// buffer kept between calls, so that looking a width up allocates nothing.
const std::string& WidthKey(int font, const char* text, size_t length) {
    static std::string key;
    key.assign(reinterpret_cast<const char*>(&font), sizeof font);
    key.push_back(':');
    key.append(text, length);
    return key;
}

void DropTextCacheFor(int font) {
    for (CWidthMemo* memos : {WidthByPlace, WidthByBytes})
        for (size_t i = 0; i < TEXT_MEMO_SLOTS; i++)
            if (memos[i].Font == font) memos[i] = CWidthMemo{};
    std::string prefix = std::to_string(font) + ":";
    const std::string widthPrefix = WidthKey(font, "", 0);
    for (auto it = TextCache.begin(); it != TextCache.end();) {
        if (it->first.compare(0, prefix.size(), prefix) == 0) {
            TextCacheBytes -= it->second.Image.Pixels.size() * 4;
            it = TextCache.erase(it);
            ++TextCacheDrops;
        } else {
            ++it;
        }
    }
    for (auto it = TextWidths.begin(); it != TextWidths.end();) {
        if (it->first.compare(0, widthPrefix.size(), widthPrefix) == 0) it = TextWidths.erase(it);
        else ++it;
    }
}

// Font files are mapped into memory once and faces read from there: a face
// opened by path reads each glyph it loads with a seek and a read of the
// file, which made a new string with a kanji (whose glyph SDL_ttf's small
// cache keeps losing) cost a hundred system calls.
struct CMappedFile {
    void* pData = nullptr;
    size_t Size = 0;
};
std::map<std::string, CMappedFile> MappedFiles;

const CMappedFile* MappedFontFile(const std::string& path) {
    auto it = MappedFiles.find(path);
    if (it != MappedFiles.end()) return it->second.pData ? &it->second : nullptr;
    CMappedFile mapped;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<unsigned long long>(st.st_size) <= INT32_MAX) {
        void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            mapped.pData = p;
            mapped.Size = static_cast<size_t>(st.st_size);
        }
    }
    if (fd >= 0) close(fd);
    it = MappedFiles.emplace(path, mapped).first;
    return mapped.pData ? &it->second : nullptr;
}

void UnmapFontFiles() {
    for (auto& [path, mapped] : MappedFiles)
        if (mapped.pData) munmap(mapped.pData, mapped.Size);
    MappedFiles.clear();
}

// A face of the file, from its mapping when there is one.
TTF_Font* OpenFaceFile(const CFaceFile& face, int pt) {
    if (const CMappedFile* mapped = MappedFontFile(face.Path)) {
        SDL_RWops* rw = SDL_RWFromConstMem(mapped->pData, static_cast<int>(mapped->Size));
        if (rw) return TTF_OpenFontIndexRW(rw, 1, pt, face.Index);
    }
    return TTF_OpenFontIndex(face.Path.c_str(), pt, face.Index);
}

// The point size whose line height fits `size` pixels, so that size-N text
// fits a layer N pixels high.
int PointSizeFor(const CFaceFile& face, int size) {
    int pt = size;
    for (int tries = 0; tries < 8 && pt > 1; ++tries) {
        TTF_Font* f = OpenFaceFile(face, pt);
        if (!f) return size;
        int h = TTF_FontHeight(f);
        TTF_CloseFont(f);
        if (h <= size) break;
        --pt;
    }
    return pt;
}

CKitFont* FontOf(int font) {
    if (font == -1) {
        if (DefaultFont < 0) DefaultFont = KitCreateFont(nullptr, DEFAULT_FONT_SIZE, -1, KIT_FONT_ANTIALIAS);
        font = DefaultFont;
    }
    if (font < 0 || font >= static_cast<int>(Fonts.size()) || !Fonts[font].InUse) return nullptr;
    return &Fonts[font];
}

int HandleOf(const CKitFont* f) { return static_cast<int>(f - Fonts.data()); }

// Opened faces are kept after their font is deleted and handed to the next
// font of the same file, size and style: opening a face reads and parses the
// whole font file, and the chart makes and drops temporary fonts each time it
// is drawn.
struct CFaceKey {
    std::string Path;
    int Index, Points, Bold, Outline;
    bool operator<(const CFaceKey& o) const {
        return std::tie(Path, Index, Points, Bold, Outline) < std::tie(o.Path, o.Index, o.Points, o.Bold, o.Outline);
    }
};
std::multimap<CFaceKey, TTF_Font*> SpareFaces;
std::map<TTF_Font*, CFaceKey> FaceKeys; // key of every face in use or spare

TTF_Font* OpenFace(const CFaceFile& face, int pt, int bold, int outline) {
    CFaceKey key{face.Path, face.Index, pt, bold, outline};
    auto it = SpareFaces.find(key);
    if (it != SpareFaces.end()) {
        TTF_Font* f = it->second;
        SpareFaces.erase(it);
        return f;
    }
    TTF_Font* f = OpenFaceFile(face, pt);
    if (!f) return nullptr;
    if (bold) TTF_SetFontStyle(f, TTF_STYLE_BOLD);
    if (outline) TTF_SetFontOutline(f, outline);
    FaceKeys[f] = key;
    return f;
}

void ReleaseFace(TTF_Font* f) {
    if (!f) return;
    auto it = FaceKeys.find(f);
    if (it == FaceKeys.end()) {
        TTF_CloseFont(f);
        return;
    }
    SpareFaces.emplace(it->second, f);
}

void CloseAllFaces() {
    for (auto& [f, key] : FaceKeys) TTF_CloseFont(f);
    FaceKeys.clear();
    SpareFaces.clear();
    UnmapFontFiles();
}

} // namespace

int KitCreateFont(const char* faceCp932, int size, int thickness, int type) {
    if (size <= 0 || size > 512) return -1;
    if (!TTF_WasInit() && TTF_Init() != 0) return -1;
    std::string family = faceCp932 ? KitCp932ToUtf8(faceCp932, static_cast<int>(std::strlen(faceCp932))) : "";
    CFaceFile face = FaceFor(family);
    if (face.Path.empty()) return -1;
    static std::map<std::pair<std::string, int>, int> pointSizes;
    auto key = std::make_pair(face.Path, size);
    if (!pointSizes.count(key)) pointSizes[key] = PointSizeFor(face, size);
    int pt = pointSizes[key];
    CKitFont f;
    f.InUse = 1;
    f.Size = size;
    f.Type = type == KIT_FONT_EDGE ? KIT_FONT_EDGE : KIT_FONT_ANTIALIAS;
    // Thickness 0..9 like a weight scale; above the default 6 means bold.
    const int bold = thickness > 6 ? 1 : 0;
    f.pFace = OpenFace(face, pt, bold, 0);
    if (!f.pFace) return -1;
    if (f.Type == KIT_FONT_EDGE) {
        f.pOutline = OpenFace(face, pt, bold, EDGE_WIDTH);
        if (!f.pOutline) {
            ReleaseFace(f.pFace);
            return -1;
        }
    }
    static uint32_t serials = 0;
    f.Serial = ++serials;
    size_t slot = 0;
    while (slot < Fonts.size() && Fonts[slot].InUse) ++slot;
    if (slot == Fonts.size()) Fonts.emplace_back();
    Fonts[slot] = f;
    return static_cast<int>(slot);
}

int KitFontSize(int font) {
    const CKitFont* f = FontOf(font);
    return f ? f->Size : 0;
}

void KitDeleteFont(int font) {
    if (font < 0 || font >= static_cast<int>(Fonts.size()) || !Fonts[font].InUse) return;
    KitSettleAll();  // kept text calls in this font are drawn while it exists
    KitForgetDrawn(-1);
    DropTextCacheFor(font);
    ReleaseFace(Fonts[font].pFace);
    ReleaseFace(Fonts[font].pOutline);
    Fonts[font] = CKitFont{};
    if (font == DefaultFont) DefaultFont = -1;
}

void KitDeleteAllFonts() {
    for (int i = 0; i < static_cast<int>(Fonts.size()); ++i) KitDeleteFont(i);
    Fonts.clear();
    DefaultFont = -1;
}

void KitTextShutdown() {
    KitDeleteAllFonts();
    TextCache.clear();
    ++TextCacheDrops;
    TextWidths.clear();
    TextCacheBytes = 0;
    CloseAllFaces();
    if (TTF_WasInit()) TTF_Quit();
}

void KitTextFrame() {
    // Every second, drop text not drawn for a while.
    if (Kit.Window.FrameCount % 60 != 0) return;
    for (auto it = TextCache.begin(); it != TextCache.end();) {
        if (Kit.Window.FrameCount - it->second.LastUsed > TEXT_CACHE_AGE) {
            TextCacheBytes -= it->second.Image.Pixels.size() * 4;
            it = TextCache.erase(it);
            ++TextCacheDrops;
        } else {
            ++it;
        }
    }
}

// ---- Text images and the cache ----------------------------------------------------------------

namespace {

// Coverage (0..255) of rendered glyphs, from SDL_ttf's blended output.
SDL_Surface* RenderCoverage(TTF_Font* face, const std::string& utf8) {
    ++TextShapings;
    SDL_Color white = {255, 255, 255, 255};
    SDL_Surface* s = TTF_RenderUTF8_Blended(face, utf8.c_str(), white);
    if (!s) return nullptr;
    if (s->format->format != SDL_PIXELFORMAT_ARGB8888) {
        SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(s);
        s = c;
    }
    return s;
}

uint8_t CoverageAt(const SDL_Surface* s, int x, int y) {
    if (!s || x < 0 || y < 0 || x >= s->w || y >= s->h) return 0;
    const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + y * s->pitch);
    return static_cast<uint8_t>(row[x] >> 24);
}

// Colour channel times coverage / 255, rounded.
inline uint32_t Mul255(uint32_t a, uint32_t b) {
    uint32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

// Builds the premultiplied image of a text: plain type is the colour at the
// glyphs' coverage; edged type lays the glyphs over their outline, which
// surrounds them by EDGE_WIDTH pixels.
bool BuildTextImage(const CKitFont& f, const std::string& utf8, int color, int edgeColor, CKitImage* out) {
    SDL_Surface* glyphs = RenderCoverage(f.pFace, utf8);
    if (!glyphs) return false;
    SDL_Surface* edge = f.Type == KIT_FONT_EDGE ? RenderCoverage(f.pOutline, utf8) : nullptr;
    int off = edge ? EDGE_WIDTH : 0;
    out->Width = edge ? std::max(edge->w, glyphs->w + 2 * off) : glyphs->w;
    out->Height = edge ? std::max(edge->h, glyphs->h + 2 * off) : glyphs->h;
    out->HasAlpha = 1;
    out->InUse = 1;
    out->Pixels.assign(static_cast<size_t>(out->Width) * out->Height, 0u);
    uint32_t cr = (color >> 16) & 255, cg = (color >> 8) & 255, cb = color & 255;
    uint32_t er = (edgeColor >> 16) & 255, eg = (edgeColor >> 8) & 255, eb = edgeColor & 255;
    for (int y = 0; y < out->Height; ++y) {
        for (int x = 0; x < out->Width; ++x) {
            uint32_t a = CoverageAt(glyphs, x - off, y - off);
            uint32_t r = Mul255(cr, a), g = Mul255(cg, a), b = Mul255(cb, a);
            if (edge) {
                uint32_t ea = Mul255(CoverageAt(edge, x, y), 255 - a);
                r += Mul255(er, ea);
                g += Mul255(eg, ea);
                b += Mul255(eb, ea);
                a += ea;
            }
            out->Pixels[static_cast<size_t>(y) * out->Width + x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    SDL_FreeSurface(glyphs);
    if (edge) SDL_FreeSurface(edge);
    return true;
}

// The cached image of a text, or null when it draws nothing.
const CKitImage* TextImage(int font, const char* textCp932, int byteLength, int color, int edgeColor) {
    CKitFont* f = FontOf(font);
    if (!f || !textCp932 || byteLength <= 0) return nullptr;
    int handle = HandleOf(f);
    if (f->Type != KIT_FONT_EDGE) edgeColor = 0;
    const bool memoFits = byteLength <= static_cast<int>(sizeof ImageMemo[0].Bytes);
    CImageMemo* memo = nullptr;
    if (memoFits) {
        const uint64_t seed = static_cast<uint64_t>(handle) << 48 ^
                              static_cast<uint64_t>(color & 0xFFFFFF) << 24 ^ static_cast<uint64_t>(edgeColor & 0xFFFFFF);
        memo = &ImageMemo[(TextHash(textCp932, byteLength, seed) >> 40) & (TEXT_MEMO_SLOTS - 1)];
        if (memo->Drops == TextCacheDrops && memo->Font == handle && memo->Color == (color & 0xFFFFFF) &&
            memo->EdgeColor == (edgeColor & 0xFFFFFF) && memo->Length == byteLength &&
            std::memcmp(memo->Bytes, textCp932, static_cast<size_t>(byteLength)) == 0) {
            CTextEntry* entry = static_cast<CTextEntry*>(memo->pEntry);
            entry->LastUsed = Kit.Window.FrameCount;
            return &entry->Image;
        }
    }
    char head[64];
    std::snprintf(head, sizeof head, "%d:%06x:%06x:", handle, color & 0xFFFFFF, edgeColor & 0xFFFFFF);
    static std::string key;  // kept between calls: a lookup allocates nothing
    key.assign(head);
    key.append(textCp932, static_cast<size_t>(byteLength));
    auto it = TextCache.find(key);
    if (it == TextCache.end()) {
        CTextEntry entry;
        if (!BuildTextImage(*f, DrawnUtf8(textCp932, byteLength), color, edgeColor, &entry.Image))
            return nullptr;
        if (TextCacheBytes > TEXT_CACHE_LIMIT) {
            TextCache.clear();
            ++TextCacheDrops;
            TextCacheBytes = 0;
        }
        TextCacheBytes += entry.Image.Pixels.size() * 4;
        it = TextCache.emplace(key, std::move(entry)).first;
    }
    it->second.LastUsed = Kit.Window.FrameCount;
    if (memo) {
        memo->Font = handle;
        memo->Color = color & 0xFFFFFF;
        memo->EdgeColor = edgeColor & 0xFFFFFF;
        memo->Length = byteLength;
        memo->Drops = TextCacheDrops;
        memo->pEntry = &it->second;
        std::memcpy(memo->Bytes, textCp932, static_cast<size_t>(byteLength));
    }
    return &it->second.Image;
}

// Formats into `small` when the text fits, else into `big`; the text's view.
struct CFormatted {
    char Small[256];
    std::string Big;
    std::string_view Text;
};

void FormatV(CFormatted* out, const char* format, va_list args) {
    out->Text = std::string_view();
    if (!format) return;
    if (format[0] == '%' && format[1] == 's' && format[2] == 0) {
        // The labels' format: the text as it is, without formatting it.
        const char* text = va_arg(args, const char*);
        out->Text = text ? std::string_view(text) : std::string_view("(null)");
        return;
    }
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(out->Small, sizeof out->Small, format, copy);
    va_end(copy);
    if (n < 0) return;
    if (n < static_cast<int>(sizeof out->Small)) {
        out->Text = std::string_view(out->Small, static_cast<size_t>(n));
        return;
    }
    out->Big.assign(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out->Big.data(), out->Big.size(), format, args);
    out->Text = std::string_view(out->Big.data(), static_cast<size_t>(n));
}

} // namespace

// ---- Widths and drawing -------------------------------------------------------------------------


int KitGetTextWidth(const char* textCp932, int byteLength, int font) {
    ++TextWidthLookups;
    CKitFont* f = FontOf(font);
    if (!f || !textCp932 || byteLength <= 0) return 0;
    const int handle = HandleOf(f);
    const bool memoFits = byteLength <= static_cast<int>(sizeof(CWidthMemo::Bytes));
    CWidthMemo* byPlace = nullptr;
    CWidthMemo* byBytes = nullptr;
    if (memoFits) {
        byPlace = &WidthPlaceSlot(textCp932, byteLength, handle);
        if (byPlace->pText == textCp932 && byPlace->Holds(textCp932, byteLength, handle)) return byPlace->Width;
        byBytes = &WidthBytesSlot(textCp932, byteLength, handle);
        if (byBytes->Holds(textCp932, byteLength, handle)) {
            byPlace->Keep(textCp932, byteLength, handle, byBytes->Width);
            return byBytes->Width;
        }
    }
    // Measured without rendering, and remembered.
    auto& widths = TextWidths;
    const std::string& key = WidthKey(handle, textCp932, static_cast<size_t>(byteLength));
    auto it = widths.find(key);
    int w = 0, h = 0;
    if (it != widths.end()) {
        w = it->second;
    } else {
        ++TextShapings;
        if (TTF_SizeUTF8(f->pFace, DrawnUtf8(textCp932, byteLength).c_str(), &w, &h) != 0) w = 0;
        if (w > 0 && f->Type == KIT_FONT_EDGE) w += 2 * EDGE_WIDTH;
        if (widths.size() > 4096) widths.clear();
        widths.emplace(WidthKey(handle, textCp932, static_cast<size_t>(byteLength)), w);
    }
    if (memoFits) {
        byPlace->Keep(textCp932, byteLength, handle, w);
        byBytes->Keep(textCp932, byteLength, handle, w);
    }
    return w;
}

unsigned KitFontSerial(int font) {
    const CKitFont* f = FontOf(font);
    return f ? f->Serial : 0;
}

unsigned long long KitTextWidthLookups() { return TextWidthLookups; }
unsigned long long KitTextShapings() { return TextShapings; }

int KitGetFormatTextWidth(int font, const char* formatCp932, ...) {
    va_list args;
    va_start(args, formatCp932);
    CFormatted text;
    FormatV(&text, formatCp932, args);
    va_end(args);
    return KitGetTextWidth(text.Text.data(), static_cast<int>(text.Text.size()), font);
}

// Text runs right and down from (x, y): text placed beyond the target's right
// or bottom edge (the end of a long legend) is neither formatted nor rendered.
void KitDrawText(int x, int y, const char* textCp932, int color, int font, int edgeColor) {
    if (!textCp932 || KitBeyondTarget(x, y)) return;
    KitDrawTextBytes(x, y, textCp932, static_cast<int>(std::strlen(textCp932)), color, font, edgeColor);
}

bool KitTextSize(int font, const char* textCp932, int length, int color, int edgeColor, int* w, int* h) {
    const CKitImage* img = TextImage(font, textCp932, length, color, edgeColor);
    if (!img) return false;
    *w = img->Width;
    *h = img->Height;
    return true;
}

void KitDrawTextBytes(int x, int y, const char* textCp932, int length, int color, int font, int edgeColor) {
    if (!textCp932 || length <= 0 || KitBeyondTarget(x, y)) return;
    CKitFont* f = FontOf(font);
    if (!f) return;
    if (std::vector<uint32_t>* calls = KitRecordCall(KIT_CALL_TEXT)) {
        for (uint32_t word : {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(color),
                              static_cast<uint32_t>(HandleOf(f)), f->Serial, static_cast<uint32_t>(edgeColor)})
            calls->push_back(word);
        KitRecordBytes(calls, textCp932, length);
        return;
    }
    const CKitImage* img = TextImage(HandleOf(f), textCp932, length, color, edgeColor);
    if (img) KitBlitImage(*img, 0, 0, img->Width, img->Height, x, y, 1);
}

void KitDrawFormatText(int x, int y, int color, int font, const char* formatCp932, ...) {
    if (KitBeyondTarget(x, y)) return;
    va_list args;
    va_start(args, formatCp932);
    CFormatted text;
    FormatV(&text, formatCp932, args);
    va_end(args);
    KitDrawTextBytes(x, y, text.Text.data(), static_cast<int>(text.Text.size()), color, font, 0);
}
