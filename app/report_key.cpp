// The R key: the report of the last 30 days written into report/ of the
// working directory by a worker thread, and a line at the bottom left (and
// one on the standard error) saying where, or why not.
//
// Sections: the run · the worker · the frame thread's side
//
// The frame thread takes everything the report judges by when R is pressed
// (the live watch's set, its regions and counts, the formula) as copies and
// hands them to the worker, which owns its own archive reader and its own
// formula (ThreadFormula); the frame loop only looks at a flag each frame and
// never waits for the worker, except at shut-down, where the worker is told
// to stop and gives up within one site's reading, leaving no file.
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "app/app.h"
#include "platform/kit.h"
#include "platform/lang.h"
#include "report/report.h"
#include "watch/watch.h"

namespace {

constexpr int KEY_R = 19;            // DirectInput code of R
constexpr int REPORT_DAYS = 30;      // the period: the last 30 days up to the press
constexpr int NOTE_MS = 10000;       // how long the line stays once the report is done
const char REPORT_FOLDER[] = "report";

// ---- The run ----------------------------------------------------------------------------------

struct CReportRun {
    std::thread Worker;
    std::atomic<bool> Done{false};    // the worker has finished; the fields below are its
    std::atomic<bool> Cancel{false};  // set at shut-down: the worker stops and leaves no file
    CReportSettings Settings;         // copies taken on the frame thread at the press
    std::string Base;                 // the working directory with its '/': the paths do not
                                      // follow a current directory changed meanwhile
    std::string Path;                 // the file asked for (under Base); a free variant of it is taken
    int Code = HISTORY_EXIT_OK;
    bool Nothing = false;             // no archive, or one without sites
    bool NoArchive = false;           // no archive
    std::string Message;
    std::string Written;              // the file written
    size_t Sites = 0;
    long long Excursions = 0;
};

CReportRun* Run = nullptr;  // the report being written; null when none
int PrevKeyR = 0;
std::string Note;           // the line shown (CP932); empty = none
bool NoteLasting = false;   // shown while the report runs
int NoteUntil = 0;          // else: kit ticks it goes at

void SetNote(const std::string& text, bool lasting) {
    Note = text;
    NoteLasting = lasting;
    NoteUntil = KitGetTicks() + NOTE_MS;
}

std::string Printed(const char* format, const std::string& value) {
    char text[512];
    std::snprintf(text, sizeof text, format, value.c_str());
    return text;
}

// report/report-YYYYMMDD-HHMMSS.pdf of the local time now.
std::string FileNameNow() {
    const time_t t = time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    char name[96];
    std::snprintf(name, sizeof name, "%s/report-%04d%02d%02d-%02d%02d%02d.pdf", REPORT_FOLDER, local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

// A path under the working directory as the user knows it: without the directory.
std::string Shown(const CReportRun* run, const std::string& path) {
    return path.rfind(run->Base, 0) == 0 ? path.substr(run->Base.size()) : path;
}

// A message with the working directory taken out of the paths it names.
std::string ShownMessage(const CReportRun* run, std::string text) {
    if (run->Base.size() <= 1) return text;
    for (size_t at = text.find(run->Base); at != std::string::npos; at = text.find(run->Base, at))
        text.erase(at, run->Base.size());
    return text;
}

// The working directory's last name, as the file system gives it (UTF-8).
std::string DirectoryName() {
    std::string text = StartupDirectory;
    const size_t slash = text.find_last_of('/');
    return slash == std::string::npos || slash + 1 == text.size() ? text : text.substr(slash + 1);
}

// ---- The worker ---------------------------------------------------------------------------------

void WriteReport(CReportRun* run) {
    struct stat st {};
    if (stat(run->Settings.ArchivePath.c_str(), &st) != 0) {
        run->Nothing = true;
        run->NoArchive = true;
        run->Message = "there is no archive at " + Shown(run, run->Settings.ArchivePath);
        run->Code = HISTORY_EXIT_FAILED;
        run->Done = true;
        return;
    }
    CReport report;
    run->Code = BuildReport(run->Settings, &report, &run->Message);
    if (run->Code == HISTORY_EXIT_OK && report.Sites.empty()) {
        run->Nothing = true;
        run->Message = "the archive holds no readings";
        run->Code = HISTORY_EXIT_FAILED;
    }
    if (run->Code == HISTORY_EXIT_OK) {
        if (mkdir((run->Base + REPORT_FOLDER).c_str(), 0755) != 0 && errno != EEXIST) {
            run->Code = HISTORY_EXIT_FAILED;
            run->Message = std::string(REPORT_FOLDER) + "/ cannot be made";
        } else {
            run->Code = WriteReportPdf(report, run->Path, &run->Message, &run->Written);
        }
    }
    run->Sites = report.Sites.size();
    for (const CReportSite& s : report.Sites) run->Excursions += static_cast<long long>(s.Excursions.size());
    run->Done = true;
}

// Takes what the report judges by from the frame thread's state.
void StartReport() {
    Run = new CReportRun;
    Run->Base = StartupDirectory[0] != 0 ? std::string(StartupDirectory) + "/" : "";
    CReportSettings& s = Run->Settings;
    s.ArchivePath = Run->Base + HISTORY_DEFAULT_PATH;
    s.Directory = DirectoryName();
    s.Formula = pMain->Formula;
    s.Units = pMain->Units;  // the pressure, AirPressure, is fixed at start
    s.GeneratedAt = HistoryLocalNow();
    s.To = s.GeneratedAt;
    s.From = s.To - REPORT_DAYS * 86400LL + 1;
    if (pWatch != nullptr) {
        s.Watch = pWatch->Settings;
        s.SetName = pWatch->RegionSet;
        if (pWatch->Active) s.Regions = pWatch->Regions;
    }
    s.RegionsTaken = true;
    s.Cancel = &Run->Cancel;
    Run->Path = Run->Base + FileNameNow();
    const std::string shown = Shown(Run, Run->Path);
    std::fprintf(stderr, "mizarel: report: writing the last %d days into %s\n", REPORT_DAYS, shown.c_str());
    SetNote(Printed(Tr("レポート作成中: %s"), shown), true);
    Run->Worker = std::thread(WriteReport, Run);
}

}  // namespace

// ---- The frame thread's side ------------------------------------------------------------------

bool ProcessReportKey(CMain* main) {
    if (main == nullptr || KitIsActive() != 1) return false;
    const int down = KitCheckKey(KEY_R);
    const bool pressed = down == 1 && PrevKeyR == 0;
    PrevKeyR = down;
    if (pressed) RequestReport();
    return pressed;
}

void RequestReport() {
    if (pMain == nullptr) return;
    if (Run != nullptr) {
        const std::string shown = Shown(Run, Run->Path);
        std::fprintf(stderr, "mizarel: report: %s is still being written; R starts no second one\n", shown.c_str());
        SetNote(Printed(Tr("レポートはまだ作成中です: %s"), shown), true);
        return;
    }
    StartReport();
}

void UpdateReportRun() {
    if (Run == nullptr || !Run->Done) return;
    Run->Worker.join();
    if (Run->Code == HISTORY_EXIT_OK) {
        const std::string shown = Shown(Run, Run->Written);
        std::fprintf(stderr, "mizarel: report: %s: %zu sites, %lld excursions, the last %d days\n", shown.c_str(),
                     Run->Sites, Run->Excursions, REPORT_DAYS);
        SetNote(Printed(Tr("レポートを保存しました: %s"), shown), false);
    } else if (Run->Nothing) {
        std::fprintf(stderr, "mizarel: report: nothing to report: %s\n", Run->Message.c_str());
        SetNote(Run->NoArchive ? Tr("レポートなし: 履歴がありません")
                    : Tr("レポートなし: 履歴に読み取り値がありません"),
                false);
    } else {
        const std::string message = ShownMessage(Run, Run->Message);
        std::fprintf(stderr, "mizarel: report failed: %s\n", message.c_str());
        SetNote(Printed(Tr("レポート失敗: %s"), message), false);
    }
    delete Run;
    Run = nullptr;
}

void DrawReportNote() {
    if (Note.empty()) return;
    if (!NoteLasting && KitGetTicks() - NoteUntil >= 0) {
        Note.clear();
        return;
    }
    const int w = KitGetFormatTextWidth(pMain->FontHandle, "%s", Note.c_str());
    const int x = 10, y = WindowHeight - 64;
    KitDrawBox(x - 2, y - 2, x + w + 2, y + 17, KitColor(255, 255, 255), 1);
    KitDrawText(x, y, Note.c_str(), pMain->TextColor, pMain->FontHandle);
}

bool ReportRunning() { return Run != nullptr; }

void StopReportRun() {
    if (Run != nullptr) {
        Run->Cancel = true;
        Run->Worker.join();
        if (Run->Code == HISTORY_EXIT_OK)
            std::fprintf(stderr, "mizarel: report: %s: %zu sites, %lld excursions, the last %d days\n",
                         Shown(Run, Run->Written).c_str(), Run->Sites, Run->Excursions, REPORT_DAYS);
        else
            std::fprintf(stderr, "mizarel: report: %s not written: %s\n", Shown(Run, Run->Path).c_str(),
                         Run->Message == "cancelled" ? "the program ended first"
                                                     : ShownMessage(Run, Run->Message).c_str());
        delete Run;
        Run = nullptr;
    }
    Note.clear();
    NoteLasting = false;
    PrevKeyR = 0;
}
