// Lock-on drawing: the letter layers cut at start, and every frame the marker
// of the selected pattern and the information panel on LockOnScreen.
//
// Sections: polar positions · letter layers · marker · panel
#include <cmath>
#include <cstdio>
#include <cstring>

#include "state/state.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"
#include "psychro/psychro.h"
#include "platform/lang.h"

// ---- Polar positions ----------------------------------------------------------------------
// Angles are degrees measured clockwise on screen from straight up.

constexpr int RING_THICKNESS = 4;      // pixels
constexpr int LETTER_HEIGHT = 26;      // pixels, the letter layers' height
constexpr double LETTER_RADIUS = 105;  // chart pixels from the target to the letters' centres

static double Radians(double degrees) { return degrees * 3.14159265359 / 180; }

// Offset Q(r, theta) from the target.
static int OffsetX(double r, double theta) { return static_cast<int>(r * std::sin(Radians(theta))); }
static int OffsetY(double r, double theta) { return -static_cast<int>(r * std::cos(Radians(theta))); }

struct CTargetPoint {
    int X, Y;  // chart pixels of the target
};

static void DrawRing(const CTargetPoint& t, double radius, int color) {
    KitDrawCircle(t.X, t.Y, static_cast<int>(radius), color, 0, RING_THICKNESS);
}

// A line along the ray theta from radius r1 to radius r2.
static void DrawRay(const CTargetPoint& t, double r1, double r2, double theta, int color, int thickness) {
    KitDrawLine(t.X + OffsetX(r1, theta), t.Y + OffsetY(r1, theta), t.X + OffsetX(r2, theta),
                t.Y + OffsetY(r2, theta), color, thickness);
}

// ---- Letter layers ---------------------------------------------------------------------------

// Each layer is one character wide; the word is drawn from that character on
// and what lies beyond the layer's right edge is cut off.
static void CutLetters(const char* word, int* handles) {
    CMain* main = pMain;
    for (int i = 0; i < 6; i++) {
        const int w = KitGetTextWidth(word + i, 1, main->LargeFontHandle);
        handles[i] = KitMakeLayer(w, LETTER_HEIGHT, 1);
    }
    for (int i = 0; i < 6; i++) {
        KitSetDrawTarget(handles[i]);
        KitClearDrawTarget();
        KitDrawText(0, 0, word + i, main->LockOnLabelColor, main->LargeFontHandle,
                    main->LockOnLabelEdgeColor);
    }
}

// Called once by the CMain construction, after the fonts exist.
void CreateLockOnLetters() {
    CMain* main = pMain;
    if (main == nullptr) return;
    CutLetters("LOCKON", main->LockOnLetters);
    CutLetters("TARGET", main->TargetLetters);
    KitSetDrawTarget(KIT_BACK_BUFFER);
}

// ---- Marker ---------------------------------------------------------------------------------------

// Oldest first; the oldest at opacity 0, the newest (the current radius) at 238.
static void DrawAfterimages(const CLockOnSite* site, const CTargetPoint& t, int color) {
    for (int i = LOCKON_AFTERIMAGES - 1; i >= 0; i--) {
        KitSetBlendMode(KIT_BLEND_ALPHA, 17 * (14 - i));
        DrawRing(t, site->AfterimageRadius[i], color);
    }
    KitSetBlendMode(KIT_BLEND_NONE, 0);
}

// A triangle of side 20 with its tip on the cross ring at theta0, opening outward.
static void DrawArrowhead(const CTargetPoint& t, double crossRadius, double theta0, int color) {
    const int bx = t.X + OffsetX(crossRadius, theta0);
    const int by = t.Y + OffsetY(crossRadius, theta0);
    const int v1x = bx + OffsetX(20, theta0 + 30);
    const int v1y = by + OffsetY(20, theta0 + 30);
    const int v2x = bx + OffsetX(20, theta0 - 30);
    const int v2y = by + OffsetY(20, theta0 - 30);
    KitDrawLine(bx, by, v1x, v1y, color, 4);
    KitDrawLine(v1x, v1y, v2x, v2y, color, 4);
    KitDrawLine(v2x, v2y, bx, by, color, 4);
}

// "LOCKON" clockwise on the letter circle, each letter's top outward, and
// "TARGET" the same way on the opposite side.
static void DrawLetters(const CLockOnSite* site, const CTargetPoint& t) {
    const CMain* main = pMain;
    KitSetBlendMode(KIT_BLEND_ALPHA, site->LetterAlpha);
    for (int k = 0; k < 6; k++) {
        const double phi = site->RotationAngle + 12 * k;
        KitDrawRotaImage(t.X + OffsetX(LETTER_RADIUS, phi), t.Y + OffsetY(LETTER_RADIUS, phi), 1.0,
                         Radians(phi), main->LockOnLetters[k], 1, 0);
        KitDrawRotaImage(t.X + OffsetX(LETTER_RADIUS, phi - 180), t.Y + OffsetY(LETTER_RADIUS, phi - 180),
                         1.0, Radians(phi - 180), main->TargetLetters[k], 1, 0);
    }
    KitSetBlendMode(KIT_BLEND_NONE, 0);
}

// Pattern 5's scope: tick ring, ticks, cross ring, strokes, then while the
// letters are visible the arrowheads and the letters.
static void DrawScope(const CLockOnSite* site, const CTargetPoint& t, int color) {
    DrawRing(t, site->TickRingRadius, color);
    for (int theta = 0; theta < 360; theta += 30) {
        const bool major = theta % 90 == 0;
        DrawRay(t, site->TickRingRadius, site->TickRingRadius + (major ? 30 : 15), theta, color,
                major ? 4 : 2);
    }
    DrawRing(t, site->CrossRingRadius, color);
    for (int theta = 45; theta < 360; theta += 90)
        DrawRay(t, site->CrossRingRadius - 60, site->CrossRingRadius + 20, theta, color, 2);
    if (site->LetterAlpha == 0) return;
    DrawArrowhead(t, site->CrossRingRadius, site->RotationAngle + 126, color);
    DrawArrowhead(t, site->CrossRingRadius, site->RotationAngle - 54, color);
    DrawLetters(site, t);
}

// Draws onto the selected target (LockOnScreen, cleared by the frame).
void DrawLockOn() {
    const CMain* main = pMain;
    if (main == nullptr || main->pLockOn == nullptr) return;
    const CLockOnSite* site = main->pLockOn;
    if (site->pLockOnSite == nullptr) return;
    const CTargetPoint t{site->pLockOnSite->X, site->pLockOnSite->Y};
    const int color = main->LockOnColor;
    switch (main->LockPattern) {
        case 0:
            DrawRing(t, 20, color);
            break;
        case 1:
        case 2:
        case 3:
            DrawRing(t, site->RingRadius, color);
            break;
        case 4:
            DrawAfterimages(site, t, color);
            break;
        case 5:
            DrawScope(site, t, color);
            DrawAfterimages(site, t, color);
            break;
        default:
            break;
    }
    DrawLockOnPanel();
}

// ---- Panel -----------------------------------------------------------------------------------------

constexpr int PANEL_ROWS = 8;
constexpr int PANEL_ROW_PITCH = 18;   // chart pixels between row tops
constexpr int PANEL_BOX_HEIGHT = 15;  // chart pixels

// Sides of the panel by quadrant: towards the middle of the window.
static int PanelSideX(int quadrant) { return quadrant == 2 || quadrant == 3 ? 1 : -1; }
static int PanelSideY(int quadrant) { return quadrant == 3 || quadrant == 4 ? -1 : 1; }

// One row: a white box as wide as the text, then the text.
static void DrawPanelRow(int x0, int y, const char* text) {
    const CMain* main = pMain;
    const int w = KitGetTextWidth(text, static_cast<int>(std::strlen(text)), main->PanelFontHandle);
    KitDrawBox(x0, y, x0 + w, y + PANEL_BOX_HEIGHT, KitColor(255, 255, 255), 1);
    KitDrawText(x0, y, text, main->PanelTextColor, main->PanelFontHandle);
}

// Room for any double in the panel's formats, far-off values included.
constexpr size_t PANEL_TEXT_BYTES = 512;

// A row of a value, formatted once for its width and its text.
static void DrawPanelValue(int x0, int y, const char* format, double value) {
    char text[PANEL_TEXT_BYTES];
    std::snprintf(text, sizeof text, format, value);
    DrawPanelRow(x0, y, text);
}

// Rows below the elbow close up over left-out rows; rows above it keep fixed slots.
void DrawLockOnPanel() {
    const CMain* main = pMain;
    if (main == nullptr || main->pLockOn == nullptr) return;
    const CLockOnSite* site = main->pLockOn;
    const CPlot* plot = site->pLockOnSite;
    if (plot == nullptr) return;

    const double temp = plot->Temp;          // °C
    const double rh = plot->RH;              // %
    const double humidity = plot->Humidity;  // kg/kg(DA)
    const bool ip = main->Units == 1;  // [chart] units=IP: °F, lb/lb, Btu/lb, ft3/lb
    const double tempF = FahrenheitFromCelsius(temp);
    char humidityText[PANEL_TEXT_BYTES];
    std::snprintf(humidityText, sizeof humidityText, ip ? "%0.4f[lb/lb(DA)]" : "%0.4f[kg/kg(DA)]", humidity);
    const int w = KitGetTextWidth(humidityText, static_cast<int>(std::strlen(humidityText)), main->PanelFontHandle);
    const int sx = PanelSideX(site->Quadrant);
    const int sy = PanelSideY(site->Quadrant);
    const int ex = plot->X + sx * site->LeaderDX;
    const int ey = plot->Y + sy * site->LeaderDY;
    KitDrawLine(plot->X, plot->Y, ex, ey, main->LockOnColor, 3);
    KitDrawLine(ex, ey, ex + sx * w, ey, main->LockOnColor, 3);
    const int x0 = sx == -1 ? ex - w : ex;

    static const char kEmpty[] = "";
    const CPlotManage* owner = plot->pOwner;
    const char* texts[3] = {plot->Name, owner ? owner->Date : kEmpty, owner ? owner->Time : kEmpty};
    // [chart] readout_more adds wet bulb and specific volume below the enthalpy.
    const int rows = main->ReadoutMore ? PANEL_ROWS + 2 : PANEL_ROWS;
    int drawn = 0;
    for (int row = 0; row < rows; row++) {
        if (row < 3 && texts[row][0] == 0) continue;
        const int y = sy == 1 ? ey + 3 + PANEL_ROW_PITCH * drawn : ey - PANEL_ROW_PITCH * rows + PANEL_ROW_PITCH * row;
        switch (row) {
            case 0:
            case 1:
            case 2:
                DrawPanelRow(x0, y, texts[row]);
                break;
            case 3:
                if (ip)
                    DrawPanelValue(x0, y, "%0.1f[°F]", tempF);
                else
                    DrawPanelValue(x0, y, "%0.1f[℃]", temp);
                break;
            case 4:
                DrawPanelValue(x0, y, Tr("%0.1f[％]"), rh);
                break;
            case 5:
                if (ip)
                    DrawPanelValue(x0, y, "%0.1f[°FDP]", FahrenheitFromCelsius(DewPoint(humidity)));
                else
                    DrawPanelValue(x0, y, "%0.1f[℃DP]", DewPoint(humidity));
                break;
            case 6:
                DrawPanelRow(x0, y, humidityText);
                break;
            case 7:
                if (ip)
                    DrawPanelValue(x0, y, "%0.1f[Btu/lb]", EnthalpyIP(tempF, humidity));
                else
                    DrawPanelValue(x0, y, "%0.1f[kJ/kg]", Enthalpy(temp, humidity));
                break;
            case 8:
                if (ip)
                    DrawPanelValue(x0, y, "%0.1f[°FWB]", FahrenheitFromCelsius(WetBulb(temp, humidity)));
                else
                    DrawPanelValue(x0, y, "%0.1f[℃WB]", WetBulb(temp, humidity));
                break;
            default:
                if (ip)
                    DrawPanelValue(x0, y, "%0.2f[ft3/lb(DA)]", CubicFeetPerPound(SpecificVolume(temp, humidity)));
                else
                    DrawPanelValue(x0, y, "%0.3f[m3/kg(DA)]", SpecificVolume(temp, humidity));
                break;
        }
        drawn++;
    }
}
