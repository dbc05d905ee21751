// Site names and colours: the colour list (one entry per site, in the order
// the sites were first met), its lookups, and system/color_set.txt.
//
// Sections: records · the list · lookups · the colour file
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "platform/kit.h"
#include "plots/plots.h"

static const char COLOR_SET_PATH[] = "system/color_set.txt";
static const char COLOR_SET_TEMP_PATH[] = "system/color_set.txt.tmp";

// ---- Records ----------------------------------------------------------------------

static CPlotNameColor* NewPlotNameColor() {
    CPlotNameColor* entry = new CPlotNameColor{};
    entry->pNext = entry;
    entry->pPrev = entry;
    PlotNameColor++;
    CPlotNameColorSum += static_cast<int>(sizeof(CPlotNameColor));
    return entry;
}

// Makes the list sentinel: shown, colour 0, no name, positions 0, linked to itself.
CPlotNameColor* NewPlotNameColorSentinel() {
    CPlotNameColor* sentinel = NewPlotNameColor();
    sentinel->Shown = 1;
    return sentinel;
}

// Unlinks (when linked) and frees one entry or the sentinel, counted off.
void DeletePlotNameColor(CPlotNameColor* entry) {
    if (!entry) return;
    entry->pPrev->pNext = entry->pNext;
    entry->pNext->pPrev = entry->pPrev;
    PlotNameColor--;
    CPlotNameColorSum -= static_cast<int>(sizeof(CPlotNameColor));
    delete entry;
}

// Makes the hovered-label record, pointing at no entry.
CPlotNameLockOn* NewPlotNameLockOn() {
    CPlotNameLockOn* record = new CPlotNameLockOn{};
    CPlotNameLockOnSum += static_cast<int>(sizeof(CPlotNameLockOn));
    return record;
}

// Frees the hovered-label record.
void DeletePlotNameLockOn(CPlotNameLockOn* record) {
    if (!record) return;
    CPlotNameLockOnSum -= static_cast<int>(sizeof(CPlotNameLockOn));
    delete record;
}

// ---- The list ------------------------------------------------------------------------

// Number of entries, the sentinel not counted.
int CountPlotNameColor() {
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    int count = 0;
    for (CPlotNameColor* entry = sentinel->pNext; entry != sentinel; entry = entry->pNext) count++;
    return count;
}

// Appends a free, shown entry; its legend line and label take the next place.
static CPlotNameColor* AppendPlotNameColor(int color) {
    int i = CountPlotNameColor();
    CPlotNameColor* entry = NewPlotNameColor();
    entry->Shown = 1;
    entry->Color = color;
    entry->LegendX = 210;
    entry->LegendY = 225 + 20 * i;
    entry->LabelX = 30;
    entry->LabelY = 190 + 20 * i;
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    entry->pNext = sentinel;
    entry->pPrev = sentinel->pPrev;
    sentinel->pPrev->pNext = entry;
    sentinel->pPrev = entry;
    return entry;
}

// The entry to receive a name: the first free one, or a new one with a random
// colour at the end; null when the name is already there. Named entries come
// before free ones, so an existing name is always met before a free entry.
CPlotNameColor* RegisterPlotName(const char* name) {
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    for (CPlotNameColor* entry = sentinel->pNext; entry != sentinel; entry = entry->pNext) {
        if (entry->Name[0] == 0) return entry;
        if (std::strcmp(entry->Name, name) == 0) return nullptr;
    }
    // Three draws in this order: blue, green, red.
    int blue = std::rand() % 256;
    int green = std::rand() % 256;
    int red = std::rand() % 256;
    return AppendPlotNameColor(KitColor(red, green, blue));
}

// ---- Lookups ---------------------------------------------------------------------------

static CPlotNameColor* FindPlotName(const char* name) {
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    for (CPlotNameColor* entry = sentinel->pNext; entry != sentinel; entry = entry->pNext)
        if (std::strcmp(entry->Name, name) == 0) return entry;
    return nullptr;
}

// Colour of the first entry with this name (byte for byte), or PLOT_COLOR_NOT_FOUND.
int GetPlotNameColor(const char* name) {
    CPlotNameColor* entry = FindPlotName(name);
    return entry ? entry->Color : PLOT_COLOR_NOT_FOUND;
}

// Shown flag of the first entry with this name; 1 when none has it. An empty
// name finds the first free entry.
int GetPlotNameShown(const char* name) {
    CPlotNameColor* entry = FindPlotName(name);
    return entry ? entry->Shown : 1;
}

// ---- The colour file ---------------------------------------------------------------------

static int ClampComponent(long v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }

// Loads one free entry per line of system/color_set.txt ("r,g,b"). A missing
// component is 0 and components are clamped to 0..255, so every line makes
// exactly one entry of a defined colour.
void LoadColorSet() {
    std::FILE* file = std::fopen(COLOR_SET_PATH, "r");
    if (!file) return;
    char line[PLOT_LINE_SIZE];
    while (ReadPlotLine(file, line)) {
        long red = 0, green = 0, blue = 0;
        std::sscanf(line, "%ld,%ld,%ld", &red, &green, &blue);
        AppendPlotNameColor(KitColor(ClampComponent(red), ClampComponent(green), ClampComponent(blue)));
    }
    std::fclose(file);
}

// Writes one "r,g,b" line per entry, in list order, to a temporary file beside
// system/color_set.txt and renames it over the old one, so a crash leaves the
// old or the new file. Every entry is freed in any case.
void SaveColorSet() {
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    std::FILE* file = std::fopen(COLOR_SET_TEMP_PATH, "w");
    if (file) {
        for (CPlotNameColor* entry = sentinel->pNext; entry != sentinel; entry = entry->pNext) {
            int red = 0, green = 0, blue = 0;
            KitSplitColor(entry->Color, &red, &green, &blue);
            std::fprintf(file, "%d,%d,%d\n", red, green, blue);
        }
        bool written = std::fflush(file) == 0 && !std::ferror(file) && fsync(fileno(file)) == 0;
        written = std::fclose(file) == 0 && written;
        if (!written || std::rename(COLOR_SET_TEMP_PATH, COLOR_SET_PATH) != 0)
            std::remove(COLOR_SET_TEMP_PATH);
    }
    while (sentinel->pNext != sentinel) DeletePlotNameColor(sentinel->pNext);
}
