// Temporary definitions until the configuration files and dialog land.
#include "app/app.h"
void LoadSettings(CMain*) {}
void SaveSettings(CMain*) {}
int LoadWindowSize() { return 0; }
void SetPlotSize(CMain*, int) {}
void SetRegionWidth(CMain*, int) {}
void SetServerGetInterval(int) {}
void SetLockPattern(int, CMain*) {}
void CreateSettingsDialog() {}
void DestroySettingsDialog() {}
void UncheckAutoPaintBox() {}
