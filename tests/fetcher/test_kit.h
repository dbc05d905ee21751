// Helpers shared by the fetcher's process-level tests: scratch folders, files,
// free loopback ports, child processes and the PHP test storage server.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kit {

inline std::string MakeScratchDir() {
    char dir[] = "/tmp/fetcher-test-XXXXXX";
    return mkdtemp(dir) ? dir : "";
}

inline void RemoveTree(const std::string& dir) {
    if (dir.size() < 6) return;
    nftw(
        dir.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

inline void Pause(double seconds) {
    timespec ts{static_cast<time_t>(seconds),
                static_cast<long>((seconds - static_cast<long>(seconds)) * 1e9)};
    nanosleep(&ts, nullptr);
}

// Polls cond every 50 ms until it holds or the time is up; returns its last value.
template <class F>
bool WaitFor(double seconds, F cond) {
    const double end = Now() + seconds;
    while (!cond()) {
        if (Now() > end) return cond();
        Pause(0.05);
    }
    return true;
}

// A loopback port nobody listens on right now.
inline int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Starts argv[0] (searched in PATH) in dir with extra environment entries;
// standard output and error go to logPath. Returns the process id, or -1.
inline pid_t Spawn(const std::string& dir, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env, const std::string& logPath) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Sends sig and waits up to the given seconds; returns the wait status, or -1
// when the process had to be killed.
inline int Stop(pid_t pid, int sig = SIGTERM, double seconds = 5.0) {
    if (pid <= 0) return -1;
    kill(pid, sig);
    int status = 0;
    if (WaitFor(seconds, [&] { return waitpid(pid, &status, WNOHANG) == pid; })) return status;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// The PHP storage server of the test suite on a free loopback port.
struct PhpStorage {
    std::string Dir;  // holds data.json, log and php.log
    int Port = 0;
    pid_t Pid = -1;
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port) + "/IEEE1888GW"; }
    std::string DataPath() const { return Dir + "/data.json"; }
    std::string LogPath() const { return Dir + "/queries.log"; }

    // Starts the server; data is the JSON the handler reads on every request.
    bool Start(const std::string& dir, const std::string& data) {
        Dir = dir;
        SetData(data);
        for (int attempt = 0; attempt < 3 && Pid < 0; attempt++) {
            Port = FreePort();
            Pid = Spawn(Dir,
                        {"php", "-S", "127.0.0.1:" + std::to_string(Port),
                         MIZAREL_SOURCE_DIR "/tests/fetcher/fiap_server.php"},
                        {"FIAP_TEST_DATA=" + DataPath()}, Dir + "/php.log");
            if (!WaitFor(10.0, [&] { return Accepts(Port); })) {
                Stop(Pid, SIGKILL);
                Pid = -1;
            }
        }
        return Pid > 0;
    }
    void SetData(const std::string& data) {
        // Replaced atomically, so a request never reads half a file.
        WriteAll(Dir + "/data.tmp", data);
        std::rename((Dir + "/data.tmp").c_str(), DataPath().c_str());
    }
    void Halt() {
        Stop(Pid);
        Pid = -1;
    }
    ~PhpStorage() { Halt(); }
};

}  // namespace kit
