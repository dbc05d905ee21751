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

enum COption { OPTION_NONE, OPTION_REPORT, OPTION_FROM, OPTION_TO, OPTION_SET, OPTION_SITES, OPTION_HELP };

struct COptionName {
    const char* Name;
    COption Option;
};

const COptionName OPTIONS[] = {
    {"--report", OPTION_REPORT}, {"--from", OPTION_FROM},   {"--to", OPTION_TO}, {"--set", OPTION_SET},
    {"--sites", OPTION_SITES},   {"--help", OPTION_HELP},   {"-h", OPTION_HELP},
};

// The option an argument names ("--set" or "--set=..."); its inline value after '='.
COption OptionOf(std::string_view arg, std::string_view* value, bool* hasValue) {
    *hasValue = false;
    for (const COptionName& o : OPTIONS) {
        const std::string_view name = o.Name;
        if (arg == name) return o.Option;
        if (o.Option != OPTION_HELP && arg.size() > name.size() && arg.substr(0, name.size()) == name &&
            arg[name.size()] == '=') {
            *value = arg.substr(name.size() + 1);
            *hasValue = true;
            return o.Option;
        }
    }
    return OPTION_NONE;
}

bool EndsWithPdf(std::string_view name) {
    if (name.size() <= 4) return false;
    std::string tail(name.substr(name.size() - 4));
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".pdf";
}

// The names of "A,B,C", blanks around each taken off; false when one is empty.
bool SplitNames(std::string_view text, std::vector<std::string>* names) {
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        std::string_view name = text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name.empty()) return false;
        names->emplace_back(name);
        if (comma == std::string_view::npos) return true;
        at = comma + 1;
    }
}

}  // namespace

int ParseReportCommand(int argc, const char* const* argv, CReportCommand* command, std::string* error) {
    *command = CReportCommand();
    error->clear();
    bool ours = false;
    for (int i = 0; i < argc; ++i) {
        std::string_view value;
        bool hasValue = false;
        if (argv[i] && OptionOf(argv[i], &value, &hasValue) == OPTION_REPORT) ours = true;
    }
    if (!ours) return HISTORY_EXIT_OK;  // not a report: the export or the chart

    command->Asked = true;
    bool hasReport = false, hasSites = false;
    std::string fromText, toText;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        std::string_view value;
        bool hasValue = false;
        const COption option = OptionOf(arg, &value, &hasValue);
        if (option == OPTION_NONE) {
            *error = "unknown argument '" + std::string(arg) + "'";
            return HISTORY_EXIT_USAGE;
        }
        if (option == OPTION_HELP) {
            *error = "--help goes alone";
            return HISTORY_EXIT_USAGE;
        }
        if (!hasValue) {
            if (i + 1 >= argc || !argv[i + 1]) {
                *error = std::string(arg) + " needs a value";
                return HISTORY_EXIT_USAGE;
            }
            value = argv[++i];
        }
        bool repeated = false;
        switch (option) {
            case OPTION_REPORT:
                repeated = hasReport;
                hasReport = true;
                command->File = std::string(value);
                break;
            case OPTION_FROM:
                repeated = command->HasFrom;
                command->HasFrom = true;
                fromText = std::string(value);
                break;
            case OPTION_TO:
                repeated = command->HasTo;
                command->HasTo = true;
                toText = std::string(value);
                break;
            case OPTION_SET:
                repeated = command->HasSet;
                command->HasSet = true;
                command->SetUtf8 = std::string(value);
                break;
            case OPTION_SITES:
                repeated = hasSites;
                hasSites = true;
                if (!SplitNames(value, &command->SitesUtf8)) {
                    *error = "--sites '" + std::string(value) + "' holds an empty name";
                    return HISTORY_EXIT_USAGE;
                }
                break;
            default:
                break;
        }
        if (repeated) {
            *error = "an option is given twice ('" + std::string(arg) + "')";
            return HISTORY_EXIT_USAGE;
        }
    }
    if (!EndsWithPdf(command->File)) {
        *error = "the report file must end in .pdf";
        return HISTORY_EXIT_USAGE;
    }
    if (command->HasSet && command->SetUtf8.empty()) {
        *error = "--set needs a region set's name";
        return HISTORY_EXIT_USAGE;
    }
    if (command->HasFrom && !HistoryParseDateTime(fromText, &command->From)) {
        *error = "--from '" + fromText + "' is not a date and time like \"2024/05/01 12:00:00\"";
        return HISTORY_EXIT_USAGE;
    }
    if (command->HasTo && !HistoryParseDateTime(toText, &command->To)) {
        *error = "--to '" + toText + "' is not a date and time like \"2024/05/01 12:00:00\"";
        return HISTORY_EXIT_USAGE;
    }
    if (command->HasFrom && command->HasTo && command->From > command->To) {
        *error = "--from lies after --to";
        return HISTORY_EXIT_USAGE;
    }
    return HISTORY_EXIT_OK;
}

// ---- The default period ----------------------------------------------------------------------

void ReportLastFullMonth(long long now, long long* from, long long* to) {
    const std::string text = HistoryFormatTime(now);  // "YYYY/MM/DD HH:MM:SS"
    int year = std::stoi(text.substr(0, 4));
    int month = std::stoi(text.substr(5, 2));
    char first[32];
    std::snprintf(first, sizeof first, "%04d/%02d/01", year, month);
    long long thisMonth = 0;
    HistoryParseStamp(first, "00:00:00", &thisMonth);
    if (--month == 0) {
        month = 12;
        --year;
    }
    std::snprintf(first, sizeof first, "%04d/%02d/01", year, month);
    HistoryParseStamp(first, "00:00:00", from);
    *to = thisMonth - 1;
}
