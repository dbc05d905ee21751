// The language of the program's texts: choosing it from the setting and the
// environment, the compiled catalog, lookups by literal, and catalog files
// that are cut, forged or in the other byte order.
#include "platform/lang.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/kit_convert.h"

namespace {

const char* const kLocaleDir = MIZAREL_BINARY_DIR "/locale";

// Puts the texts back in Japanese when a test ends, whatever it chose.
struct JapaneseAfterwards {
    ~JapaneseAfterwards() { LangSelect("", kLocaleDir); }
};

// Sets the four locale variables for one test and restores them afterwards.
class LocaleEnvironment {
  public:
    explicit LocaleEnvironment(const char* language, const char* all, const char* messages,
                               const char* lang) {
        const char* values[4] = {language, all, messages, lang};
        for (int i = 0; i < 4; ++i) {
            const char* old = std::getenv(kNames[i]);
            Saved[i] = old != nullptr ? old : "";
            Had[i] = old != nullptr;
            if (values[i] != nullptr)
                setenv(kNames[i], values[i], 1);
            else
                unsetenv(kNames[i]);
        }
    }
    ~LocaleEnvironment() {
        for (int i = 0; i < 4; ++i) {
            if (Had[i])
                setenv(kNames[i], Saved[i].c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }

  private:
    static constexpr const char* kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::string Saved[4];
    bool Had[4] = {};
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A catalog in the .mo layout with the given pairs, in either byte order.
std::string MakeCatalog(const std::vector<std::pair<std::string, std::string>>& pairs, bool bigEndian) {
    const uint32_t n = static_cast<uint32_t>(pairs.size());
    std::vector<uint32_t> words = {0x950412deu, 0, n, 28, 28 + 8 * n, 0, 28 + 16 * n};
    std::string strings;
    const uint32_t base = 28 + 16 * n;
    std::vector<uint32_t> originals, translations;
    for (const auto& p : pairs) {
        originals.push_back(static_cast<uint32_t>(p.first.size()));
        originals.push_back(base + static_cast<uint32_t>(strings.size()));
        strings += p.first + '\0';
    }
    for (const auto& p : pairs) {
        translations.push_back(static_cast<uint32_t>(p.second.size()));
        translations.push_back(base + static_cast<uint32_t>(strings.size()));
        strings += p.second + '\0';
    }
    words.insert(words.end(), originals.begin(), originals.end());
    words.insert(words.end(), translations.begin(), translations.end());
    std::string out;
    for (uint32_t w : words) {
        if (bigEndian) w = __builtin_bswap32(w);
        out.append(reinterpret_cast<const char*>(&w), 4);
    }
    return out + strings;
}

}  // namespace

// The desktop's language, as gettext reads the variables.
TEST(Lang, EnvironmentDecidesTheCodeInGettextsOrder) {
    struct Case {
        const char *Language, *All, *Messages, *Lang, *Expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, "ja_JP.UTF-8", "ja"},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", "en"},
        {nullptr, nullptr, nullptr, "de_DE@euro", "de"},
        {nullptr, nullptr, nullptr, nullptr, "en"},
        {nullptr, nullptr, nullptr, "C", "en"},
        {nullptr, nullptr, nullptr, "POSIX", "en"},
        {nullptr, nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "ja"},
        {nullptr, "en_GB.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", "en"},
        {"ja:en", "en_US.UTF-8", nullptr, nullptr, "ja"},
        {"en_US:ja", nullptr, nullptr, "ja_JP.UTF-8", "en"},
        {"", nullptr, nullptr, "ja_JP.UTF-8", "ja"},  // an empty LANGUAGE counts as unset
        {nullptr, "", "", "ja", "ja"},
    };
    for (const Case& c : cases) {
        LocaleEnvironment env(c.Language, c.All, c.Messages, c.Lang);
        EXPECT_EQ(LangFromEnvironment(), c.Expected)
            << "LANGUAGE=" << (c.Language ? c.Language : "(unset)")
            << " LC_ALL=" << (c.All ? c.All : "(unset)")
            << " LC_MESSAGES=" << (c.Messages ? c.Messages : "(unset)")
            << " LANG=" << (c.Lang ? c.Lang : "(unset)");
    }
}

// Without the key and with "ja" every text is the literal itself, the same
// bytes at the same address; "en", "auto" under an English desktop, and a
// language without a catalog give the English catalog.
TEST(Lang, SettingChoosesJapaneseOrTheCatalog) {
    JapaneseAfterwards restore;
    const char* literal = "乾球温度=%0.1f[℃]";  // CP932, as every literal of the program
    struct Case {
        const char* Setting;
        const char* Lang;
        const char* Code;
        const char* Shown;  // nullptr: the literal itself
    } cases[] = {
        {"", "en_US.UTF-8", "ja", nullptr},
        {"ja", "en_US.UTF-8", "ja", nullptr},
        {"JA", "en_US.UTF-8", "ja", nullptr},
        {"en", "ja_JP.UTF-8", "en", "Dry bulb=%0.1f[℃]"},
        {"auto", "en_US.UTF-8", "en", "Dry bulb=%0.1f[℃]"},
        {"auto", "ja_JP.UTF-8", "ja", nullptr},
        {"auto", "C", "en", "Dry bulb=%0.1f[℃]"},
        {"xx", "ja_JP.UTF-8", "en", "Dry bulb=%0.1f[℃]"},
    };
    for (const Case& c : cases) {
        LocaleEnvironment env(nullptr, nullptr, nullptr, c.Lang);
        EXPECT_EQ(LangSelect(c.Setting, kLocaleDir), c.Code) << c.Setting << " under LANG=" << c.Lang;
        const char* shown = Tr(literal);
        if (c.Shown == nullptr) {
            EXPECT_EQ(shown, literal) << c.Setting;
            EXPECT_FALSE(LangTranslating());
        } else {
            EXPECT_STREQ(shown, c.Shown) << c.Setting;  // both CP932
            EXPECT_TRUE(LangTranslating());
        }
    }
}

// No catalog where the setting points: Japanese, never a blank text.
TEST(Lang, MissingCatalogKeepsJapanese) {
    JapaneseAfterwards restore;
    EXPECT_EQ(LangSelect("en", "/nonexistent/locale"), "ja");
    const char* literal = "設定";
    EXPECT_EQ(Tr(literal), literal);
}

// The answer is remembered by address: the same pointer each time, from any
// thread; a text without an entry stays as written; UTF-8 literals have their own table.
TEST(Lang, LookupsAreStableAndThreadSafe) {
    JapaneseAfterwards restore;
    ASSERT_EQ(LangSelect("en", kLocaleDir), "en");
    const char* literal = "範囲外";
    const char* first = Tr(literal);
    EXPECT_STREQ(first, "Out");
    std::vector<std::thread> threads;
    std::vector<const char*> seen(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&seen, t, literal] {
            for (int i = 0; i < 1000; ++i) seen[t] = Tr(literal);
        });
    for (std::thread& t : threads) t.join();
    for (const char* s : seen) EXPECT_EQ(s, first);
    const char* unknown = "この文はカタログにない";
    EXPECT_EQ(Tr(unknown), unknown);
    const char* utf8 = reinterpret_cast<const char*>(u8"色の設定");
    EXPECT_STREQ(TrUtf8(utf8), "Colour");
    EXPECT_EQ(TrUtf8("Text files"), std::string("Text files"));
    const char* ascii = "FPS=%0.2f";
    EXPECT_EQ(Tr(ascii), ascii);
    // A literal seen in English is Japanese again once the key is gone.
    LangSelect("", kLocaleDir);
    EXPECT_EQ(Tr(literal), literal);
}

// The compiled English catalog: every entry English, none empty.
TEST(Lang, BuiltCatalogParsesWithEveryEntryFilled) {
    std::unordered_map<std::string, std::string> entries;
    const std::string bytes = ReadFile(std::string(kLocaleDir) + "/en/LC_MESSAGES/mizarel.mo");
    ASSERT_FALSE(bytes.empty()) << "the build did not compile po/en.po";
    ASSERT_TRUE(LangParseCatalog(bytes, &entries));
    EXPECT_GE(entries.size(), 70u);
    EXPECT_EQ(entries.at(KitConvertCp932ToUtf8("設定")), "Settings");
    for (const auto& [id, text] : entries) EXPECT_FALSE(text.empty()) << id;
}

// Cut, forged and foreign-order files: refused whole or read exactly.
TEST(Lang, CatalogFilesOfEveryShape) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"", "Content-Type: text/plain; charset=UTF-8\n"}, {"残像", "Trail"}, {"地点", "Site"}, {"空", ""}};
    const std::string little = MakeCatalog(pairs, false);
    const std::string big = MakeCatalog(pairs, true);
    std::string badMagic = little;
    badMagic[0] = 'X';
    std::string badRevision = little;
    badRevision[6] = 2;  // major revision 2
    std::string pastEnd = little;
    pastEnd[28 + 8 + 4] = static_cast<char>(0xFF);  // second string's offset far past the end
    std::string hugeCount = little;
    hugeCount[8] = hugeCount[9] = hugeCount[10] = hugeCount[11] = static_cast<char>(0xFF);
    struct Case {
        const char* Name;
        std::string Bytes;
        bool Accepted;
        size_t Entries;
    } cases[] = {
        {"little-endian", little, true, 2},
        {"big-endian", big, true, 2},
        {"empty", "", false, 0},
        {"three bytes", little.substr(0, 3), false, 0},
        {"header only", little.substr(0, 28), false, 0},
        {"strings cut off", little.substr(0, little.size() - 8), false, 0},
        {"bad magic", badMagic, false, 0},
        {"unknown revision", badRevision, false, 0},
        {"offset past the end", pastEnd, false, 0},
        {"count past the end", hugeCount, false, 0},
    };
    for (const Case& c : cases) {
        std::unordered_map<std::string, std::string> entries = {{"left over", "from before"}};
        EXPECT_EQ(LangParseCatalog(c.Bytes, &entries), c.Accepted) << c.Name;
        EXPECT_EQ(entries.size(), c.Entries) << c.Name;
        if (c.Accepted) {
            EXPECT_EQ(entries["残像"], "Trail") << c.Name;
        }
    }
}
