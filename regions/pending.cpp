// Temporary definitions until the regions module lands; delete each as it is built.
#include "regions/regions.h"
CWarningRegion* NewWarningRegionSentinel() { return nullptr; }
void DeleteWarningRegion(CWarningRegion*) {}
void LoadRegionFile() {}
void FreeRegionList() {}
void DrawRegionSet(const char*) {}
