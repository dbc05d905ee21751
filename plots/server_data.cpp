// Server data files: the line reader and record scanner shared by the text
// files of this module, the periodic re-read of server_data/server_data.txt
// and the loader of saved data files.
//
// Sections: lines and records · the server data file · saved data files
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "plots/plots.h"
#include "psychro/psychro.h"

static const char SERVER_DATA_PATH[] = "server_data/server_data.txt";
static const char SAVED_DATA_KEYWORD[] = "IEEE1888ServerData";

// ---- Lines and records ------------------------------------------------------------

// Reads one whole line, keeping its first 259 bytes.
int ReadPlotLine(std::FILE* file, char* buffer) {
    int n = 0;
    int any = 0;
    int c;
    while ((c = getc_unlocked(file)) != EOF) {
        any = 1;
        if (c == '\r') {
            // Text mode: a carriage return before a line feed is dropped.
            int next = getc_unlocked(file);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, file);
        }
        if (n < PLOT_LINE_SIZE - 1) buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = 0;
    return any;
}

// Scans "name,date time,temp,rh". The widths only bound the scratch buffers:
// a line of at most 259 bytes never reaches them, so every such line scans
// exactly as with the unbounded format; the texts are then cut to their fields.
int ScanRecordLine(const char* line, CRecordFields* fields) {
    char name[PLOT_LINE_SIZE], date[PLOT_LINE_SIZE], time[PLOT_LINE_SIZE];
    double temp = 0.0, rh = 0.0;
    int n = std::sscanf(line, "%259[^,],%259s %259[^,],%lf,%lf", name, date, time, &temp, &rh);
    if (n >= 1) CopyPlotText(fields->Name, name, PLOT_NAME_SIZE - 1);
    if (n >= 2) CopyPlotText(fields->Date, date, PLOT_DATE_MAX);
    if (n >= 3) CopyPlotText(fields->Time, time, PLOT_TIME_MAX);
    if (n >= 4) fields->Temp = temp;
    if (n >= 5) fields->RH = rh;
    return n;
}

// The scanned date and time are those of the snapshot.
static bool SameStamp(const CRecordFields& fields, const CPlotManage* manage) {
    return std::strcmp(fields.Date, manage->Date) == 0 && std::strcmp(fields.Time, manage->Time) == 0;
}

// Adds the scanned reading to the snapshot, with its humidity ratio by the
// current formula.
static void AddReading(const CRecordFields& fields, CPlotManage* manage) {
    double pw = VaporPressure(fields.Temp, fields.RH);  // hPa
    double x = HumidityRatio(pw);                       // kg/kg(DA)
    AddPlot(fields.Name, fields.Temp, fields.RH, x, manage);
}

static CPlotManage* NewestPlotManage() {
    CPlotManage* sentinel = pMain->pPlotManage;
    return sentinel->pPrev != sentinel ? sentinel->pPrev : nullptr;
}

// ---- The server data file ----------------------------------------------------------

// Turns a changed server data file into one new snapshot. A file holding a
// line with the newest snapshot's date and time is taken as already read: the
// read is abandoned at that line, before anything is made, so it leaves no
// trace (no snapshot, no site name in the colour list) and no redraw.
void ReadServerData() {
    if (pMain->AutoLoad != 1) return;
    std::FILE* file = std::fopen(SERVER_DATA_PATH, "r");
    if (!file) return;

    CPlotManage* newest = NewestPlotManage();
    CRecordFields fields = {};
    std::vector<CRecordFields> records;
    char line[PLOT_LINE_SIZE];
    while (ReadPlotLine(file, line)) {
        ScanRecordLine(line, &fields);
        if (newest && SameStamp(fields, newest)) {
            std::fclose(file);
            return;
        }
        records.push_back(fields);
    }
    std::fclose(file);

    CPlotManage* made = nullptr;
    for (const CRecordFields& record : records) {
        if (!made) made = NewPlotManage(record.Date, record.Time);
        AddReading(record, made);
    }
    AppendPlotManage(made);
    if (pMain->AutoPaint == 1) pMain->pCurrentPlotManage = pMain->pPlotManage->pPrev;
    RedrawPlotScreen();
}

// ---- Saved data files -----------------------------------------------------------------

// Loads a saved data file: header "IEEE1888ServerData <word> N", then blocks
// of N record lines, oldest first, the last one possibly shorter. Lines that
// repeat the date and time of the snapshot newest when their block began are
// dropped. A header without a positive N is refused before anything changes.
int LoadDataFile(const char* path) {
    std::FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) return -1;
    char line[PLOT_LINE_SIZE];
    if (!ReadPlotLine(file, line)) {
        std::fclose(file);
        return -1;
    }
    char keyword[PLOT_LINE_SIZE] = "";
    char unused[PLOT_LINE_SIZE] = "";
    long blockLines = 0;
    std::sscanf(line, "%259s %259s %ld", keyword, unused, &blockLines);
    if (std::strcmp(keyword, SAVED_DATA_KEYWORD) != 0 || blockLines <= 0) {
        std::fclose(file);
        return -1;
    }

    ClearPlots();
    CRecordFields fields = {};
    bool endMet = false;
    while (!endMet) {
        CPlotManage* newest = NewestPlotManage();
        CPlotManage* made = nullptr;
        for (long i = 0; i < blockLines; i++) {
            if (!ReadPlotLine(file, line)) {
                endMet = true;
                break;
            }
            ScanRecordLine(line, &fields);
            if (newest && SameStamp(fields, newest)) continue;
            if (!made) made = NewPlotManage(fields.Date, fields.Time);
            AddReading(fields, made);
        }
        AppendPlotManage(made);
    }
    std::fclose(file);

    pMain->pCurrentPlotManage = pMain->pPlotManage->pPrev;
    RedrawPlotScreen();
    return 0;
}
