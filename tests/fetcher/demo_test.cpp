// Demo sites against the comfort-zone set shipped in the working-directory
// template: the settled rooms stay inside it, the wanderer leaves and comes
// back, every step is a plausible second of drift.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fetcher/fetcher.h"

namespace {

struct Zone {
    double TempMin, TempMax, RhMin, RhMax;  // °C, %
};

// The comfort set of the template's region file (the demo's sites are made
// to live in it; the template ships other sets beside it), read with the
// chart's own line format.
std::vector<Zone> TemplateZones(std::string* pSetName) {
    std::vector<Zone> zones;
    FILE* f = std::fopen(MIZAREL_SOURCE_DIR "/template/region/region.txt", "r");
    if (!f) return zones;
    *pSetName = "快適域";
    char name[260];
    double t1, rh1, t2, rh2, dp1, dp2;
    int mode, r, g, b;
    while (std::fscanf(f, "%259s %lf,%lf,%lf,%lf,%d,%lf,%lf,%d,%d,%d", name, &t1, &rh1, &t2, &rh2, &mode,
                       &dp1, &dp2, &r, &g, &b) == 11) {
        if (*pSetName != name) continue;
        // The check below covers temperature and humidity bounds; dew-point
        // bounds in the set would need it extended.
        EXPECT_EQ(mode, 0) << "region " << name;
        zones.push_back({std::fmin(t1, t2), std::fmax(t1, t2), std::fmin(rh1, rh2), std::fmax(rh1, rh2)});
    }
    std::fclose(f);
    return zones;
}

bool Inside(const std::vector<Zone>& zones, double temp, double rh) {
    for (const Zone& z : zones)
        if (temp >= z.TempMin && temp <= z.TempMax && rh >= z.RhMin && rh <= z.RhMax) return true;
    return false;
}

}  // namespace

TEST(FetcherDemo, SettledSitesStayInTheComfortSetAndTheWandererLeavesAndReturns) {
    std::string setName;
    const std::vector<Zone> zones = TemplateZones(&setName);
    ASSERT_FALSE(zones.empty()) << "template/region/region.txt holds no region";

    for (unsigned long long seed : {1ULL, 42ULL, 0xDEADBEEFULL, 20261215ULL}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        CDemo demo;
        DemoStart(&demo, seed);
        ASSERT_GE(demo.Sites.size(), 4u);
        int japanese = 0, wanderers = 0;
        for (const CDemoSite& s : demo.Sites) {
            japanese += static_cast<unsigned char>(s.Name[0]) >= 0x80;
            wanderers += s.Wanderer;
        }
        EXPECT_GE(japanese, 2);
        EXPECT_EQ(wanderers, 1);

        long long firstExit = -1, firstReturn = -1;
        int exits = 0;
        bool wasOutside = false;
        for (int t = 1; t <= 1800; t++) {  // half an hour of demo seconds
            std::vector<CDemoSite> before = demo.Sites;
            DemoStep(&demo);
            for (size_t i = 0; i < demo.Sites.size(); i++) {
                const CDemoSite& s = demo.Sites[i];
                EXPECT_LE(std::fabs(s.Temp - before[i].Temp), 0.5) << s.Name << " at " << t << " s";
                EXPECT_LE(std::fabs(s.RH - before[i].RH), 2.0) << s.Name << " at " << t << " s";
                const bool inside = Inside(zones, s.Temp, s.RH);
                if (!s.Wanderer) {
                    EXPECT_TRUE(inside) << s.Name << " left " << setName << " at " << t << " s: " << s.Temp
                                        << " C, " << s.RH << " %";
                    continue;
                }
                if (!inside && !wasOutside) {
                    exits++;
                    if (firstExit < 0) firstExit = t;
                }
                if (inside && wasOutside && firstReturn < 0) firstReturn = t;
                wasOutside = !inside;
            }
        }
        EXPECT_GE(firstExit, 1);
        EXPECT_LE(firstExit, 120) << "a new user should see an excursion within two minutes";
        EXPECT_GT(firstReturn, firstExit);
        EXPECT_GE(exits, 3);
    }
}

TEST(FetcherDemo, OneVersionIsOneStampedLinePerSite) {
    setenv("TZ", "JST-9", 1);
    tzset();
    CDemo demo;
    DemoStart(&demo, 7);
    for (int i = 0; i < 5; i++) DemoStep(&demo);
    const std::string text = FormatDemo(demo, 1797293103);
    size_t pos = 0;
    for (const CDemoSite& s : demo.Sites) {
        const size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        char name[260] = "", date[260] = "", time[260] = "";
        double temp = 0, rh = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%[^,],%s %[^,],%lf,%lf", name, date, time, &temp, &rh), 5)
            << line;
        EXPECT_EQ(std::string(name), s.Name);
        EXPECT_EQ(std::string(date) + " " + time, "2026/12/15 09:05:03");
        EXPECT_NEAR(temp, s.Temp, 0.005 + 1e-9) << line;
        EXPECT_NEAR(rh, s.RH, 0.005 + 1e-9) << line;
    }
    EXPECT_EQ(pos, text.size());
}
