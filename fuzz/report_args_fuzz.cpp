// Fuzz target: the report command's argument parsing and the default period.
// The input is split at NUL bytes into arguments. A command line is refused
// with a message or gives a consistent command; the last full month before
// any time is a whole month that ends before it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_args.h"
#include "report/report.h"

static void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "report_args: %s\n", what);
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> args = FuzzArguments(data, size);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());

    CReportCommand command;
    std::string error;
    const int code = ParseReportCommand(static_cast<int>(argv.size()), argv.data(), &command, &error);
    Check(code == HISTORY_EXIT_OK || code == HISTORY_EXIT_USAGE, "an exit code other than 0 or 2");
    Check((code == HISTORY_EXIT_USAGE) == !error.empty(), "a refusal without a message, or a message without one");
    Check(code == HISTORY_EXIT_OK || command.Asked, "a refusal of a command line without --report");
    if (code == HISTORY_EXIT_OK && command.Asked) {
        Check(command.File.size() > 4, "a report file name with nothing before its ending");
        if (command.HasFrom && command.HasTo) Check(command.From <= command.To, "--from after --to accepted");
        for (const std::string& name : command.SitesUtf8) Check(!name.empty(), "an empty site name accepted");
        Check(!command.HasSet || !command.SetUtf8.empty(), "an empty set name accepted");
    }
    // The first eight bytes as a time: its last full month.
    if (size >= 8) {
        uint64_t bits = 0;
        std::memcpy(&bits, data, sizeof bits);
        const long long now = static_cast<long long>(bits % (400ULL * 365 * 86400));  // 1970 .. about 2370
        long long from = 0, to = 0;
        ReportLastFullMonth(now, &from, &to);
        const std::string first = HistoryFormatTime(from), last = HistoryFormatTime(to);
        Check(from < to && to < now, "the month does not end before the time");
        Check(first.substr(8) == "01 00:00:00", "the month does not begin on its first");
        Check(HistoryFormatTime(to + 1).substr(8) == "01 00:00:00", "the month does not end on its last second");
        Check(to + 1 + 31LL * 86400 > now, "the month is not the last one before the time");
    }
    return 0;
}
