// Temporary definitions until the plots module lands; delete each as it is built.
#include "plots/plots.h"
// Null is what AppendPlotManage, AppendSoloPlotManage and AddPlot each check first, returning
// without linking or adding anything.
CPlotManage* NewPlotManage(const char*, const char*) { return nullptr; }
// A null snapshot, as NewPlotManage gives here, needs no counters lowered, since none were raised
// for it.
void DestroyPlotManage(CPlotManage*) {}
CPlotNameColor* NewPlotNameColorSentinel() { return nullptr; }
void DeletePlotNameColor(CPlotNameColor*) {}
CPlotNameLockOn* NewPlotNameLockOn() { return nullptr; }
void DeletePlotNameLockOn(CPlotNameLockOn*) {}
void LoadColorSet() {}
void SaveColorSet() {}
void ClearPlots() {}
void ReadServerData() {}
void RedrawPlotScreen() {}
void RefreshPlotColors() {}
int UpdateNameLockOn() { return 0; }
void DrawTimeLabel(int, int, CPlotManage*) {}
void DrawNameLabel(CPlotNameColor*) {}
void DrawNameLockOn() {}
void ProcessInput() {}
