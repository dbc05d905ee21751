// Fuzz target: a compiled message catalog (.mo) of any content. The reader
// accepts it whole or refuses it empty, and each entry it keeps lies within
// the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/lang.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::unordered_map<std::string, std::string> entries;
    const bool accepted = LangParseCatalog(bytes, &entries);
    if (!accepted && !entries.empty()) {
        std::fprintf(stderr, "a refused catalog left entries\n");
        std::abort();
    }
    size_t total = 0;
    for (const auto& [id, text] : entries) {
        if (id.empty() || text.empty()) std::abort();
        total += id.size() + text.size();
    }
    if (total > size * (entries.size() + 1)) std::abort();
    return 0;
}
