// The private session bus of the notification tests.
#include "tests/support/notify_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/clock.h"

// Declared so that posix_spawnp can hand this process's whole environment to dbus-run-session.
extern char** environ;

namespace {

void SleepMs(int ms) {
    // Splits milliseconds into whole seconds and nanoseconds, because nanosleep rejects a
    // nanosecond field of a billion or more; for example, 1250 ms gives {1, 250000000}.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

std::string ReadAll(const std::string& path) {
    // A missing or unreadable file gives an empty string, which Start and Received both read as
    // "not written yet".
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The string value of "key": "..." in one JSON line (json.dumps' escapes).
std::string JsonString(const std::string& line, const std::string& key) {
    // The pattern needs exactly one space after the colon, which is json.dumps' default separator.
    // A missing key gives the same empty string as an empty value.
    const std::string open = "\"" + key + "\": \"";
    size_t i = line.find(open);
    if (i == std::string::npos) return "";
    std::string out;
    // Copies up to the first unescaped quote or the end of the line; for example, the value
    // a\"b\nc gives a, a quote, b, a newline and c.
    for (i += open.size(); i < line.size() && line[i] != '"'; ++i) {
        // A lone backslash at the very end of the line is kept as it is.
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        const char c = line[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;  // \" \\ \/ stand for themselves
    }
    return out;
}

}  // namespace

bool CNotificationBus::Start(bool withService, int timeoutMs, bool stalled) {
    // mkdtemp rewrites the XXXXXX inside pattern, so afterwards pattern holds the name of the
    // folder it created.
    char pattern[] = "/tmp/mz_bus_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    Dir = pattern;
    const std::string ready = Dir + "/ready", record = Dir + "/record";
    const std::string script = std::string(MIZAREL_SOURCE_DIR) + "/tests/support/notification_server.py";
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;  // only the service gets the read end
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 copy on descriptor 0 does not carry close-on-exec, so the child keeps this as its
    // standard input while both original pipe descriptors close at exec.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    // Without this, the child would hold the write end itself, and closing InputFd in Stop would
    // never give the service end-of-file.
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<std::string> args = {"dbus-run-session", "--", "/usr/bin/python3", script, ready, record};
    if (!withService) args.push_back("--no-service");
    if (withService && stalled) args.push_back("--stall");
    std::vector<char*> argv;
    // argv points into the strings in args, so args must outlive the spawn call.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&Pid, "dbus-run-session", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Once the parent drops its read end, the spawned side holds the only one. InputFd is set even
    // when the spawn failed, so that Stop can close it.
    close(pipeFds[0]);
    InputFd = pipeFds[1];
    if (rc != 0) {
        Pid = -1;
        return false;
    }
    const double until = NowMs() + timeoutMs;
    // Polls every 20 ms until the ready file has content; that content becomes Address.
    while (NowMs() < until) {
        Address = ReadAll(ready);
        if (!Address.empty()) return true;
        int status = 0;
        // If dbus-run-session has already exited, it is reaped here. Pid is cleared so that Stop
        // neither waits on nor kills a reaped id.
        if (waitpid(Pid, &status, WNOHANG) == Pid) {
            Pid = -1;
            return false;
        }
        SleepMs(20);
    }
    // On a timeout the child keeps running; Stop or the destructor ends it.
    return false;
}

// The last argument, 1, overwrites any address already set, so every later bus connection in this
// process goes to this bus.
void CNotificationBus::Use() const { setenv("DBUS_SESSION_BUS_ADDRESS", Address.c_str(), 1); }

std::vector<CReceivedNote> CNotificationBus::Received(size_t count, int timeoutMs) const {
    // Rereads the whole record file on each pass, one note per line. It returns once at least
    // count notes are there or the deadline has passed; a count of 0 returns after the first read.
    const double until = NowMs() + timeoutMs;
    for (;;) {
        std::vector<CReceivedNote> notes;
        std::istringstream lines(ReadAll(Dir + "/record"));
        std::string line;
        while (std::getline(lines, line))
            notes.push_back({JsonString(line, "app"), JsonString(line, "icon"), JsonString(line, "summary"),
                             JsonString(line, "body")});
        if (notes.size() >= count || NowMs() >= until) return notes;
        SleepMs(20);
    }
}

void CNotificationBus::Stop() {
    // Closing the write end gives the service end-of-file on its standard input.
    if (InputFd >= 0) {
        close(InputFd);
        InputFd = -1;
    }
    if (Pid > 0) {
        // The service ends with its input; dbus-run-session then ends the bus.
        const double until = NowMs() + 5000;
        int status = 0;
        // waitpid with WNOHANG returns 0 while the child still runs. After 5 s the child is killed
        // and reaped with a blocking wait. A -1 from waitpid also ends the loop.
        while (waitpid(Pid, &status, WNOHANG) == 0) {
            if (NowMs() > until) {
                kill(Pid, SIGKILL);
                waitpid(Pid, &status, 0);
                break;
            }
            SleepMs(10);
        }
        Pid = -1;
    }
    // Each part is reset once done, so a second Stop (an explicit call, then the destructor) does
    // nothing.
    if (!Dir.empty()) {
        std::error_code ignored;
        // Uses the error_code overload so that a failed removal cannot throw out of the
        // destructor.
        std::filesystem::remove_all(Dir, ignored);
        Dir.clear();
    }
}
