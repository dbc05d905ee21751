// Image export: the window image under scr_image/ and the whole chart under
// image/, as BMP, JPEG (quality 100) or PNG, named after the local time.
#include <cstdio>

#include "app/app.h"
#include "platform/kit.h"

// Writes "YYYYMMDDhhmmss.ext" into a 100-byte buffer.
void FormatImageFileName(int fileType, int year, int month, int day, int hour, int minute, int second,
                         char* buffer) {
    static const char* const kFormats[] = {"%04d%02d%02d%02d%02d%02d.bmp", "%04d%02d%02d%02d%02d%02d.jpg",
                                           "%04d%02d%02d%02d%02d%02d.png"};
    if (fileType < 0 || fileType > 2) fileType = 0;
    snprintf(buffer, 100, kFormats[fileType], year, month, day, hour, minute, second);
}

// Writes the name for the current local time and FileType into a 100-byte buffer.
void MakeImageFileName(CMain* main, char* buffer) {
    KitDateTime now{};
    KitGetDateTime(&now);
    FormatImageFileName(main->FileType, now.Year, now.Mon, now.Day, now.Hour, now.Min, now.Sec, buffer);
}

// Saves the rectangle of the drawing target in the chosen format. A missing
// folder or an unwritable file saves nothing and reports nothing.
static void SaveTarget(int fileType, int width, int height, const char* path) {
    switch (fileType) {
        case 0: KitSaveBmp(0, 0, width, height, path); break;
        case 1: KitSaveJpeg(0, 0, width, height, path, 100); break;
        default: KitSavePng(0, 0, width, height, path); break;
    }
}

// Composes chart, regions and plots on SaveScreen and saves all 1904 x 1346
// pixels; the lock-on marker and the window's labels are not part of it.
void ExportWholeChart() {
    CMain* main = pMain;
    KitSetDrawTarget(main->SaveScreen);
    KitClearDrawTarget();
    KitDrawImage(0, 0, main->ChartScreen, 0);
    KitDrawImage(0, 0, main->RegionScreen, 1);
    KitDrawImage(0, 0, main->PlotScreen, 1);
    char name[100];
    MakeImageFileName(main, name);
    char path[128];
    snprintf(path, sizeof path, "image/%s", name);
    SaveTarget(main->FileType, CHART_WIDTH, CHART_HEIGHT, path);
    KitSetDrawTarget(KIT_BACK_BUFFER);
}

// Saves the back buffer as composed so far in this frame (before the
// read-out, the frame-rate line, the debug overlay and the crosshair).
void SaveWindowImage() {
    CMain* main = pMain;
    char name[100];
    MakeImageFileName(main, name);
    char path[128];
    snprintf(path, sizeof path, "scr_image/%s", name);
    KitSetDrawTarget(KIT_BACK_BUFFER);
    SaveTarget(main->FileType, WindowWidth, WindowHeight, path);
    KitSetDrawTarget(KIT_BACK_BUFFER);
}
