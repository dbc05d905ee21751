// Scenes the tests and benchmarks share.
#include "tests/support/scenes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plots/plots.h"
#include "psychro/psychro.h"

void AddWanderingHistory(int sites, int snapshots, unsigned seed, void (*afterEach)()) {
    // Resetting rand's sequence makes the same seed build the same history.
    std::srand(seed);
    std::vector<std::string> names(sites);
    std::vector<double> temp(sites), rh(sites);  // °C, %
    for (int s = 0; s < sites; s++) {
        char name[16];
        std::snprintf(name, sizeof name, "site%03d", s);
        names[s] = name;
        // Starts lie from 5 to 34.97 °C in steps of 0.03, and humidity from 20 to 79.94 % in steps
        // of 0.06.
        temp[s] = 5.0 + 30.0 * (std::rand() % 1000) / 1000.0;
        rh[s] = 20.0 + 60.0 * (std::rand() % 1000) / 1000.0;
    }
    for (int n = 0; n < snapshots; n++) {
        char time[16];
        // Turns snapshot n into hh:mm:ss, wrapping after 24 h on the fixed date; for example, n =
        // 3725 gives 01:02:05.
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", n / 3600 % 24, n / 60 % 60, n % 60);
        CPlotManage* m = NewPlotManage("2024/05/01", time);
        for (int s = 0; s < sites; s++) {
            // Each step moves temperature by -0.10 to +0.10 °C and humidity by -0.20 to +0.20 %,
            // clamped to the stated ranges.
            temp[s] = std::clamp(temp[s] + ((std::rand() % 21) - 10) * 0.01, 0.0, 40.0);
            rh[s] = std::clamp(rh[s] + ((std::rand() % 21) - 10) * 0.02, 5.0, 95.0);
            AddPlot(names[s].c_str(), temp[s], rh[s], HumidityRatio(VaporPressure(temp[s], rh[s])), m);
        }
        // The snapshot is linked only after all its sites are added.
        AppendPlotManage(m);
        if (afterEach != nullptr) afterEach();
    }
}
