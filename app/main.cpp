// Program entry: a history command (--export, --help) runs without a window.
#include "app/app.h"
#include "history/history.h"

int main(int argc, char** argv) {
    LoadChartPressure();  // the export's columns use it as the chart does
    int handled = 0;
    const int code = RunHistoryCommand(argc, argv, &handled);
    if (handled) return code;
    return RunMizarel() == 0 ? 0 : 1;
}
