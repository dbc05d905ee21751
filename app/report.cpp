// The shell's side of the report command: the settings of the working
// directory (formula, chosen set, [watch] keys, region/region.txt) read by
// the program's own loaders, then the report built and written (report/).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "platform/kit_convert.h"
#include "regions/regions.h"
#include "report/report.h"
#include "watch/watch.h"

namespace {

// The sets' names for a message: "A, B".
std::string SetList() {
    std::string list;
    for (const std::string& name : ReportSetNames()) list += (list.empty() ? "" : ", ") + KitConvertCp932ToUtf8(name);
    return list.empty() ? "none in region/region.txt" : list;
}

// The working directory's last name, UTF-8 as the file system gives it.
std::string DirectoryName() {
    char path[4096];
    if (getcwd(path, sizeof path) == nullptr) return "";
    std::string text = path;
    const size_t slash = text.find_last_of('/');
    return slash == std::string::npos || slash + 1 == text.size() ? text : text.substr(slash + 1);
}

// The report of a parsed command with the state pMain holds.
int Report(const CReportCommand& command) {
    CReportSettings settings;
    settings.Directory = DirectoryName();
    settings.Formula = pMain->Formula;
    settings.Units = pMain->Units;
    LoadWatchSettings(&settings.Watch);
    settings.Watch = ClampWatchSettings(settings.Watch);
    settings.GeneratedAt = HistoryLocalNow();
    settings.Progress = true;

    if (command.HasSet) {
        settings.SetName = ReportFindSet(command.SetUtf8);
        if (settings.SetName.empty()) {
            std::fprintf(stderr, "mizarel: there is no region set '%s' (sets: %s)\n", command.SetUtf8.c_str(),
                         SetList().c_str());
            return HISTORY_EXIT_USAGE;
        }
    } else if (const std::string named = ConfiguredRegionSet(); !named.empty() && named != "無し") {
        // The set kept by name: a set that is gone is said, never replaced by another.
        const std::vector<std::string> names = ReportSetNames();
        if (std::find(names.begin(), names.end(), named) == names.end()) {
            std::fprintf(stderr,
                         "mizarel: the region set '%s' (region_set in system/config.ini) is not in "
                         "region/region.txt; name one with --set (sets: %s)\n",
                         KitConvertCp932ToUtf8(named).c_str(), SetList().c_str());
            return HISTORY_EXIT_USAGE;
        }
        settings.SetName = named;
    } else if (!ConfiguredRegionSet()[0]) {
        // Without region_set, its place in the dialog's list: "無し" first, then the sets.
        const std::vector<std::string> names = ReportSetNames();
        const int chosen = pMain->RegionType;
        if (chosen < 1 || chosen > static_cast<int>(names.size())) {
            std::fprintf(stderr, "mizarel: no region set is chosen in system/config.ini; name one with --set (sets: %s)\n",
                         SetList().c_str());
            return HISTORY_EXIT_USAGE;
        }
        settings.SetName = names[static_cast<size_t>(chosen - 1)];
    } else {
        std::fprintf(stderr, "mizarel: no region set is chosen in system/config.ini; name one with --set (sets: %s)\n",
                     SetList().c_str());
        return HISTORY_EXIT_USAGE;
    }

    if (command.HasFrom || command.HasTo) {
        settings.From = command.HasFrom ? command.From : command.To - 30LL * 86400 + 1;
        settings.To = command.HasTo ? command.To : settings.GeneratedAt;
        if (settings.From > settings.To) {
            std::fprintf(stderr, "mizarel: --from lies after now\n");
            return HISTORY_EXIT_USAGE;
        }
    } else {
        ReportLastFullMonth(settings.GeneratedAt, &settings.From, &settings.To);
    }

    // Names typed in the terminal's UTF-8, matched against the archive's CP932.
    std::vector<std::string> archived;
    std::string why;
    if (CHistoryReader* reader = HistoryOpenReader(settings.ArchivePath.c_str(), &why)) {
        if (HistorySiteNames(reader, &archived) != HISTORY_READ_OK) why = HistoryReaderMessage(reader);
        HistoryCloseReader(reader);
    } else {
        std::fprintf(stderr, "mizarel: report failed: %s\n",
                     why.empty() ? ("there is no archive at " + settings.ArchivePath).c_str() : why.c_str());
        return HISTORY_EXIT_FAILED;
    }
    for (const std::string& wanted : command.SitesUtf8) {
        std::string found;
        for (const std::string& name : archived)
            if (KitConvertCp932ToUtf8(name) == wanted) found = name;
        if (found.empty()) {
            std::fprintf(stderr, "mizarel: the archive knows no site '%s'\n", wanted.c_str());
            return HISTORY_EXIT_USAGE;
        }
        settings.Sites.push_back(found);
    }

    CReport report;
    std::string message;
    int code = BuildReport(settings, &report, &message);
    if (code == HISTORY_EXIT_OK) code = WriteReportPdf(report, command.File, &message);
    if (code != HISTORY_EXIT_OK) {
        std::fprintf(stderr, "mizarel: report failed: %s\n", message.c_str());
        return code;
    }
    long long excursions = 0;
    for (const CReportSite& s : report.Sites) excursions += static_cast<long long>(s.Excursions.size());
    std::fprintf(stderr, "mizarel: %s: %zu sites, %lld excursions, %s to %s\n", command.File.c_str(),
                 report.Sites.size(), excursions, HistoryFormatTime(settings.From).c_str(),
                 HistoryFormatTime(settings.To).c_str());
    return HISTORY_EXIT_OK;
}

}  // namespace

int RunReportCommand(int argc, char** argv, int* handled) {
    *handled = 0;
    CReportCommand command;
    std::string error;
    const int parsed = ParseReportCommand(argc > 1 ? argc - 1 : 0, argv + (argc > 1 ? 1 : argc), &command, &error);
    if (!command.Asked) return HISTORY_EXIT_OK;
    *handled = 1;
    if (parsed != HISTORY_EXIT_OK) {
        std::fprintf(stderr, "mizarel: %s\n%s", error.c_str(), ReportUsage());
        return parsed;
    }
    // The parts of the state the watch judges by: the formula, the chosen set
    // and the region ring, read as start-up reads them (no window).
    CMain* main = new CMain;
    pMain = main;
    LoadSettings(main);
    LoadChartSettings(main);  // units; the pressure was read at start (AirPressure)
    main->pWarningRegion = NewWarningRegionSentinel();
    LoadRegionFile();
    const int code = Report(command);
    FreeRegionList();
    DeleteWarningRegion(main->pWarningRegion);
    pMain = nullptr;
    delete main;
    return code;
}
