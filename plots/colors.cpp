// Site names and colours: the colour list (one entry per site, in the order
// the sites were first met), its lookups, and system/color_set.txt.
//
// Sections: the name index · records · the list · lookups · the colour file
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "state/state.h"
#include "platform/kit.h"
#include "plots/plots.h"

static const char COLOR_SET_PATH[] = "system/color_set.txt";
static const char COLOR_SET_TEMP_PATH[] = "system/color_set.txt.tmp";

// ---- The name index -------------------------------------------------------------------
// Every point read looks its site up by name; with a thousand sites a
// walk of the list per lookup costs more than the read. The index keeps the
// list in order, the position of the first entry of each name (by its exact
// bytes) and the position of the first free entry. Names are written only
// into the free entry RegisterPlotName hands out (read back at the next
// lookup) and blanked all at once by ClearPlots (seen at the boundary between
// the named and the free entries); anything else it cannot account for makes
// it start afresh from the list.

namespace {

// Positions of names: an open-addressed table of (hash, position) pairs whose
// names are read from the entries themselves, so filling it again after the
// names were blanked allocates nothing.
class CNameTable {
public:
    void Clear() {
        std::fill(Slots.begin(), Slots.end(), CSlot{});
        Count = 0;
    }

    // Adds the entry at position at under its name, unless an entry before it
    // already has the name.
    void Add(const char* name, size_t at, const std::vector<CPlotNameColor*>& order) {
        if ((Count + 1) * 2 > Slots.size()) Grow();
        const uint64_t hash = HashOf(name);
        for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            CSlot& slot = Slots[i];
            if (slot.Position == 0) {
                slot = CSlot{hash, at + 1};
                Count++;
                return;
            }
            if (slot.Hash == hash && std::strcmp(order[slot.Position - 1]->Name, name) == 0) {
                if (at + 1 < slot.Position) slot.Position = at + 1;
                return;
            }
        }
    }

    // Position of the name, SIZE_MAX when none. *stale is set when an entry
    // met under the name's hash holds another name: it changed since it was
    // added (or, rarely, two names share a hash).
    size_t Find(const char* name, const std::vector<CPlotNameColor*>& order, bool* stale) const {
        if (Slots.empty()) return SIZE_MAX;
        const uint64_t hash = HashOf(name);
        for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            const CSlot& slot = Slots[i];
            if (slot.Position == 0) return SIZE_MAX;
            if (slot.Hash == hash) {
                if (std::strcmp(order[slot.Position - 1]->Name, name) == 0) return slot.Position - 1;
                *stale = true;
            }
        }
    }

private:
    struct CSlot {
        uint64_t Hash = 0;
        size_t Position = 0;  // position + 1; 0 = empty
    };
    std::vector<CSlot> Slots;  // a power of two long, at most half full
    size_t Count = 0;

    static uint64_t HashOf(const char* name) { return std::hash<std::string_view>{}(std::string_view(name)); }
    size_t Mask() const { return Slots.size() - 1; }

    void Grow() {
        std::vector<CSlot> old;
        old.swap(Slots);
        Slots.assign(old.empty() ? 64 : old.size() * 2, CSlot{});
        for (const CSlot& slot : old) {
            if (slot.Position == 0) continue;
            size_t i = slot.Hash & Mask();
            while (Slots[i].Position != 0) i = (i + 1) & Mask();
            Slots[i] = slot;
        }
    }
};

struct CNameIndex {
    const CMain* pMainSeen = nullptr;
    const CPlotNameColor* pSentinelSeen = nullptr;
    int CountSeen = -1;                  // PlotNameColor when last in step
    std::vector<CPlotNameColor*> Order;  // the entries in list order
    CNameTable First;                    // name -> position of its first entry
    size_t FirstFree = 0;                // position of the first free entry; Order.size() when none
    CPlotNameColor* pPending = nullptr;  // free entry handed out last, its name not yet read
    size_t PendingAt = 0;                // its position
};

CNameIndex NameIndex;

void RebuildNameIndex() {
    CNameIndex& x = NameIndex;
    x.pMainSeen = pMain;
    x.pSentinelSeen = pMain->pPlotNameColor;
    x.CountSeen = PlotNameColor;
    x.Order.clear();
    x.First.Clear();
    x.pPending = nullptr;
    x.FirstFree = SIZE_MAX;
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    for (CPlotNameColor* entry = sentinel->pNext; entry != sentinel; entry = entry->pNext) {
        const size_t at = x.Order.size();
        x.Order.push_back(entry);
        if (entry->Name[0] == 0) {
            if (x.FirstFree == SIZE_MAX) x.FirstFree = at;
        } else {
            x.First.Add(entry->Name, at, x.Order);
        }
    }
    if (x.FirstFree == SIZE_MAX) x.FirstFree = x.Order.size();
}

// The next free entry at or after position from.
size_t NextFree(size_t from) {
    const CNameIndex& x = NameIndex;
    while (from < x.Order.size() && x.Order[from]->Name[0] != 0) from++;
    return from;
}

// Brings the index in step with the list before a lookup.
void SyncNameIndex() {
    CNameIndex& x = NameIndex;
    if (x.pMainSeen != pMain || x.pSentinelSeen != pMain->pPlotNameColor || x.CountSeen != PlotNameColor) {
        RebuildNameIndex();
        return;
    }
    if (x.pPending != nullptr) {
        CPlotNameColor* entry = x.pPending;
        x.pPending = nullptr;
        if (entry->Name[0] != 0) {
            x.First.Add(entry->Name, x.PendingAt, x.Order);
            if (x.FirstFree == x.PendingAt) x.FirstFree = NextFree(x.PendingAt + 1);
        }
    }
    // Named entries end where the free ones begin; a blanked list shows there.
    const bool beforeNamed = x.FirstFree == 0 || x.Order[x.FirstFree - 1]->Name[0] != 0;
    const bool atFree = x.FirstFree == x.Order.size() || x.Order[x.FirstFree]->Name[0] == 0;
    if (!beforeNamed || !atFree) RebuildNameIndex();
}

// Position of the first entry with the name, SIZE_MAX when none. An empty
// name finds the first free entry.
size_t PositionOfName(const char* name) {
    SyncNameIndex();
    CNameIndex& x = NameIndex;
    if (name[0] == 0) return x.FirstFree < x.Order.size() ? x.FirstFree : SIZE_MAX;
    bool stale = false;
    size_t at = x.First.Find(name, x.Order, &stale);
    if (at == SIZE_MAX && stale) {
        RebuildNameIndex();  // the list changed behind the index
        at = x.First.Find(name, x.Order, &stale);
    }
    return at;
}

}  // namespace

// ---- Records ----------------------------------------------------------------------

static CPlotNameColor* NewPlotNameColor() {
    CPlotNameColor* entry = new CPlotNameColor{};
    entry->pNext = entry;
    entry->pPrev = entry;
    PlotNameColor++;
    CPlotNameColorSum += static_cast<int>(sizeof(CPlotNameColor));
    NotePlotColorsChanged();
    return entry;
}

// Makes the list sentinel: shown, colour 0, no name, positions 0, linked to itself.
CPlotNameColor* NewPlotNameColorSentinel() {
    CPlotNameColor* sentinel = NewPlotNameColor();
    sentinel->Shown = 1;
    NameIndex.CountSeen = -1;  // a new list: the index starts afresh
    return sentinel;
}

// Unlinks (when linked) and frees one entry or the sentinel, counted off.
void DeletePlotNameColor(CPlotNameColor* entry) {
    if (!entry) return;
    entry->pPrev->pNext = entry->pNext;
    entry->pNext->pPrev = entry->pPrev;
    PlotNameColor--;
    CPlotNameColorSum -= static_cast<int>(sizeof(CPlotNameColor));
    NotePlotColorsChanged();
    NameIndex.CountSeen = -1;  // the index starts afresh at the next lookup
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
    SyncNameIndex();
    const int i = static_cast<int>(NameIndex.Order.size());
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
    // The index was in step before, so it is again with the new free entry at
    // its end (the first free one already lies at or before it).
    NameIndex.Order.push_back(entry);
    NameIndex.CountSeen = PlotNameColor;
    return entry;
}

// The entry to receive a name whose first entry is at position named
// (SIZE_MAX when none): the first free one, or a new one with a random colour
// at the end; null when the name is already there. Named entries come before
// free ones, so an existing name is always met before a free entry.
static CPlotNameColor* RegisterPlotNameAt(size_t named) {
    CNameIndex& x = NameIndex;
    if (x.FirstFree < x.Order.size() && (named == SIZE_MAX || x.FirstFree < named)) {
        x.pPending = x.Order[x.FirstFree];
        x.PendingAt = x.FirstFree;
        return x.pPending;
    }
    if (named != SIZE_MAX) return nullptr;
    // Three draws in this order: blue, green, red.
    int blue = std::rand() % 256;
    int green = std::rand() % 256;
    int red = std::rand() % 256;
    CPlotNameColor* entry = AppendPlotNameColor(KitColor(red, green, blue));
    NameIndex.pPending = entry;
    NameIndex.PendingAt = NameIndex.Order.size() - 1;
    return entry;
}

CPlotNameColor* RegisterPlotName(const char* name) { return RegisterPlotNameAt(PositionOfName(name)); }

// RegisterPlotName, the name written into the entry it hands out, and then
// the place of the first entry with the name: that entry when one was handed
// out (it lies before any other with the name), else the one found.
int RegisterPointName(const char* name) {
    if (name[0] == 0) return -1;
    const size_t named = PositionOfName(name);
    CPlotNameColor* entry = RegisterPlotNameAt(named);
    if (entry == nullptr) return named == SIZE_MAX ? -1 : static_cast<int>(named);
    CopyPlotText(entry->Name, name, PLOT_NAME_SIZE - 1);
    NotePlotColorsChanged();
    return static_cast<int>(NameIndex.PendingAt);
}

// ---- Lookups ---------------------------------------------------------------------------

static CPlotNameColor* FindPlotName(const char* name) {
    const size_t at = PositionOfName(name);
    return at == SIZE_MAX ? nullptr : NameIndex.Order[at];
}

// Place of the first entry with this name, -1 when none.
int FindPlotNamePlace(const char* name) {
    const size_t at = PositionOfName(name);
    return at == SIZE_MAX ? -1 : static_cast<int>(at);
}

// The entry at a place in the list, or null.
CPlotNameColor* PlotNameColorAt(int place) {
    SyncNameIndex();
    if (place < 0 || static_cast<size_t>(place) >= NameIndex.Order.size()) return nullptr;
    return NameIndex.Order[static_cast<size_t>(place)];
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
