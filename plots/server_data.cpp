// Server data files: the line reader and record scanner shared by the text
// files of this module, the periodic re-read of server_data/server_data.txt
// and the loader of saved data files.
//
// Sections: lines and records · the server data file · saved data files
#include <langinfo.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "state/state.h"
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

// Scans "name,date time,temp,rh" exactly as
//     sscanf(line, "%259[^,],%259s %259[^,],%lf,%lf", name, date, time, &temp, &rh)
// would, in a fraction of its time (a new server file is a thousand lines).
// Lines it does not scan itself (a number not written as plain decimals, a text as long as its
// width) are left to that sscanf. The texts are then cut to their fields.
namespace {

constexpr int SCAN_WIDTH = PLOT_LINE_SIZE - 1;  // the format's widths

struct CScannedLine {
    int Count = 0;  // what sscanf returns: conversions, or EOF before the first
    const char* Text[3] = {};
    int Length[3] = {};
    double Number[2] = {};
};

// White space as the format sees it: isspace in the current locale, which
// leaves printable ASCII alone in every locale.
bool IsScanSpace(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u > 0x20 && u < 0x7F) return false;
    return u == 0x20 || std::isspace(u) != 0;
}

// %lf at p, after its leading white space: true when the number is plain
// decimals ([+-]digits[.digits] or [+-].digits) that nothing after it could
// continue, so that it reads as strtod reads it. With up to 15 digits and "."
// as the locale's decimal point the number is an integer below 2^53 divided by
// an exact power of ten: one division, rounded as strtod rounds.
bool ScanPlainNumber(const char*& p, bool pointIsDot, double* out) {
    static const double POWERS[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* q = p;
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-') q++;
    uint64_t mantissa = 0;
    int digits = 0, fraction = 0;
    for (; *q >= '0' && *q <= '9'; q++, digits++) mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
    if (*q == '.') {
        for (q++; *q >= '0' && *q <= '9'; q++, digits++, fraction++)
            mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
    }
    if (digits == 0 || std::isalnum(static_cast<unsigned char>(*q)) || *q == '.' || *q == '_') return false;
    if (digits <= 15 && pointIsDot) {
        const double v = static_cast<double>(mantissa) / POWERS[fraction];
        *out = negative ? -v : v;
        p = q;
        return true;
    }
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end != q) return false;  // another decimal point (locale): left to sscanf
    *out = v;
    p = q;
    return true;
}

// False when the line is left to sscanf.
bool ScanLineQuickly(const char* p, CScannedLine* out) {
    const char* point = nl_langinfo(RADIXCHAR);
    const bool pointIsDot = point[0] == '.' && point[1] == 0;
    out->Count = -1;
    // %[^,]
    const char* start = p;
    while (*p != 0 && *p != ',') p++;
    if (p == start) {
        if (*p == ',') out->Count = 0;
        return true;
    }
    if (p - start >= SCAN_WIDTH) return false;
    out->Text[0] = start;
    out->Length[0] = static_cast<int>(p - start);
    out->Count = 1;
    if (*p++ != ',') return true;
    // %s
    while (IsScanSpace(*p)) p++;
    if (*p == 0) return true;
    start = p;
    while (*p != 0 && !IsScanSpace(*p)) p++;
    if (p - start >= SCAN_WIDTH) return false;
    out->Text[1] = start;
    out->Length[1] = static_cast<int>(p - start);
    out->Count = 2;
    // ' ' then %[^,]
    while (IsScanSpace(*p)) p++;
    start = p;
    while (*p != 0 && *p != ',') p++;
    if (p == start) return true;
    if (p - start >= SCAN_WIDTH) return false;
    out->Text[2] = start;
    out->Length[2] = static_cast<int>(p - start);
    out->Count = 3;
    // ,%lf ,%lf
    for (int i = 0; i < 2; i++) {
        if (*p++ != ',') return true;
        while (IsScanSpace(*p)) p++;
        if (*p == 0) return true;
        if (!ScanPlainNumber(p, pointIsDot, &out->Number[i])) return false;
        out->Count = 4 + i;
    }
    return true;
}

// The same with sscanf itself.
void ScanLineSlowly(const char* line, CScannedLine* out, char (*texts)[PLOT_LINE_SIZE]) {
    out->Count = std::sscanf(line, "%259[^,],%259s %259[^,],%lf,%lf", texts[0], texts[1], texts[2], &out->Number[0],
                             &out->Number[1]);
    for (int i = 0; i < 3; i++) {
        out->Text[i] = texts[i];
        out->Length[i] = i < out->Count ? static_cast<int>(std::strlen(texts[i])) : 0;
    }
}

// Cuts a scanned text to its field.
void CopyScannedText(char* field, const char* text, int length, int maxBytes) {
    char buffer[PLOT_LINE_SIZE];
    std::memcpy(buffer, text, static_cast<size_t>(length));
    buffer[length] = 0;
    CopyPlotText(field, buffer, maxBytes);
}

}  // namespace

int ScanRecordLine(const char* line, CRecordFields* fields) {
    CScannedLine scanned;
    char texts[3][PLOT_LINE_SIZE];
    if (!ScanLineQuickly(line, &scanned)) ScanLineSlowly(line, &scanned, texts);
    const int n = scanned.Count;
    if (n >= 1) CopyScannedText(fields->Name, scanned.Text[0], scanned.Length[0], PLOT_NAME_SIZE - 1);
    if (n >= 2) CopyScannedText(fields->Date, scanned.Text[1], scanned.Length[1], PLOT_DATE_MAX);
    if (n >= 3) CopyScannedText(fields->Time, scanned.Text[2], scanned.Length[2], PLOT_TIME_MAX);
    if (n >= 4) fields->Temp = scanned.Number[0];
    if (n >= 5) fields->RH = scanned.Number[1];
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

static size_t LastReadLines = 0;  // lines of the last file read whole: the next read's first guess

CPlotManage* AppendRecordSnapshot(const CRecordFields* records, size_t count) {
    CPlotManage* made = nullptr;
    for (size_t i = 0; i < count; i++) {
        if (!made) made = NewPlotManage(records[i].Date, records[i].Time);
        AddReading(records[i], made);
    }
    AppendPlotManage(made);
    return made;
}

// Turns a changed server data file into one new snapshot. A file holding a
// line with the newest snapshot's date and time is taken as already read: the
// read is abandoned at that line, before anything is made, so it leaves no
// trace (no snapshot, no site name in the colour list) and no redraw.
bool ScanServerLines(std::FILE* file, const CPlotManage* newest, std::vector<CRecordFields>* records) {
    CRecordFields fields = {};  // a short line keeps the fields it does not assign
    char line[PLOT_LINE_SIZE];
    while (ReadPlotLine(file, line)) {
        ScanRecordLine(line, &fields);
        if (newest && SameStamp(fields, newest)) return false;
        records->push_back(fields);
    }
    return true;
}

int ReadServerData(std::vector<CRecordFields>* accepted) {
    if (pMain->AutoLoad != 1) return 0;
    CPlotManage* newest = NewestPlotManage();
    std::vector<CRecordFields> records;
    if (TakeScannedServerFile(&records)) {
        // The reader thread scanned the lines the file holds now: the same
        // test as while reading them.
        if (newest)
            for (const CRecordFields& fields : records)
                if (SameStamp(fields, newest)) return 0;
    } else {
        std::FILE* file = std::fopen(SERVER_DATA_PATH, "r");
        if (!file) return 0;
        records.reserve(LastReadLines);  // a file usually holds as many lines as the last one
        const bool whole = ScanServerLines(file, newest, &records);
        std::fclose(file);
        if (!whole) return 0;
    }
    LastReadLines = records.size();

    CPlotManage* made = AppendRecordSnapshot(records.data(), records.size());
    if (pMain->AutoPaint == 1) pMain->pCurrentPlotManage = pMain->pPlotManage->pPrev;
    RedrawPlotScreen();
    if (made == nullptr) return 0;
    if (accepted != nullptr) accepted->swap(records);
    return 1;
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
