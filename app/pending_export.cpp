// Temporary definitions until image export and the overlays land.
#include "app/app.h"
void MakeImageFileName(CMain*, char* buffer) { buffer[0] = 0; }
void ExportWholeChart() {}
void SaveWindowImage() {}
void MeasureFrameRate(CFrameRate*) {}
void DrawFpsLine(CMain*, CFrameRate*) {}
void DrawDebugOverlay(CMain*, CFrameRate*) {}
void DrawCrosshair(CMain*) {}
