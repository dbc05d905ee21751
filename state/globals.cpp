// Program-wide values and record counters.
#include "state/state.h"

int WindowWidth = 800;
int WindowHeight = 600;
// Null until start-up builds CMain; CurrentFormula dereferences it whenever ThreadFormula is below
// zero, so such calls need it set.
CMain* pMain = nullptr;
char StartupDirectory[1024] = {};
void* SettingsDialog = nullptr;
double AirPressure = STANDARD_PRESSURE;
thread_local int ThreadFormula = -1;

int CMainSum = 0;
int CPlotManageSum = 0;
int CPlotSum = 0;
int CPlotNameColorSum = 0;
int CWarningRegionSum = 0;
int CLockOnSiteSum = 0;
int CPlotNameLockOnSum = 0;
int ManageNum = 0;
int PlotNum = 0;
int PlotNameColor = 0;

unsigned long long PointGeneration = 1;
// Stays null until the lock-on builds its record, so a caller has to test it before calling.
void (*PlotFreedHook)(const CPlot* plot) = nullptr;
