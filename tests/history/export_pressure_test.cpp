// The export's CSV columns at the site's pressure: [chart] altitude_m or
// pressure_hPa read as the program reads them at start, then every row's
// humidity ratio and enthalpy worked at that pressure, the dew point unmoved.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "psychro/psychro.h"
#include "tests/history/history_fixture.h"

namespace {

class ExportPressureTest : public HistoryTest {
  protected:
    void TearDown() override {
        AirPressure = STANDARD_PRESSURE;
        HistoryTest::TearDown();
    }
};

// Tetens' humidity ratio at pressure p [hPa], as written here.
double TetensHumidity(double t, double rh, double p) {
    const double pw = 6.1078 * std::pow(10.0, 7.5 * t / (t + 237.3)) * rh / 100.0;  // hPa
    return 0.62198 * pw / (p - pw);
}

TEST_F(ExportPressureTest, CsvColumnsFollowTheConfiguredPressure) {
    std::filesystem::create_directories("system");
    std::filesystem::create_directories("history");
    const CArchiveSnapshot s = MakeSnapshot(0, 64);
    std::vector<std::string> messages;
    CHistorySettings settings;
    settings.Path = ARCHIVE;
    WriteSnapshots(settings, {s}, &messages);

    struct Row {
        const char* Config;
        double Pressure;  // hPa, worked out here
    };
    const Row rows[] = {
        {"", 1013.25},
        {"[chart]\npressure_hPa=835\n", 835.0},
        {"[chart]\naltitude_m=1600\n", 1013.25 * std::pow(1.0 - 2.25577e-5 * 1600, 5.2559)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Config);
        FILE* f = std::fopen("system/config.ini", "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(r.Config, f);
        std::fclose(f);
        LoadChartPressure();
        CHistoryCommand command;
        command.Action = HISTORY_ACTION_EXPORT;
        command.File = "export.csv";
        command.Format = HISTORY_EXPORT_CSV;
        std::string message, notes;
        ASSERT_EQ(HistoryExport(ARCHIVE, command, 0, &message, &notes), HISTORY_EXIT_OK) << message;
        std::istringstream in(ReadBytes("export.csv"));
        std::string line;
        std::getline(in, line);  // header
        int rows = 0;
        while (std::getline(in, line)) {
            // site,date,time,t,rh,humidity_ratio,enthalpy,dew_point
            std::vector<std::string> fields;
            std::stringstream cells(line);
            std::string cell;
            while (std::getline(cells, cell, ',')) fields.push_back(cell);
            ASSERT_EQ(fields.size(), 8u) << line;
            const double t = std::strtod(fields[3].c_str(), nullptr), rh = std::strtod(fields[4].c_str(), nullptr);
            const double x = TetensHumidity(t, rh, r.Pressure);
            EXPECT_NEAR(std::strtod(fields[5].c_str(), nullptr), x, 1.5e-6) << line;
            EXPECT_NEAR(std::strtod(fields[6].c_str(), nullptr), (1.805 * t + 2501.0) * x + 1.006 * t, 1e-4) << line;
            // The dew point is the vapour pressure's (inverted with 237.5, as
            // the program does): the same at every pressure.
            const double pw = 6.1078 * std::pow(10.0, 7.5 * t / (t + 237.3)) * rh / 100.0;
            EXPECT_NEAR(std::strtod(fields[7].c_str(), nullptr),
                        237.5 * std::log10(pw / 6.1078) / (7.5 + std::log10(6.1078 / pw)), 1e-4)
                << line;
            rows++;
        }
        EXPECT_EQ(rows, 64);
    }
}

}  // namespace
