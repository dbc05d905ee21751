// Fuzz target: the fetcher's settings file (system/fetcher.txt) on arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fetcher/fetcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFetcherSettings settings;
    std::vector<std::string> problems;
    // The bytes go in whole as exactly size characters, zero bytes included; the collected
    // problems are not checked.
    ParseFetcherSettings(std::string(reinterpret_cast<const char*>(data), size), &settings, &problems);
    bool ok = true;
    // A kept site name must fit in SITE_NAME_MAX bytes and hold no comma, or the chart cannot read
    // it.
    for (const CFetchSite& site : settings.Sites)
        if (site.Name.size() > SITE_NAME_MAX || site.Name.find(',') != std::string::npos) ok = false;
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: a site name the chart cannot read\n");
        std::abort();
    }
    return 0;
}
