// The warning-region file region/region.txt: its lines are scanned into the
// ring of CWarningRegion records, normalised, and the file is rewritten
// sorted by name at every start.
//
// Sections: records · scanning · making a record · loading · sorting and
// saving · freeing
#include <locale.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "state/state.h"
#include "regions/regions.h"

static const char* const REGION_FILE = "region/region.txt";
static const char* const REGION_TEMP_FILE = "region/region.txt.tmp";  // beside it, for the rename

constexpr size_t NAME_BYTES = sizeof(CWarningRegion::Name);  // including the terminator

// ---- Records ---------------------------------------------------------------------

// Makes the region-ring sentinel, counted.
CWarningRegion* NewWarningRegionSentinel() {
    CWarningRegion* sentinel = new CWarningRegion{};
    sentinel->pNext = sentinel;
    sentinel->pPrev = sentinel;
    CWarningRegionSum += static_cast<int>(sizeof(CWarningRegion));
    return sentinel;
}

// Frees one region record, counted off. The caller unlinks it first.
void DeleteWarningRegion(CWarningRegion* region) {
    if (region == nullptr) return;
    CWarningRegionSum -= static_cast<int>(sizeof(CWarningRegion));
    delete region;
}

static void Unlink(CWarningRegion* region) {
    region->pPrev->pNext = region->pNext;
    region->pNext->pPrev = region->pPrev;
}

static void LinkBefore(CWarningRegion* region, CWarningRegion* before) {
    region->pNext = before;
    region->pPrev = before->pPrev;
    before->pPrev->pNext = region;
    before->pPrev = region;
}

// ---- Scanning ------------------------------------------------------------------------
// A record is "name t1,rh1,t2,rh2,mode,dp1,dp2,red,green,blue": the name is one
// whitespace-delimited word, whitespace may precede each number, and a comma
// must follow each number directly. Scanning stops at the first number that
// does not convert or the first missing comma, and the next record's name
// starts right there. Fields that were not reached keep the previous record's
// values, so the scan variables live across records.

// The values one record's scan fills.
struct CRegionScan {
    char Name[NAME_BYTES];
    double T1, Rh1, T2, Rh2;  // °C, %, °C, %
    int Mode;
    double Dp1, Dp2;  // °C
    int Red, Green, Blue;
};

// Reads are done in the C locale, so that '.' is the decimal point whatever
// locale the toolkit has set for the process.
static locale_t UseCLocale() {
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr)) return static_cast<locale_t>(nullptr);
    return uselocale(cLocale);
}

static void RestoreLocale(locale_t previous) {
    if (previous != static_cast<locale_t>(nullptr)) uselocale(previous);
}

static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static bool IsCp932LeadByte(char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Bytes of the word kept as a name: all of it when it fits, else the longest
// prefix that fits without splitting a double-byte character.
static size_t FitName(const char* word, size_t length) {
    const size_t limit = NAME_BYTES - 1;
    if (length <= limit) return length;
    size_t kept = 0;
    while (kept < limit) {
        size_t step = IsCp932LeadByte(word[kept]) ? 2 : 1;
        if (kept + step > limit) break;
        kept += step;
    }
    return kept;
}

static bool ScanDouble(const char** cursor, double* value) {
    char* stop = nullptr;
    double v = strtod(*cursor, &stop);  // skips leading whitespace, like a scanf conversion
    if (stop == *cursor) return false;
    *value = v;
    *cursor = stop;
    return true;
}

static bool ScanInt(const char** cursor, int* value) {
    char* stop = nullptr;
    long v = strtol(*cursor, &stop, 10);  // saturates instead of overflowing
    if (stop == *cursor) return false;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    *value = static_cast<int>(v);
    *cursor = stop;
    return true;
}

// Scans one record from *cursor (the text ends with a zero byte at end).
// Returns the number of fields converted, or -1 when only whitespace was left.
static int ScanRegionRecord(const char** cursor, const char* end, CRegionScan* scan) {
    const char* p = *cursor;
    while (p < end && IsSpace(*p)) ++p;
    if (p == end) {
        *cursor = p;
        return -1;
    }
    const char* word = p;
    while (p < end && !IsSpace(*p)) ++p;
    size_t kept = FitName(word, static_cast<size_t>(p - word));
    memcpy(scan->Name, word, kept);
    scan->Name[kept] = '\0';
    int converted = 1;

    double* doubles[] = {&scan->T1,  &scan->Rh1, &scan->T2, &scan->Rh2, nullptr,
                         &scan->Dp1, &scan->Dp2, nullptr,   nullptr,    nullptr};
    int* ints[] = {nullptr, nullptr, nullptr,    nullptr,      &scan->Mode,
                   nullptr, nullptr, &scan->Red, &scan->Green, &scan->Blue};
    for (int i = 0; i < 10; ++i) {
        if (i > 0) {
            if (p == end || *p != ',') break;
            ++p;
        }
        bool ok = doubles[i] != nullptr ? ScanDouble(&p, doubles[i]) : ScanInt(&p, ints[i]);
        if (!ok) break;
        ++converted;
    }
    *cursor = p;
    return converted;
}

// ---- Making a record -----------------------------------------------------------------

// "nan" converts like any number; it is taken as the low end of its range.
static double NotNan(double v, double low) { return std::isnan(v) ? low : v; }

static double ClampDouble(double v, double low, double high) {
    if (v >= high) v = high;
    if (v <= low) v = low;
    return v;
}

static int ClampInt(int v, int low, int high) {
    if (v < low) v = low;
    if (v > high) v = high;
    return v;
}

// A record from the scan variables, with the pairs ordered and every value
// clamped into its range, counted.
static CWarningRegion* MakeRegion(const CRegionScan& scan) {
    CWarningRegion* region = new CWarningRegion{};
    CWarningRegionSum += static_cast<int>(sizeof(CWarningRegion));
    strcpy(region->Name, scan.Name);

    double t1 = NotNan(scan.T1, -30.0), t2 = NotNan(scan.T2, -30.0);
    double rh1 = NotNan(scan.Rh1, 0.0), rh2 = NotNan(scan.Rh2, 0.0);
    double dp1 = NotNan(scan.Dp1, -40.0), dp2 = NotNan(scan.Dp2, -40.0);
    region->TempMin = t1 < t2 ? t1 : t2;
    region->TempMax = t1 < t2 ? t2 : t1;
    region->RhMin = rh1 < rh2 ? rh1 : rh2;
    region->RhMax = rh1 < rh2 ? rh2 : rh1;
    region->DewPointMin = dp1 < dp2 ? dp1 : dp2;
    region->DewPointMax = dp1 < dp2 ? dp2 : dp1;
    region->DewPointMode = scan.Mode;
    region->Red = scan.Red;
    region->Green = scan.Green;
    region->Blue = scan.Blue;

    region->DewPointMode = ClampInt(region->DewPointMode, 0, 3);
    region->Red = ClampInt(region->Red, 0, 255);
    region->Green = ClampInt(region->Green, 0, 255);
    region->Blue = ClampInt(region->Blue, 0, 255);
    region->TempMax = ClampDouble(region->TempMax, -30.0, 50.0);
    region->TempMin = ClampDouble(region->TempMin, -30.0, 50.0);
    region->RhMax = ClampDouble(region->RhMax, 0.0, 100.0);
    region->RhMin = ClampDouble(region->RhMin, 0.0, 100.0);
    region->DewPointMax = ClampDouble(region->DewPointMax, -40.0, 36.0);
    region->DewPointMin = ClampDouble(region->DewPointMin, -40.0, 36.0);
    return region;
}

// ---- Loading -------------------------------------------------------------------------

static bool ReadWholeFile(FILE* file, std::string* text) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, got);
    return ferror(file) == 0;
}

static void SortRegionRing();

// Reads region/region.txt into the ring, normalises it and rewrites it sorted.
// A missing file is created empty and not rewritten.
void LoadRegionFile() {
    CWarningRegion* sentinel = pMain->pWarningRegion;
    FILE* file = fopen(REGION_FILE, "r");
    if (file == nullptr) {
        // "x": only when it does not exist, so an unreadable file is never emptied.
        FILE* created = fopen(REGION_FILE, "wx");
        if (created != nullptr) fclose(created);
        return;
    }
    std::string text;
    bool readWhole = ReadWholeFile(file, &text);
    fclose(file);

    locale_t previous = UseCLocale();
    CRegionScan scan{};  // the name and all ten numbers start at zero, once
    const char* cursor = text.c_str();
    const char* end = cursor + text.size();
    while (ScanRegionRecord(&cursor, end, &scan) != -1) {
        CWarningRegion* region = MakeRegion(scan);
        LinkBefore(region, sentinel->pNext);  // at the front
    }
    RestoreLocale(previous);

    // After a read error the file may hold more than was read: keep it as it is.
    if (readWhole) {
        SaveRegionFile();
    } else {
        SortRegionRing();
    }
}

// ---- Sorting and saving ----------------------------------------------------------------

// Bubble sort in place, descending by name (byte-wise); records with equal
// names keep their order, so the ring holds them in reverse file order.
static void SortRegionRing() {
    CWarningRegion* sentinel = pMain->pWarningRegion;
    int count = 0;
    for (CWarningRegion* r = sentinel->pNext; r != sentinel; r = r->pNext) ++count;
    for (int pass = 1; pass <= count - 1; ++pass) {
        CWarningRegion* earlier = sentinel->pNext;
        for (int pair = 0; pair < count - pass; ++pair) {
            CWarningRegion* later = earlier->pNext;
            if (strcmp(earlier->Name, later->Name) < 0) {
                Unlink(later);
                LinkBefore(later, earlier);  // earlier moves on one place by itself
            } else {
                earlier = later;
            }
        }
    }
}

// Writes the ring backward (ascending by name) into a temporary file beside
// region/region.txt and renames it over the file, so that the file is either
// the old one or the complete new one.
static void WriteRegionFile() {
    CWarningRegion* sentinel = pMain->pWarningRegion;
    FILE* file = fopen(REGION_TEMP_FILE, "w");
    if (file == nullptr) return;
    bool ok = true;
    locale_t previous = UseCLocale();
    for (CWarningRegion* r = sentinel->pPrev; r != sentinel; r = r->pPrev) {
        if (fprintf(file, "%s %lf,%lf,%lf,%lf,%d,%lf,%lf,%d,%d,%d\n", r->Name, r->TempMin, r->RhMin,
                    r->TempMax, r->RhMax, r->DewPointMode, r->DewPointMin, r->DewPointMax, r->Red, r->Green,
                    r->Blue) < 0) {
            ok = false;
        }
    }
    RestoreLocale(previous);
    if (fflush(file) != 0 || fsync(fileno(file)) != 0) ok = false;
    if (fclose(file) != 0) ok = false;
    if (!ok || rename(REGION_TEMP_FILE, REGION_FILE) != 0) remove(REGION_TEMP_FILE);
}

// Sorts the ring descending by name and rewrites region/region.txt ascending.
void SaveRegionFile() {
    SortRegionRing();
    WriteRegionFile();
}

// ---- Freeing ------------------------------------------------------------------------------

// Frees every region of the ring (not the sentinel).
void FreeRegionList() {
    if (pMain == nullptr || pMain->pWarningRegion == nullptr) return;
    CWarningRegion* sentinel = pMain->pWarningRegion;
    CWarningRegion* region = sentinel->pNext;
    while (region != sentinel) {
        CWarningRegion* next = region->pNext;
        Unlink(region);
        DeleteWarningRegion(region);
        region = next;
    }
}
