// The report's command line: `mizarel --report FILE.pdf [--from T] [--to T]
// [--set NAME] [--sites NAME,NAME...]`, times in the export's forms.
//
// Sections: arguments · the default period
#include <cstdio>
#include <string>
#include <string_view>

#include "report/report.h"

// ---- Arguments ------------------------------------------------------------------------------

const char* ReportUsage() { return HistoryUsage(); }

namespace {

// Codes for the table below and for take's switch; OPTION_NONE holds zero, so no listed option
// shares that code.
enum COption { OPTION_NONE, OPTION_REPORT, OPTION_FROM, OPTION_TO, OPTION_SET, OPTION_SITES, OPTION_HELP };

// Both help spellings map to OPTION_HELP, so take treats "-h" and "--help" alike.
const CHistoryOption OPTIONS[] = {
    {"--report", OPTION_REPORT, false}, {"--from", OPTION_FROM, false},   {"--to", OPTION_TO, false},
    {"--set", OPTION_SET, false},       {"--sites", OPTION_SITES, false}, {"--help", OPTION_HELP, true},
    {"-h", OPTION_HELP, true},
};
// The count comes from the array's byte size, so adding a row needs no other change.
constexpr size_t OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

// Compares the last four characters without regard to case, so "R.PDF" passes; a name of four
// characters or fewer, ".pdf" alone included, fails.
bool EndsWithPdf(std::string_view name) {
    if (name.size() <= 4) return false;
    std::string tail(name.substr(name.size() - 4));
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".pdf";
}

// The names of "A,B,C", blanks around each taken off; false when one is empty.
bool SplitNames(std::string_view text, std::vector<std::string>* names) {
    // at is where the current name starts; each pass takes the text up to the next comma, or to
    // the end when none is left.
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        // With no comma the rest of the text is taken: "A, B" gives "A", then " B", which is
        // trimmed to "B".
        std::string_view name = text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        // An empty piece, as in "A,,B", a trailing comma or an empty text, fails the whole list;
        // names taken before it stay in names.
        if (name.empty()) return false;
        names->emplace_back(name);
        if (comma == std::string_view::npos) return true;
        at = comma + 1;
    }
}

}  // namespace

// Works in two passes: the first only looks for --report anywhere in argv, and only then are the
// options walked and checked with take.
int ParseReportCommand(int argc, const char* const* argv, CReportCommand* command, std::string* error) {
    *command = CReportCommand();
    error->clear();
    bool ours = false;
    for (int i = 0; i < argc; ++i) {
        std::string_view value;
        bool hasValue = false;
        // Null entries are skipped; the value found here is not used, only which option it was.
        if (argv[i] && HistoryOptionOf(argv[i], OPTIONS, OPTION_COUNT, &value, &hasValue) == OPTION_REPORT) ours = true;
    }
    if (!ours) return HISTORY_EXIT_OK;  // not a report: the export or the chart

    // From here on the caller learns that a report was asked for, even when the arguments are then
    // refused.
    command->Asked = true;
    bool hasReport = false, hasSites = false;
    std::string fromText, toText;
    // Called by HistoryWalkOptions once per option found; it answers TAKEN, REPEATED, or WRONG
    // with the reason put in wrong.
    const auto take = [&](int option, std::string_view value, std::string* wrong) -> int {
        bool repeated = false;
        switch (option) {
            // Help with --report is refused; help given alone never reaches here, since without
            // --report the function returns early.
            case OPTION_HELP:
                *wrong = "--help goes alone";
                return HISTORY_OPTION_WRONG;
            case OPTION_REPORT:
                repeated = hasReport;
                hasReport = true;
                command->File = std::string(value);
                break;
            case OPTION_FROM:
                // The time text is kept as written and turned into a time only by
                // HistoryReadPeriod, once every option has been seen.
                return HistoryTakeTimeOption(&command->HasFrom, &fromText, value);
            case OPTION_TO:
                return HistoryTakeTimeOption(&command->HasTo, &toText, value);
            case OPTION_SET:
                repeated = command->HasSet;
                command->HasSet = true;
                command->SetUtf8 = std::string(value);
                break;
            case OPTION_SITES:
                repeated = hasSites;
                hasSites = true;
                // A second --sites appends its names to the first list's before it is answered as
                // repeated.
                if (!SplitNames(value, &command->SitesUtf8)) {
                    *wrong = "--sites '" + std::string(value) + "' holds an empty name";
                    return HISTORY_OPTION_WRONG;
                }
                break;
            default:
                break;
        }
        return repeated ? HISTORY_OPTION_REPEATED : HISTORY_OPTION_TAKEN;
    };
    // Any failure of the walk becomes a usage exit; error already holds the walker's text.
    if (HistoryWalkOptions(argc, argv, OPTIONS, OPTION_COUNT, take, error) != HISTORY_EXIT_OK) return HISTORY_EXIT_USAGE;
    // A --report with an empty value also fails here, since an empty name is shorter than four
    // characters.
    if (!EndsWithPdf(command->File)) {
        *error = "the report file must end in .pdf";
        return HISTORY_EXIT_USAGE;
    }
    // Only an explicit but empty --set is refused; leaving out --set is allowed.
    if (command->HasSet && command->SetUtf8.empty()) {
        *error = "--set needs a region set's name";
        return HISTORY_EXIT_USAGE;
    }
    // Its answer is the function's answer; it also fills From and To from the kept texts.
    return HistoryReadPeriod(command->HasFrom, fromText, &command->From, command->HasTo, toText, &command->To, error);
}

// ---- The default period ----------------------------------------------------------------------

void ReportLastFullMonth(long long now, long long* from, long long* to) {
    // The year and month are read back from the formatted text, so the month's boundaries follow
    // the same clock as HistoryFormatTime.
    const std::string text = HistoryFormatTime(now);  // "YYYY/MM/DD HH:MM:SS"
    int year = std::stoi(text.substr(0, 4));
    int month = std::stoi(text.substr(5, 2));
    char first[32];
    std::snprintf(first, sizeof first, "%04d/%02d/01", year, month);
    long long thisMonth = 0;
    // thisMonth is the first second of the current month; the parser's result flag is not checked.
    HistoryParseStamp(first, "00:00:00", &thisMonth);
    // January steps back to December of the year before: 2024/01 gives 2023/12/01.
    if (--month == 0) {
        month = 12;
        --year;
    }
    std::snprintf(first, sizeof first, "%04d/%02d/01", year, month);
    // to is one second before this month, so both ends are included: from 2023/12/01 00:00:00 to
    // 2023/12/31 23:59:59.
    HistoryParseStamp(first, "00:00:00", from);
    *to = thisMonth - 1;
}
