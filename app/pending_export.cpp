// Temporary definitions until image export and the overlays land.
#include "app/app.h"
void MakeImageFileName(CMain*, char* buffer) { buffer[0] = 0; }
void ExportWholeChart() {}
void SaveWindowImage() {}
void DrawFpsLine(CMain*) {}
void DrawDebugOverlay(CMain*) {}
void DrawCrosshair(CMain*) {}
