// The air pressure, wet bulb and specific volume against published values:
// the ASHRAE Handbook Fundamentals (2017) ch. 1 (Table 1, Table 3, Example 1)
// and the open psychrometric library's test values at 954.61 hPa (500 m).
// Every case runs with the Hyland-Wexler formula, the one the Handbook uses.
//
// Sections: fixture · standard atmosphere · humidity ratio and volume at
// altitude · the Handbook's example at sea level and at 835 hPa · wet bulb
// round trips · the default pressure
#include <gtest/gtest.h>

#include <cmath>

#include "psychro/psychro.h"
#include "state/state.h"

// ---- Fixture ------------------------------------------------------------------------------

namespace {

class PressureTest : public ::testing::Test {
protected:
    CMain Main;
    void SetUp() override
    {
        pMain = &Main;
        Main.Formula = 3;
    }
    void TearDown() override
    {
        AirPressure = STANDARD_PRESSURE;
        pMain = nullptr;
    }
};

} // namespace

// ---- Standard atmosphere --------------------------------------------------------------------

TEST_F(PressureTest, StandardAtmosphereMatchesTheHandbooksTable)
{
    // Table 1 of the Handbook [kPa -> hPa]; the formula is the table's, so 0.01 hPa.
    struct Row { double Altitude; double Pressure; };
    const Row rows[] = {{-500, 1074.78}, {0, 1013.25}, {500, 954.61},
                        {1000, 898.75},  {1500, 845.56}, {4000, 616.40}};
    for (const Row& r : rows)
        EXPECT_NEAR(StandardAtmospherePressure(r.Altitude), r.Pressure, 0.01) << "altitude " << r.Altitude << " m";
    // The example: 1,600 m is about 835 hPa.
    EXPECT_NEAR(StandardAtmospherePressure(1600), 835.3, 0.1);
}

// ---- Humidity ratio and volume at altitude --------------------------------------------------

TEST_F(PressureTest, HumidityRatioAndVolumeAt500mMatchPublishedValues)
{
    AirPressure = 954.61; // hPa, 500 m
    // The library's values, 0.03 % (its own tolerance); 0.62198 against its
    // 0.621945 accounts for 0.006 %.
    EXPECT_NEAR(HumidityRatio(31.697), 0.0213603998047487, 0.0213603998047487 * 3e-4);
    EXPECT_NEAR(VaporPressureFromHumidityRatio(0.0213603998047487), 31.697, 31.697 * 3e-4);
    EXPECT_NEAR(SpecificVolume(30, 0.02), 0.940855374352943, 0.940855374352943 * 3e-4);
    EXPECT_NEAR(HumidityRatioFromWetBulb(30, 25), 0.0192281274241096, 0.0192281274241096 * 3e-4);
    EXPECT_NEAR(WetBulb(30, 0.0192281274241096), 25.0, 0.01);

    // Below freezing the library's value (-1 °C dry, -5 °C wet: 0.0012040) is
    // over ice (eq. 35); the chart's wet wick is water everywhere (eq. 33),
    // 4 % lower here, so only 5 %: the round trips are in the next test.
    EXPECT_NEAR(HumidityRatioFromWetBulb(-1, -5), 0.00120399819933844, 0.00120399819933844 * 0.05);

    // Dry air at sea level and 25 °C: Table 2 gives 0.8443 m3/kg, 0.1 %.
    AirPressure = STANDARD_PRESSURE;
    EXPECT_NEAR(SpecificVolume(25, 0.0), 0.8443, 0.8443 * 1e-3);
}

// ---- The Handbook's example at sea level and at 835 hPa -------------------------------------

TEST_F(PressureTest, HandbookExampleAtSeaLevelAndAt835hPa)
{
    // Example 1: air at 40 °C dry bulb and 20 °C thermodynamic wet bulb.
    // At 1013.25 hPa the values printed in the Handbook (dew point "about 7 °C").
    // At 835 hPa the same steps worked by hand with Table 3's 2.3392 kPa at
    // 20 °C: Ws* = 0.621945 * 2.3392 / (83.5 - 2.3392) = 0.017926; eq. 33
    // W = (2454.48 Ws* - 20.12) / 2491.68 = 0.009583; eq. 32
    // h = 40.24 + W (2501 + 74.4) = 64.92 kJ/kg; eq. 26 v = 0.287042 * 313.15 *
    // (1 + 1.607858 W) / 83.5 = 1.0931 m3/kg; pw = 83.5 W / (0.621945 + W) =
    // 1.2671 kPa, whose saturation temperature by eq. 6 is 10.47 °C.
    struct Row {
        double Pressure;                  // hPa
        double W, WTol;                   // kg/kg(DA)
        double H, HTol;                   // kJ/kg(DA)
        double V, VTol;                   // m3/kg(DA)
        double Dew, DewTol;               // °C
    };
    const Row rows[] = {
        {1013.25, 0.0065, 0.0001, 56.7, 0.1, 0.896, 0.896 * 0.005, 7.0, 0.5},
        {835.0, 0.009583, 0.00005, 64.92, 0.15, 1.0931, 0.002, 10.47, 0.1},
    };
    for (const Row& r : rows) {
        AirPressure = r.Pressure;
        const double w = HumidityRatioFromWetBulb(40, 20);
        EXPECT_NEAR(w, r.W, r.WTol) << r.Pressure << " hPa";
        EXPECT_NEAR(Enthalpy(40, w), r.H, r.HTol) << r.Pressure << " hPa";
        EXPECT_NEAR(SpecificVolume(40, w), r.V, r.VTol) << r.Pressure << " hPa";
        EXPECT_NEAR(DewPoint(w), r.Dew, r.DewTol) << r.Pressure << " hPa";
        EXPECT_NEAR(WetBulb(40, w), 20.0, 1e-6) << r.Pressure << " hPa";
    }
}

// ---- Wet bulb round trips ---------------------------------------------------------------------

TEST_F(PressureTest, WetBulbInvertsThePsychrometricEquationOverTheChart)
{
    // Over the chart's range, above and below freezing, at three pressures and
    // with every formula: the solved wet bulb gives back the humidity ratio,
    // lies between the dew point and the dry bulb, and equals the dry bulb at
    // saturation.
    for (int formula = 0; formula < 4; formula++) {
        Main.Formula = formula;
        for (double p : {1013.25, 954.61, 835.0}) {
            AirPressure = p;
            for (double t = -20; t <= 50; t += 5) {
                for (double rh : {5.0, 30.0, 60.0, 95.0}) {
                    const double x = HumidityRatio(VaporPressure(t, rh));
                    const double twb = WetBulb(t, x);
                    EXPECT_NEAR(HumidityRatioFromWetBulb(t, twb), x, 1e-9)
                        << "formula " << formula << ", " << p << " hPa, " << t << " °C, " << rh << " %";
                    EXPECT_LT(twb, t);
                    EXPECT_GT(twb, DewPoint(x) - 0.1);
                }
                EXPECT_EQ(WetBulb(t, SaturationHumidityRatio(t)), t);
            }
        }
    }
    EXPECT_TRUE(std::isnan(WetBulb(NAN, 0.01)));
    EXPECT_TRUE(std::isnan(WetBulb(20, NAN)));
}

TEST_F(PressureTest, LowerPressureRaisesHumidityRatioAndVolume)
{
    // The same air state at 835 hPa holds more water per kg of dry air than at
    // sea level (about 21 % at 25 °C), and a kg of it takes more room.
    AirPressure = STANDARD_PRESSURE;
    const double x0 = HumidityRatio(VaporPressure(25, 50));
    const double v0 = SpecificVolume(25, x0);
    AirPressure = 835.0;
    const double x1 = HumidityRatio(VaporPressure(25, 50));
    EXPECT_NEAR(x1 / x0, 1.218, 0.005);
    EXPECT_GT(SpecificVolume(25, x1), v0 * 1013.25 / 835.0);
    EXPECT_NEAR(HumidityRatioFromVolume(25, SpecificVolume(25, x1)), x1, 1e-12);
}

// ---- The default pressure -----------------------------------------------------------------------

TEST_F(PressureTest, DefaultPressureKeepsTheSeaLevelExpressionsBitForBit)
{
    // The expressions the program has always used, with the literal 1013.25.
    ASSERT_EQ(AirPressure, 1013.25);
    for (int formula = 0; formula < 4; formula++) {
        Main.Formula = formula;
        for (double t = -30; t <= 50; t += 0.7) {
            const double pw = VaporPressure(t, 63.0);
            const double x = 0.62198 * pw / (1013.25 - pw);
            EXPECT_EQ(HumidityRatio(pw), x);
            EXPECT_EQ(VaporPressureFromHumidityRatio(x), 1013.25 * x / (x + 0.62198));
        }
    }
}
