// The span from system/config.ini, section [trend], read through the
// program's profile layer and never written.
#include <gtest/gtest.h>

#include "app/app.h"
#include "tests/support/files.h"
#include "trend/trend.h"

namespace {

TEST(TrendConfigTest, TrendHoursFromTheTrendSection) {
    struct Case {
        const char* File;  // null: no file
        int Hours;
    };
    // 24 is expected when there is no file, no [trend] section, the key sits in another section or
    // is commented out, or the value is empty, zero, negative or not a number. Section and key
    // names match in any case, spaces around '=' are allowed, and values above TREND_MAX_HOURS are
    // clamped to it.
    const Case cases[] = {
        {nullptr, 24},
        {"[dialog]\r\nformula=1\r\n", 24},
        {"[trend]\ntrend_hours=12\n", 12},
        {"[dialog]\nplot_size=3\n[TREND]\nTrend_Hours = 48\n", 48},
        {"[trend]\ntrend_hours=1\n", 1},
        {"[trend]\ntrend_hours=744\n", TREND_MAX_HOURS},
        {"[trend]\ntrend_hours=100000\n", TREND_MAX_HOURS},
        {"[trend]\ntrend_hours=0\n", 24},
        {"[trend]\ntrend_hours=-6\n", 24},
        {"[trend]\ntrend_hours=many\n", 24},
        {"[trend]\ntrend_hours=\n", 24},
        {"[dialog]\ntrend_hours=6\n", 24},  // another section's key
        {"[trend]\n; trend_hours=6\n", 24},
    };
    CScratchDir dir;
    // Runs inside a scratch folder holding a system subfolder, so every case reads only the files
    // written here.
    ASSERT_TRUE(dir.Enter("mz_trend_config", {"system"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File ? c.File : "(no file)");
        // Removed before every case, so the no-file case never sees a file left by an earlier one.
        std::remove("system/config.ini");
        if (c.File) WriteFile("system/config.ini", c.File);
        EXPECT_EQ(LoadTrendHours(), c.Hours);
        // The file is compared byte for byte after loading, so any rewrite, even of line endings,
        // fails.
        EXPECT_EQ(ReadFile("system/config.ini"), c.File ? c.File : "") << "only read";
    }
}

}  // namespace
