// The kit's window and frame loop: start-up and shut-down of SDL, the window
// or the headless frame, message pumping (SDL and the GLib main context the
// dialogs live in), presenting the back buffer and pacing to 60 frames per
// second.
//
// Sections: state · visibility · start-up and shut-down · messages ·
// presenting and pacing

#include "platform/kit.h"
#include "platform/kit_state.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <glib.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <thread>

CKit Kit;

namespace {
constexpr int64_t FRAME_NS = 16666667; // one frame at 60 Hz, nanoseconds

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// ---- Visibility ----------------------------------------------------------------------
// SDL reports hidden, minimised and exposed windows; a window fully covered by
// others is told by the X server's visibility events, which the kit asks for
// on its window and reads through SDL's window-manager events.

namespace {
Uint32 TestCoveredEvent = 0;  // event type KitTestWindowEvent queues for covering
}

static void WatchVisibility() {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!Kit.Window.pWindow || !SDL_GetWindowWMInfo(Kit.Window.pWindow, &wm) || wm.subsystem != SDL_SYSWM_X11)
        return;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(wm.info.x11.display, wm.info.x11.window, &attributes)) return;
    XSelectInput(wm.info.x11.display, wm.info.x11.window, attributes.your_event_mask | VisibilityChangeMask);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
#endif
}

static void VisibilityEvent(const SDL_SysWMmsg* msg) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!msg || msg->subsystem != SDL_SYSWM_X11 || msg->msg.x11.event.type != VisibilityNotify) return;
    const bool covered = msg->msg.x11.event.xvisibility.state == VisibilityFullyObscured;
    if (!covered && Kit.Window.Covered) Kit.Window.NeedsPresent = 1;
    Kit.Window.Covered = covered ? 1 : 0;
#else
    (void)msg;
#endif
}

// ---- Start-up and shut-down -------------------------------------------------------

void KitSetGraphMode(int width, int height) {
    if (width <= 0 || height <= 0 || Kit.Window.Initialised) return;
    Kit.Window.Width = width;
    Kit.Window.Height = height;
}

void KitSetWindowTitle(const char* titleCp932) {
    if (!titleCp932) titleCp932 = "";
    Kit.Window.TitleUtf8 = KitCp932ToUtf8(titleCp932, static_cast<int>(std::strlen(titleCp932)));
    if (Kit.Window.pWindow) SDL_SetWindowTitle(Kit.Window.pWindow, Kit.Window.TitleUtf8.c_str());
}

void KitSetBackgroundColor(int r, int g, int b) {
    Kit.Draw.Background = 0xFF000000u | (static_cast<uint32_t>(r & 255) << 16) |
                          (static_cast<uint32_t>(g & 255) << 8) | static_cast<uint32_t>(b & 255);
}

static void CloseWindowParts() {
    if (Kit.Window.pTexture) SDL_DestroyTexture(Kit.Window.pTexture);
    if (Kit.Window.pRenderer) SDL_DestroyRenderer(Kit.Window.pRenderer);
    if (Kit.Window.pWindow) SDL_DestroyWindow(Kit.Window.pWindow);
    Kit.Window.pTexture = nullptr;
    Kit.Window.pRenderer = nullptr;
    Kit.Window.pSurface = nullptr; // belongs to the window
    Kit.Window.pWindow = nullptr;
}

// Vsync is worth asking for only when the display itself refreshes at about
// 60 Hz; elsewhere the loop paces itself so that a frame stays 1/60 s.
static int DisplayIsSixtyHertz() {
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0) return 0;
    return mode.refresh_rate >= 59 && mode.refresh_rate <= 61;
}

// True when the system has a graphics device (a DRM node). Without one an
// OpenGL renderer could only be a CPU rasteriser: slower to load and to
// present through than writing the window's surface.
static bool HasGraphicsDevice() {
    DIR* dir = opendir("/dev/dri");
    if (!dir) return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, "card", 4) == 0 || std::strncmp(e->d_name, "renderD", 7) == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

static std::string InitError;  // set by KitInit when it fails, cleared when it succeeds

const char* KitInitError() { return InitError.c_str(); }

// The connection to the X server is gone: Xlib would end the process quietly
// (or with a terse line) after this returns, so say which display it was.
static int OnXConnectionLost(Display*) {
    const char* display = std::getenv("DISPLAY");
    std::string line = std::string("mizarel: the connection to the X display ") + (display ? display : "(none)") +
                       " was lost; the chart ends\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {}
    _exit(1);
}

// Starts SDL's video on a real display. Without SDL_VIDEODRIVER, SDL would
// fall back to its offscreen driver when no display answers and run unseen:
// only the drivers that open a window the user sees are offered to it. An
// empty SDL_VIDEODRIVER (a script exporting a variable it did not fill) is no
// driver, as if unset: SDL would read it before the hint and try every driver.
static int StartVideo() {
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    if (chosen != nullptr && *chosen == 0) {
        unsetenv("SDL_VIDEODRIVER");
        chosen = nullptr;
    }
    if (chosen == nullptr) {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland && *wayland ? "x11,wayland" : "x11");
    }
    // The program decides what a signal means; SDL would turn SIGINT and
    // SIGTERM into a quiet close of the window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) return 0;
    const char* display = std::getenv("DISPLAY");
    InitError = chosen ? std::string("the video driver \"") + chosen + "\" cannot start (" + SDL_GetError() + ")"
                       : std::string("no X display: set DISPLAY or start from a desktop session (DISPLAY=") +
                             (display && *display ? display : "unset") + ": " + SDL_GetError() + ")";
    return -1;
}

int KitInit() {
    if (Kit.Window.Initialised) return 0;
    InitError.clear();
    if (StartVideo() != 0) return -1;
    const char* driver = SDL_GetCurrentVideoDriver();
    Kit.Window.Headless =
        driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);

    Uint32 flags = Kit.Window.Headless ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    Kit.Window.pWindow = SDL_CreateWindow(Kit.Window.TitleUtf8.c_str(), SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, Kit.Window.Width,
                                          Kit.Window.Height, flags);
    if (Kit.Window.pWindow && !Kit.Window.Headless && HasGraphicsDevice()) {
        Uint32 rflags = 0;
        if (DisplayIsSixtyHertz()) rflags |= SDL_RENDERER_PRESENTVSYNC;
        Kit.Window.pRenderer = SDL_CreateRenderer(Kit.Window.pWindow, -1, rflags);
        SDL_RendererInfo info;
        if (Kit.Window.pRenderer &&
            (SDL_GetRendererInfo(Kit.Window.pRenderer, &info) != 0 || (info.flags & SDL_RENDERER_SOFTWARE))) {
            // SDL's software renderer would copy our frame into a texture and
            // that into the window's surface: write the surface ourselves.
            SDL_DestroyRenderer(Kit.Window.pRenderer);
            Kit.Window.pRenderer = nullptr;
        }
    }
    if (Kit.Window.pRenderer) {
        // The back buffer is opaque, so its bytes read the same as 0xAARRGGBB
        // and as 0x00RRGGBB: a texture in the window's own format (when that
        // is one of the two) makes presenting a plain copy, not a conversion.
        Uint32 format = SDL_PIXELFORMAT_ARGB8888;
        if (SDL_GetWindowPixelFormat(Kit.Window.pWindow) == SDL_PIXELFORMAT_RGB888)
            format = SDL_PIXELFORMAT_RGB888;
        Kit.Window.pTexture = SDL_CreateTexture(Kit.Window.pRenderer, format, SDL_TEXTUREACCESS_STREAMING,
                                                Kit.Window.Width, Kit.Window.Height);
        if (Kit.Window.pTexture) SDL_SetTextureBlendMode(Kit.Window.pTexture, SDL_BLENDMODE_NONE);
    } else if (Kit.Window.pWindow) {
        // Plain memory all the way: the window's own surface (shared memory
        // under X), not one backed by a GL texture.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        Kit.Window.pSurface = SDL_GetWindowSurface(Kit.Window.pWindow);
    }
    if (!Kit.Window.pTexture && !Kit.Window.pSurface) {
        InitError = std::string("the chart window cannot be opened (") + SDL_GetError() + ")";
        CloseWindowParts();
        SDL_Quit();
        return -1;
    }
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) KitWatchXConnection();
    SDL_RendererInfo info;
    Kit.Window.Vsync = Kit.Window.pRenderer && SDL_GetRendererInfo(Kit.Window.pRenderer, &info) == 0 &&
                       (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;

    CKitImage& back = Kit.Draw.BackBuffer;
    back.Width = Kit.Window.Width;
    back.Height = Kit.Window.Height;
    back.HasAlpha = 0;
    back.InUse = 1;
    back.Pixels.resize(static_cast<size_t>(back.Width) * back.Height);
    KitPreferHugePages(back);
    back.FillPending = 1;
    back.PendingFill = Kit.Draw.Background;
    back.Record = CKitRecord{};
    Kit.Draw.Recorders.clear();
    Kit.Draw.Replaying = 0;
    Kit.Draw.Target = KIT_BACK_BUFFER;
    Kit.Draw.BlendMode = KIT_BLEND_NONE;
    Kit.Draw.BlendParam = 255;

    // Without a window manager nothing else can hold the focus: a headless
    // frame counts as active until told otherwise.
    Kit.Window.Active = Kit.Window.Headless ||
                        (SDL_GetWindowFlags(Kit.Window.pWindow) & SDL_WINDOW_INPUT_FOCUS) != 0;
    Kit.Window.Closed = 0;
    // A headless frame is never seen and never hidden; a window tells by its events.
    Kit.Window.Hidden = 0;
    Kit.Window.Minimized = 0;
    Kit.Window.Covered = 0;
    Kit.Window.NeedsPresent = 1;
    Kit.Window.PresentedVersion = 0;
    Kit.Window.ComposedVersion = 0;
    Kit.Window.PresentCount = 0;
    if (!Kit.Window.Headless) WatchVisibility();
    Kit.Window.FrameCount = 0;
    Kit.Window.NextFrameNs = NowNs() + FRAME_NS;
    Kit.Input = CKitInput{};
    Kit.Window.Initialised = 1;
    return 0;
}

void KitWatchXConnection() { XSetIOErrorHandler(OnXConnectionLost); }

void KitEnd() {
    KitDropRecord(KIT_BACK_BUFFER);
    KitDeleteAllImages();
    KitDeleteAllFonts();
    KitTextShutdown();
    Kit.Draw.BackBuffer = CKitImage{};
    Kit.Draw.Target = KIT_BACK_BUFFER;
    if (!Kit.Window.Initialised) return;
    CloseWindowParts();
    SDL_Quit();
    Kit.Window.Initialised = 0;
}

// Which renderer presents the frame ("software" when the kit writes the
// window's surface itself, "opengl", ...), for reports.
const char* KitRendererName() {
    static SDL_RendererInfo info;
    if (Kit.Window.pSurface) return "software";
    if (!Kit.Window.pRenderer || SDL_GetRendererInfo(Kit.Window.pRenderer, &info) != 0)
        return "none";
    return info.name;
}

void KitSetFramePacing(int on) { Kit.Window.Pacing = on ? 1 : 0; }

// ---- Messages -------------------------------------------------------------------------

// What a window event says about whether the window can be seen. A window
// shown, restored or exposed again wants its frame presented again.
static void WindowEvent(int event) {
    CKitWindow& w = Kit.Window;
    switch (event) {
        case SDL_WINDOWEVENT_CLOSE: w.Closed = 1; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: w.Active = 1; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: w.Active = 0; break;
        case SDL_WINDOWEVENT_HIDDEN: w.Hidden = 1; break;
        case SDL_WINDOWEVENT_MINIMIZED: w.Minimized = 1; break;
        case SDL_WINDOWEVENT_SHOWN:
            w.Hidden = 0;
            w.NeedsPresent = 1;
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            w.Minimized = 0;
            w.NeedsPresent = 1;
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            // Part of the window is to be drawn again: it is not fully covered.
            w.Covered = 0;
            w.NeedsPresent = 1;
            break;
        default: break;
    }
}

int KitProcessMessages() {
    KitInputNewFrame();
    if (Kit.Window.Initialised) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT) Kit.Window.Closed = 1;
            if (ev.type == SDL_WINDOWEVENT) WindowEvent(ev.window.event);
            if (ev.type == SDL_SYSWMEVENT) VisibilityEvent(ev.syswm.msg);
            if (ev.type == TestCoveredEvent) Kit.Window.Covered = ev.user.code;
            if (ev.type == TestCoveredEvent && ev.user.code == 0) Kit.Window.NeedsPresent = 1;
            KitInputEvent(&ev);
        }
    }
    // The dialogs run on GLib's default main context; serve what is pending
    // without blocking. Without GTK the context has no sources and returns at
    // once. The bound keeps a source that is always ready from holding the loop.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    return Kit.Window.Closed;
}

int KitIsActive() { return Kit.Window.Active; }

int KitWindowShown() { return !Kit.Window.Hidden && !Kit.Window.Minimized && !Kit.Window.Covered; }

unsigned long long KitPresentCount() { return Kit.Window.PresentCount; }

void KitTestWindowEvent(int event) {
    if (!Kit.Window.Initialised) return;
    SDL_Event e{};
    if (event == KIT_WINDOW_COVERED || event == KIT_WINDOW_UNCOVERED) {
        if (TestCoveredEvent == 0) TestCoveredEvent = SDL_RegisterEvents(1);
        if (TestCoveredEvent == static_cast<Uint32>(-1)) return;
        e.type = TestCoveredEvent;
        e.user.code = event == KIT_WINDOW_COVERED ? 1 : 0;
        SDL_PushEvent(&e);
        return;
    }
    static const struct {
        int Kit;
        Uint8 Sdl;
    } kEvents[] = {{KIT_WINDOW_HIDDEN, SDL_WINDOWEVENT_HIDDEN},
                   {KIT_WINDOW_SHOWN, SDL_WINDOWEVENT_SHOWN},
                   {KIT_WINDOW_MINIMIZED, SDL_WINDOWEVENT_MINIMIZED},
                   {KIT_WINDOW_RESTORED, SDL_WINDOWEVENT_RESTORED},
                   {KIT_WINDOW_EXPOSED, SDL_WINDOWEVENT_EXPOSED}};
    for (const auto& k : kEvents) {
        if (k.Kit != event) continue;
        e.type = SDL_WINDOWEVENT;
        e.window.event = k.Sdl;
        e.window.windowID = SDL_GetWindowID(Kit.Window.pWindow);
        SDL_PushEvent(&e);
    }
}

unsigned long KitMainWindowId() {
    if (!Kit.Window.pWindow || Kit.Window.Headless) return 0;
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo(Kit.Window.pWindow, &wm)) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (wm.subsystem == SDL_SYSWM_X11) return static_cast<unsigned long>(wm.info.x11.window);
#endif
    return 0;
}

// ---- Presenting and pacing ---------------------------------------------------------------

// A rectangle of the back buffer into the window's surface: row copies when
// the surface holds 32-bit xRGB or ARGB (the usual case), SDL's conversion
// otherwise. A surface new since the last copy takes the whole frame.
static void CopyToWindowSurface(const CKitImage& back, CKitRect rect) {
    SDL_Surface* surface = SDL_GetWindowSurface(Kit.Window.pWindow);
    if (!surface) return;
    if (surface != Kit.Window.pSurface) rect = KitWholeImage(back);
    Kit.Window.pSurface = surface;
    rect.Clip(CKitRect{0, 0, surface->w, surface->h});
    if (rect.Empty()) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const int w = rect.X1 - rect.X0;
    const Uint32 format = surface->format->format;
    const uint32_t* from = back.Pixels.data() + static_cast<size_t>(rect.Y0) * back.Width + rect.X0;
    char* to = static_cast<char*>(surface->pixels) + static_cast<size_t>(rect.Y0) * surface->pitch + rect.X0 * 4;
    if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
        for (int y = rect.Y0; y < rect.Y1; ++y, from += back.Width, to += surface->pitch)
            std::memcpy(to, from, static_cast<size_t>(w) * 4);
    } else {
        to = static_cast<char*>(surface->pixels) + static_cast<size_t>(rect.Y0) * surface->pitch +
             rect.X0 * surface->format->BytesPerPixel;
        SDL_ConvertPixels(w, rect.Y1 - rect.Y0, SDL_PIXELFORMAT_ARGB8888, from, back.Width * 4, format, to,
                          surface->pitch);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

void KitFlip() {
    CKitWindow& w = Kit.Window;
    CKitImage& back = Kit.Draw.BackBuffer;
    // The frame's drawing: compared with the drawing of the frame held, and
    // drawn only when it differs. A window that cannot be seen draws nothing.
    const bool shown = KitWindowShown() == 1;
    if (shown || !w.Initialised)
        KitSettle(KIT_BACK_BUFFER);
    else
        KitDropRecord(KIT_BACK_BUFFER);
    if (back.Version != w.ComposedVersion) {
        w.ComposedVersion = back.Version;
        KitTextFrame();
        ++w.FrameCount;
    }
    if (!w.Initialised) return;
    const bool present = shown && (back.Version != w.PresentedVersion || w.NeedsPresent);
    // Only the pixels changed since the last present go to the window.
    CKitRegion region;
    if (w.NeedsPresent) region.Add(KitWholeImage(back));
    else region = back.Unpresented;
    region.Clip(KitWholeImage(back));
    const bool whole = w.NeedsPresent || region.Area() == KitWholeImage(back).Area();
    SDL_Rect areas[KIT_REGION_RECTS];
    for (int i = 0; i < region.Count; i++) {
        const CKitRect& r = region.Rects[i];
        areas[i] = SDL_Rect{r.X0, r.Y0, r.X1 - r.X0, r.Y1 - r.Y0};
    }
    if (present) {
        KitResolveFill(back);
        for (int i = 0; i < region.Count; i++) {
            const CKitRect& r = region.Rects[i];
            if (w.pRenderer)
                SDL_UpdateTexture(w.pTexture, &areas[i], back.Pixels.data() + static_cast<size_t>(r.Y0) * back.Width + r.X0,
                                  back.Width * 4);
            else
                CopyToWindowSurface(back, r);
        }
        if (w.pRenderer) SDL_RenderCopy(w.pRenderer, w.pTexture, nullptr, nullptr);
    }
    if (w.Pacing && (!w.Vsync || !present)) {
        // Present no earlier than one frame after the previous one.
        int64_t now = NowNs();
        if (now < w.NextFrameNs) std::this_thread::sleep_for(std::chrono::nanoseconds(w.NextFrameNs - now));
        now = NowNs();
        w.NextFrameNs += FRAME_NS;
        // A late wake-up is made good by the next frames (the schedule is
        // absolute); a loop more than two frames behind starts afresh rather
        // than rushing to catch up.
        if (w.NextFrameNs < now - 2 * FRAME_NS) w.NextFrameNs = now + FRAME_NS;
    }
    if (!present) return;
    if (w.pRenderer) {
        SDL_RenderPresent(w.pRenderer);
    } else {
        if (whole || region.Empty())
            SDL_UpdateWindowSurface(w.pWindow);
        else
            SDL_UpdateWindowSurfaceRects(w.pWindow, areas, region.Count);
    }
    back.Unpresented = CKitRegion{};
    ++w.PresentCount;
    w.PresentedVersion = back.Version;
    w.NeedsPresent = 0;
    if (w.Vsync) {
        // Some drivers claim vsync and do not wait (virtual X servers): after
        // ten presents in a row shorter than 12 ms the loop paces itself.
        int64_t now = NowNs();
        if (now - w.LastPresentNs < 12000000) {
            if (++w.ShortPresents >= 10) w.Vsync = 0;
        } else {
            w.ShortPresents = 0;
        }
        w.LastPresentNs = now;
        w.NextFrameNs = now + FRAME_NS;
    }
}
