// Snapshots and site points: making and destroying the records with their
// counters, placing and colouring points, the two snapshot rings, solo points
// and clearing.
//
// Sections: text copies · point records · snapshots · points · rings · clearing
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// AddressSanitizer: GCC says so with __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define MZ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MZ_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(MZ_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

#include "state/state.h"
#include "chart/chart.h"
#include "platform/kit.h"
#include "plots/plots.h"

// ---- Text copies -------------------------------------------------------------------

// CP932 lead bytes open a two-byte character.
static bool IsCp932Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Copies at most maxBytes bytes of text, never splitting a CP932 character.
void CopyPlotText(char* dst, const char* src, int maxBytes) {
    if (!src) {
        dst[0] = 0;
        return;
    }
    int n = 0;
    while (n < maxBytes && src[n]) n++;
    if (src[n] && n > 0) {
        // Cut: walk the characters so a lead byte left alone at the end is dropped.
        int i = 0;
        while (i < n) {
            int step = IsCp932Lead(static_cast<unsigned char>(src[i])) ? 2 : 1;
            if (i + step > n) break;
            i += step;
        }
        n = i;
    }
    std::memcpy(dst, src, static_cast<size_t>(n));
    dst[n] = 0;
}

// ---- Point records ------------------------------------------------------------------
// A chart that runs for days stores millions of points: each record taken
// from the heap on its own would carry the allocator's header too. Records
// are cut from blocks of 1 MiB instead (aligned to their size, so a record's
// block is its address rounded down), and freed records are kept on a free
// list (linked through pNext) for the next ones. Blocks live until the
// program ends. A record's block number and place in it make a 32-bit id,
// which compact indexes keep instead of an 8-byte pointer. Under
// AddressSanitizer free records are poisoned, so a freed point used again is
// still caught.

// A stored point costs its record and nothing else (pooled, no heap header);
// keep the record within 64 bytes (the name is shared, see SharedPlotName).
static_assert(sizeof(void*) != 8 || sizeof(CPlot) <= 64, "CPlot grew");
// A snapshot record of up to 56 bytes takes the heap's 64-byte chunk.
static_assert(sizeof(void*) != 8 || sizeof(CPlotManage) <= 56, "CPlotManage grew");

namespace {

constexpr size_t PLOT_BLOCK_BYTES = size_t{1} << 20;  // a block, and its alignment
constexpr size_t PLOT_BLOCK_HEADER = 64;               // bytes before the first record
constexpr size_t PLOT_BLOCK = (PLOT_BLOCK_BYTES - PLOT_BLOCK_HEADER) / sizeof(CPlot);  // records a block
constexpr int PLOT_SLOT_BITS = 14;                     // id = block << 14 | place
static_assert(PLOT_BLOCK <= (size_t{1} << PLOT_SLOT_BITS), "places must fit their bits");

struct CPlotBlockHeader {
    uint32_t Number;  // place of the block in CPlotPool::Blocks
};

struct CPlotPool {
    std::vector<char*> Blocks;
    size_t UsedInLast = PLOT_BLOCK;  // records handed out from the newest block
    CPlot* pFree = nullptr;          // freed records, linked through pNext
};

CPlotPool PlotPool;

#if defined(MZ_ADDRESS_SANITIZER)
void PoisonRecords(void* p, size_t bytes) { ASAN_POISON_MEMORY_REGION(p, bytes); }
void UnpoisonRecords(void* p, size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(p, bytes); }
#else
void PoisonRecords(void*, size_t) {}
void UnpoisonRecords(void*, size_t) {}
#endif

// A fresh block aligned to its size: twice the size mapped, the ends trimmed.
char* NewPlotBlock() {
    void* area = mmap(nullptr, 2 * PLOT_BLOCK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = (start + PLOT_BLOCK_BYTES - 1) & ~(PLOT_BLOCK_BYTES - 1);
    if (aligned > start) munmap(area, aligned - start);
    const uintptr_t end = start + 2 * PLOT_BLOCK_BYTES;
    if (end > aligned + PLOT_BLOCK_BYTES) munmap(reinterpret_cast<void*>(aligned + PLOT_BLOCK_BYTES), end - aligned - PLOT_BLOCK_BYTES);
#if defined(MADV_POPULATE_WRITE)
    // A new snapshot of many sites fills the block at once: its pages are
    // taken in one call instead of a page fault each (best effort: older
    // kernels refuse, and the pages come one by one as before).
    madvise(reinterpret_cast<void*>(aligned), PLOT_BLOCK_BYTES, MADV_POPULATE_WRITE);
#endif
    return reinterpret_cast<char*>(aligned);
}

// A zeroed record, as new CPlot{} gives.
CPlot* AllocPlot() {
    CPlotPool& pool = PlotPool;
    void* memory = nullptr;
    if (pool.pFree != nullptr) {
        memory = pool.pFree;
        UnpoisonRecords(memory, sizeof(CPlot));
        pool.pFree = pool.pFree->pNext;
    } else {
        if (pool.UsedInLast == PLOT_BLOCK) {
            char* block = NewPlotBlock();
            reinterpret_cast<CPlotBlockHeader*>(block)->Number = static_cast<uint32_t>(pool.Blocks.size());
            pool.Blocks.push_back(block);
            pool.UsedInLast = 0;
            PoisonRecords(block + PLOT_BLOCK_HEADER, PLOT_BLOCK * sizeof(CPlot));
        }
        memory = pool.Blocks.back() + PLOT_BLOCK_HEADER + pool.UsedInLast++ * sizeof(CPlot);
        UnpoisonRecords(memory, sizeof(CPlot));
    }
    return new (memory) CPlot{};
}

void FreePlot(CPlot* plot) {
    plot->~CPlot();
    CPlot* slot = new (plot) CPlot{};
    slot->pNext = PlotPool.pFree;
    PlotPool.pFree = slot;
    PoisonRecords(slot, sizeof(CPlot));
}

}  // namespace

uint32_t PlotRecordId(const CPlot* plot) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(plot);
    const char* block = reinterpret_cast<const char*>(address & ~(PLOT_BLOCK_BYTES - 1));
    const size_t place = (address - reinterpret_cast<uintptr_t>(block) - PLOT_BLOCK_HEADER) / sizeof(CPlot);
    return reinterpret_cast<const CPlotBlockHeader*>(block)->Number << PLOT_SLOT_BITS | static_cast<uint32_t>(place);
}

CPlot* PlotRecordAt(uint32_t id) {
    char* block = PlotPool.Blocks[id >> PLOT_SLOT_BITS];
    return reinterpret_cast<CPlot*>(block + PLOT_BLOCK_HEADER + (id & ((1u << PLOT_SLOT_BITS) - 1)) * sizeof(CPlot));
}

// ---- Snapshots -------------------------------------------------------------------

static CPlot* NewPlotSentinel() {
    CPlot* plot = AllocPlot();
    plot->pNext = plot;
    plot->pPrev = plot;
    PlotNum++;
    CPlotSum += static_cast<int>(sizeof(CPlot));
    return plot;
}

// ---- Shared site names -----------------------------------------------------------------
// A point's name is a pointer into one copy per name (node storage: copies
// never move). The copies go once no point with a name is left.

namespace {
// Names are looked up by view, so a name already kept costs no string built.
struct CNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
}  // namespace

static std::unordered_set<std::string, CNameHash, std::equal_to<>> PlotNames;
static size_t NamedPoints = 0;  // live points with a non-empty name

// The shared copy of a name already cut to its field; "" for an empty one.
static const char* SharedPlotName(const char* cut) {
    if (cut[0] == 0) return "";
    NamedPoints++;
    const std::string_view name(cut);
    auto kept = PlotNames.find(name);
    if (kept == PlotNames.end()) kept = PlotNames.emplace(name).first;
    return kept->c_str();
}

static void ReleasePlotName(const CPlot* plot) {
    if (plot->Name[0] == 0) return;
    if (--NamedPoints == 0) PlotNames.clear();
}

// Every point is freed here: whoever registered PlotFreedHook (the lock-on,
// whose target may be this point) hears of it first, so no pointer to a freed
// point survives.
static void DeletePlot(CPlot* plot) {
    PointGeneration++;
    if (PlotFreedHook != nullptr) PlotFreedHook(plot);
    TouchDrawnPlots();
    PlotNum--;
    CPlotSum -= static_cast<int>(sizeof(CPlot));
    ReleasePlotName(plot);
    FreePlot(plot);
}

// Makes a snapshot with its point-ring sentinel; both counted.
CPlotManage* NewPlotManage(const char* date, const char* time) {
    CPlotManage* manage = new CPlotManage{};
    ManageNum++;
    CPlotManageSum += static_cast<int>(sizeof(CPlotManage));
    manage->pPlot = NewPlotSentinel();
    manage->pPrev = manage;
    manage->pNext = manage;
    CopyPlotText(manage->Date, date, PLOT_DATE_MAX);
    CopyPlotText(manage->Time, time, PLOT_TIME_MAX);
    return manage;
}

// Destroys every point, the point sentinel and the snapshot; the caller unlinks.
void DestroyPlotManage(CPlotManage* manage) {
    if (!manage) return;
    CPlot* sentinel = manage->pPlot;
    if (sentinel) {
        CPlot* plot = sentinel->pNext;
        while (plot != sentinel) {
            CPlot* next = plot->pNext;
            DeletePlot(plot);
            plot = next;
        }
        DeletePlot(sentinel);
    }
    ManageNum--;
    CPlotManageSum -= static_cast<int>(sizeof(CPlotManage));
    delete manage;
}

// ---- Points ------------------------------------------------------------------------

// Chart pixel of a position: truncated toward zero. Values far outside the
// surface (or not numbers, from unvalidated record lines) are held off it
// instead of overflowing the int.
static int ChartPixel(double v) {
    constexpr double FAR_OFF = 1000000.0;  // chart pixels, well off the 1904 x 1346 surface
    if (std::isnan(v)) return -static_cast<int>(FAR_OFF);
    if (v > FAR_OFF) v = FAR_OFF;
    if (v < -FAR_OFF) v = -FAR_OFF;
    return static_cast<int>(v);
}

// Makes, places, colours and links one point at the front of the snapshot.
void AddPlot(const char* name, double temp, double rh, double humidity, CPlotManage* manage) {
    if (!manage) return;
    // A snapshot already in a ring may already be drawn (a solo point's is).
    if (manage->pNext != manage) TouchDrawnPlots();
    CPlot* plot = AllocPlot();
    PlotNum++;
    CPlotSum += static_cast<int>(sizeof(CPlot));
    plot->Temp = static_cast<float>(temp);
    plot->RH = static_cast<float>(rh);
    plot->Humidity = static_cast<float>(humidity);
    plot->pOwner = manage;
    char cut[PLOT_NAME_SIZE];
    CopyPlotText(cut, name, PLOT_NAME_SIZE - 1);
    plot->Name = SharedPlotName(cut);

    // Placed from the stored single-precision values, as a recomputation does.
    plot->X = ChartPixel(ChartXFromTemp(static_cast<double>(plot->Temp)));
    plot->Y = ChartPixel(ChartYFromHumidity(static_cast<double>(plot->Humidity)));

    if (plot->Name[0] == 0) {
        plot->Color = KitColor(0, 0, 0);
    } else {
        // The site's colour: that of the first entry with the name, which is
        // the point's for its whole life (kept as NameColorPlace).
        const int place = RegisterPointName(plot->Name);
        CPlotNameColor* entry = PlotNameColorAt(place);
        plot->Color = entry != nullptr ? entry->Color : KitColor(0, 0, 0);
        if (entry != nullptr && place < 0xFFFF) plot->NameColorPlace = static_cast<unsigned short>(place + 1);
    }

    CPlot* sentinel = manage->pPlot;
    plot->pPrev = sentinel;
    plot->pNext = sentinel->pNext;
    sentinel->pNext->pPrev = plot;
    sentinel->pNext = plot;
}

// ---- Rings ---------------------------------------------------------------------------

static void LinkAtEnd(CPlotManage* sentinel, CPlotManage* manage) {
    manage->pNext = sentinel;
    manage->pPrev = sentinel->pPrev;
    sentinel->pPrev->pNext = manage;
    sentinel->pPrev = manage;
}

// Links a snapshot as the newest of pPlotManage; with AutoPaint it is shown.
void AppendPlotManage(CPlotManage* manage) {
    if (!manage) return;
    LinkAtEnd(pMain->pPlotManage, manage);
    if (pMain->AutoPaint == 1) pMain->pCurrentPlotManage = manage;
}

// Links a solo snapshot as the newest of pSoloPlotManage.
void AppendSoloPlotManage(CPlotManage* manage) {
    if (!manage) return;
    LinkAtEnd(pMain->pSoloPlotManage, manage);
    TouchDrawnPlots();  // solo points lie beneath every snapshot
}

// Places a solo point at the cursor: its humidity ratio is the cursor's own.
void PlaceSoloPlot() {
    CPlotManage* manage = NewPlotManage(nullptr, nullptr);
    AppendSoloPlotManage(manage);
    AddPlot("", pMain->CursorTemp, pMain->CursorRH, pMain->CursorHumidity, manage);
    RedrawPlotScreen();
}

// ---- Clearing -----------------------------------------------------------------------

// Unlinks and destroys every snapshot of a ring, newest first.
static void EmptyRing(CPlotManage* sentinel) {
    if (!sentinel) return;
    while (sentinel->pPrev != sentinel) {
        CPlotManage* manage = sentinel->pPrev;
        manage->pPrev->pNext = sentinel;
        sentinel->pPrev = manage->pPrev;
        DestroyPlotManage(manage);
    }
}

long PlotPointCount() { return static_cast<long>(PlotNum) - ManageNum; }

int FreeOldestSnapshots(long maxPoints) {
    if (maxPoints <= 0 || PlotPointCount() <= maxPoints) return 0;
    const long goal = maxPoints - maxPoints / 10;
    CPlotManage* sentinel = pMain->pPlotManage;
    int freed = 0;
    CPlotManage* manage = sentinel->pNext;
    // The newest stays too: its date and time tell the next server read
    // whether the file is new.
    while (manage != sentinel->pPrev && PlotPointCount() > goal) {
        CPlotManage* next = manage->pNext;
        if (manage != pMain->pCurrentPlotManage) {
            manage->pPrev->pNext = manage->pNext;
            manage->pNext->pPrev = manage->pPrev;
            DestroyPlotManage(manage);
            freed++;
        }
        manage = next;
    }
    if (freed > 0) RedrawPlotScreen();
    return freed;
}

// Empties both rings and frees every site name; colours and Shown flags stay,
// so the next sites take the same colours again in list order.
void ClearPlots() {
    pMain->pCurrentPlotManage = pMain->pPlotManage;
    EmptyRing(pMain->pSoloPlotManage);
    EmptyRing(pMain->pPlotManage);
    CPlotNameColor* sentinel = pMain->pPlotNameColor;
    if (sentinel) {
        for (CPlotNameColor* entry = sentinel->pNext; entry != sentinel; entry = entry->pNext)
            std::memset(entry->Name, 0, sizeof entry->Name);
        NotePlotColorsChanged();
    }
    RedrawPlotScreen();
}
