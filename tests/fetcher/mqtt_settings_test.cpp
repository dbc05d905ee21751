// The MQTT settings: broker URLs, site sources (topic and key path), the
// MQTT keys, and CP932 settings text turned into UTF-8 topics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetcher/fetcher.h"

namespace {

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += "  " + l + "\n";
    return s;
}

}  // namespace

TEST(MqttSettings, BrokerUrls) {
    struct Case {
        const char* Text;
        int Rc;  // 1 MQTT, 0 no MQTT URL, -1 malformed
        const char* Host;
        int Port, Tls;
    } cases[] = {
        {"mqtt://broker.local", 1, "broker.local", 1883, 0},
        {"mqtts://broker.local", 1, "broker.local", 8883, 1},
        {"MQTT://10.0.0.5:1884/", 1, "10.0.0.5", 1884, 0},
        {"mqtts://[::1]:8884", 1, "::1", 8884, 1},
        {"mqtt://[fe80::1]", 1, "fe80::1", 1883, 0},
        {"mqtt://h:1", 1, "h", 1, 0},
        {"mqtt://h:65535", 1, "h", 65535, 0},
        {"mqtt://h:0", -1, "", 0, 0},
        {"mqtt://h:65536", -1, "", 0, 0},
        {"mqtt://h:", -1, "", 0, 0},
        {"mqtt://h:x1", -1, "", 0, 0},
        {"mqtt://", -1, "", 0, 0},
        {"mqtt://h/topic", -1, "", 0, 0},
        {"mqtt://user:secret@h", -1, "", 0, 0},
        {"mqtt://::1", -1, "", 0, 0},
        {"mqtt://[::1", -1, "", 0, 0},
        {"mqtt://[::1]x", -1, "", 0, 0},
        {"mqtt://ho st", -1, "", 0, 0},
        {"http://h/IEEE1888GW", 0, "", 0, 0},
        {"mqtt:/h", 0, "", 0, 0},
        {"", 0, "", 0, 0},
    };
    for (const Case& c : cases) {
        std::string host, problem;
        int port = 0, tls = 0;
        const int rc = ParseMqttServer(c.Text, &host, &port, &tls, &problem);
        EXPECT_EQ(rc, c.Rc) << c.Text;
        if (rc == 1) {
            EXPECT_EQ(host, c.Host) << c.Text;
            EXPECT_EQ(port, c.Port) << c.Text;
            EXPECT_EQ(tls, c.Tls) << c.Text;
        }
        if (rc < 0) {
            EXPECT_FALSE(problem.empty()) << c.Text;
            // A password in a URL is never repeated in the message.
            EXPECT_EQ(problem.find("secret"), std::string::npos) << problem;
        }
    }
}

TEST(MqttSettings, SourcesAreTopicsWithKeyPaths) {
    const std::string longTopic(65536, 'a');
    struct Case {
        std::string Text;
        int Utf8;
        bool Ok;
        std::string Topic, KeyPath;
    } cases[] = {
        {"office/temperature", 0, true, "office/temperature", ""},
        {"zigbee2mqtt/office#temperature", 0, true, "zigbee2mqtt/office", "temperature"},
        {"tele/lab/SENSOR#AM2301.Temperature", 0, true, "tele/lab/SENSOR", "AM2301.Temperature"},
        {"shellyhtg3-abc/status/temperature:0#tC", 0, true, "shellyhtg3-abc/status/temperature:0", "tC"},
        {"sensors/multi # readings.1.t", 0, true, "sensors/multi", "readings.1.t"},
        {"my room/t", 0, true, "my room/t", ""},
        {"$SYS/x", 0, true, "$SYS/x", ""},
        // CP932 text becomes UTF-8 (the test sources are compiled to CP932 literals).
        {"倉庫/温度", 0, true, "\xe5\x80\x89\xe5\xba\xab/\xe6\xb8\xa9\xe5\xba\xa6", ""},
        {"ソフト表#温度", 0, true, "\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88\xe8\xa1\xa8",
         "\xe6\xb8\xa9\xe5\xba\xa6"},
        // A UTF-8 settings file keeps its bytes.
        {"\xe5\x80\x89\xe5\xba\xab/t", 1, true, "\xe5\x80\x89\xe5\xba\xab/t", ""},
        {"\x91\x71/t", 1, false, "", ""},  // CP932 bytes in a UTF-8 file
        {"\x81/t", 0, false, "", ""},      // a lead byte without its trail
        {"", 0, false, "", ""},
        {"#temperature", 0, false, "", ""},
        {"zigbee2mqtt/office#", 0, false, "", ""},
        {"zigbee2mqtt/#", 0, false, "", ""},
        {"a/+/b", 0, false, "", ""},
        {"t#a..b", 0, false, "", ""},
        {"t#.a", 0, false, "", ""},
        {"t#a.", 0, false, "", ""},
        {"a\x01/b", 0, false, "", ""},
        {longTopic, 0, false, "", ""},
        {"t#" + std::string(1025, 'k'), 0, false, "", ""},
        {"t#" + std::string(1024, 'k'), 0, true, "t", std::string(1024, 'k')},
    };
    for (const Case& c : cases) {
        CMqttSource source;
        std::string problem;
        const int rc = ParseMqttSource(c.Text, c.Utf8, &source, &problem);
        EXPECT_EQ(rc == 0, c.Ok) << c.Text.substr(0, 60) << ": " << problem;
        if (rc == 0 && c.Ok) {
            EXPECT_EQ(source.Topic, c.Topic) << c.Text;
            EXPECT_EQ(source.KeyPath, c.KeyPath) << c.Text;
        }
        if (rc != 0) {
            EXPECT_FALSE(problem.empty()) << c.Text.substr(0, 60);
        }
    }
}

TEST(MqttSettings, FileInMqttModeReadsKeysAndSourcesAndNumbersItsProblems) {
    // The server line may come after the sites: it still decides how they read.
    const std::string text =
        "site=本館事務所\tzigbee2mqtt/office#temperature\tzigbee2mqtt/office#humidity\n"   // 1
        "site=Lab\ttele/lab/SENSOR#AM2301.Temperature\ttele/lab/SENSOR#AM2301.Humidity\n"  // 2
        "site=Bad\ta/+/t\ta/h\n"                                                           // 3 wildcard
        "site=Bad2\ta/t\ta/h#\n"                                                           // 4 empty key path
        "username=mizarel\n"                                                               // 5
        "password_file=/etc/mizarel/mqtt.pw\n"                                             // 6
        "client_id=chart-3F\n"                                                             // 7
        "stale=0\n"                                                                        // 8 out of range
        "stale=120\n"                                                                      // 9
        "server=mqtts://broker.example:8884\n"                                             // 10
        "ca_file=/etc/mizarel/ca.crt\n"                                                    // 11
        "site=Stale topic\tesp/sensor/t/state\tesp/sensor/h/state\n"                       // 12
        "site=Two\tx/t\n";                                                                 // 13 two fields
    CFetcherSettings s;
    std::vector<std::string> problems;
    ParseFetcherSettings(text, &s, &problems);
    std::vector<int> lines;
    for (const std::string& p : problems) lines.push_back(std::atoi(p.c_str() + 5));
    EXPECT_EQ(lines, (std::vector<int>{3, 4, 8, 13})) << Joined(problems);
    EXPECT_EQ(s.Mqtt, 1);
    EXPECT_EQ(s.MqttHost, "broker.example");
    EXPECT_EQ(s.MqttPort, 8884);
    EXPECT_EQ(s.MqttTls, 1);
    EXPECT_EQ(s.Username, "mizarel");
    EXPECT_EQ(s.PasswordFile, "/etc/mizarel/mqtt.pw");
    EXPECT_EQ(s.ClientId, "chart-3F");
    EXPECT_EQ(s.StaleSeconds, 120);
    EXPECT_EQ(s.CaFile, "/etc/mizarel/ca.crt");
    ASSERT_EQ(s.Sites.size(), 3u);
    EXPECT_EQ(s.Sites[0].Name, "本館事務所");
    EXPECT_EQ(s.Sites[0].TempSource.Topic, "zigbee2mqtt/office");
    EXPECT_EQ(s.Sites[0].HumiditySource.KeyPath, "humidity");
    EXPECT_EQ(s.Sites[0].TempPointId, "zigbee2mqtt/office#temperature");  // as written, for messages
    EXPECT_EQ(s.Sites[1].HumiditySource.KeyPath, "AM2301.Humidity");
    EXPECT_EQ(s.Sites[2].Name, "Stale topic");
    EXPECT_EQ(s.Sites[2].TempSource.KeyPath, "");

    // Without MQTT the same site lines break the point id rules.
    CFetcherSettings fiap;
    problems.clear();
    ParseFetcherSettings("server=http://h/gw\nsite=A\tmy room/t\tmy room/h\n", &fiap, &problems);
    EXPECT_EQ(fiap.Mqtt, 0);
    EXPECT_TRUE(fiap.Sites.empty());
    EXPECT_EQ(problems.size(), 1u);
}

TEST(MqttSettings, MalformedBrokerLeavesDemoModeAndSaysWhy) {
    CFetcherSettings s;
    std::vector<std::string> problems;
    ParseFetcherSettings("server=mqtt://user:hunter2@broker\nsite=A\ta/t\ta/h\n", &s, &problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind("line 1: ", 0), 0u) << problems[0];
    EXPECT_EQ(problems[0].find("hunter2"), std::string::npos) << problems[0];
    EXPECT_TRUE(s.Server.empty());
    EXPECT_EQ(s.Mqtt, 0);
}

TEST(MqttSettings, Utf8FileWithByteOrderMarkKeepsItsTopics) {
    CFetcherSettings s;
    std::vector<std::string> problems;
    ParseFetcherSettings(
        "\xEF\xBB\xBFserver=mqtt://h\nusername=\xe5\x80\x89\nsite=Lab\t\xe5\x80\x89\xe5\xba\xab/t\tlab/h\n",
        &s, &problems);
    EXPECT_TRUE(problems.empty()) << Joined(problems);
    ASSERT_EQ(s.Sites.size(), 1u);
    EXPECT_EQ(s.Sites[0].TempSource.Topic, "\xe5\x80\x89\xe5\xba\xab/t");
    EXPECT_EQ(s.Username, "\xe5\x80\x89");
}

TEST(MqttText, Cp932ToUtf8AndUtf8Check) {
    struct Case {
        std::string Cp932;
        bool Ok;
        std::string Utf8;
    } cases[] = {
        {"", true, ""},
        {"abc/123", true, "abc/123"},
        {"\x96\x7b\x8a\xd9", true, "\xe6\x9c\xac\xe9\xa4\xa8"},  // 本館
        {"\x83\x5c", true, "\xe3\x82\xbd"},                      // ソ: trail byte 0x5C
        {"\xb1", true, "\xef\xbd\xb1"},                          // half-width ｱ
        {"\x5c\x7e", true, "\\~"},                               // kept as ASCII
        {"\x81", false, ""},                                     // lead byte alone
        {std::string("a\0b", 3), false, ""},                     // NUL
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        const int rc = Cp932ToUtf8(c.Cp932, &out);
        EXPECT_EQ(rc == 0, c.Ok) << c.Cp932;
        if (c.Ok) {
            EXPECT_EQ(out, c.Utf8) << c.Cp932;
            EXPECT_EQ(IsUtf8(out), 1) << c.Cp932;
        }
    }
    struct Check {
        std::string Text;
        int Utf8;
    } checks[] = {
        {"plain", 1},
        {"\xc3\xa9", 1},
        {"\xf0\x9f\x98\x80", 1},  // U+1F600
        {"\xf4\x8f\xbf\xbf", 1},  // U+10FFFF
        {"\xf4\x90\x80\x80", 0},  // past U+10FFFF
        {"\xc0\xaf", 0},          // overlong '/'
        {"\xe0\x80\xaf", 0},      // overlong
        {"\xed\xa0\x80", 0},      // a surrogate
        {"\xe6\x9c", 0},          // cut short
        {"\x80", 0},              // a continuation byte alone
        {std::string("\0", 1), 0},
    };
    for (const Check& c : checks) EXPECT_EQ(IsUtf8(c.Text), c.Utf8) << c.Text;
}
