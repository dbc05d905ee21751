// Temporary definitions until the chart module lands; delete each as it is built.
#include "chart/chart.h"
void PanByMouseDrag() {}
void PanByKeys() {}
void UpdateMouseGraph() {}
void UpdateCursorProperties() {}
void DrawChartBackground() {}
void DrawCursorReadout() {}
void DrawStickyScales() {}
