// The real program in demo mode: new versions every second with moving
// sites, settings problems on standard error, a clean end on SIGTERM, an end
// of its own once the process that started it is gone, and every end but
// those two explained on the standard error.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <set>
#include <string>

#include "fetcher/fetcher.h"
#include "tests/fetcher/test_kit.h"

namespace {

const char* const QUORVANE = MIZAREL_BINARY_DIR "/quorvane";

struct Version {
    std::string Stamp;
    std::set<std::string> Names;
    std::string Values;  // every site's temperature and humidity
};

bool Parse(const std::string& text, Version* pVersion) {
    *pVersion = Version();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) return false;  // every line ends
        char name[260], date[260], time[260];
        double temp, rh;
        if (std::sscanf(text.substr(pos, end - pos).c_str(), "%[^,],%s %[^,],%lf,%lf", name, date, time,
                        &temp, &rh) != 5)
            return false;
        const std::string stamp = std::string(date) + " " + time;
        if (!pVersion->Stamp.empty() && stamp != pVersion->Stamp) return false;  // one stamp per version
        pVersion->Stamp = stamp;
        pVersion->Names.insert(name);
        pVersion->Values += std::to_string(temp) + "/" + std::to_string(rh) + " ";
        pos = end + 1;
    }
    return !pVersion->Names.empty();
}

class FetcherProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        Dir = kit::MakeScratchDir();
        ASSERT_FALSE(Dir.empty());
        DataPath = Dir + "/server_data/server_data.txt";
    }
    void TearDown() override { kit::RemoveTree(Dir); }
    std::string Dir, DataPath;
};

}  // namespace

TEST_F(FetcherProgram, DemoModeWritesMovingSitesEverySecond) {
    mkdir((Dir + "/system").c_str(), 0755);
    kit::WriteAll(Dir + "/system/fetcher.txt", "# no server: demo\nperiod=5\ncolour=red\n");
    const pid_t pid = kit::Spawn(Dir, {QUORVANE}, {}, Dir + "/quorvane.log");
    ASSERT_GT(pid, 0);

    Version first, later;
    ASSERT_TRUE(kit::WaitFor(5.0, [&] { return Parse(kit::ReadAll(DataPath), &first); }))
        << kit::ReadAll(DataPath);
    EXPECT_GE(first.Names.size(), 4u);
    // Within a few seconds a version with a new stamp and moved sites replaces it.
    EXPECT_TRUE(kit::WaitFor(5.0,
                             [&] {
                                 return Parse(kit::ReadAll(DataPath), &later) && later.Stamp != first.Stamp &&
                                        later.Values != first.Values;
                             }))
        << first.Stamp << " " << first.Values << "\n"
        << later.Stamp << " " << later.Values;
    EXPECT_EQ(later.Names, first.Names);

    const int status = kit::Stop(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // Only the data file is left in its folder: every temporary was renamed.
    EXPECT_FALSE(kit::Exists(DataPath + ".tmp"));
    int entries = 0;
    if (DIR* d = opendir((Dir + "/server_data").c_str())) {
        while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(entries, 1);
    const std::string log = kit::ReadAll(Dir + "/quorvane.log");
    EXPECT_NE(log.find("system/fetcher.txt:3: unknown key \"colour\""), std::string::npos) << log;
    EXPECT_NE(log.find("demo mode"), std::string::npos) << log;
}

TEST_F(FetcherProgram, EndsWhenItsParentIsGone) {
    // Orphans are handed to this test process, which can then reap them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t parent = fork();
    if (parent == 0) {  // stands in for the chart: starts the fetcher, then quits
        const pid_t child = kit::Spawn(Dir, {QUORVANE}, {}, Dir + "/quorvane.log");
        (void)!write(pipeFds[1], &child, sizeof child);
        kit::Pause(1.5);
        _exit(0);
    }
    pid_t fetcher = -1;
    ASSERT_EQ(read(pipeFds[0], &fetcher, sizeof fetcher), static_cast<ssize_t>(sizeof fetcher));
    close(pipeFds[0]);
    close(pipeFds[1]);
    int status = 0;
    waitpid(parent, &status, 0);
    EXPECT_TRUE(kit::Exists(DataPath)) << "the fetcher ran while its parent lived";

    const bool ended = kit::WaitFor(5.0, [&] { return waitpid(fetcher, &status, WNOHANG) == fetcher; });
    if (!ended) kit::Stop(fetcher, SIGKILL);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(ended) << "the fetcher outlived its parent";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The chart's going is the fetcher's normal stop: nothing said about it.
    const std::string log = kit::ReadAll(Dir + "/quorvane.log");
    EXPECT_EQ(log.find("stopped by"), std::string::npos) << log;
    EXPECT_EQ(log.find("ended by"), std::string::npos) << log;
}

TEST_F(FetcherProgram, EveryEndButTheChartsStopSaysWhy) {
    // No core files from the signals that would leave one.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const std::string self = " from process " + std::to_string(getpid()) + "\n";
    struct Case {
        int Sig;
        std::string Said;  // "" = nothing
        bool Signalled;    // ends by the signal (else exits with status 0)
    } cases[] = {
        {SIGTERM, "", false},  // this test started it, as the chart does: the normal stop
        {SIGINT, "Quorvane: stopped by SIGINT" + self, false},
        {SIGHUP, "Quorvane: stopped by SIGHUP" + self, false},
        {SIGUSR1, "Quorvane: ended by signal SIGUSR1\n", true},
        {SIGSEGV, "Quorvane: ended by signal SIGSEGV\n", true},
        {SIGABRT, "Quorvane: ended by signal SIGABRT\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sigabbrev_np(c.Sig));
        const std::string dir = Dir + "/" + sigabbrev_np(c.Sig);
        mkdir(dir.c_str(), 0755);
        const std::string logPath = dir + "/quorvane.log";
        const pid_t pid = kit::Spawn(dir, {QUORVANE}, {}, logPath);
        ASSERT_GT(pid, 0);
        // Its first file shows it runs, with its handlers in place.
        ASSERT_TRUE(kit::WaitFor(5.0, [&] { return kit::Exists(dir + "/server_data/server_data.txt"); }));
        kill(pid, c.Sig);
        int status = 0;
        const bool ended = kit::WaitFor(5.0, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) kit::Stop(pid, SIGKILL);
        ASSERT_TRUE(ended);
        if (c.Signalled) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Sig) << "status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        const std::string log = kit::ReadAll(logPath);
        if (c.Said.empty()) {
            EXPECT_EQ(log.find("stopped by"), std::string::npos) << log;
            EXPECT_EQ(log.find("ended by"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(c.Said), std::string::npos) << log;
        }
    }
}
