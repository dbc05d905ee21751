// End-to-end harness: process control, xdotool input, window photographs.
#include "tests/e2e/harness.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace e2e {

// Splits the milliseconds into whole seconds and nanoseconds because tv_nsec must stay below one
// second, e.g. 1500 ms gives {1, 500000000}; the time left after an interrupting signal is
// discarded, so a sleep can end early.
void Sleep(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Monotonic milliseconds. (<chrono> cannot be compiled with the CP932
// execution character set, so the harness uses the C clock.)
long long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Returns everything the command writes to standard output, while its exit status and standard
// error are dropped; if popen fails the result is empty, so callers such as the identify query
// read empty output as failure.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Pixels are stored row by row at three bytes (R, G, B) each, so (x, y) starts at byte (y * Width
// + x) * 3, with y widened first against int overflow; outside the picture it returns -1 in every
// channel, which no stored byte can produce.
Rgb Image::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return {-1, -1, -1};
    const unsigned char* p = &Pixels[(static_cast<size_t>(y) * Width + x) * 3];
    return {p[0], p[1], p[2]};
}

// Scans the half-open rectangle [x0, x1) x [y0, y1); pixels outside the picture are skipped, so
// rectangles may cross the edge. A pixel counts when each channel is within tol, e.g. Count(152,
// 200, 153, 540, black, 40) checks one column of 340 pixels.
int Image::Count(int x0, int y0, int x1, int y1, Rgb c, int tol) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            Rgb p = At(x, y);
            if (p.R < 0) continue;
            if (std::abs(p.R - c.R) <= tol && std::abs(p.G - c.G) <= tol && std::abs(p.B - c.B) <= tol) ++n;
        }
    return n;
}

// Builds the path one component at a time and calls mkdir on each prefix, ignoring failures such
// as an existing folder, so repeated calls are harmless; empty parts from doubled slashes are
// skipped and a leading slash keeps the path absolute.
static void MakeDirs(const std::string& path) {
    std::string cur;
    std::stringstream ss(path);
    std::string part;
    if (!path.empty() && path[0] == '/') cur = "/";
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        cur += part + "/";
        mkdir(cur.c_str(), 0755);
    }
}

// Makes a fresh folder under TMPDIR (or /tmp when unset or empty), creates the folders the program
// and tests use, then writes each given file relative to it, creating its parent folders.
App::App(const std::map<std::string, std::string>& files) {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/mizarel-e2e-XXXXXX";
    WorkDir = mkdtemp(tmpl.data());
    for (const char* d : {"system", "region", "server_data", "image", "scr_image"}) MakeDirs(WorkDir + "/" + d);
    for (const auto& [path, content] : files) WriteFile(path, content);
}

// A program still running is killed and reaped so it leaves no zombie; setting MIZAREL_KEEP_E2E
// keeps the folder, with any PNG copies of screenshots, for inspection.
App::~App() {
    if (Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
    if (getenv("MIZAREL_KEEP_E2E") == nullptr) Shell("rm -rf '" + WorkDir + "'");
}

void App::WriteFile(const std::string& relative, const std::string& content) const {
    std::string full = WorkDir + "/" + relative;
    size_t slash = full.rfind('/');
    MakeDirs(full.substr(0, slash));
    std::ofstream f(full, std::ios::binary);
    f << content;
}

// A file that cannot be opened reads as an empty string.
std::string App::ReadFile(const std::string& relative) const {
    std::ifstream f(WorkDir + "/" + relative, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool App::Exists(const std::string& relative) const {
    struct stat st;
    return stat((WorkDir + "/" + relative).c_str(), &st) == 0;
}

// Names starting with '.' are left out, which also hides "." and ".." and the .shot.ppm screenshot
// file; order is readdir's, and a missing folder gives an empty list.
std::vector<std::string> App::List(const std::string& relativeDir) const {
    std::vector<std::string> names;
    DIR* d = opendir((WorkDir + "/" + relativeDir).c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    return names;
}

// Parses one line of `xwininfo -root -tree`:
//   0x1a00007 "Mizarel ver1.0": ("mizarel" "mizarel")  800x600+10+10  +10+10
static bool ParseTreeLine(const std::string& line, const std::string& title, Window* out) {
    // The window id is read as hex at the line's start; geometry follows the last ')' or, with no
    // class list, the '":'. The second +x+y pair is the absolute position, used because pointer
    // and crop coordinates are screen-relative: the sample line gives 800x600 at (10, 10).
    if (line.find("\"" + title) == std::string::npos && line.find(title) == std::string::npos) return false;
    unsigned long id = 0;
    if (sscanf(line.c_str(), " %lx", &id) != 1) return false;
    size_t close = line.rfind(')');
    if (close == std::string::npos) close = line.find("\":");
    if (close == std::string::npos) return false;
    int w, h, x, y, ax, ay;
    if (sscanf(line.c_str() + close + 1, " %dx%d+%d+%d +%d+%d", &w, &h, &x, &y, &ax, &ay) != 6) return false;
    out->Id = id;
    out->Width = w;
    out->Height = h;
    out->X = ax;
    out->Y = ay;
    return true;
}

// Polls the tree every 100 ms, scanning at least once even with no time left; among matching lines
// the largest area wins, and a match needs a nonzero id and width above 1.
bool App::FindWindow(const std::string& title, Window* out, int timeoutMs) const {
    const long long until = NowMs() + timeoutMs;
    do {
        std::stringstream ss(Shell("xwininfo -root -tree 2>/dev/null"));
        std::string line;
        Window best;
        while (std::getline(ss, line)) {
            Window w;
            if (ParseTreeLine(line, title, &w) && w.Width * w.Height > best.Width * best.Height) best = w;
        }
        if (best.Id != 0 && best.Width > 1) {
            *out = best;
            return true;
        }
        Sleep(100);
    } while (NowMs() < until);
    return false;
}

// The binary starts with the work folder as its current directory, so relative paths such as
// system/config.ini land there. The all-black wait shares a deadline counted from before the
// window search; on failure after spawning, Pid stays set and the destructor kills the process.
bool App::Start(int timeoutMs) {
    std::string exe = std::string(MIZAREL_BINARY_DIR) + "/mizarel";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, WorkDir.c_str());
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    int rc = posix_spawn(&Pid, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        Pid = -1;
        return false;
    }
    const long long until = NowMs() + timeoutMs;
    if (!FindWindow("Mizarel ver1.0", &MainWindow, timeoutMs)) return false;
    // The window is mapped before its first frame is presented: wait until
    // the picture is no longer all black, then a few frames more.
    for (;;) {
        Image shot = Screenshot();
        // Presented means under 90% exactly black pixels, e.g. fewer than 432000 of an 800 x 600
        // window.
        if (shot.Width > 0 && shot.Count(0, 0, shot.Width, shot.Height, Rgb{0, 0, 0}, 0) <
                                  shot.Width * shot.Height * 9 / 10)
            break;
        if (NowMs() > until) return false;
        Sleep(100);
    }
    Sleep(300);
    Focus();
    return true;
}

void App::Focus() const {
    // --sync waits until the focus change has taken effect.
    Shell("xdotool windowfocus --sync " + std::to_string(MainWindow.Id) + " 2>/dev/null");
    Sleep(100);
}

void App::KeyDown(const std::string& name) const { Shell("xdotool keydown " + name); }
void App::KeyUp(const std::string& name) const { Shell("xdotool keyup " + name); }

void App::Key(const std::string& name, int holdMs) const {
    KeyDown(name);
    Sleep(holdMs);
    KeyUp(name);
    Sleep(80);
}

// Window-relative coordinates become screen coordinates by adding the main window's absolute
// origin; the pause gives the program time to see the move.
void App::MouseMove(int x, int y) const {
    Shell("xdotool mousemove " + std::to_string(MainWindow.X + x) + " " + std::to_string(MainWindow.Y + y));
    Sleep(60);
}

void App::MouseMove(const Window& w, int x, int y) const {
    Shell("xdotool mousemove " + std::to_string(w.X + x) + " " + std::to_string(w.Y + y));
    Sleep(60);
}

bool App::FindDialog(Window* out, int timeoutMs) const {
    // The title "設定" in UTF-8, as X lists it (the test sources' literals are CP932).
    return FindWindow("\xe8\xa8\xad\xe5\xae\x9a", out, timeoutMs);
}

// Converts dialog-template units to pixels, 6/4 across and 13/8 down, aiming at the control's
// centre; with height 0 it aims 8 pixels below the top. E.g. (6, 114, 46, 10): px = 9 + 69/2 = 43,
// py = 185 + 16/2 = 193.
void App::ClickDialogItem(const Window& dialog, int x, int y, int width, int height) const {
    const int px = x * 6 / 4 + width * 6 / 4 / 2;
    const int py = y * 13 / 8 + (height > 0 ? height * 13 / 8 / 2 : 8);
    MouseMove(dialog, px, py);
    Click(1);
}

// Opens the list, then presses Down (or Up for negative steps) |steps| times and Return; steps 0
// confirms the current entry.
void App::ChooseDialogListItem(const Window& dialog, int x, int y, int width, int steps) const {
    ClickDialogItem(dialog, x, y, width, 0);
    Sleep(300);  // the menu pops up and takes the keyboard
    const std::string key = steps >= 0 ? "Down" : "Up";
    for (int i = 0; i < (steps >= 0 ? steps : -steps); ++i) Key(key, 60);
    Key("Return", 60);
    Sleep(150);
}

void App::MouseDown(int button) const { Shell("xdotool mousedown " + std::to_string(button)); }
void App::MouseUp(int button) const { Shell("xdotool mouseup " + std::to_string(button)); }

void App::Click(int button, int holdMs) const {
    MouseDown(button);
    Sleep(holdMs);
    MouseUp(button);
    Sleep(80);
}

// Reads a binary PPM (P6, maxval 255).
static Image ReadPpm(const std::string& data) {
    Image img;
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> img.Width >> img.Height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || img.Width <= 0 || img.Height <= 0) return Image{};
    img.Pixels.resize(static_cast<size_t>(img.Width) * img.Height * 3);
    in.read(reinterpret_cast<char*>(img.Pixels.data()), static_cast<std::streamsize>(img.Pixels.size()));
    return img;
}

// Cropping the root window shows overlapping windows such as the dialog as the user sees them;
// +repage drops the crop offset. The PNG counter is static, shared by all App objects, and a
// failed import yields ReadPpm's default Image.
Image App::Screenshot(const Window& w) const {
    std::string path = WorkDir + "/.shot.ppm";
    // Photograph the root window's area under the client: what the user sees.
    Shell("import -window root -crop " + std::to_string(w.Width) + "x" + std::to_string(w.Height) + "+" +
          std::to_string(w.X) + "+" + std::to_string(w.Y) + " +repage -depth 8 ppm:'" + path + "' 2>/dev/null");
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    if (getenv("MIZAREL_KEEP_E2E") != nullptr) {
        static int n = 0;
        Shell("convert ppm:'" + path + "' '" + WorkDir + "/shot" + std::to_string(n++) + ".png'");
    }
    unlink(path.c_str());
    return ReadPpm(ss.str());
}

Image App::Screenshot() const { return Screenshot(MainWindow); }

// Clamps the point into the picture, then needs row cy and column cx each at least 95% near-black,
// e.g. 760 of 800 pixels; returns the last photograph whether found or timed out, with ok
// optional.
Image App::WaitForCrosshair(int x, int y, bool* ok, int timeoutMs) const {
    const long long until = NowMs() + timeoutMs;
    Image shot;
    for (;;) {
        shot = Screenshot();
        const int cx = x < 0 ? 0 : (x >= shot.Width ? shot.Width - 1 : x);
        const int cy = y < 0 ? 0 : (y >= shot.Height ? shot.Height - 1 : y);
        const Rgb black{0, 0, 0};
        const bool found = shot.Width > 0 &&
                           shot.Count(0, cy, shot.Width, cy + 1, black, 40) >= shot.Width * 95 / 100 &&
                           shot.Count(cx, 0, cx + 1, shot.Height, black, 40) >= shot.Height * 95 / 100;
        if (found || NowMs() > until) {
            if (ok != nullptr) *ok = found;
            return shot;
        }
        Sleep(100);
    }
}

// Polls without blocking every 50 ms; a signal death returns 128 plus its number, and a timeout
// kills and reaps the program and returns -1. Pid is reset so the destructor does not kill it
// again.
int App::WaitExit(int timeoutMs) {
    if (Pid <= 0) return -1;
    const long long until = NowMs() + timeoutMs;
    while (NowMs() < until) {
        int status = 0;
        pid_t r = waitpid(Pid, &status, WNOHANG);
        if (r == Pid) {
            Pid = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        Sleep(50);
    }
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
    return -1;
}

// Escape is held 200 ms with the main window focused; the result is WaitExit's with its default
// time-out.
int App::Quit() {
    Focus();
    Key("Escape", 200);
    return WaitExit();
}

} // namespace e2e
