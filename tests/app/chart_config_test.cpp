// The [chart] section on real files in a scratch directory: the pressure from
// pressure_hPa or altitude_m (pressure wins, and that is said once), values
// out of range or not numbers said and left out, the switches' defaults.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/app.h"
#include "psychro/psychro.h"
#include "tests/support/files.h"

namespace {

class ChartConfigTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Scratch.Enter("mz_chart_config", {"system"})); }
    void TearDown() override {
        AirPressure = STANDARD_PRESSURE;
        Scratch.Leave();
    }
    CScratchDir Scratch;
};

TEST_F(ChartConfigTest, PressureComesFromPressureOrAltitude) {
    struct Row {
        const char* File;
        double Pressure;   // hPa
        const char* Note;  // a part of what is said, "" for nothing
    };
    const double at1600 = StandardAtmospherePressure(1600);
    const Row rows[] = {
        {"", 1013.25, ""},
        {"[dialog]\nformula=1\n", 1013.25, ""},
        {"[chart]\npressure_hPa=835\n", 835.0, ""},
        {"[Chart]\r\nPRESSURE_HPA = 835.5 \r\n", 835.5, ""},
        {"[chart]\naltitude_m=1600\n", at1600, ""},
        {"[chart]\naltitude_m=0\n", StandardAtmospherePressure(0), ""},
        {"[chart]\naltitude_m=1600\npressure_hPa=900\n", 900.0, "are both given"},
        {"[chart]\npressure_hPa=900\naltitude_m=1600\n", 900.0, "pressure_hPa=900"},
        // A bad value is said and left out; the other key still counts.
        {"[chart]\npressure_hPa=abc\naltitude_m=1600\n", at1600, "pressure_hPa=abc is not"},
        {"[chart]\npressure_hPa=835hPa\n", 1013.25, "is not a pressure"},
        {"[chart]\npressure_hPa=299.9\n", 1013.25, "is not a pressure"},
        {"[chart]\npressure_hPa=1100.1\n", 1013.25, "is not a pressure"},
        {"[chart]\npressure_hPa=300\n", 300.0, ""},
        {"[chart]\npressure_hPa=nan\n", 1013.25, "is not a pressure"},
        {"[chart]\naltitude_m=9001\n", 1013.25, "is not an altitude"},
        {"[chart]\naltitude_m=-501\n", 1013.25, "is not an altitude"},
        {"[chart]\npressure_hPa=\n", 1013.25, ""},  // no value: as if missing
        {"[chart]\n;pressure_hPa=835\n", 1013.25, ""},
        {"[other]\npressure_hPa=835\n[chart]\n", 1013.25, ""},
    };
    for (const Row& r : rows) {
        WriteFile("system/config.ini", r.File);
        std::string notes;
        EXPECT_EQ(ChartPressureOf("system/config.ini", &notes), r.Pressure) << r.File;
        if (r.Note[0] == 0) {
            EXPECT_EQ(notes, "") << r.File;
        } else {
            EXPECT_NE(notes.find(r.Note), std::string::npos) << r.File << " said: " << notes;
        }
        // One line per problem, each ending in a line break.
        if (!notes.empty()) {
            EXPECT_EQ(notes.back(), '\n');
        }
    }
    std::string notes;
    EXPECT_EQ(ChartPressureOf("system/no-such-file.ini", &notes), 1013.25);
    EXPECT_EQ(notes, "");
}

TEST_F(ChartConfigTest, LoadChartPressureSetsTheProgramsPressure) {
    WriteFile("system/config.ini", "[chart]\naltitude_m=1600\n");
    LoadChartPressure();
    EXPECT_EQ(AirPressure, StandardAtmospherePressure(1600));
    WriteFile("system/config.ini", "[trend]\ntrend_hours=3\n");
    LoadChartPressure();
    EXPECT_EQ(AirPressure, 1013.25);
}

TEST_F(ChartConfigTest, SwitchesDefaultToOffAndReadNonZeroAsOn) {
    struct Row {
        const char* File;
        int WetBulb, Volume, More, Units;
    };
    const Row rows[] = {
        {"", 0, 0, 0, 0},
        {"[chart]\nwet_bulb_lines=1\n", 1, 0, 0, 0},
        {"[chart]\nvolume_lines=1\n", 0, 1, 0, 0},
        {"[chart]\nreadout_more=1\n", 0, 0, 1, 0},
        {"[chart]\nwet_bulb_lines=2\nvolume_lines=-1\nreadout_more=0\n", 1, 1, 0, 0},
        {"[chart]\nwet_bulb_lines=yes\n", 0, 0, 0, 0},  // not a number: 0
        {"[dialog]\nwet_bulb_lines=1\n", 0, 0, 0, 0},   // another section's key
        {"[chart]\nunits=IP\n", 0, 0, 0, 1},
        {"[chart]\nunits = ip\n", 0, 0, 0, 1},
        {"[chart]\nunits=SI\n", 0, 0, 0, 0},
        {"[chart]\nunits=imperial\n", 0, 0, 0, 0},  // said on stderr, SI
    };
    for (const Row& r : rows) {
        WriteFile("system/config.ini", r.File);
        CMain m;
        m.WetBulbLines = m.VolumeLines = m.ReadoutMore = m.Units = -7;
        LoadChartSettings(&m);
        EXPECT_EQ(m.WetBulbLines, r.WetBulb) << r.File;
        EXPECT_EQ(m.VolumeLines, r.Volume) << r.File;
        EXPECT_EQ(m.ReadoutMore, r.More) << r.File;
        EXPECT_EQ(m.Units, r.Units) << r.File;
    }
}

}  // namespace
