// Lock-on: the target point under the cursor, the animated marker and the
// information panel on LockOnScreen.
//
// Sections: the record · construction · target choice · animation · drawing ·
// dropping a target that is being destroyed
#pragma once

struct CPlot;
struct CPlotManage;

// ---- The record -------------------------------------------------------------------

constexpr int LOCKON_AFTERIMAGES = 15;  // rings kept behind the current one (patterns 4, 5)

// The one lock-on state, owned by CMain::pLockOn. Armed (no target) or locked;
// UpdateLockOn re-arms it on every frame without a target.
struct CLockOnSite {
    int LetterAlpha;    // 0..255, opacity of the pattern-5 letters; 0 = no letters, no arrowheads
    double PulseAngle;  // degrees, phase of the pattern-5 opacity pulse
    double RingRadius;  // chart pixels, main ring (patterns 1 to 5)
    double ShrinkStep;  // chart pixels per frame (patterns 3 to 5)
    double AfterimageRadius[LOCKON_AFTERIMAGES];  // chart pixels, the last radii, [0] the newest
    double TickRingRadius;                        // chart pixels, pattern-5 ring with the 12 ticks
    double CrossRingRadius;  // chart pixels, pattern-5 ring with the strokes and arrowheads
    double RotationAngle;    // degrees, clockwise on screen; arrowheads and letters
    double FadeTime;         // time variable of the letters' fade-in
    int Quadrant;            // 1..4: quarter of the window holding the pointer (1 right-upper, anticlockwise)
    int LeaderDX;            // chart pixels, horizontal run of the panel's leader line (30, or 100)
    int LeaderDY;            // chart pixels, vertical run (30, or 100)
    CPlot* pLockOnSite;      // target point, not owned; set or cleared by ChooseLockOnTarget every
                             // frame, cleared by ForgetLockOnPoint when the point is destroyed
};

// ---- Construction -------------------------------------------------------------------

// Quarter of the window holding window pixel (mx, my): 1 right and upper,
// 2 left and upper, 3 left and lower, 4 right and lower. The middle column
// belongs to the right half, the middle row to the upper half.
int LockOnQuadrant(int mx, int my);
// Distance [window pixels] from (mx, my) to the farthest window corner.
double FarthestCornerDistance(int mx, int my);
// Makes the record from the kit's mouse position (read twice), counted in CLockOnSiteSum.
CLockOnSite* NewLockOnSite();
// Frees the record (null is ignored), counted off.
void DeleteLockOnSite(CLockOnSite* site);

// ---- Target choice -------------------------------------------------------------------

// Stores the point under the mouse (MouseGraphX/Y) in pLockOn->pLockOnSite:
// the shown snapshots newest first, then the solo points. 1 = found; 0 = none
// (the target is cleared).
int ChooseLockOnTarget();
// Stores the first point of the snapshot within PlotSize of the mouse, last
// added first. 1 = found; 0 = none (the target is left as it was).
int FindLockOnInPlotManage(CPlotManage* manage);

// ---- Animation ------------------------------------------------------------------------

// One animation step of pLockOn from the kit's mouse position. Returns 1.
int UpdateLockOn();
// One animation step of the record for the pointer at window pixel (mx, my). Returns 1.
int UpdateLockOnAt(CLockOnSite* site, int mx, int my);
// Shifts the afterimage radii one place older and puts radius first.
void PushAfterimage(CLockOnSite* site, double radius);

// ---- Drawing ------------------------------------------------------------------------------

// Cuts the twelve letter layers of "LOCKON" and "TARGET" from LargeFontHandle.
void CreateLockOnLetters();
// Draws the marker of LockPattern and the panel onto the current target
// (LockOnScreen, just cleared); nothing without a target. Leaves the blend mode at none.
void DrawLockOn();
// Draws the leader line and the panel of the target's values; nothing without a target.
void DrawLockOnPanel();

// ---- Dropping a target that is being destroyed -----------------------------------------

// Clears the target when it is this point. The plots module calls it for every
// point it is about to free, so no pointer to a freed point is ever kept.
void ForgetLockOnPoint(const CPlot* plot);
