// Quorvane.exe: keeps server_data/server_data.txt current for the chart.
// Started by the chart in its working directory; ends on SIGTERM, SIGINT or
// SIGHUP, and by itself once the chart has gone.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "fetcher/fetcher.h"

static const char SETTINGS_PATH[] = "system/fetcher.txt";
static const char DATA_PATH[] = "server_data/server_data.txt";

static void OnStopSignal(int) { FetcherStopSignal = 1; }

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

static void RunServer(const CFetcherSettings& settings) {
    CFetcher fetcher;
    FetcherStart(&fetcher, settings);
    if (settings.Sites.empty()) std::fprintf(stderr, "Quorvane: no site= lines; nothing to fetch\n");
    std::vector<std::string> lastFailure; // said once while the same failure repeats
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

int main() {
    FetcherParentPid = static_cast<int>(getppid());
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    CFetcherSettings settings;
    std::vector<std::string> problems;
    const int found = LoadFetcherSettings(SETTINGS_PATH, &settings, &problems);
    PrintMessages(&problems);
    if (settings.Server.empty()) {
        std::fprintf(stderr, "Quorvane: %s; demo mode\n",
                     found == 0 ? "no server= in system/fetcher.txt" : "no system/fetcher.txt");
        RunDemo();
    } else {
        RunServer(settings);
    }
    return 0;
}
