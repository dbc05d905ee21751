// The real program in MQTT mode against a real broker: the file follows the
// published values, is stamped with the local time of writing, resumes after
// a broker restart, and the password is never shown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "fetcher/fetcher.h"
#include "psychro/psychro.h"
#include "tests/fetcher/mqtt_kit.h"

namespace {

class MqttProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "JST-9", 1);
        tzset();
        Dir = kit::MakeScratchDir();
        ASSERT_FALSE(Dir.empty());
        DataPath = Dir + "/server_data/server_data.txt";
        LogPath = Dir + "/quorvane.log";
        mkdir((Dir + "/system").c_str(), 0755);
    }
    void TearDown() override {
        Broker.Halt();
        kit::RemoveTree(Dir);
    }
    // The file holds exactly these lines after "NAME," and a stamp within a few seconds of now.
    bool FileHolds(const std::string& name, const std::string& values) {
        const std::string text = kit::ReadAll(DataPath);
        const std::string head = name + ",";
        const std::string tail = "," + values + "\n";
        if (text.size() < head.size() + 19 + tail.size() || text.compare(0, head.size(), head) != 0 ||
            text.compare(text.size() - tail.size(), tail.size(), tail) != 0 ||
            text.find('\n') != text.size() - 1)
            return false;
        const std::string stamp = text.substr(head.size(), 19);
        for (long long dt = -3; dt <= 1; dt++) {
            std::string date, time;
            FormatStamp(static_cast<long long>(std::time(nullptr)) + dt, &date, &time);
            if (stamp == date + " " + time) return true;
        }
        return false;
    }
    std::string Dir, DataPath, LogPath;
    kit::Broker Broker;
};

}  // namespace

TEST_F(MqttProgram, FollowsTheBrokerAcrossARestartAndNeverShowsThePassword) {
    const std::string password = "Zq7-pr0gram-secret";
    ASSERT_TRUE(kit::MakeBrokerLogin(Dir, "chart", password));
    Broker.Extra = "allow_anonymous false\npassword_file " + Dir + "/broker.passwd\n";
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    kit::WriteAll(Dir + "/system/mqtt.pw", password + "\n");
    chmod((Dir + "/system/mqtt.pw").c_str(), 0644);
    kit::WriteAll(Dir + "/system/fetcher.txt",
                  "server=" + Broker.Url() +
                      "\nusername=chart\npassword_file=system/mqtt.pw\nperiod=1\n"
                      "site=本館事務所\tzigbee2mqtt/office#temperature\t"
                      "zigbee2mqtt/office#humidity\n");
    {
        kit::Publisher pub;
        ASSERT_TRUE(pub.Connect(Broker.Port, "chart", password));
        ASSERT_TRUE(pub.Publish("zigbee2mqtt/office", "{\"temperature\":22.5,\"humidity\":48}", true));
    }
    const pid_t pid = kit::Spawn(Dir, {MIZAREL_BINARY_DIR "/quorvane"}, {"TZ=JST-9"}, LogPath);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(kit::WaitFor(5.0, [&] { return FileHolds("本館事務所", "22.5,48"); }))
        << kit::ReadAll(DataPath) << kit::ReadAll(LogPath);
    // Without client_id= the broker knows it as quorvane-HOSTNAME-PID.
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    EXPECT_NE(Broker.Log().find(" as quorvane-" + std::string(host) + "-" + std::to_string(pid) + " "),
              std::string::npos)
        << Broker.Log();

    // The broker goes away and comes back without the retained value: the last
    // file stays, the fetcher reconnects and the next value reaches the file.
    ASSERT_TRUE(Broker.Restart()) << Broker.Log();
    EXPECT_TRUE(kit::WaitFor(8.0, [&] {
        const std::string log = kit::ReadAll(LogPath);
        const size_t again = log.find(" again\n");
        return again != std::string::npos && log.find("subscribed to 1 topic\n", again) != std::string::npos;
    })) << kit::ReadAll(LogPath);
    const std::string kept = kit::ReadAll(DataPath);
    EXPECT_EQ(kept.substr(kept.size() - 9), ",22.5,48\n") << kept;
    {
        kit::Publisher pub;
        ASSERT_TRUE(pub.Connect(Broker.Port, "chart", password));
        ASSERT_TRUE(pub.Publish("zigbee2mqtt/office", "{\"temperature\":23.25,\"humidity\":47}"));
    }
    EXPECT_TRUE(kit::WaitFor(5.0, [&] { return FileHolds("本館事務所", "23.25,47"); }))
        << kit::ReadAll(DataPath) << kit::ReadAll(LogPath);

    const int status = kit::Stop(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string log = kit::ReadAll(LogPath);
    EXPECT_NE(log.find("system/mqtt.pw can be read by other users"), std::string::npos) << log;
    EXPECT_NE(log.find("lost the connection to the broker"), std::string::npos) << log;
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    EXPECT_EQ(kit::ReadAll(DataPath).find(password), std::string::npos);
    // The chart's own SIGTERM is the normal stop: nothing said about it.
    EXPECT_EQ(log.find("stopped by"), std::string::npos) << log;
}

TEST_F(MqttProgram, UnreadableCaFileEndsTheProgramWithItsReason) {
    kit::WriteAll(Dir + "/system/fetcher.txt",
                  "server=mqtts://127.0.0.1:1\nca_file=/nonexistent/ca.crt\nsite=A\ta/t\ta/h\n");
    const pid_t pid = kit::Spawn(Dir, {MIZAREL_BINARY_DIR "/quorvane"}, {}, LogPath);
    int status = 0;
    ASSERT_TRUE(kit::WaitFor(5.0, [&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    const std::string log = kit::ReadAll(LogPath);
    EXPECT_NE(log.find("ca_file /nonexistent/ca.crt cannot be read"), std::string::npos) << log;
    EXPECT_NE(log.find("cannot start; ending"), std::string::npos) << log;
}

// A demo directory switched to MQTT: the demo's readings do not stay in the
// file as if they were current (its site is written without values); a dew point is turned into relative humidity
// by the formula the chart's config names.
TEST_F(MqttProgram, OldReadingsLeaveTheFileAndDewPointsFollowTheChartsFormula) {
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    mkdir((Dir + "/server_data").c_str(), 0755);
    kit::WriteAll(DataPath, "Demo,2026/12/01 10:00:00,22,50\n");
    kit::WriteAll(Dir + "/system/config.ini", "[dialog]\nformula=2\n");
    kit::WriteAll(Dir + "/system/fetcher.txt", "server=" + Broker.Url() +
                                                   "\nperiod=1\n"
                                                   "site=Outside\tweather#temp\tweather#dew [dew point °C]\n");
    const pid_t pid = kit::Spawn(Dir, {MIZAREL_BINARY_DIR "/quorvane"}, {"TZ=JST-9"}, LogPath);
    ASSERT_GT(pid, 0);
    // The demo's site stays in the file without values, so a chart already showing it has no current reading.
    EXPECT_TRUE(kit::WaitFor(8.0, [&] {
        const std::string text = kit::ReadAll(DataPath);
        return text.rfind("Demo,", 0) == 0 && text.size() > 9 && text.substr(text.size() - 9) == ",nan,nan\n" &&
               text.find("2026/12/01") == std::string::npos;
    })) << kit::ReadAll(DataPath) << kit::ReadAll(LogPath);
    {
        kit::Publisher pub;
        ASSERT_TRUE(pub.Connect(Broker.Port));
        ASSERT_TRUE(pub.Publish("weather", "{\"temp\":20,\"dew\":10}"));
    }
    char rh[64];
    std::snprintf(rh, sizeof rh, "20,%.17g",
                  100.0 * VaporPressureGoffGratch(10.0, 100.0) / VaporPressureGoffGratch(20.0, 100.0));
    // The file holds the shortest form of the same number: compare as numbers.
    EXPECT_TRUE(kit::WaitFor(5.0, [&] {
        const std::string text = kit::ReadAll(DataPath);
        const size_t comma = text.rfind(',');
        return text.rfind("Outside,", 0) == 0 && comma != std::string::npos &&
               std::strtod(text.c_str() + comma + 1, nullptr) == std::strtod(rh + 3, nullptr);
    })) << kit::ReadAll(DataPath) << kit::ReadAll(LogPath);
    const int status = kit::Stop(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_NE(kit::ReadAll(LogPath).find("no site has fresh values; the server data file now lists the site last "
                                         "written with the time "),
              std::string::npos)
        << kit::ReadAll(LogPath);
}
