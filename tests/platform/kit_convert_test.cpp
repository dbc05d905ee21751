// CP932 to UTF-8 without a window, as the excursion log and the
// notifications use it: a table of texts, and conversions on several threads
// at once.
#include "platform/kit_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Turns a u8 literal into a std::string by reading its bytes as char, since under C++20 a u8
// literal is an array of char8_t and cannot be compared with std::string directly.
std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

}  // namespace

// The two bad-byte cases expect EF BF BD, the UTF-8 form of U+FFFD, in place of the bad byte while
// the bytes around it pass through. The zero-byte case only passes if the converter takes the
// string's length rather than stopping at the first terminator.
TEST(KitConvertCp932ToUtf8, ConvertsEachKindOfCharacterAndMarksBadBytes) {
    struct {
        std::string Cp932;
        std::string Utf8;
        const char* What;
    } cases[] = {
        {"", "", "empty"},
        {"Server Room 1,\"B\"", "Server Room 1,\"B\"", "ASCII as it is"},
        {"倉庫", U8(u8"倉庫"), "kanji (the literal is CP932)"},
        {"\x82\xA0", U8(u8"あ"), "hiragana"},
        {"\xB1\xB2", U8(u8"ｱｲ"), "half-width katakana"},
        {"\x87\x40", U8(u8"①"), "an NEC special character"},
        {"\x81\x60", U8(u8"～"), "the CP932 wave dash"},
        {"A\x82", "A\xEF\xBF\xBD", "a lead byte cut off at the end"},
        {"\xA0z", "\xEF\xBF\xBDz", "a byte that is no character"},
        {std::string("a\0b", 3), std::string("a\0b", 3), "a zero byte inside"},
    };
    for (const auto& c : cases) EXPECT_EQ(KitConvertCp932ToUtf8(c.Cp932), c.Utf8) << c.What;
    std::string many, expected;
    // 1500 two-byte characters make 3000 bytes in and 4500 out.
    for (int i = 0; i < 1500; ++i) {
        many += "\x82\xA0";
        expected += U8(u8"あ");
    }
    EXPECT_EQ(KitConvertCp932ToUtf8(many), expected) << "longer than the converter's buffer";
}

TEST(KitConvertCp932ToUtf8, ThreadsConvertAtTheSameTime) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            // Each thread adds only to its own slot of `wrong`, and the slots are read only after
            // every join.
            for (int i = 0; i < 2000; ++i)
                wrong[static_cast<size_t>(t)] += KitConvertCp932ToUtf8("第2会議室") != U8(u8"第2会議室");
        });
    for (std::thread& t : threads) t.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}
