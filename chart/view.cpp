// Chart-surface maps and the view: panning by mouse drag and arrow keys, the
// clamp that keeps the window inside the chart, and the mouse on the chart.
//
// Sections: maps · view clamp · panning · mouse on the chart
#include <climits>
#include <cmath>

#include "state/state.h"
#include "chart/chart.h"
#include "platform/kit.h"

// ---- Maps --------------------------------------------------------------------

double ChartXFromTemp(double t) { return (t + 30) * 20 + 152; }

// The factors 25 and 1000 are applied one after the other; pixel rows of the
// grid depend on this order.
double ChartYFromHumidity(double x) { return 1173 - x * 25 * 1000; }

double TempFromChartX(double X) { return (X - 152) / 20 - 30; }

double HumidityFromChartY(double Y) { return (1173 - Y) / 25 / 1000; }

int TruncPixel(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// ---- View clamp ----------------------------------------------------------------

// Keeps the window inside the 1904 x 1346 chart: the offsets end up within
// ±(952 - W/2) and ±(673 - H/2) window pixels.
static void ClampView() {
    CMain* m = pMain;
    const int halfW = WindowWidth / 2;
    const int halfH = WindowHeight / 2;
    if (TruncPixel(m->ViewOffsetX + halfW) > 952) m->ViewOffsetX = 952 - halfW;
    if (m->ViewOffsetX - halfW < -952) m->ViewOffsetX = halfW - 952;
    if (TruncPixel(m->ViewOffsetY + halfH) > 673) m->ViewOffsetY = 673 - halfH;
    if (m->ViewOffsetY - halfH < -673) m->ViewOffsetY = halfH - 673;
}

// ---- Panning ---------------------------------------------------------------------

static int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void PanByMouseDrag() {
    CMain* m = pMain;
    m->PrevMouseX = m->MouseX;
    m->PrevMouseY = m->MouseY;
    KitGetMousePoint(&m->MouseX, &m->MouseY);
    if (m->MouseLeft == 1 && m->PrevMouseLeft == 0) {
        // The button went down in this frame: the drag starts here and moves
        // nothing yet. The start is clamped like MouseX/MouseY below, so a
        // press with the pointer beyond the window edge does not jump either.
        KitGetMousePoint(&m->PrevMouseX, &m->PrevMouseY);
        m->PrevMouseX = ClampInt(m->PrevMouseX, 0, WindowWidth - 1);
        m->PrevMouseY = ClampInt(m->PrevMouseY, 0, WindowHeight - 1);
    }
    m->MouseX = ClampInt(m->MouseX, 0, WindowWidth - 1);
    m->MouseY = ClampInt(m->MouseY, 0, WindowHeight - 1);
    if (m->MouseLeft != 1) return;
    m->ViewOffsetX += m->MouseX - m->PrevMouseX;
    m->ViewOffsetY += m->MouseY - m->PrevMouseY;
    ClampView();
}

// Up wins over Down and Left over Right; the clamp runs even with no key held.
void PanByKeys() {
    CMain* m = pMain;
    double dy = 0.0;  // window pixels
    if (m->KeyUp == 1)
        dy = m->ScrollStep;
    else if (m->KeyDown == 1)
        dy = -m->ScrollStep;
    double dx = 0.0;  // window pixels
    if (m->KeyLeft == 1)
        dx = m->ScrollStep;
    else if (m->KeyRight == 1)
        dx = -m->ScrollStep;
    m->ViewOffsetX += dx;
    m->ViewOffsetY += dy;
    ClampView();
}

// ---- Mouse on the chart ------------------------------------------------------------

void UpdateMouseGraph() {
    CMain* m = pMain;
    m->MouseGraphX = (CHART_WIDTH - WindowWidth) / 2 + m->MouseX - TruncPixel(m->ViewOffsetX);
    m->MouseGraphY = (CHART_HEIGHT - WindowHeight) / 2 + m->MouseY - TruncPixel(m->ViewOffsetY);
}
