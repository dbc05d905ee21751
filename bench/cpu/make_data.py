#!/usr/bin/env python3
"""make_data.py PATH SITES STEPS: a saved data file of SITES sites over STEPS
time steps one second apart (SITES x STEPS points). Site 0 reads 22.0 degC and
50.0 % at every step, so its points lie on one chart pixel (cpu_run.py rests
the pointer there); the others wander over the chart from fixed starts."""
import random
import sys

path, sites, steps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(12345)
temp = [5.0 + 30.0 * rng.random() for _ in range(sites)]
rh = [20.0 + 60.0 * rng.random() for _ in range(sites)]
temp[0], rh[0] = 22.0, 50.0
with open(path, "w") as f:
    f.write("IEEE1888ServerData saved %d\n" % sites)
    for step in range(steps):
        stamp = "2024/05/01 %02d:%02d:%02d" % (step // 3600, step // 60 % 60, step % 60)
        lines = []
        for s in range(1, sites):
            temp[s] = min(40.0, max(0.0, temp[s] + rng.randint(-10, 10) * 0.01))
            rh[s] = min(95.0, max(5.0, rh[s] + rng.randint(-10, 10) * 0.02))
        for s in range(sites):
            lines.append("site%03d,%s,%.1f,%.1f\n" % (s, stamp, temp[s], rh[s]))
        f.write("".join(lines))
