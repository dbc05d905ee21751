// Program entry.
#include "app/app.h"

int main() { return RunMizarel() == 0 ? 0 : 1; }
