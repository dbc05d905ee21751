// Saturation pressure formulas against reference tables, the moist-air
// conversions both ways, and the dew-point and enthalpy searches.
//
// Sections: helpers · saturation vapour pressure · moist-air properties ·
// dew point · temperature at an enthalpy
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "app/app.h"
#include "psychro/psychro.h"

// ---- Helpers -------------------------------------------------------------------------

namespace {

const char* const FormulaNames[4] = {"Tetens", "Wagner", "Goff-Gratch", "Wexler-Hyland"};

class Psychro : public ::testing::Test {
protected:
    CMain Main;
    void SetUp() override { pMain = &Main; }
    void TearDown() override { pMain = nullptr; }
    void Use(int formula) { Main.Formula = formula; }
};

// Crossing of an increasing function f with zero in [lo, hi], to 1e-12 °C.
template <class F> double Bisect(F f, double lo, double hi)
{
    for (int i = 0; i < 200 && hi - lo > 1e-12; i++) {
        double mid = 0.5 * (lo + hi);
        (f(mid) > 0 ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
}

} // namespace

// ---- Saturation vapour pressure -----------------------------------------------------

TEST_F(Psychro, SaturationPressureMatchesReferenceValues)
{
    // Saturation pressure over liquid water [hPa]. 0..50 °C: IAPWS-95 (the values
    // tabulated in the ASHRAE Handbook Fundamentals). Below 0 °C, supercooled water
    // after Murphy & Koop (2005), eq. 10; there the reference itself is uncertain
    // by about 0.1-0.2 % and every formula here is an extrapolation.
    struct Row { double T; double Pws; };
    const Row rows[] = {
        {-30, 0.5094}, {-20, 1.2550}, {-10, 2.8645}, {0, 6.1121}, {10, 12.281},
        {20, 23.392},  {30, 42.469},  {40, 73.851},  {50, 123.52},
    };
    // Relative tolerances [%], at and above 0 °C and below it:
    // Tetens is a two-constant fit, good to 0.15 % from 0 to 50 °C but 1.5 % low
    // at -30 °C; Wagner (the old 1, 1.5, 3, 6 form) and Goff-Gratch (on the
    // 373.16 K steam point) stay within 0.07 % and 0.16 % above freezing;
    // Hyland-Wexler is the basis of the ASHRAE tables, within 0.025 %.
    // Below 0 °C Wagner, Goff-Gratch and Hyland-Wexler lie within 0.25 % of the
    // supercooled reference.
    const double tolWarm[4] = {0.2, 0.1, 0.2, 0.03};
    const double tolCold[4] = {1.8, 0.3, 0.3, 0.3};
    for (int f = 0; f < 4; f++) {
        Use(f);
        for (const Row& r : rows) {
            double got = VaporPressure(r.T, 100.0);
            double errPercent = (got / r.Pws - 1.0) * 100.0;
            double tol = r.T < 0 ? tolCold[f] : tolWarm[f];
            EXPECT_LE(std::fabs(errPercent), tol)
                << FormulaNames[f] << " t=" << r.T << " expected " << r.Pws << " hPa, got "
                << got << " hPa (" << errPercent << " %, tolerance " << tol << " %)";
        }
    }
}

TEST_F(Psychro, FormulasOrderedAtChartEnds)
{
    Use(0);
    EXPECT_EQ(VaporPressure(0.0, 100.0), 6.1078); // Tetens returns its constant exactly

    // Goff-Gratch lowest, then Tetens, Wexler-Hyland, Wagner highest; the
    // spread is within 0.02 hPa at 0 °C and 0.2 hPa at 50 °C (and -30 °C).
    struct Row { double T; double Spread; bool Ordered; };
    const Row rows[] = {{0.0, 0.02, true}, {50.0, 0.2, true}, {-30.0, 0.2, false}};
    for (const Row& r : rows) {
        double p[4];
        for (int f = 0; f < 4; f++) {
            Use(f);
            p[f] = VaporPressure(r.T, 100.0);
        }
        if (r.Ordered) {
            EXPECT_LT(p[2], p[0]) << "t=" << r.T << " Goff-Gratch " << p[2] << " Tetens " << p[0];
            EXPECT_LT(p[0], p[3]) << "t=" << r.T << " Tetens " << p[0] << " Wexler-Hyland " << p[3];
            EXPECT_LT(p[3], p[1]) << "t=" << r.T << " Wexler-Hyland " << p[3] << " Wagner " << p[1];
        }
        double lo = std::fmin(std::fmin(p[0], p[1]), std::fmin(p[2], p[3]));
        double hi = std::fmax(std::fmax(p[0], p[1]), std::fmax(p[2], p[3]));
        EXPECT_LT(hi - lo, r.Spread) << "t=" << r.T << " spread " << hi - lo << " hPa";
    }
}

TEST_F(Psychro, VapourPressureIsProportionalToRelativeHumidity)
{
    // pws * rh / 100: scaling rh by a power of two scales the result exactly.
    const double temps[] = {-30.0, -7.3, 0.0, 21.4, 50.0};
    for (int f = 0; f < 4; f++) {
        Use(f);
        for (double t : temps) {
            double sat = VaporPressure(t, 100.0);
            EXPECT_EQ(VaporPressure(t, 0.0), 0.0) << FormulaNames[f] << " t=" << t;
            EXPECT_EQ(VaporPressure(t, 50.0), sat / 2) << FormulaNames[f] << " t=" << t;
            EXPECT_EQ(VaporPressure(t, 200.0), sat * 2) << FormulaNames[f] << " t=" << t;
            EXPECT_EQ(VaporPressure(t, 100.0), (f == 0   ? VaporPressureTetens
                                                : f == 1 ? VaporPressureWagner
                                                : f == 2 ? VaporPressureGoffGratch
                                                         : VaporPressureWexlerHyland)(t, 100.0))
                << FormulaNames[f] << " t=" << t;
        }
    }
}

TEST_F(Psychro, UnknownFormulaGivesMinusOne)
{
    const int formulas[] = {-1, 4, 100, INT_MIN, INT_MAX};
    const double args[][2] = {{0, 100}, {25, 50}, {-30, 0}, {NAN, 50}, {INFINITY, 100}};
    for (int f : formulas) {
        Use(f);
        for (const auto& a : args)
            EXPECT_EQ(VaporPressure(a[0], a[1]), -1.0) << "Formula " << f << " t=" << a[0];
    }
}

TEST_F(Psychro, NonFiniteArgumentsPassThrough)
{
    for (int f = 0; f < 4; f++) {
        Use(f);
        EXPECT_TRUE(std::isnan(VaporPressure(NAN, 100.0))) << FormulaNames[f];
        EXPECT_TRUE(std::isnan(VaporPressure(20.0, NAN))) << FormulaNames[f];
        EXPECT_TRUE(std::isnan(HumidityRatio(NAN)));
        EXPECT_TRUE(std::isnan(Enthalpy(NAN, 0.01)));
    }
}

// ---- Moist-air properties -----------------------------------------------------------

TEST_F(Psychro, HumidityRatioAndVapourPressureRoundTrip)
{
    for (double x = 0.0005; x <= 0.1; x += 0.0005) { // kg/kg(DA)
        double pw = VaporPressureFromHumidityRatio(x);
        double back = HumidityRatio(pw);
        EXPECT_NEAR(back, x, 1e-15) << "x=" << x << " pw=" << pw;
        EXPECT_NEAR(VaporPressureFromHumidityRatio(back), pw, 1e-12 * pw) << "x=" << x;
    }
    EXPECT_EQ(HumidityRatio(0.0), 0.0);
    EXPECT_TRUE(std::isinf(HumidityRatio(1013.25))); // division by zero, passed on
    EXPECT_LT(HumidityRatio(1100.0), 0.0);
}

TEST_F(Psychro, EnthalpyAndHumidityRatioRoundTrip)
{
    EXPECT_EQ(Enthalpy(25.0, 0.010), (1.805 * 25 + 2501) * 0.010 + 1.006 * 25);
    for (double t = -30.0; t <= 50.0; t += 2.5)       // °C
        for (double x = 0.0; x <= 0.03; x += 0.0025) { // kg/kg(DA)
            double h = Enthalpy(t, x);
            double back = HumidityRatioFromEnthalpy(t, h);
            EXPECT_NEAR(back, x, 1e-15) << "t=" << t << " x=" << x << " h=" << h;
            EXPECT_NEAR(Enthalpy(t, back), h, 1e-12) << "t=" << t << " x=" << x;
        }
}

TEST_F(Psychro, SaturationHumidityRatioAtChartEnds)
{
    double at50[4];
    for (int f = 0; f < 4; f++) {
        Use(f);
        at50[f] = SaturationHumidityRatio(50.0);
        double at30 = SaturationHumidityRatio(-30.0);
        EXPECT_NEAR(at30, 0.00031, 0.00001) << FormulaNames[f] << " got " << at30 << " kg/kg";
        // About 86.2 g/kg at 50 °C: 0.62198 pws / (1013.25 - pws), no enhancement factor.
        EXPECT_NEAR(at50[f], 0.0862, 0.0005) << FormulaNames[f] << " got " << at50[f];
    }
    double lo = std::fmin(std::fmin(at50[0], at50[1]), std::fmin(at50[2], at50[3]));
    double hi = std::fmax(std::fmax(at50[0], at50[1]), std::fmax(at50[2], at50[3]));
    EXPECT_LT(hi - lo, 0.0002) << "spread at 50 °C " << (hi - lo) * 1000 << " g/kg";
}

// ---- Dew point ---------------------------------------------------------------------

TEST_F(Psychro, TetensDewPointInvertsTheFormWith2375)
{
    Use(0);
    for (double x = 0.0004; x <= 0.08; x *= 1.5) { // kg/kg(DA)
        double pw = VaporPressureFromHumidityRatio(x);
        double td = DewPoint(x);
        // Exact inverse of 6.1078 * 10^(7.5 td / (td + 237.5)) ...
        double with2375 = 6.1078 * pow(10.0, 7.5 * td / (td + 237.5));
        EXPECT_NEAR(with2375, pw, 1e-12 * pw) << "x=" << x << " td=" << td;
        // ... so against the 237.3 of the pressure formula it is close, not equal.
        double rel = VaporPressureTetens(td, 100.0) / pw - 1.0;
        EXPECT_GT(std::fabs(rel), 1e-5) << "x=" << x << " td=" << td;
        EXPECT_LT(std::fabs(rel), 3e-3) << "x=" << x << " td=" << td;
    }
    EXPECT_LT(DewPoint(0.0001), -40.0);
    EXPECT_TRUE(std::isnan(DewPoint(0.0)));
    EXPECT_TRUE(std::isnan(DewPoint(NAN)));
}

TEST_F(Psychro, SearchedDewPointLiesJustAboveTheCrossing)
{
    // The decimal search ends with a temperature whose saturation humidity ratio
    // is still above x, less than 0.1 °C above the true crossing (its later
    // passes run out of steps), minus 5e-9 °C.
    for (int f = 1; f < 4; f++) {
        Use(f);
        for (double tTrue = -29.5; tTrue <= 49.5; tTrue += 3.7) { // °C
            double x = SaturationHumidityRatio(tTrue);
            double td = DewPoint(x);
            double crossing =
                Bisect([x](double t) { return SaturationHumidityRatio(t) - x; }, -30.0, 51.0);
            EXPECT_GE(td, crossing - 1e-7) << FormulaNames[f] << " x=" << x;
            EXPECT_LT(td, crossing + 0.1) << FormulaNames[f] << " x=" << x;
            EXPECT_GT(SaturationHumidityRatio(td + 5e-9), x) << FormulaNames[f] << " x=" << x;
        }
    }
}

TEST_F(Psychro, SearchedDewPointCaps)
{
    // Upper limit: each pass first rises by its step, so x must be at or above
    // about s(51.111) for every pass to end at its first test.
    const double upper = 51.0 + 0.1 + 0.01 + 0.001 + 0.0001 + 0.00001 + 0.000001 - 5e-9;
    for (int f = 1; f < 4; f++) {
        Use(f);
        EXPECT_EQ(DewPoint(0.0001), -30.0) << FormulaNames[f]; // below s(-30), 0.3 g/kg
        EXPECT_EQ(DewPoint(0.0), -30.0) << FormulaNames[f];
        EXPECT_EQ(DewPoint(-INFINITY), -30.0) << FormulaNames[f];
        EXPECT_NEAR(DewPoint(SaturationHumidityRatio(51.2)), upper, 1e-9) << FormulaNames[f];
        EXPECT_NEAR(DewPoint(INFINITY), upper, 1e-9) << FormulaNames[f];
        EXPECT_TRUE(std::isnan(DewPoint(NAN))) << FormulaNames[f];
        // Between s(50) and s(51) the result lies between 50 and the upper limit.
        double td = DewPoint(0.5 * (SaturationHumidityRatio(50.0) + SaturationHumidityRatio(51.0)));
        EXPECT_GT(td, 50.0) << FormulaNames[f];
        EXPECT_LT(td, upper) << FormulaNames[f];
    }
    // An unknown formula makes every saturation humidity ratio -0.6 g/kg: the
    // search runs straight to its upper limit.
    Use(99);
    EXPECT_NEAR(DewPoint(0.0), upper, 1e-9);
    EXPECT_NEAR(DewPoint(0.01), upper, 1e-9);
}

// ---- Temperature at an enthalpy --------------------------------------------------

TEST_F(Psychro, TemperatureAtEnthalpyForTheChartLabels)
{
    // The relative-humidity labels of the chart: found to within 1e-6 °C.
    struct LabelUse { double H; double Rh; };
    std::vector<LabelUse> uses;
    for (double rh = 95; rh >= 20; rh -= 5) uses.push_back({87.5, rh});
    for (double rh = 90; rh >= 10; rh -= 10) uses.push_back({22.5, rh});
    uses.push_back({95.0, 27.0});
    for (int f = 0; f < 4; f++) {
        Use(f);
        for (const LabelUse& u : uses) {
            double t = TemperatureAtEnthalpy(u.H, u.Rh);
            double h = u.H, rh = u.Rh;
            double crossing = Bisect(
                [h, rh](double c) {
                    return HumidityRatio(VaporPressure(c, rh)) - HumidityRatioFromEnthalpy(c, h);
                },
                -30.0, 50.0);
            EXPECT_NEAR(t, crossing, 1e-6)
                << FormulaNames[f] << " h=" << h << " rh=" << rh << " expected " << crossing;
        }
    }
}

TEST_F(Psychro, TemperatureAtEnthalpyCapsAndBadInput)
{
    for (int f = 0; f < 4; f++) {
        Use(f);
        EXPECT_EQ(TemperatureAtEnthalpy(95.0, 17.0), 50.0) << FormulaNames[f];
        EXPECT_TRUE(std::isnan(TemperatureAtEnthalpy(NAN, 50.0))) << FormulaNames[f];
        EXPECT_TRUE(std::isnan(TemperatureAtEnthalpy(87.5, NAN))) << FormulaNames[f];
    }
    // Absurdly low enthalpies start the upward walk so low (or where c + 1 == c)
    // that it would never end; it gives up at the cap instead.
    Use(0);
    const double lows[] = {-1e6, -1e15, -1e300};
    for (double h : lows)
        EXPECT_EQ(TemperatureAtEnthalpy(h, 50.0), 50.0) << "h=" << h;
}
