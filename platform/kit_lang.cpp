// The program's language: the setting, the catalog file and the lookups.
// The catalog is read once by LangSelect; Tr answers from a table keyed by the
// literal's address, so a text drawn every frame costs one hash lookup.
//
// Sections: environment · catalog files · lookups · selection
#include <iconv.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/kit_convert.h"
#include "platform/lang.h"

namespace {

struct CLangState {
    std::mutex Lock;
    std::atomic<bool> Translating{false};                       // a catalog is in effect; set by LangSelect
    std::unordered_map<std::string, std::string> Entries;       // UTF-8 msgid -> UTF-8 msgstr
    std::unordered_map<const char*, const char*> Cp932Answers;  // literal -> text shown
    std::unordered_map<const char*, const char*> Utf8Answers;
    std::deque<std::string> Texts;  // the answers' storage; kept for the whole run
};

CLangState& State() {
    static CLangState* state = new CLangState;  // never destroyed: answers outlive static destructors
    return *state;
}

}  // namespace

// ---- Environment ------------------------------------------------------------------------

std::string LangFromEnvironment() {
    std::string value;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v == nullptr || v[0] == 0) continue;
        value = v;
        if (std::strcmp(name, "LANGUAGE") == 0) value = value.substr(0, value.find(':'));
        if (!value.empty()) break;
    }
    const size_t cut = value.find_first_of("_.@");
    if (cut != std::string::npos) value.resize(cut);
    if (value.empty() || value == "C" || value == "POSIX") return "en";
    return value;
}

std::string LangDefaultLocaleDir() {
    const char* env = std::getenv("MIZAREL_LOCALEDIR");
    if (env != nullptr && env[0] != 0) return env;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "locale";
    exe[n] = 0;
    std::string bin(exe);
    bin.resize(bin.rfind('/') + 1);
    const std::string installed = bin + "../share/locale";
    if (access(installed.c_str(), F_OK) == 0) return installed;
    return bin + "locale";
}

// ---- Catalog files ------------------------------------------------------------------------

static bool ReadWord(std::string_view bytes, size_t at, bool swap, uint32_t* out) {
    if (at > bytes.size() || bytes.size() - at < 4) return false;
    uint32_t w;
    std::memcpy(&w, bytes.data() + at, 4);
    *out = swap ? __builtin_bswap32(w) : w;
    return true;
}

// The string of a table entry (length, offset) at tableAt + 8 * index.
static bool ReadString(std::string_view bytes, size_t tableAt, uint32_t index, bool swap,
                       std::string_view* out) {
    uint32_t length = 0, offset = 0;
    const uint64_t at = tableAt + 8ull * index;
    if (at > bytes.size()) return false;
    if (!ReadWord(bytes, at, swap, &length) || !ReadWord(bytes, at + 4, swap, &offset)) return false;
    if (offset > bytes.size() || bytes.size() - offset < length) return false;
    *out = bytes.substr(offset, length);
    return true;
}

bool LangParseCatalog(std::string_view bytes, std::unordered_map<std::string, std::string>* entries) {
    entries->clear();
    uint32_t magic = 0, revision = 0, count = 0, originals = 0, translations = 0;
    if (!ReadWord(bytes, 0, false, &magic)) return false;
    bool swap;
    if (magic == 0x950412deu)
        swap = false;
    else if (magic == 0xde120495u)
        swap = true;
    else
        return false;
    if (!ReadWord(bytes, 4, swap, &revision) || (revision >> 16) > 1) return false;
    if (!ReadWord(bytes, 8, swap, &count) || !ReadWord(bytes, 12, swap, &originals) ||
        !ReadWord(bytes, 16, swap, &translations))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        std::string_view id, text;
        if (!ReadString(bytes, originals, i, swap, &id) || !ReadString(bytes, translations, i, swap, &text)) {
            entries->clear();
            return false;
        }
        // A plural entry holds "singular\0plural" and its forms: the first of each.
        id = id.substr(0, id.find('\0'));
        text = text.substr(0, text.find('\0'));
        if (id.empty() || text.empty()) continue;
        entries->emplace(std::string(id), std::string(text));
    }
    return true;
}

static bool ReadCatalogFile(const std::string& path, std::unordered_map<std::string, std::string>* entries) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    return LangParseCatalog(all.str(), entries) && !entries->empty();
}

// ---- Lookups --------------------------------------------------------------------------------

// CP932 of UTF-8 text; empty when some character has no CP932 form.
static std::string Utf8ToCp932(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* o = out.data();
    size_t oLeft = out.size();
    const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "";
    out.resize(out.size() - oLeft);
    return out;
}

// The answer for a literal whose UTF-8 form is key, stored for the run.
static const char* Answer(CLangState& s, const char* literal, const std::string& key, bool cp932) {
    auto found = s.Entries.find(key);
    if (found == s.Entries.end()) return literal;
    std::string text = cp932 ? Utf8ToCp932(found->second) : found->second;
    if (text.empty()) return literal;
    s.Texts.push_back(std::move(text));
    return s.Texts.back().c_str();
}

const char* Tr(const char* cp932Literal) {
    CLangState& s = State();
    // Japanese (the usual case) answers without taking the lock.
    if (cp932Literal == nullptr || !s.Translating.load(std::memory_order_acquire)) return cp932Literal;
    std::lock_guard<std::mutex> hold(s.Lock);
    if (!s.Translating) return cp932Literal;
    auto known = s.Cp932Answers.find(cp932Literal);
    if (known != s.Cp932Answers.end()) return known->second;
    const char* answer = Answer(s, cp932Literal, KitConvertCp932ToUtf8(cp932Literal), true);
    s.Cp932Answers.emplace(cp932Literal, answer);
    return answer;
}

const char* TrUtf8(const char* utf8Literal) {
    CLangState& s = State();
    // Japanese (the usual case) answers without taking the lock.
    if (utf8Literal == nullptr || !s.Translating.load(std::memory_order_acquire)) return utf8Literal;
    std::lock_guard<std::mutex> hold(s.Lock);
    if (!s.Translating) return utf8Literal;
    auto known = s.Utf8Answers.find(utf8Literal);
    if (known != s.Utf8Answers.end()) return known->second;
    const char* answer = Answer(s, utf8Literal, utf8Literal, false);
    s.Utf8Answers.emplace(utf8Literal, answer);
    return answer;
}

bool LangTranslating() { return State().Translating.load(std::memory_order_acquire); }

// ---- Selection --------------------------------------------------------------------------------

std::string LangSelect(std::string_view setting, const char* localeDir) {
    std::string code(setting);
    for (char& c : code)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (code == "auto") code = LangFromEnvironment();
    std::unordered_map<std::string, std::string> entries;
    if (!code.empty() && code != "ja") {
        const std::string dir = localeDir != nullptr ? localeDir : "";
        if (!ReadCatalogFile(dir + "/" + code + "/LC_MESSAGES/mizarel.mo", &entries)) {
            code = "en";
            ReadCatalogFile(dir + "/en/LC_MESSAGES/mizarel.mo", &entries);
        }
    }
    CLangState& s = State();
    std::lock_guard<std::mutex> hold(s.Lock);
    s.Entries = std::move(entries);
    s.Translating = !s.Entries.empty();
    s.Cp932Answers.clear();
    s.Utf8Answers.clear();
    return s.Translating ? code : "ja";
}
