// The shell's side of the reading archive: what start-up reloads, what each
// accepted server read hands to the writer, the memory held, the messages.
//
// Sections: settings · reload · the watch's last day · archiving · messages
// and progress
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <ctime>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.h"
#include "history/history.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "watch/watch.h"
#include "platform/lang.h"

namespace {

constexpr double RELOAD_SLICE_MS = 6.0;      // frame time a reload may take for making points
constexpr double SEED_SLICE_MS = 3.0;        // frame time handing archived days to the watch may take
constexpr int PROGRESS_AFTER_MS = 300;     // a reload shorter than this shows no progress line

// ---- Settings -------------------------------------------------------------------------

struct CArchiveLink {
    int ReloadHours = 24;          // [history] reload_hours; 0 = no reload
    long MemoryPoints = 2000000;   // [history] memory_points; 0 = no cap
    int KeepDays = 0;              // [history] keep_days; 0 = kept for ever
    CHistory* pWriter = nullptr;   // started with the first accepted snapshot
    bool WriterOff = false;        // the writer said it cannot archive this run
    long long Refused = 0;         // snapshots refused since the last message
    // Date and time of the last snapshot this run queued: the unchanged server
    // file read again after "画面クリア" is not queued again. Whether a
    // snapshot is in the archive already the writer decides, against the archive.
    std::string LastStamp;

    // The reload: a worker reads, the frame thread makes the points.
    std::thread Reader;
    CHistoryProgress ReadProgress;
    std::atomic<bool> ReadDone{false};   // the reload's snapshots are read (or none asked for)
    std::atomic<bool> DayDone{false};    // the watch's last day is read too; the worker ends
    CHistoryReload Reloaded;             // written by the worker until ReadDone
    std::string ReadMessage;             // likewise
    std::string DayMessage;              // written by the worker until DayDone
    std::vector<CHistorySiteSamples> Day;  // every site's last 24 h, for the watch (worker, until ReadDone)
    long long DayOffset = 0;             // local wall-clock seconds minus epoch seconds, for the watch
    size_t NextSeed = 0;                 // next site of Day to hand to the watch
    bool Seeding = false;                // Day read and not all handed over yet
    bool Reloading = false;              // from StartHistory until every snapshot is made
    size_t NextSnapshot = 0;             // next of Reloaded.Snapshots to make
    int StartTicks = 0;                  // ms, when the reload began
    std::string LastMessage;             // for the debug overlay
};

CArchiveLink Link;

// Prints an archive message once, with one "history: " before it (the
// writer's messages come with theirs).
void Say(const std::string& message) {
    constexpr std::string_view prefix = "history: ";
    const std::string text = message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
    std::fprintf(stderr, "mizarel: history: %s\n", text.c_str());
    Link.LastMessage = text;
}

// ---- Reload ---------------------------------------------------------------------------------

void ReadArchive(int hours) {
    HistoryYieldToFrames();
    std::string message;
    CHistoryReader* reader = HistoryOpenReader(HISTORY_DEFAULT_PATH, &message);
    if (reader != nullptr) {
        if (hours > 0 && HistoryReload(reader, hours, &Link.Reloaded, &Link.ReadProgress) == HISTORY_READ_ERROR)
            message = HistoryReaderMessage(reader);
        Link.ReadMessage = message;
        Link.ReadDone = true;
        message.clear();
        // The watch's share of time inside covers the last day: what the
        // archive holds of it comes before what the chart reads from now on.
        const long long now = HistoryLocalNow();
        if (HistorySitesWindow(reader, now - 24 * 3600, now, &Link.Day) == HISTORY_READ_ERROR)
            message = HistoryReaderMessage(reader);
        Link.DayOffset = now - static_cast<long long>(std::time(nullptr));
        HistoryCloseReader(reader);
    } else {
        Link.ReadMessage = message;
        Link.ReadDone = true;
    }
    // A fault that stopped the reload stops this reading too: said once.
    Link.DayMessage = message == Link.ReadMessage ? std::string() : message;
    Link.DayDone = true;
}

// Makes reloaded snapshots for at most RELOAD_SLICE_MS, exactly as server
// reads of the same records would have made them.
void MakeReloadedSnapshots() {
    const CHistoryReload& r = Link.Reloaded;
    const int start = KitGetTicks();
    std::vector<CRecordFields> records;
    bool made = false;
    while (Link.NextSnapshot < r.Snapshots.size()) {
        const CHistoryReloadSnapshot& s = r.Snapshots[Link.NextSnapshot++];
        records.clear();
        for (int i = 0; i < s.PointCount; i++) {
            const CHistoryPoint& p = r.Points[static_cast<size_t>(s.FirstPoint + i)];
            if (p.Site < 0 || static_cast<size_t>(p.Site) >= r.SiteNames.size()) continue;  // the reader skips these
            CRecordFields& f = records.emplace_back();
            CopyPlotText(f.Name, r.SiteNames[static_cast<size_t>(p.Site)].c_str(), PLOT_NAME_SIZE - 1);
            CopyPlotText(f.Date, s.Date.c_str(), PLOT_DATE_MAX);
            CopyPlotText(f.Time, s.Time.c_str(), PLOT_TIME_MAX);
            f.Temp = p.Temp;
            f.RH = p.RH;
        }
        made = AppendRecordSnapshot(records.data(), records.size()) != nullptr || made;
        if (KitGetTicks() - start >= RELOAD_SLICE_MS) break;
    }
    if (made) RedrawPlotScreen();
}

// Says once what the reload left out: readings without a site row, snapshots
// stamped in the future.
void ReportReloadRemarks() {
    CHistoryReload& r = Link.Reloaded;
    if (r.SkippedReadings > 0) {
        Say(std::to_string(r.SkippedReadings) +
            " archived readings have no site row (removed from the site table?) and are not brought back");
        r.SkippedReadings = 0;
    }
    if (r.FutureSnapshots > 0) {
        Say(std::to_string(r.FutureSnapshots) + " archived snapshots are stamped later than now (the latest " +
            HistoryFormatTime(r.NewestFuture) + "); they are not brought back and the reload ends before them");
        r.FutureSnapshots = 0;
    }
}

// Hands the archived days to the watch, a few sites a frame, once it watches a set.
void SeedWatch() {
    if (!Link.Seeding && Link.DayDone && Link.Reader.joinable()) {
        Link.Reader.join();
        if (!Link.DayMessage.empty()) Say(Link.DayMessage);
        Link.Seeding = !Link.Day.empty();
    }
    if (!Link.Seeding || pWatch == nullptr || pWatch->Chosen == 0) return;
    const int start = KitGetTicks();
    const int64_t now = std::time(nullptr);
    std::vector<CWatchReading> readings;
    while (Link.NextSeed < Link.Day.size()) {
        const CHistorySiteSamples& site = Link.Day[Link.NextSeed++];
        readings.resize(site.Samples.size());
        for (size_t i = 0; i < site.Samples.size(); i++)
            readings[i] = {site.Samples[i].SortTime - Link.DayOffset, site.Samples[i].Temp, site.Samples[i].RH};
        WatchSeedSite(pWatch, site.Name.c_str(), readings.data(), static_cast<int>(readings.size()), now);
        if (KitGetTicks() - start >= SEED_SLICE_MS) break;
    }
    if (Link.NextSeed >= Link.Day.size()) {
        Link.Seeding = false;
        Link.Day = std::vector<CHistorySiteSamples>{};
    }
}

// One [history] key: a whole decimal number within min..max, else the
// default, said once naming the key, the value and what is used.
long HistoryKey(const char* key, long defaultValue, long min, long max) {
    std::string text;
    if (!LoadConfigText("history", key, &text)) return defaultValue;
    long long value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    const std::from_chars_result r = std::from_chars(first, last, value);
    if (r.ec == std::errc() && r.ptr == last && value >= min && value <= max) return static_cast<long>(value);
    Say("system/config.ini [history] " + std::string(key) + "=" + text + " is not a whole number from " +
        std::to_string(min) + " to " + std::to_string(max) + "; " + std::to_string(defaultValue) + " is used");
    return defaultValue;
}

}  // namespace

void StartHistory() {
    Link.ReloadHours = static_cast<int>(HistoryKey("reload_hours", 24, 0, 87600));
    Link.MemoryPoints = HistoryKey("memory_points", 2000000, 0, 2000000000);
    Link.KeepDays = static_cast<int>(HistoryKey("keep_days", 0, 0, 36500));
    Link.LastStamp.clear();
    Link.WriterOff = false;
    Link.Refused = 0;
    Link.ReadDone = false;
    Link.DayDone = false;
    Link.ReadProgress.Fraction = 0.0f;
    Link.ReadProgress.Cancel = false;
    Link.NextSnapshot = 0;
    Link.Reloaded = CHistoryReload{};
    Link.Day.clear();
    Link.NextSeed = 0;
    Link.Seeding = false;
    struct stat st;
    if (stat(HISTORY_DEFAULT_PATH, &st) != 0) return;
    Link.Reloading = Link.ReloadHours > 0;
    Link.StartTicks = KitGetTicks();
    Link.Reader = std::thread(ReadArchive, Link.ReloadHours);
}

int UpdateHistory(CMain* main) {
    if (Link.pWriter != nullptr) {
        std::vector<std::string> messages;
        HistoryTakeMessages(Link.pWriter, &messages);
        for (const std::string& m : messages) Say(m);
    }
    if (Link.Reloading && Link.ReadDone) {
        if (!Link.ReadMessage.empty()) {
            Say(Link.ReadMessage);
            Link.ReadMessage.clear();
        }
        ReportReloadRemarks();
        MakeReloadedSnapshots();
        if (Link.NextSnapshot >= Link.Reloaded.Snapshots.size()) {
            Link.Reloading = false;
            Link.Reloaded = CHistoryReload{};
        }
    }
    if (!Link.Reloading) SeedWatch();
    if (Link.MemoryPoints > 0 && PlotPointCount() > Link.MemoryPoints) FreeOldestSnapshots(Link.MemoryPoints);
    (void)main;
    return Link.Reloading ? 1 : 0;
}

// ---- Archiving ---------------------------------------------------------------------------------

void ArchiveSnapshot(const std::vector<CRecordFields>& records) {
    if (records.empty() || Link.WriterOff) return;
    // After "画面クリア" the unchanged server file is read again: the chart
    // shows it again, the archive has it already.
    std::string stamp = std::string(records.front().Date) + " " + records.front().Time;
    if (stamp == Link.LastStamp) return;
    Link.LastStamp = std::move(stamp);
    if (Link.pWriter == nullptr) {
        CHistorySettings settings;
        settings.KeepDays = Link.KeepDays;
        Link.pWriter = HistoryStart(settings);
    }
    CArchiveSnapshot snapshot;
    snapshot.Date = records.front().Date;
    snapshot.Time = records.front().Time;
    snapshot.ArrivalTime = HistoryLocalNow();
    // A reading stamped as the snapshot (nearly all of them) leaves its texts
    // empty: the writer takes the snapshot's.
    snapshot.Readings.resize(records.size());
    for (size_t i = 0; i < records.size(); i++) {
        const CRecordFields& f = records[i];
        CArchiveReading& r = snapshot.Readings[i];
        r.Name.assign(f.Name, strnlen(f.Name, sizeof f.Name));
        if (std::strcmp(f.Date, records.front().Date) != 0 || std::strcmp(f.Time, records.front().Time) != 0) {
            r.Date = f.Date;
            r.Time = f.Time;
        }
        r.Temp = f.Temp;
        r.RH = f.RH;
    }
    switch (HistoryQueueSnapshot(Link.pWriter, std::move(snapshot))) {
        case HISTORY_QUEUED:
            if (Link.Refused > 0) {
                Say("archiving again after " + std::to_string(Link.Refused) + " snapshot(s) were not archived");
                Link.Refused = 0;
            }
            break;
        case HISTORY_QUEUE_FULL:
            // While paused the writer has said why (a full disk...) and when it tries again.
            if (Link.Refused++ == 0 && HistoryGetStatus(Link.pWriter).State != HISTORY_PAUSED)
                Say("the archive writer is behind; snapshots are not archived until it catches up");
            break;
        case HISTORY_NOT_ARCHIVING:
            Link.WriterOff = true;
            break;
    }
}

// ---- Messages and progress --------------------------------------------------------------------

double HistoryReloadProgress() {
    if (!Link.Reloading) return -1.0;
    // Reading the archive is the first half, making the points the second.
    double fraction = 0.5 * Link.ReadProgress.Fraction.load();
    if (Link.ReadDone && !Link.Reloaded.Snapshots.empty())
        fraction = 0.5 + 0.5 * static_cast<double>(Link.NextSnapshot) / Link.Reloaded.Snapshots.size();
    return fraction;
}

void DrawHistoryProgress() {
    if (!Link.Reloading || KitGetTicks() - Link.StartTicks < PROGRESS_AFTER_MS) return;
    const int percent = static_cast<int>(HistoryReloadProgress() * 100.0);
    const char* text = Tr("履歴 読み込み中");
    const int w = KitGetFormatTextWidth(pMain->FontHandle, "%s %d%%", text, percent);
    const int x = 10, y = WindowHeight - 44;
    KitDrawBox(x - 2, y - 2, x + w + 2, y + 17, KitColor(255, 255, 255), 1);
    KitDrawFormatText(x, y, pMain->TextColor, pMain->FontHandle, "%s %d%%", text, percent);
}

bool HistoryReloadReady() { return Link.ReadDone; }

const char* LastHistoryMessage() { return Link.LastMessage.c_str(); }

void StopHistory() {
    if (Link.Reader.joinable()) {
        Link.ReadProgress.Cancel = true;
        Link.Reader.join();
    }
    if (Link.pWriter != nullptr) {
        std::vector<std::string> messages;
        HistoryStop(Link.pWriter, &messages);
        for (const std::string& m : messages) Say(m);
        Link.pWriter = nullptr;
    }
    Link.Reloading = false;
    Link.Reloaded = CHistoryReload{};
}
