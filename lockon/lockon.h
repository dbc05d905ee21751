// Lock-on: the target point under the cursor, the animated marker and the
// information panel on LockOnScreen.
#pragma once

struct CLockOnSite;

// Makes / frees the lock-on record, counted.
CLockOnSite* NewLockOnSite();
void DeleteLockOnSite(CLockOnSite* site);
// Cuts the twelve letter layers of "LOCKON" and "TARGET".
void CreateLockOnLetters();
// Chooses the point under the cursor as the target.
void ChooseLockOnTarget();
// Advances the marker animation by one frame.
void UpdateLockOn();
// Draws the marker and the panel onto the current target (LockOnScreen).
void DrawLockOn();
