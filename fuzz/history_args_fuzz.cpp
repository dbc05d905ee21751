// Fuzz target: the export command's argument parsing and the time texts it
// rests on. The input is split at NUL bytes into arguments. A command line
// is refused with a message or gives a consistent command; every time text
// that parses formats back to a text that parses to the same time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_args.h"
#include "history/history.h"

static void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "history_args: %s\n", what);
        std::abort();
    }
}

// A parsed time formats to a text that parses back to it.
static void CheckRoundTrip(long long seconds) {
    long long again = 0;
    Check(HistoryParseDateTime(HistoryFormatTime(seconds), &again), "a formatted time does not parse");
    Check(again == seconds, "a formatted time parses to another time");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> args = FuzzArguments(data, size);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());

    CHistoryCommand command;
    std::string error;
    const int code = ParseHistoryCommand(static_cast<int>(argv.size()), argv.data(), &command, &error);
    Check(code == HISTORY_EXIT_OK || code == HISTORY_EXIT_USAGE, "an exit code other than 0 or 2");
    Check((code == HISTORY_EXIT_USAGE) == !error.empty(), "a refusal without a message, or a message without one");
    if (code == HISTORY_EXIT_OK && command.Action == HISTORY_ACTION_EXPORT) {
        const std::string& f = command.File;
        Check(f.size() > 4, "an export file name with nothing before its ending");
        if (command.HasFrom) CheckRoundTrip(command.From);
        if (command.HasTo) CheckRoundTrip(command.To);
        if (command.HasFrom && command.HasTo) Check(command.From <= command.To, "--from after --to accepted");
        if (command.IpColumns) Check(command.Format == HISTORY_EXPORT_CSV, "--units IP accepted for a .txt file");
    } else if (code == HISTORY_EXIT_OK) {
        Check(!command.IpColumns, "IP columns asked for without an export");
    }
    // The first two arguments as a reading's date and time texts.
    long long seconds = 0;
    if (args.size() >= 2 && HistoryParseStamp(args[0], args[1], &seconds)) {
        CheckRoundTrip(seconds);
        Check(args[0].size() == 10 && (args[1].size() == 5 || args[1].size() == 8), "a stamp of another length parsed");
    }
    if (!args.empty() && HistoryParseDateTime(args[0], &seconds)) CheckRoundTrip(seconds);
    return 0;
}
