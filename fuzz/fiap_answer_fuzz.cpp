// Fuzz target: the fetcher's parser of IEEE 1888 query answers on arbitrary bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fetcher/fetcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFiapAnswer answer;
    ParseFiapAnswer(reinterpret_cast<const char*>(data), size, &answer);
    // For any input, empty or malformed, the status must lie between FIAP_OK and FIAP_MALFORMED
    // inclusive.
    bool ok = answer.Status >= FIAP_OK && answer.Status <= FIAP_MALFORMED;
    // Only points with a reading are checked: their value must be finite, so no NaN or infinity
    // gets through.
    for (const CFiapPoint& point : answer.Points)
        if (point.HasReading && !std::isfinite(point.Value)) ok = false;
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: status or reading out of range\n");
        std::abort();
    }
    return 0;
}
