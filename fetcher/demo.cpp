// Demo sites: a handful of rooms whose temperature and humidity drift the way
// air-conditioned rooms do, one of which (the warehouse) leaves the shipped
// comfort zone (20 ... 26 °C, 40 ... 65 %) from time to time and comes back.
#include <algorithm>
#include <cmath>

#include "fetcher/fetcher.h"

// Each second a site moves this share of the way towards where it is heading.
constexpr double PULL = 0.05;
constexpr double TEMP_DRIFT = 0.3;    // °C, largest steady step per second
constexpr double RH_DRIFT = 1.2;      // %, largest steady step per second
constexpr double TEMP_NOISE = 0.15;   // °C, largest random step per second
constexpr double RH_NOISE = 0.6;      // %, largest random step per second
constexpr double DAY_TEMP = 0.6;      // °C, amplitude of the slow swing
constexpr double DAY_PERIOD = 600.0;  // s of one slow swing (a compressed day)
// Settled sites never stray further than this from their base, which keeps
// them inside the comfort zone.
constexpr double CALM_TEMP_RANGE = 1.8;  // °C
constexpr double CALM_RH_RANGE = 7.0;    // %
// Where the wanderer heads during an excursion: warm and damp, outside the zone.
constexpr double OUT_TEMP = 30.5;  // °C
constexpr double OUT_RH = 77.0;    // %

// Uniform in [-1, 1].
static double Noise(CDemo* pDemo) {
    unsigned long long x = pDemo->Random;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    pDemo->Random = x;
    return static_cast<double>(x >> 11) / static_cast<double>(1ULL << 53) * 2.0 - 1.0;
}

// Whole seconds in [lo, hi].
static int Seconds(CDemo* pDemo, int lo, int hi) {
    return lo + static_cast<int>(std::lround((Noise(pDemo) + 1.0) * 0.5 * (hi - lo)));
}

void DemoStart(CDemo* pDemo, unsigned long long seed) {
    *pDemo = CDemo();
    pDemo->Random = seed ? seed : 0x9E3779B97F4A7C15ULL;
    pDemo->Sites = {
        {"本館事務所", 23.5, 50.0, 0, 0, 0}, {"第2会議室", 24.0, 55.0, 0, 0, 0},
        {"サーバー室", 22.2, 48.0, 0, 0, 0}, {"Lobby", 22.8, 52.0, 0, 0, 0},
        {"Lab B", 23.8, 56.0, 0, 0, 0},      {"倉庫", 23.0, 53.0, 1, 0, 0},
    };
    for (CDemoSite& s : pDemo->Sites) {
        s.Temp = s.BaseTemp;
        s.RH = s.BaseRH;
    }
    pDemo->PhaseLeft = Seconds(pDemo, 20, 40);  // the first excursion comes soon
}

void DemoStep(CDemo* pDemo) {
    pDemo->Tick++;
    if (--pDemo->PhaseLeft <= 0) {
        pDemo->Excursion = !pDemo->Excursion;
        pDemo->PhaseLeft = pDemo->Excursion ? Seconds(pDemo, 50, 80) : Seconds(pDemo, 60, 150);
    }
    const double swing = std::sin(2.0 * M_PI * static_cast<double>(pDemo->Tick) / DAY_PERIOD);
    for (size_t i = 0; i < pDemo->Sites.size(); i++) {
        CDemoSite& s = pDemo->Sites[i];
        const double phase = static_cast<double>(i) * 0.9;  // the rooms do not swing in step
        double toTemp = s.BaseTemp + DAY_TEMP * std::sin(2.0 * M_PI * pDemo->Tick / DAY_PERIOD + phase);
        double toRH = s.BaseRH - 2.0 * swing;
        if (s.Wanderer && pDemo->Excursion) {
            toTemp = OUT_TEMP;
            toRH = OUT_RH;
        }
        s.Temp += std::clamp(PULL * (toTemp - s.Temp), -TEMP_DRIFT, TEMP_DRIFT) + TEMP_NOISE * Noise(pDemo);
        s.RH += std::clamp(PULL * (toRH - s.RH), -RH_DRIFT, RH_DRIFT) + RH_NOISE * Noise(pDemo);
        if (!s.Wanderer) {
            s.Temp = std::clamp(s.Temp, s.BaseTemp - CALM_TEMP_RANGE, s.BaseTemp + CALM_TEMP_RANGE);
            s.RH = std::clamp(s.RH, s.BaseRH - CALM_RH_RANGE, s.BaseRH + CALM_RH_RANGE);
        }
        s.Temp = std::clamp(s.Temp, -30.0, 50.0);
        s.RH = std::clamp(s.RH, 1.0, 100.0);
    }
}

std::string FormatDemo(const CDemo& demo, long long utcSeconds) {
    std::string date, time, text;
    if (FormatStamp(utcSeconds, &date, &time) != 0) return text;
    // Two decimals are finer than a chart pixel (0.05 °C) and keep the file readable.
    for (const CDemoSite& s : demo.Sites)
        text += FormatRecordLine(s.Name, date, time, std::round(s.Temp * 100.0) / 100.0,
                                 std::round(s.RH * 100.0) / 100.0);
    return text;
}
