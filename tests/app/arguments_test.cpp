// The real program given arguments it does not know: it refuses them with the
// usage text and exit status 2 before anything starts (no window, no fetcher,
// no file written).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

// Runs the built program once per row of bad arguments, each in a fresh scratch directory with the
// child's standard error sent to a file. It polls for the child's exit, then checks the exit
// status, the message, and that no file appeared. `environ` is passed to `posix_spawn` so the
// child gets the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(Arguments, UnknownOnesAreRefusedWithTheUsageAndStatus2) {
    const std::vector<std::vector<std::string>> rows = {
        {"--exprot", "out.csv"},
        {"--geometry", "x"},
        {"out.csv"},
        {"-x"},
        {"--export", "out.csv", "--form", "2024/05/01 00:00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        // A new scratch directory per row, so files left by one row cannot mask or fail another.
        CScratchDir scratch;
        ASSERT_TRUE(scratch.Enter("mz_arguments", {"system", "region", "server_data"}));
        fs::copy_file(std::string(MIZAREL_BINARY_DIR) + "/quorvane", "Quorvane.exe");
        const std::string program = std::string(MIZAREL_BINARY_DIR) + "/mizarel";
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : row) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The file is truncated on open, so `ReadFile` below sees only this run's output.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        bool ended = false;
        // `WNOHANG` keeps a child that did start from blocking the test. Polling every 10 ms for
        // 1000 tries bounds the wait.
        for (int i = 0; i < 1000 && !ended; ++i) {  // 10 s at the most
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) usleep(10000);
        }
        if (!ended) {
            // Killing and reaping the child keeps it from outliving its scratch directory.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "the chart started";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
        const std::string err = ReadFile("stderr.txt");
        EXPECT_NE(err.find("unknown argument"), std::string::npos) << err;
        EXPECT_NE(err.find("usage: mizarel"), std::string::npos) << err;
        EXPECT_FALSE(fs::exists("out.csv"));
        // An empty `system` folder shows that no settings or window-size file was written.
        EXPECT_TRUE(fs::is_empty("system")) << "nothing started";
    }
}

}  // namespace
