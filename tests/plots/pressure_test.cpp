// A reading at the site's pressure: at 835 hPa the point of a server reading
// lands on the row of its humidity ratio at 835 hPa, not at sea level's.
#include <cmath>
#include <cstdio>
#include <string>

#include "chart/chart.h"
#include "psychro/psychro.h"
#include "tests/support/fixtures.h"

namespace {

class PressurePlotsTest : public PlotsTest {
  protected:
    void TearDown() override {
        AirPressure = STANDARD_PRESSURE;
        PlotsTest::TearDown();
    }
};

TEST_F(PressurePlotsTest, ReadingLandsOnItsHumidityRatioAt835hPa) {
    // Tetens at 25 °C: 31.6686 hPa saturated, so 15.83 hPa at 50 %. Humidity
    // ratio 0.62198 pw / (p - pw): 0.012064 at 835 hPa, 0.009871 at sea level,
    // 55 rows apart on the chart.
    struct Row {
        double Pressure;  // hPa
        double Temp, RH;  // °C, %
    };
    const Row rows[] = {{835.0, 25.0, 50.0}, {835.0, 5.0, 90.0}, {1013.25, 25.0, 50.0}, {700.0, 30.0, 70.0}};
    int day = 1;
    for (const Row& r : rows) {
        AirPressure = r.Pressure;
        const double pws = 6.1078 * std::pow(10.0, 7.5 * r.Temp / (r.Temp + 237.3));  // hPa
        const double pw = pws * r.RH / 100.0;
        const double x = 0.62198 * pw / (r.Pressure - pw);  // kg/kg(DA)
        const int row = static_cast<int>(1173 - static_cast<double>(static_cast<float>(x)) * 25000);

        char line[128];
        std::snprintf(line, sizeof line, "site,2024/05/%02d 12:00:00,%g,%g\n", day++, r.Temp, r.RH);
        WriteFile("server_data/server_data.txt", line);
        ReadServerData();
        CPlot* p = SnapshotPoints(pMain->pCurrentPlotManage)[0];
        EXPECT_NEAR(p->Humidity, x, 1e-6) << r.Pressure << " hPa";
        EXPECT_NEAR(p->Y, row, 1) << r.Pressure << " hPa";
        EXPECT_EQ(p->X, static_cast<int>((r.Temp + 30) * 20 + 152));
        // The point is drawn there: its colour at its centre on PlotScreen.
        EXPECT_EQ(PlotScreenPixel(p->X, p->Y) & 0xFFFFFF, p->Color & 0xFFFFFF) << r.Pressure << " hPa";
    }
    // The 835 hPa point of 25 °C / 50 % lies well above the sea-level one.
    AirPressure = STANDARD_PRESSURE;
    EXPECT_GT(TruncPixel(ChartYFromHumidity(HumidityRatio(VaporPressure(25, 50)))) -
                  TruncPixel(ChartYFromHumidity(0.62198 * 15.834 / (835 - 15.834))),
              50);
}

}  // namespace
