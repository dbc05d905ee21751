// Start-up, the frame loop and shut-down.
//
// Sections: fetcher launch · ends other than the user's · per-frame update ·
// composition · one pass of the loop · RunMizarel
#include <errno.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "app/app.h"
#include "chart/chart.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "regions/regions.h"
#include "watch/watch.h"

extern char** environ;

// ---- Fetcher launch ------------------------------------------------------------------

// Pid of the fetcher we started, 0 when none or once it has been reaped.
static pid_t FetcherPid = 0;

// Starts ./Quorvane.exe from the start-up directory, without a shell, without
// arguments and without waiting. A missing fetcher is not an error.
static void LaunchFetcher() {
    static const char kFetcher[] = "./Quorvane.exe";
    struct stat st;
    if (stat(kFetcher, &st) != 0 || !S_ISREG(st.st_mode) || access(kFetcher, X_OK) != 0) return;
    char* argv[] = {const_cast<char*>(kFetcher), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, kFetcher, nullptr, nullptr, argv, environ) == 0) FetcherPid = pid;
}

// Collects the fetcher's exit status if it has ended, so it leaves no zombie.
static void ReapFetcher() {
    if (FetcherPid <= 0) return;
    int status = 0;
    pid_t r = waitpid(FetcherPid, &status, WNOHANG);
    if (r == FetcherPid || (r < 0 && errno == ECHILD)) FetcherPid = 0;
}

// ---- Ends other than the user's --------------------------------------------------------

// The signal that asked the program to end (SIGTERM, SIGINT, SIGHUP), 0 while none.
static volatile sig_atomic_t EndSignal = 0;

static void OnEndSignal(int signal) { EndSignal = signal; }

// A crash still says what it was; the files are never half written, since
// every save goes to a temporary file that is renamed over the old one.
// (Under AddressSanitizer its own handler reports crashes instead.)
[[maybe_unused]] static void OnFatalSignal(int signal) {
    const char* name = strsignal(signal);
    if (write(STDERR_FILENO, "mizarel: ended by fatal signal: ", 32) < 0 ||
        write(STDERR_FILENO, name, std::strlen(name)) < 0 || write(STDERR_FILENO, "\n", 1) < 0) {}
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// Every end that is not the user's (Escape or the window's close) says why.
static void WatchSignals() {
    struct sigaction sa = {};
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
    // A closed pipe on stdout or stderr must not end the chart unseen.
    std::signal(SIGPIPE, SIG_IGN);
#if !defined(__SANITIZE_ADDRESS__)
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(s, OnFatalSignal);
#endif
}

// ---- Region watch ----------------------------------------------------------------------

// A snapshot the server read accepted (the newest of pPlotManage) goes to the
// watch, each site's reading stamped with its own line's time.
static void WatchNewestSnapshot(const std::vector<CRecordFields>& records) {
    WatchTakeSnapshot(pWatch, pMain->pPlotManage->pPrev, time(nullptr), &records);
}

// The watch's part of every frame: the W key and sites running out of data.
static void UpdateWatch() {
    WatchProcessKey(pWatch);
    WatchTick(pWatch, time(nullptr));
}

// ---- Server reads ------------------------------------------------------------------------

// Reads the server data file; a snapshot it makes goes to the archive and the watch too.
static void ReadAndArchive() {
    std::vector<CRecordFields> accepted;
    if (ReadServerData(&accepted) != 1) return;
    ArchiveSnapshot(accepted);
    WatchNewestSnapshot(accepted);
}

// ---- Per-frame update ------------------------------------------------------------------

// Panning, the mouse on the chart, the cursor values, point colours, the
// hovered label and the lock-on target, in this order.
void UpdateFrame(CMain* main) {
    PanByMouseDrag();
    if (main->MouseLeft == 0) PanByKeys();
    UpdateMouseGraph();
    UpdateCursorProperties();
    RefreshPlotColorsInFrame();
    UpdateNameLockOn();
    ChooseLockOnTarget();
    if (main->pLockOn != nullptr) UpdateLockOn();
}

// ---- Composition --------------------------------------------------------------------------

// Window pixel where the chart centre lies: (W/2 + ViewOffsetX, H/2 + ViewOffsetY)
// truncated toward zero, with integer halves.
static int ChartCentreX(const CMain* main) { return static_cast<int>(WindowWidth / 2 + main->ViewOffsetX); }
static int ChartCentreY(const CMain* main) { return static_cast<int>(WindowHeight / 2 + main->ViewOffsetY); }

// Draws the layers centred on the view, the scale strips and the labels.
// The layers that rarely change go on as one stack whose composite the kit
// keeps: the chart and the regions, and in the all view the plots too (the
// one-snapshot view redraws its plot layer every frame).
void ComposeFrame(CMain* main) {
    const int cx = ChartCentreX(main);
    const int cy = ChartCentreY(main);
    if (main->Animation == 1) RedrawPlotScreenInFrame();
    KitSetDrawTarget(main->LockOnScreen);
    KitClearDrawTarget();
    if (main->pLockOn != nullptr) DrawLockOn();
    KitSetDrawTarget(KIT_BACK_BUFFER);
    const int stack[] = {main->ChartScreen, main->RegionScreen, main->PlotScreen};
    if (main->Animation == 1) {
        KitDrawLayerStack(cx, cy, stack, 2);
        KitDrawRotaImage(cx, cy, 1.0, 0.0, main->PlotScreen, 1);
    } else {
        KitDrawLayerStack(cx, cy, stack, 3);
    }
    KitDrawRotaImage(cx, cy, 1.0, 0.0, main->LockOnScreen, 1);
    DrawStickyScales();
    if (main->Animation == 1 && main->pCurrentPlotManage != main->pPlotManage)
        DrawTimeLabel(10, 170, main->pCurrentPlotManage);
    DrawNameLabels();
    if (main->pPlotNameLockOn != nullptr) DrawNameLockOn();
    DrawWatchMarks(pWatch);
    DrawWatchTable(pWatch, time(nullptr), TrendViewTop());
}

// The pointer lies over the chart itself, not over the trend panel or the W
// table drawn over it: only then do the read-out and the crosshair report it.
static bool PointerOnChart(const CMain* main) {
    if (main->MouseY >= TrendViewTop()) return false;
    return !WatchTableCovers(pWatch, main->MouseX, main->MouseY);
}

// ---- One pass of the loop ----------------------------------------------------------------
// Did anything visible change? The kit answers that for the whole frame: the
// back buffer, like every layer cleared and drawn on again, keeps this
// frame's drawing as calls and compares them with the calls of the frame the
// window shows. Same calls, same pixels: nothing is composed or presented.
// So input, a new snapshot, an animation step, panning, a dialog command and
// any overlay text that changed (the frame-rate line's value too) each show
// in the frame they happen, and an overlay needs nothing more than to draw.
// Everything else of the frame runs every frame: messages, input, the
// re-read, the update, the frame-rate counting and the pacing.

void StartFrameLoop(CFrameLoop* loop) {
    *loop = CFrameLoop{};
    loop->FpsLineRate.Mark = KitGetTicks();
    loop->DebugRate.Mark = KitGetTicks();
}

int RunFrame(CMain* main, CFrameLoop* loop) {
    if (KitProcessMessages() != 0) return 1;
    if (EndSignal != 0) {
        std::fprintf(stderr, "mizarel: ended by signal: %s\n", strsignal(EndSignal));
        return 1;
    }
    if (KitCheckKey(KEY_ESCAPE)) return 1;
    KitSetDrawTarget(KIT_BACK_BUFFER);
    KitClearDrawTarget();
    if (ProcessInput() == 1) UncheckAutoPaintBox();
    ProcessTrendKey(main);
    ProcessReportKey(main);
    UpdateReportRun();
    const bool reloading = UpdateHistory(main) == 1;
    if (!reloading && (loop->FirstReadPending || loop->RereadCounter >= main->ServerGetInterval)) {
        ReadAndArchive();
        loop->RereadCounter = 0;
        loop->FirstReadPending = false;
    }
    UpdateWatch();
    ++loop->RereadCounter;
    UpdateFrame(main);
    // A window that cannot be seen is not drawn, unless a screenshot wants the frame.
    const bool drawn = KitWindowShown() == 1 || main->ScreenShotRequest == 1;
    if (drawn) ComposeFrame(main);
    // The trend panel follows the site and the snapshots every frame; while
    // the window cannot be seen its drawing is kept and dropped unseen.
    ComposeTrendView(main);
    if (main->ScreenShotRequest == 1) {
        SaveWindowImage();
        main->ScreenShotRequest = 0;
    }
    if (main->SaveAllRequest == 1) {
        ExportWholeChart();
        main->SaveAllRequest = 0;
    }
    if (drawn) {
        const bool onChart = PointerOnChart(main);
        if (onChart) DrawCursorReadout();
        DrawHistoryProgress();
        DrawReportNote();
        if (main->ShowFps == 1) DrawFpsLine(main, &loop->FpsLineRate);
        if (main->DebugMode == 1) DrawDebugOverlay(main, &loop->DebugRate);
        if (KitIsActive() == 1 && onChart) DrawCrosshair(main);
    } else {
        // The overlays' frame rates count every frame, drawn or not.
        if (main->ShowFps == 1) MeasureFrameRate(&loop->FpsLineRate);
        if (main->DebugMode == 1) MeasureFrameRate(&loop->DebugRate);
    }
    KitFlip();
    return 0;
}

// ---- RunMizarel ------------------------------------------------------------------------

void KeepFreedMemory() {
    // Every new snapshot of many sites takes buffers of a megabyte or more
    // (the lines read, the archive's copy, the indexes) and frees them again
    // soon after. By default the allocator maps such buffers afresh and gives
    // the memory back when freed, so each snapshot pays a page fault per 4 KiB
    // on the frame thread; kept, the next snapshot's buffers reuse the pages.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // bytes: larger blocks are mapped on their own
    mallopt(M_TRIM_THRESHOLD, 64 << 20);  // bytes: free memory kept at the heap's top
}

// Program entry: start-up, frame loop until Escape or the window's close,
// then shut-down. Returns -1 when the kit cannot start.
int RunMizarel() {
    if (getcwd(StartupDirectory, sizeof StartupDirectory) == nullptr) StartupDirectory[0] = 0;
    KeepFreedMemory();
    srand(static_cast<unsigned>(time(nullptr)));
    pMain = nullptr;
    SettingsDialog = nullptr;
    WatchSignals();

    // The window first: without a display nothing is written and no fetcher
    // is started.
    if (PeekWindowSize() == 1) {
        WindowWidth = 1280;
        WindowHeight = 960;
    } else {
        WindowWidth = 800;
        WindowHeight = 600;
    }
    KitSetGraphMode(WindowWidth, WindowHeight);
    KitSetWindowTitle("Mizarel ver1.0");
    KitSetBackgroundColor(255, 255, 255);
    if (KitInit() == -1) {
        std::fprintf(stderr, "mizarel: %s\n", KitInitError());
        return -1;
    }
    LoadWindowSize();
    LaunchFetcher();

    CreateMain();
    CMain* main = pMain;
    LoadRegionFile();
    KitSetDrawTarget(KIT_BACK_BUFFER);

    CFrameLoop loop;
    StartFrameLoop(&loop);

    DrawChartBackground();
    DrawRegionSet(main->RegionName);
    // The archive's last hours come back first; the server file is read once
    // they are all in, so that the newest of them counts as read.
    StartHistory();
    StartServerFileReader();
    loop.FirstReadPending = UpdateHistory(main) == 1;
    if (!loop.FirstReadPending) ReadAndArchive();

    bool dialogStarted = false;
    while (RunFrame(main, &loop) == 0) {
        ReapFetcher();
        // The settings dialog follows the chart's first frame: starting the
        // dialog toolkit takes longer than everything else at start-up, and
        // the chart should not wait for it.
        if (!dialogStarted) {
            dialogStarted = true;
            CreateSettingsDialog();
        }
    }

    StopReportRun();
    StopServerFileReader();
    DestroyTrendView();
    StopHistory();
    DestroySettingsDialog();
    if (pMain != nullptr) {
        DestroyMain(pMain);
        pMain = nullptr;
    }
    KitEnd();
    ReapFetcher();
    return 0;
}
