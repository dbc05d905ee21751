// Scenes the tests and benchmarks share: long histories of sites wandering
// over the chart, built through the program's own AddPlot and AppendPlotManage.
#pragma once

// Appends `snapshots` snapshots of `sites` sites ("site000", ...) dated
// 2024/05/01 at one-second steps from 00:00:00: each site starts at a random
// spot (std::srand(seed)) and wanders by a few hundredths of a degree and
// percent a snapshot. afterEach, when given, runs after each snapshot is linked.
void AddWanderingHistory(int sites, int snapshots, unsigned seed, void (*afterEach)() = nullptr);
