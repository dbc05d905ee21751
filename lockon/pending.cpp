// Temporary definitions until the lock-on module lands; delete each as it is built.
#include "lockon/lockon.h"
CLockOnSite* NewLockOnSite() { return nullptr; }
void DeleteLockOnSite(CLockOnSite*) {}
void CreateLockOnLetters() {}
void ChooseLockOnTarget() {}
void UpdateLockOn() {}
void DrawLockOn() {}
