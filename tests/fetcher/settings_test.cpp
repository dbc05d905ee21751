// The settings file system/fetcher.txt: accepted lines, skipped lines with
// their line numbers, defaults and the missing file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fetcher/fetcher.h"

namespace {

// Line numbers of the problems, read back from "line N: ...".
std::vector<int> ProblemLines(const std::vector<std::string>& problems) {
    std::vector<int> lines;
    for (const std::string& p : problems) lines.push_back(std::atoi(p.c_str() + 5));
    return lines;
}

std::vector<std::string> SiteNames(const CFetcherSettings& s) {
    std::vector<std::string> names;
    // Names are kept in parse order, so comparing with the expected vector also checks that sites
    // stay in file order.
    for (const CFetchSite& site : s.Sites) names.push_back(site.Name);
    return names;
}

// One row of the table: the settings text, the fields expected after parsing it, and the line
// numbers expected in the problem list.
struct SettingsCase {
    const char* Label;
    std::string Text;
    std::string Server;
    int Period, Timeout, PageSize;
    std::vector<std::string> Sites;
    std::vector<int> BadLines;
};

}  // namespace

TEST(FetcherSettings, ParsesKeysAndReportsBadLinesByNumber) {
    const std::string name101(101, 'a'), name102(102, 'a');
    const std::vector<SettingsCase> cases = {
        {"empty file: demo defaults", "", "", 10, 5, 100, {}, {}},
        {"every key, comments, CRLF and blanks around keys",
         "# Quorvane settings\r\n"
         "\r\n"
         "server=http://127.0.0.1:1888/IEEE1888GW\r\n"
         "  # indented comment\n"
         "period=30\n"
         "timeout = 7\n"
         "page_size=50\n"
         "site=本館事務所\thttp://x/t1\thttp://x/h1\r\n"
         "site=ソフト表 B\thttp://x/t2\thttp://x/h2\n",  // CP932 trail bytes 0x5C in the name
         "http://127.0.0.1:1888/IEEE1888GW",
         30,
         7,
         50,
         {"本館事務所", "ソフト表 B"},
         {}},
        {"bad lines are skipped, good ones kept",
         "site=Room,1\tt\th\n"  // 1 comma in the name
         "colour=red\n"         // 2 unknown key
         "period 20\n"          // 3 no '='
         "site=Lobby\tt1\n"     // 4 two fields
         "period=0\n"           // 5 out of range
         "timeout=abc\n"        // 6 not a number
         "site=Hall\tt1\th1\n"  // 7 good
         "site=\tt1\th1\n"      // 8 empty name
         "site=" +
             name102 +
             "\tt\th\n"  // 9 one byte too long
             "site=" +
             name101 +
             "\tt\th\n"               // 10 longest name: good
             "site=Attic\tt 1\th1\n"  // 11 blank inside a point id
             "page_size=-3\n"         // 12
             "server=\n",             // 13 empty: demo mode, not a problem
         "",
         10,
         5,
         100,
         {"Hall", name101},
         {1, 2, 3, 4, 5, 6, 8, 9, 11, 12}},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // Each case parses into a fresh settings object and problem list, so nothing carries over
        // from the case before.
        CFetcherSettings s;
        std::vector<std::string> problems;
        ParseFetcherSettings(c.Text, &s, &problems);
        EXPECT_EQ(s.Server, c.Server);
        EXPECT_EQ(s.PeriodSeconds, c.Period);
        EXPECT_EQ(s.TimeoutSeconds, c.Timeout);
        EXPECT_EQ(s.PageSize, c.PageSize);
        EXPECT_EQ(SiteNames(s), c.Sites);
        EXPECT_EQ(ProblemLines(problems), c.BadLines);
    }
}

TEST(FetcherSettings, SiteKeepsItsPointIds) {
    CFetcherSettings s;
    std::vector<std::string> problems;
    // Blanks around the name and the point ids are trimmed, and tabs separate the three fields.
    ParseFetcherSettings("site= Lobby \t http://x/t2 \thttp://x/h2\n", &s, &problems);
    ASSERT_EQ(s.Sites.size(), 1u);
    EXPECT_EQ(s.Sites[0].Name, "Lobby");
    EXPECT_EQ(s.Sites[0].TempPointId, "http://x/t2");
    EXPECT_EQ(s.Sites[0].HumidityPointId, "http://x/h2");
}

TEST(FetcherSettings, FileProblemsNameThePathAndMissingFileMeansDemo) {
    char dir[] = "/tmp/fetcher-settings-XXXXXX";
    // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder, or returns null on
    // failure.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/fetcher.txt";

    CFetcherSettings s;
    std::vector<std::string> problems;
    // A missing file returns -1 and leaves the server empty, which means demo mode, without adding
    // a problem.
    EXPECT_EQ(LoadFetcherSettings(path.c_str(), &s, &problems), -1);
    EXPECT_TRUE(s.Server.empty());
    EXPECT_TRUE(problems.empty());

    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("# comment\nbogus=1\nserver=http://h/\n", f);
    std::fclose(f);
    // Both the settings and the problem list are reused here; the list is still empty from the
    // missing-file call, so exactly one problem is expected. A loaded file prefixes each problem
    // with the path and the line number instead of "line N".
    EXPECT_EQ(LoadFetcherSettings(path.c_str(), &s, &problems), 0);
    EXPECT_EQ(s.Server, "http://h/");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], path + ":2: unknown key \"bogus\"");
    std::remove(path.c_str());
    // The file is removed first because rmdir only removes an empty folder.
    rmdir(dir);
}

// The shipped settings file runs the demo, and each of its examples works
// once its lines are uncommented: the IEEE 1888 server and the four MQTT
// device families.
TEST(FetcherSettings, TemplateFileIsDemoModeAndEachExampleWorks) {
    FILE* f = std::fopen(MIZAREL_SOURCE_DIR "/template/system/fetcher.txt", "rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[4096];
    // The template is read whole in binary chunks of 4096 bytes, so CRLF line ends and multibyte
    // names reach the parser unchanged.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);

    CFetcherSettings demo;
    std::vector<std::string> problems;
    ParseFetcherSettings(text, &demo, &problems);
    // The streamed problems[0] is only evaluated when the expectation fails, which means the list
    // is not empty at that point.
    EXPECT_TRUE(problems.empty()) << problems[0];
    EXPECT_TRUE(demo.Server.empty());
    EXPECT_TRUE(demo.Sites.empty());

    // Each "# Example" block with its "#key=value" lines uncommented.
    std::vector<std::pair<std::string, std::string>> examples;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        // A last line with no newline gives npos; substr takes the rest of the text and pos jumps
        // to the end, which stops the loop.
        pos = end == std::string::npos ? text.size() : end + 1;
        if (line.rfind("# Example", 0) == 0) examples.emplace_back(line, "");
        const size_t eq = line.find('=');
        // Inside a block, a commented key line is a '#' followed directly by a non-blank and
        // containing '='. For example "#period=30" becomes "period=30", while "# note = x" and the
        // header itself are skipped. Lines before the first header belong to no block.
        if (!examples.empty() && line.size() > 1 && line[0] == '#' && line[1] != ' ' &&
            eq != std::string::npos)
            examples.back().second += line.substr(1) + "\n";
    }
    // Expected values for each example block, in file order; topics and key paths are only checked
    // for the MQTT families.
    struct Expected {
        const char* Family;
        int Mqtt;
        size_t Sites;
        const char* FirstName;
        const char* TempTopic;    // MQTT: the first site's temperature topic (UTF-8)
        const char* TempKeyPath;  // MQTT
        const char* HumidityTopic;
    } expected[] = {
        {"IEEE 1888", 0, 3, "本館事務所", "", "", ""},
        {"Zigbee2MQTT", 1, 2, "本館事務所", "zigbee2mqtt/office", "temperature", "zigbee2mqtt/office"},
        {"Tasmota", 1, 1, "Lab", "tele/lab/SENSOR", "AM2301.Temperature", "tele/lab/SENSOR"},
        {"ESPHome", 1, 1, "Server Room", "esp-server/sensor/server_temperature/state", "",
         "esp-server/sensor/server_humidity/state"},
        {"Shelly", 1, 1, "倉庫", "shellyhtg3-abc123/status/temperature:0", "tC",
         "shellyhtg3-abc123/status/humidity:0"},
    };
    // The template must hold exactly one block for each expected family, in the same order.
    ASSERT_EQ(examples.size(), std::size(expected));
    for (size_t i = 0; i < examples.size(); i++) {
        const Expected& e = expected[i];
        SCOPED_TRACE(examples[i].first);
        EXPECT_NE(examples[i].first.find(e.Family), std::string::npos);
        CFetcherSettings real;
        problems.clear();
        ParseFetcherSettings(examples[i].second, &real, &problems);
        EXPECT_TRUE(problems.empty()) << problems[0];
        EXPECT_EQ(real.Mqtt, e.Mqtt);
        EXPECT_EQ(real.Server.rfind(e.Mqtt ? "mqtt" : "http://", 0), 0u) << real.Server;
        ASSERT_EQ(real.Sites.size(), e.Sites);
        EXPECT_EQ(real.Sites[0].Name, e.FirstName);
        if (e.Mqtt) {
            EXPECT_EQ(real.Sites[0].TempSource.Topic, e.TempTopic);
            EXPECT_EQ(real.Sites[0].TempSource.KeyPath, e.TempKeyPath);
            EXPECT_EQ(real.Sites[0].HumiditySource.Topic, e.HumidityTopic);
        }
    }
}
