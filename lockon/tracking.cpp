// Lock-on tracking: the record, the choice of the target point under the
// cursor and the marker animation, one step per frame.
//
// Sections: pointer geometry · the record · target choice · animation ·
// dropping a destroyed target
#include <cmath>
#include <cstdint>

#include "app/app.h"
#include "lockon/lockon.h"
#include "platform/kit.h"
#include "plots/plots.h"

// ---- Pointer geometry ------------------------------------------------------------------

// The halves are integer halves; the middle row and column count as upper and right.
int LockOnQuadrant(int mx, int my) {
    const int halfW = WindowWidth / 2;
    const int halfH = WindowHeight / 2;
    if (my <= halfH) return mx >= halfW ? 1 : 2;
    return mx < halfW ? 3 : 4;
}

// Squares are formed in integers and only the root in double. They are
// unsigned 64-bit (both runs are positive) so that no pointer position the kit
// may report can overflow them; inside any sane range the result is the one
// 32-bit squares would give.
double FarthestCornerDistance(int mx, int my) {
    const int64_t x = mx, y = my;
    const uint64_t dx = static_cast<uint64_t>(x > WindowWidth - x ? x : WindowWidth - x);
    const uint64_t dy = static_cast<uint64_t>(y > WindowHeight - y ? y : WindowHeight - y);
    return std::sqrt(static_cast<double>(dx * dx + dy * dy));
}

// ---- The record ----------------------------------------------------------------------------

// Armed from the start: the radii hold D, so a point under the pointer on the
// very first frame animates from these values.
CLockOnSite* NewLockOnSite() {
    CLockOnSite* site = new CLockOnSite{};
    int mx = 0, my = 0;
    KitGetMousePoint(&mx, &my);
    const int quadrant = LockOnQuadrant(mx, my);
    KitGetMousePoint(&mx, &my);
    const double d = FarthestCornerDistance(mx, my);

    site->LetterAlpha = 0;
    site->PulseAngle = 0.0;
    site->RingRadius = d;
    site->ShrinkStep = 0.0;
    for (double& r : site->AfterimageRadius) r = d;
    site->TickRingRadius = 0.0;
    site->CrossRingRadius = 0.0;
    site->RotationAngle = 0.0;
    site->FadeTime = 0.0;
    site->Quadrant = quadrant;
    site->LeaderDX = 30;
    site->LeaderDY = 30;
    site->pLockOnSite = nullptr;
    CLockOnSiteSum += static_cast<int>(sizeof(CLockOnSite));
    return site;
}

// Frees the record; the caller clears its own pointer to it.
void DeleteLockOnSite(CLockOnSite* site) {
    if (site == nullptr) return;
    site->pLockOnSite = nullptr;
    CLockOnSiteSum -= static_cast<int>(sizeof(CLockOnSite));
    delete site;
}

// ---- Target choice ---------------------------------------------------------------------------

// Hit when the point lies no farther than PlotSize from the mouse. A point
// farther than PlotSize along one axis is farther in all, so it is turned away
// before squaring: that keeps the squares small for points placed far off the
// surface, and changes no verdict.
static bool PointUnderMouse(const CPlot* plot, const CMain* main) {
    const int64_t dx = static_cast<int64_t>(plot->X) - main->MouseGraphX;
    const int64_t dy = static_cast<int64_t>(plot->Y) - main->MouseGraphY;
    const int64_t reach = main->PlotSize;
    if (dx > reach || dx < -reach || dy > reach || dy < -reach) return false;
    const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));  // chart pixels
    return d <= static_cast<double>(main->PlotSize);
}

// First hit in ring order (the point added last first); no nearest-point search.
int FindLockOnInPlotManage(CPlotManage* manage) {
    CMain* main = pMain;
    if (main == nullptr || main->pLockOn == nullptr || manage == nullptr || manage->pPlot == nullptr)
        return 0;
    const CPlot* sentinel = manage->pPlot;
    for (CPlot* plot = sentinel->pNext; plot != sentinel; plot = plot->pNext) {
        if (PointUnderMouse(plot, main)) {
            main->pLockOn->pLockOnSite = plot;
            return 1;
        }
    }
    return 0;
}

// Searches the snapshots of a ring from the newest to the oldest.
static int FindLockOnInRing(CPlotManage* sentinel) {
    if (sentinel == nullptr) return 0;
    for (CPlotManage* manage = sentinel->pPrev; manage != sentinel; manage = manage->pPrev)
        if (FindLockOnInPlotManage(manage)) return 1;
    return 0;
}

// The view decides which server snapshots are searched; the solo points are
// searched in both views. Runs before anything reads the target in a frame,
// so a point destroyed since the last frame is never used.
int ChooseLockOnTarget() {
    CMain* main = pMain;
    if (main == nullptr || main->pLockOn == nullptr) return 0;
    int found = 0;
    if (main->Animation == 1) {
        if (main->pCurrentPlotManage != nullptr && main->pCurrentPlotManage != main->pPlotManage)
            found = FindLockOnInPlotManage(main->pCurrentPlotManage);
    } else {
        found = FindLockOnInRing(main->pPlotManage);
    }
    if (!found) found = FindLockOnInRing(main->pSoloPlotManage);
    if (!found) main->pLockOn->pLockOnSite = nullptr;
    return found;
}

// ---- Animation ---------------------------------------------------------------------------------

// Shifts the radii one place older; the oldest drops out.
void PushAfterimage(CLockOnSite* site, double radius) {
    for (int i = LOCKON_AFTERIMAGES - 1; i >= 1; i--)
        site->AfterimageRadius[i] = site->AfterimageRadius[i - 1];
    site->AfterimageRadius[0] = radius;
}

static void FillAfterimages(CLockOnSite* site, double radius) {
    for (double& r : site->AfterimageRadius) r = radius;
}

// Without a target: set the start values of the pattern. Runs on every frame
// without a target, so the start radius of patterns 3 to 5 follows the pointer.
static void RearmLockOn(CLockOnSite* site, int pattern, int mx, int my) {
    if (pattern >= 0 && pattern <= 4) {
        site->LeaderDX = 30;
        site->LeaderDY = 30;
    }
    switch (pattern) {
        case 1:
            site->RingRadius = 0.0;
            break;
        case 2:
            site->RingRadius = 40.0;
            break;
        case 3:
        case 4:
            site->RingRadius = FarthestCornerDistance(mx, my);
            site->ShrinkStep = site->RingRadius / 20;
            if (pattern == 4) FillAfterimages(site, site->RingRadius);
            break;
        case 5:
            site->LeaderDX = 100;
            site->LeaderDY = 100;
            site->RingRadius = FarthestCornerDistance(mx, my);
            site->LetterAlpha = 0;
            site->ShrinkStep = site->RingRadius / 20;
            site->TickRingRadius = 0.0;
            site->CrossRingRadius = 0.0;
            site->RotationAngle = 0.0;
            site->PulseAngle = 0.0;
            site->FadeTime = 0.0;
            FillAfterimages(site, site->RingRadius);
            break;
        default:
            break;
    }
}

// Pattern 5 in its fixed order; the opacity uses PulseAngle and FadeTime from
// before their increase.
static void AdvanceScope(CLockOnSite* site) {
    site->RotationAngle -= 2.5;
    site->RingRadius -= site->ShrinkStep;
    site->TickRingRadius += 12;
    site->CrossRingRadius += 9;
    if (site->RotationAngle < -360) site->RotationAngle += 360;
    if (site->RingRadius < 20) site->RingRadius = 20;
    if (site->TickRingRadius > 120) site->TickRingRadius = 120;
    if (site->CrossRingRadius > 90) {
        site->CrossRingRadius = 90;
        const double alpha =
            std::sin(site->PulseAngle * 3.14159265359 / 180) * 40 + (1 - std::exp(-site->FadeTime)) * 220;
        site->LetterAlpha = static_cast<int>(alpha);
        site->FadeTime += 0.2;
        site->PulseAngle += 6;
        if (site->PulseAngle > 360) site->PulseAngle -= 360;
        if (site->LetterAlpha > 255) site->LetterAlpha = 255;
        if (site->LetterAlpha < 0) site->LetterAlpha = 0;
    }
    PushAfterimage(site, site->RingRadius);
}

// With a target: advance the animation of the pattern by one frame.
static void AdvanceLockOn(CLockOnSite* site, int pattern) {
    switch (pattern) {
        case 1:
            site->RingRadius += 2;
            if (site->RingRadius > 20) site->RingRadius = 20;
            break;
        case 2:
            site->RingRadius -= 2;
            if (site->RingRadius < 20) site->RingRadius = 20;
            break;
        case 3:
        case 4:
            site->RingRadius -= site->ShrinkStep;
            if (site->RingRadius < 20) site->RingRadius = 20;
            if (pattern == 4) PushAfterimage(site, site->RingRadius);
            break;
        case 5:
            AdvanceScope(site);
            break;
        default:
            break;
    }
}

// Quadrant follows the pointer in every state; the rest re-arms or advances.
int UpdateLockOnAt(CLockOnSite* site, int mx, int my) {
    if (site == nullptr || pMain == nullptr) return 1;
    site->Quadrant = LockOnQuadrant(mx, my);
    if (site->pLockOnSite == nullptr)
        RearmLockOn(site, pMain->LockPattern, mx, my);
    else
        AdvanceLockOn(site, pMain->LockPattern);
    return 1;
}

// The pointer as the kit reports it, not the position clamped to the window.
int UpdateLockOn() {
    if (pMain == nullptr || pMain->pLockOn == nullptr) return 1;
    int mx = 0, my = 0;
    KitGetMousePoint(&mx, &my);
    return UpdateLockOnAt(pMain->pLockOn, mx, my);
}

// ---- Dropping a destroyed target ------------------------------------------------------------------

// Compares addresses only: the point is still alive when the plots module calls this.
void ForgetLockOnPoint(const CPlot* plot) {
    if (pMain == nullptr || pMain->pLockOn == nullptr || plot == nullptr) return;
    if (pMain->pLockOn->pLockOnSite == plot) pMain->pLockOn->pLockOnSite = nullptr;
}
