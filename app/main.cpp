// Program entry.
#include "app/app.h"

int main() { return RunMizarel(); }
