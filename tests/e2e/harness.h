// End-to-end harness: runs the real build/mizarel under the X server of
// $DISPLAY in a fresh working directory, drives it with xdotool, photographs
// its window with ImageMagick's import and reads the pixels back.
#pragma once

// Skips a test when no X server is there (outside xvfb-run).
#define REQUIRE_DISPLAY() \
    if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (run under xvfb-run)"

#include <sys/types.h>

#include <cstdlib>

#include <map>
#include <string>
#include <vector>

namespace e2e {

struct Rgb {
    int R, G, B;
};

// A photographed window (or region of the screen), 8-bit RGB.
struct Image {
    int Width = 0;
    int Height = 0;
    std::vector<unsigned char> Pixels; // RGB, row-major
    Rgb At(int x, int y) const;
    // Number of pixels in the rectangle whose colour is within tol of c.
    int Count(int x0, int y0, int x1, int y1, Rgb c, int tol = 40) const;
};

// Runs a shell command; returns its standard output.
std::string Shell(const std::string& command);

// X11 window found by its title.
struct Window {
    unsigned long Id = 0;
    int X = 0, Y = 0;          // absolute position of the client area
    int Width = 0, Height = 0; // client size
};

class App {
public:
    // Makes a fresh working directory (under $TMPDIR, else /tmp) with system/, region/, server_data/,
    // image/ and scr_image/, then writes the given files (path -> content).
    explicit App(const std::map<std::string, std::string>& files = {});
    ~App();

    // Starts build/mizarel there and waits until its window is mapped.
    bool Start(int timeoutMs = 45000);
    // The chart window, found by its title "Mizarel ver1.0".
    const Window& Main() const { return MainWindow; }
    // Finds a top-level window whose title contains the text (UTF-8).
    bool FindWindow(const std::string& title, Window* out, int timeoutMs = 5000) const;
    // Gives the chart window the input focus.
    void Focus() const;
    // Holds a key (xdotool key name) for holdMs.
    void Key(const std::string& name, int holdMs = 120) const;
    void KeyDown(const std::string& name) const;
    void KeyUp(const std::string& name) const;
    // Moves the pointer to window pixel (x, y) of the chart window.
    void MouseMove(int x, int y) const;
    // Presses / releases a button (1 left, 3 right, 4/5 wheel).
    void MouseDown(int button) const;
    void MouseUp(int button) const;
    void Click(int button, int holdMs = 100) const;
    // Moves the pointer to pixel (x, y) of any window's client area.
    void MouseMove(const Window& w, int x, int y) const;
    // Photographs the chart window's client area.
    Image Screenshot() const;
    // Photographs any window.
    Image Screenshot(const Window& w) const;
    // Photographs the chart window until the crosshair (black, one pixel, the
    // whole width and height) lies on window row y and column x, i.e. until
    // the program has seen the pointer there; coordinates outside the window
    // are clamped to its edge as the program clamps them. Returns the last
    // photograph; ok (when given) tells whether the crosshair was found.
    Image WaitForCrosshair(int x, int y, bool* ok = nullptr, int timeoutMs = 5000) const;
    // Waits for the program to end; returns its exit code, or -1 on timeout (it is then killed).
    int WaitExit(int timeoutMs = 10000);
    // Ends the program by holding Escape; returns its exit code.
    int Quit();
    // Working directory and file helpers.
    const std::string& Dir() const { return WorkDir; }
    std::string ReadFile(const std::string& relative) const;
    void WriteFile(const std::string& relative, const std::string& content) const;
    bool Exists(const std::string& relative) const;
    std::vector<std::string> List(const std::string& relativeDir) const;

    // The settings dialog: the window titled "設定" beside the chart window.
    bool FindDialog(Window* out, int timeoutMs = 5000) const;
    // Left-clicks the middle of a dialog control given by its template
    // rectangle in dialog units (x px = du * 6 / 4, y px = du * 13 / 8 from the
    // client area). A drop-down list sizes itself, so for one pass height 0:
    // it is then clicked 8 pixels below its top.
    void ClickDialogItem(const Window& dialog, int x, int y, int width, int height) const;
    // Chooses an item of a drop-down list as a user does with the keyboard:
    // clicks the list open, presses Down `steps` times (Up when negative) in
    // its menu, then Return.
    void ChooseDialogListItem(const Window& dialog, int x, int y, int width, int steps) const;

private:
    std::string WorkDir;
    pid_t Pid = -1;
    Window MainWindow;
};

// Sleeps for the given milliseconds.
void Sleep(int ms);
// Monotonic clock in milliseconds, for polling with a timeout.
long long NowMs();

} // namespace e2e
