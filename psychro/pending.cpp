// Temporary definitions until the psychrometrics module lands.
#include "psychro/psychro.h"
double VaporPressure(double, double) { return 0; }
