// Quorvane.exe: keeps server_data/server_data.txt current for the chart.
// Started by the chart in its working directory; ends on SIGTERM, SIGINT or
// SIGHUP, and by itself once the chart has gone. Every end but those two
// normal stops (the chart gone, its SIGTERM) says why on the standard error.
//
// Sections: ends · demo · IEEE 1888 · MQTT · start
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "fetcher/fetcher.h"

static const char SETTINGS_PATH[] = "system/fetcher.txt";
static const char DATA_PATH[] = "server_data/server_data.txt";

// ---- Ends ------------------------------------------------------------------------------------------

static volatile std::sig_atomic_t EndedByMain = 0;  // set just before main returns

static void OnStopSignal(int sig, siginfo_t* pInfo, void*) {
    FetcherStopSender = pInfo ? pInfo->si_pid : 0;
    FetcherStopSignal = sig;
}

// Writes text to the standard error with what a signal handler may call.
static void SayFromHandler(const char* a, const char* b) {
    char line[160];
    size_t n = 0;
    for (const char* part : {"Quorvane: ", a, b, "\n"})
        for (const char* c = part; *c && n < sizeof line; c++) line[n++] = *c;
    (void)!write(2, line, n);
}

// A signal that would end the program: say which, then end as it would have.
static void OnFatalSignal(int sig) {
    const char* name = sigabbrev_np(sig);  // a look-up in a constant table
    SayFromHandler("ended by signal SIG", name ? name : "?");
    signal(sig, SIG_DFL);
    raise(sig);  // delivered once this handler returns
}

static void OnTerminate() {
    const char* what = "unknown";
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            std::fprintf(stderr, "Quorvane: ended by an unexpected error: %s\n", x.what());
            what = nullptr;
        } catch (...) {
        }
    }
    if (what) std::fprintf(stderr, "Quorvane: ended by an unexpected error\n");
    signal(SIGABRT, SIG_DFL);  // said once
    std::abort();
}

// exit() called from somewhere other than the end of main.
static void OnExit() {
    if (!EndedByMain) SayFromHandler("ended by a call to exit", "");
}

static void InstallEndHandlers() {
    struct sigaction stop {};
    stop.sa_sigaction = OnStopSignal;
    stop.sa_flags = SA_SIGINFO;
    sigemptyset(&stop.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction fatal {};
    fatal.sa_handler = OnFatalSignal;
    sigemptyset(&fatal.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGQUIT, SIGUSR1, SIGUSR2,
                    SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGPWR, SIGIO})
        sigaction(sig, &fatal, nullptr);
    std::set_terminate(OnTerminate);
    std::atexit(OnExit);
}

// ---- Demo ------------------------------------------------------------------------------------------

static void PrintMessages(std::vector<std::string>* pMessages) {
    for (const std::string& m : *pMessages) std::fprintf(stderr, "Quorvane: %s\n", m.c_str());
    pMessages->clear();
}

// Demo mode: a new version every second, each stamped with its own second.
static void RunDemo() {
    CDemo demo;
    DemoStart(&demo, static_cast<unsigned long long>(time(nullptr)) ^
                         (static_cast<unsigned long long>(getpid()) << 20));
    long long lastStamp = 0;
    while (!FetcherShouldStop()) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec != lastStamp) {
            std::string error;
            if (WriteFileAtomically(DATA_PATH, FormatDemo(demo, now.tv_sec), &error) != 0)
                std::fprintf(stderr, "Quorvane: %s\n", error.c_str());
            lastStamp = now.tv_sec;
            DemoStep(&demo);
        }
        // Wake just after the next whole second.
        FetcherSleep(1.0 - now.tv_nsec * 1e-9 + 0.01);
    }
}

// ---- IEEE 1888 -------------------------------------------------------------------------------------

static void RunServer(const CFetcherSettings& settings) {
    CFetcher fetcher;
    FetcherStart(&fetcher, settings);
    if (settings.Sites.empty()) std::fprintf(stderr, "Quorvane: no site= lines; nothing to fetch\n");
    std::vector<std::string> lastFailure;  // said once while the same failure repeats
    while (!FetcherShouldStop()) {
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        if (!settings.Sites.empty()) {
            if (RunFetchRound(&fetcher, DATA_PATH) >= 0) {
                if (!lastFailure.empty()) std::fprintf(stderr, "Quorvane: the server answers again\n");
                lastFailure.clear();
            } else if (fetcher.Messages == lastFailure) {
                fetcher.Messages.clear();
            } else {
                lastFailure = fetcher.Messages;
            }
            PrintMessages(&fetcher.Messages);
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double spent =
            static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) * 1e-9;
        FetcherSleep(settings.PeriodSeconds - spent);
    }
    FetcherEnd(&fetcher);
}

// ---- MQTT ------------------------------------------------------------------------------------------

// Returns the exit status: 0 after a stop, 1 when the client cannot start.
static int RunMqtt(CFetcherSettings settings) {
    // Dew-point sources become relative humidity by the chart's own formula.
    settings.Formula = ReadConfiguredFormula("system/config.ini");
    CMqttFetcher mqtt;
    if (settings.Sites.empty()) std::fprintf(stderr, "Quorvane: no site= lines; nothing to fetch\n");
    if (MqttStart(&mqtt, settings) != 0) {
        PrintMessages(&mqtt.Messages);
        std::fprintf(stderr, "Quorvane: the MQTT client cannot start; ending\n");
        MqttEnd(&mqtt);
        return 1;
    }
    while (!FetcherShouldStop()) {
        MqttStep(&mqtt, DATA_PATH, 0.2);
        PrintMessages(&mqtt.Messages);
    }
    MqttEnd(&mqtt);
    return 0;
}

// ---- Start -----------------------------------------------------------------------------------------

int main() {
    FetcherParentPid = static_cast<int>(getppid());
    InstallEndHandlers();

    CFetcherSettings settings;
    std::vector<std::string> problems;
    const int found = LoadFetcherSettings(SETTINGS_PATH, &settings, &problems);
    PrintMessages(&problems);
    int status = 0;
    if (settings.Server.empty()) {
        std::fprintf(stderr, "Quorvane: %s; demo mode\n",
                     found == 0 ? "no usable server= in system/fetcher.txt" : "no system/fetcher.txt");
        RunDemo();
    } else if (settings.Mqtt) {
        status = RunMqtt(settings);
    } else {
        RunServer(settings);
    }
    const std::string why = FetcherEndReason();
    if (!why.empty()) std::fprintf(stderr, "Quorvane: %s\n", why.c_str());
    EndedByMain = 1;
    return status;
}
