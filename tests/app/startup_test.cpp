// The real program started where no display can be opened: it ends at once,
// says why and what to do, writes nothing under system/ and leaves no fetcher
// running.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Processes other than this one whose working directory is dir (the chart
// and any fetcher it started).
std::vector<int> ProcessesIn(const fs::path& dir) {
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        char target[PATH_MAX] = {};
        const std::string link = entry.path().string() + "/cwd";
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        const int pid = std::stoi(name);
        if (pid != getpid() && n > 0 && fs::path(std::string(target, static_cast<size_t>(n))) == dir) pids.push_back(pid);
    }
    return pids;
}

// ":99", or the first display number after it that no X server holds (the
// suite itself may run under an X server at :99).
std::string AbsentDisplay() {
    int n = 99;
    while (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
    return ":" + std::to_string(n);
}

TEST(Startup, WithoutADisplayEndsAtOnceSayingWhyAndLeavesNothing) {
    const std::string absent = AbsentDisplay();
    const struct {
        const char* Display;      // null = DISPLAY unset
        const char* VideoDriver;  // null = SDL_VIDEODRIVER unset; empty = set but empty, as if unset
    } cases[] = {{absent.c_str(), nullptr}, {nullptr, nullptr}, {absent.c_str(), ""}, {nullptr, ""}};
    for (const auto& c : cases) {
        CScratchDir scratch;
        ASSERT_TRUE(scratch.Enter("mz_startup", {"system", "region", "server_data"}));
        // A fetcher ready to be started, as in a prepared working directory.
        fs::copy_file(std::string(MIZAREL_BINARY_DIR) + "/quorvane", "Quorvane.exe");
        WriteFile("system/window_size.txt", "7\n");  // would be normalised to "1" by a start

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string v = *e;
            if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("SDL_VIDEODRIVER=", 0) == 0 ||
                v.rfind("WAYLAND_DISPLAY=", 0) == 0)
                continue;
            env.push_back(v);
        }
        if (c.Display != nullptr) env.push_back(std::string("DISPLAY=") + c.Display);
        if (c.VideoDriver != nullptr) env.push_back(std::string("SDL_VIDEODRIVER=") + c.VideoDriver);
        std::vector<char*> envp;
        for (std::string& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);

        const std::string program = std::string(MIZAREL_BINARY_DIR) + "/mizarel";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);

        int status = 0;
        bool ended = false;
        for (int i = 0; i < 500 && !ended; ++i) {  // 5 s at the most
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) usleep(10000);
        }
        const std::string display = c.Display ? c.Display : "unset";
        const std::string driver = c.VideoDriver ? "\"" + std::string(c.VideoDriver) + "\"" : "unset";
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "DISPLAY " << display << ", SDL_VIDEODRIVER " << driver << ": still running after 5 s";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "DISPLAY " << display << ": status " << status;
        const std::string err = ReadFile("stderr.txt");
        EXPECT_NE(err.find("mizarel: no X display: set DISPLAY or start from a desktop session"), std::string::npos)
            << "DISPLAY " << display << ", SDL_VIDEODRIVER " << driver << ": " << err;
        EXPECT_NE(err.find("DISPLAY=" + display), std::string::npos) << "names the display tried: " << err;
        EXPECT_EQ(ReadFile("system/window_size.txt"), "7\n") << "DISPLAY " << display;
        std::vector<std::string> files;
        for (const auto& f : fs::directory_iterator("system")) files.push_back(f.path().filename());
        EXPECT_EQ(files, std::vector<std::string>{"window_size.txt"}) << "DISPLAY " << display;
        EXPECT_TRUE(ProcessesIn(scratch.Dir).empty()) << "DISPLAY " << display << ": a process is left running";
    }
}

}  // namespace
