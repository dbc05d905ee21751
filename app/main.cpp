// Program entry: a history command (--report, --export, --help) runs without a window;
// any other argument is refused before anything starts.
#include <cstdio>

#include "app/app.h"
#include "history/history.h"

int main(int argc, char** argv) {
    LoadChartPressure();  // the export's columns use it as the chart does
    int handled = 0;
    const int report = RunReportCommand(argc, argv, &handled);
    if (handled) return report;
    const int code = RunHistoryCommand(argc, argv, &handled);
    if (handled) return code;
    if (argc > 1) {
        // A mistyped option must not start the chart and its fetcher.
        std::fprintf(stderr, "mizarel: unknown argument '%s'\n%s", argv[1] ? argv[1] : "", HistoryUsage());
        return HISTORY_EXIT_USAGE;
    }
    return RunMizarel() == 0 ? 0 : 1;
}
