// The MQTT mode against a real broker: Debian's mosquitto on a free loopback
// port, started by each test with the configuration it needs. Payloads of the
// usual device families, retained first values, bad payloads, stale values,
// a broker restart, logins and TLS.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fetcher/fetcher.h"
#include "tests/fetcher/mqtt_kit.h"

namespace {

constexpr long long STAMP = 1797293103;  // 2026-12-15 09:05:03 in JST

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += "  " + l + "\n";
    return s;
}

int CountHaving(const std::vector<std::string>& messages, const std::string& part) {
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.find(part) != std::string::npos;
    }));
}

class MqttLoopback : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "JST-9", 1);
        tzset();
        Dir = kit::MakeScratchDir();
        ASSERT_FALSE(Dir.empty());
        DataPath = Dir + "/server_data/server_data.txt";
    }
    void TearDown() override {
        Broker.Halt();
        kit::RemoveTree(Dir);
    }
    CFetcherSettings Settings(const std::string& lines, const char* scheme = "mqtt") {
        CFetcherSettings s;
        std::vector<std::string> problems;
        ParseFetcherSettings("server=" + Broker.Url(scheme) + "\ntimeout=3\n" + lines, &s, &problems);
        EXPECT_TRUE(problems.empty()) << Joined(problems);
        return s;
    }
    // Starts the client with short waits between connection tries.
    static int Start(CMqttFetcher* pMqtt, const CFetcherSettings& s) {
        pMqtt->BackoffMin = pMqtt->Backoff = 0.1;
        pMqtt->BackoffMax = 0.4;
        return MqttStart(pMqtt, s);
    }
    // Runs the client's network work until cond holds or the seconds are up.
    template <class F>
    static bool PollUntil(CMqttFetcher* pMqtt, double seconds, F cond) {
        const double end = kit::Now() + seconds;
        while (!cond()) {
            if (kit::Now() > end) return false;
            MqttPoll(pMqtt, 0.02);
        }
        return true;
    }
    static bool Has(const CMqttFetcher& m, size_t site, int slot) {
        return m.Values[site * 2 + slot].Has == 1;
    }
    static double Value(const CMqttFetcher& m, size_t site, int slot) {
        return m.Values[site * 2 + slot].Value;
    }

    std::string Dir, DataPath;
    kit::Broker Broker;
};

struct Publication {
    std::string Topic, Payload;
    bool Retain;
};

}  // namespace

TEST_F(MqttLoopback, PayloadsOfEachFamilyMakeOneVersionOfTheSitesWithBothValues) {
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    const CFetcherSettings s = Settings(
        "site=本館事務所\tzigbee2mqtt/office#temperature\tzigbee2mqtt/office#humidity\n"
        "site=Lab\ttele/lab/SENSOR#AM2301.Temperature\ttele/lab/SENSOR#AM2301.Humidity\n"
        "site=Shelly\tshellyhtg3-abc/status/temperature:0#tC\tshellyhtg3-abc/status/humidity:0#rh\n"
        "site=ESP\tesp-office/sensor/office_temperature/state\tesp-office/sensor/office_humidity/state\n"
        "site=Array\tsensors/multi#r.1.t\tsensors/multi#r.1.rh\n"
        "site=倉庫\t倉庫/温度\t倉庫/湿度\n"
        "site=Half\thalf/t\thalf/h\n");
    ASSERT_EQ(s.Sites.size(), 7u);
    kit::Publisher pub;
    ASSERT_TRUE(pub.Connect(Broker.Port));
    // Retained before the fetcher starts: its first value.
    ASSERT_TRUE(
        pub.Publish("zigbee2mqtt/office", "{\"temperature\":22.5,\"humidity\":48.25,\"battery\":97}", true));

    CMqttFetcher m;
    ASSERT_EQ(Start(&m, s), 0) << Joined(m.Messages);
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.State == MQTT_CONNECTED && m.Subscriptions.empty(); }))
        << Joined(m.Messages);
    EXPECT_TRUE(PollUntil(&m, 5.0, [&] { return Has(m, 0, 0) && Has(m, 0, 1); })) << "retained first value";

    const Publication live[] = {
        {"tele/lab/SENSOR",
         "{\"Time\":\"2026-12-15T09:05:00\",\"AM2301\":{\"Temperature\":\"23.4\",\"Humidity\":55.1}}", false},
        {"shellyhtg3-abc/status/temperature:0", "{\"id\":0,\"tC\":21.7,\"tF\":71.1}", false},
        {"shellyhtg3-abc/status/humidity:0", "{\"id\":0,\"rh\":47.5}", false},
        {"esp-office/sensor/office_temperature/state", "20.125", false},
        {"esp-office/sensor/office_humidity/state", "51", false},
        {"sensors/multi", "{\"r\":[{\"t\":1,\"rh\":2},{\"t\":2.5,\"rh\":33}]}", false},
        // The settings name these topics in CP932; on the wire they are UTF-8.
        {"\xe5\x80\x89\xe5\xba\xab/\xe6\xb8\xa9\xe5\xba\xa6", "12", false},
        {"\xe5\x80\x89\xe5\xba\xab/\xe6\xb9\xbf\xe5\xba\xa6", "70", false},
        {"half/t", "19", false},
    };
    for (const Publication& p : live) ASSERT_TRUE(pub.Publish(p.Topic, p.Payload, p.Retain)) << p.Topic;
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] {
        for (size_t i = 0; i < 6; i++)
            if (!Has(m, i, 0) || !Has(m, i, 1)) return false;
        return Has(m, 6, 0);
    })) << Joined(m.Messages);

    const std::string first =
        "本館事務所,2026/12/15 09:05:03,22.5,48.25\n"
        "Lab,2026/12/15 09:05:03,23.4,55.1\n"
        "Shelly,2026/12/15 09:05:03,21.7,47.5\n"
        "ESP,2026/12/15 09:05:03,20.125,51\n"
        "Array,2026/12/15 09:05:03,2.5,33\n"
        "倉庫,2026/12/15 09:05:03,12,70\n";
    ASSERT_EQ(MqttWriteVersion(&m, DataPath.c_str(), MonotonicSeconds(), STAMP), 1) << Joined(m.Messages);
    EXPECT_EQ(kit::ReadAll(DataPath), first);

    // Nothing changed: no new version, whatever the time.
    EXPECT_EQ(MqttWriteVersion(&m, DataPath.c_str(), MonotonicSeconds(), STAMP + 1), 0);
    // The same value again is a reading all the same: a new version, the same values.
    long long taken = m.MessagesTaken;
    ASSERT_TRUE(pub.Publish("esp-office/sensor/office_humidity/state", "51.0"));
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.MessagesTaken > taken; }));
    EXPECT_EQ(MqttWriteVersion(&m, DataPath.c_str(), MonotonicSeconds(), STAMP + 2), 1);
    std::string steady = first;
    for (size_t at; (at = steady.find("09:05:03")) != std::string::npos;) steady.replace(at, 8, "09:05:05");
    EXPECT_EQ(kit::ReadAll(DataPath), steady);

    // A new value: the next version carries it, every line stamped with the time of writing;
    // a version with the stamp of the last one waits (the chart would take it as read).
    taken = m.MessagesTaken;
    ASSERT_TRUE(pub.Publish("zigbee2mqtt/office", "{\"temperature\":22.75,\"humidity\":48.25}"));
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.MessagesTaken > taken; }));
    EXPECT_EQ(MqttWriteVersion(&m, DataPath.c_str(), MonotonicSeconds(), STAMP + 2), 0);
    EXPECT_EQ(MqttWriteVersion(&m, DataPath.c_str(), MonotonicSeconds(), STAMP + 7), 1);
    std::string second = first;
    for (size_t at; (at = second.find("09:05:03")) != std::string::npos;) second.replace(at, 8, "09:05:10");
    second.replace(second.find("22.5,"), 5, "22.75,");
    EXPECT_EQ(kit::ReadAll(DataPath), second);
    MqttEnd(&m);
}

TEST_F(MqttLoopback, BadPayloadsAreIgnoredWithOneMessageEach) {
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    const CFetcherSettings s = Settings(
        "site=Lab\ttele/lab/SENSOR#AM2301.Temperature\ttele/lab/SENSOR#AM2301.Humidity\n"
        "site=ESP\tesp/t\tesp/h\n");
    kit::Publisher pub;
    ASSERT_TRUE(pub.Connect(Broker.Port));
    CMqttFetcher m;
    ASSERT_EQ(Start(&m, s), 0);
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.State == MQTT_CONNECTED && m.Subscriptions.empty(); }));
    ASSERT_TRUE(pub.Publish("tele/lab/SENSOR", "{\"AM2301\":{\"Temperature\":23.4,\"Humidity\":55.1}}"));
    ASSERT_TRUE(pub.Publish("esp/t", "20"));
    ASSERT_TRUE(pub.Publish("esp/h", "50"));
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.MessagesTaken == 3; }));
    m.Messages.clear();

    const std::string json = "{\"AM2301\":{\"Temperature\":24,\"Humidity\":56}}";
    struct Bad {
        const char* Topic;
        std::string Payload;
        const char* Said;  // once, however often it comes
    } bad[] = {
        {"tele/lab/SENSOR", "Temperature=24", "not JSON"},
        {"tele/lab/SENSOR", "{\"AM2301\":{\"Temperature\":true,\"Humidity\":\"damp\"}}", "holds no number"},
        {"tele/lab/SENSOR", "{\"SHT3X\":{\"Temperature\":24}}", "without the key path"},
        {"tele/lab/SENSOR", json + std::string(MQTT_PAYLOAD_MAX + 1 - json.size(), ' '), "larger than 65536"},
        {"esp/h", "unavailable", "not a plain number"},
    };
    long long sent = m.MessagesTaken;
    for (int round = 0; round < 2; round++)
        for (const Bad& b : bad) {
            ASSERT_TRUE(pub.Publish(b.Topic, b.Payload)) << b.Said;
            sent++;
        }
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.MessagesTaken == sent; }));
    for (const Bad& b : bad)
        EXPECT_EQ(CountHaving(m.Messages, b.Said), 1) << b.Said << "\n" << Joined(m.Messages);
    EXPECT_EQ(m.Messages.size(), std::size(bad)) << Joined(m.Messages);
    EXPECT_EQ(CountHaving(m.Messages, "topic tele/lab/SENSOR"), 4);
    // The values stay those of the last good payload.
    EXPECT_EQ(Value(m, 0, 0), 23.4);
    EXPECT_EQ(Value(m, 0, 1), 55.1);
    EXPECT_EQ(Value(m, 1, 1), 50.0);
    // A payload of exactly 64 KiB is taken.
    ASSERT_TRUE(pub.Publish("tele/lab/SENSOR", json + std::string(MQTT_PAYLOAD_MAX - json.size(), ' ')));
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return Value(m, 0, 0) == 24.0; }));
    EXPECT_EQ(Value(m, 0, 1), 56.0);
    MqttEnd(&m);
}

TEST_F(MqttLoopback, StaleValuesLeaveTheFile) {
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    const CFetcherSettings s = Settings(
        "stale=1\n"
        "site=Quiet\tquiet/t\tquiet/h\n"
        "site=Busy\tbusy#t\tbusy#h\n");
    kit::Publisher pub;
    ASSERT_TRUE(pub.Connect(Broker.Port));
    CMqttFetcher m;
    ASSERT_EQ(Start(&m, s), 0);
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.State == MQTT_CONNECTED && m.Subscriptions.empty(); }));
    for (const Publication& p : {Publication{"quiet/t", "21", false}, Publication{"quiet/h", "40", false},
                                 Publication{"busy", "{\"t\":25,\"h\":60}", false}})
        ASSERT_TRUE(pub.Publish(p.Topic, p.Payload));
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.MessagesTaken == 3; }));
    ASSERT_EQ(MqttWriteVersion(&m, DataPath.c_str(), MonotonicSeconds(), STAMP), 1);
    EXPECT_EQ(kit::ReadAll(DataPath), "Quiet,2026/12/15 09:05:03,21,40\nBusy,2026/12/15 09:05:03,25,60\n");

    // Busy repeats its values (no change, but fresh); Quiet says nothing.
    kit::Pause(0.4);
    ASSERT_TRUE(pub.Publish("busy", "{\"t\":25,\"h\":60}"));
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.MessagesTaken == 4; }));
    const double quietSince = m.Values[0].ReceivedAt;
    // Just within the stale time both stay (Busy's reading makes a version); just past it Quiet is left out.
    EXPECT_EQ(MqttWriteVersion(&m, DataPath.c_str(), quietSince + 0.9, STAMP + 1), 1);
    EXPECT_EQ(kit::ReadAll(DataPath), "Quiet,2026/12/15 09:05:04,21,40\nBusy,2026/12/15 09:05:04,25,60\n");
    m.Messages.clear();
    EXPECT_EQ(MqttWriteVersion(&m, DataPath.c_str(), quietSince + 1.1, STAMP + 2), 1);
    EXPECT_EQ(kit::ReadAll(DataPath), "Busy,2026/12/15 09:05:05,25,60\n");
    EXPECT_EQ(CountHaving(m.Messages, "site Quiet is left out"), 1) << Joined(m.Messages);
    // Once nothing is fresh, the file holds no readings: the site last written has a line
    // with the new stamp and no values (once: nothing more is written).
    EXPECT_EQ(MqttWriteVersion(&m, DataPath.c_str(), quietSince + 5.0, STAMP + 3), 1);
    EXPECT_EQ(MqttWriteVersion(&m, DataPath.c_str(), quietSince + 6.0, STAMP + 4), 0);
    EXPECT_EQ(kit::ReadAll(DataPath), "Busy,2026/12/15 09:05:06,nan,nan\n");
    EXPECT_EQ(CountHaving(m.Messages, "no site has fresh values"), 1) << Joined(m.Messages);
    // A value coming back brings its site back.
    ASSERT_TRUE(pub.Publish("quiet/t", "22"));
    ASSERT_TRUE(pub.Publish("quiet/h", "41"));
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.MessagesTaken == 6; }));
    EXPECT_EQ(MqttWriteVersion(&m, DataPath.c_str(), MonotonicSeconds(), STAMP + 4), 1);
    EXPECT_EQ(kit::ReadAll(DataPath), "Quiet,2026/12/15 09:05:07,22,41\n");
    MqttEnd(&m);
}

// Retained copies come again at every subscription: they fill a value that is
// missing or different, but the same value again does not make it fresher.
TEST(MqttValues, RetainedRepeatsDoNotFreshenAValue) {
    CFetcherSettings s;
    std::vector<std::string> problems;
    ParseFetcherSettings("server=mqtt://h\nsite=A\ta/t\ta/h\n", &s, &problems);
    struct Step {
        const char* Payload;
        int Retained;
        double At;          // s
        double ReceivedAt;  // afterwards
        int Changed;
    } steps[] = {
        {"20", 1, 10.0, 10.0, 1},  // retained first value
        {"20", 1, 20.0, 10.0, 0},  // the same retained copy after a reconnect
        {"20", 0, 30.0, 30.0, 0},  // the sensor says it again
        {"21", 1, 40.0, 40.0, 1},  // a retained copy with a new value
        {"bad", 0, 50.0, 40.0, 0},
    };
    CMqttFetcher m;
    MqttPrepare(&m, s);
    for (const Step& step : steps) {
        m.Changed = 0;
        MqttTakePayload(&m, "a/t", step.Payload, std::strlen(step.Payload), step.Retained, step.At);
        EXPECT_EQ(m.Values[0].ReceivedAt, step.ReceivedAt) << step.Payload << " at " << step.At;
        EXPECT_EQ(m.Changed, step.Changed) << step.Payload << " at " << step.At;
    }
    // Topics nobody named are not taken.
    MqttTakePayload(&m, "a/t/x", "5", 1, 0, 60.0);
    EXPECT_EQ(m.MessagesTaken, 5);
}

TEST_F(MqttLoopback, BrokerRestartIsFollowedByReconnectionAndNewSubscriptions) {
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    const CFetcherSettings s = Settings("client_id=lobby-chart\nsite=Lobby\tlobby#t\tlobby#rh\n");
    CMqttFetcher m;
    ASSERT_EQ(Start(&m, s), 0);
    {
        kit::Publisher pub;
        ASSERT_TRUE(pub.Connect(Broker.Port));
        ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.State == MQTT_CONNECTED && m.Subscriptions.empty(); }));
        ASSERT_TRUE(pub.Publish("lobby", "{\"t\":22,\"rh\":45}"));
        ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return Has(m, 0, 0) && Has(m, 0, 1); }));
    }
    ASSERT_TRUE(Broker.Restart()) << Broker.Log();
    EXPECT_TRUE(PollUntil(&m, 5.0, [&] { return m.State == MQTT_WAITING; })) << "the loss is noticed";
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.State == MQTT_CONNECTED && m.Subscriptions.empty(); }))
        << Joined(m.Messages);
    // A new broker knows no subscriptions of ours: values only come if we subscribed again.
    kit::Publisher pub;
    ASSERT_TRUE(pub.Connect(Broker.Port));
    ASSERT_TRUE(pub.Publish("lobby", "{\"t\":23.5,\"rh\":44}"));
    EXPECT_TRUE(PollUntil(&m, 5.0, [&] { return Value(m, 0, 0) == 23.5; })) << Joined(m.Messages);
    EXPECT_EQ(CountHaving(m.Messages, "lost the connection to the broker at 127.0.0.1:"), 1)
        << Joined(m.Messages);
    EXPECT_EQ(CountHaving(m.Messages,
                          "connected to the broker at 127.0.0.1:" + std::to_string(Broker.Port) + " again"),
              1)
        << Joined(m.Messages);
    // The broker knew us by the configured client id, before and after the restart.
    const std::string log = Broker.Log();
    const size_t first = log.find(" as lobby-chart ");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(" as lobby-chart ", first + 1), std::string::npos) << log;
    MqttEnd(&m);
}

// A broker that takes the connection but never answers it is given up after
// timeout= seconds and tried again, the problem said once.
TEST_F(MqttLoopback, SilentBrokerIsGivenUpAfterTheTimeout) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 8), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    CFetcherSettings s;
    std::vector<std::string> problems;
    ParseFetcherSettings(
        "server=mqtt://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "\ntimeout=1\nsite=A\ta/t\ta/h\n",
        &s, &problems);
    CMqttFetcher m;
    ASSERT_EQ(Start(&m, s), 0);
    const double start = kit::Now();
    EXPECT_TRUE(PollUntil(&m, 3.0, [&] { return m.State == MQTT_WAITING; }));
    EXPECT_GE(kit::Now() - start, 1.0);
    PollUntil(&m, 1.5, [] { return false; });  // tries again, and again gives up
    EXPECT_EQ(CountHaving(m.Messages, "did not accept the connection within 1 s"), 1) << Joined(m.Messages);
    MqttEnd(&m);
    close(fd);
}

TEST_F(MqttLoopback, LoginWithAPasswordFileAndARefusedOne) {
    const std::string password = "pw-Kq8#vL2!zX";
    ASSERT_TRUE(kit::MakeBrokerLogin(Dir, "mizarel", password))
        << kit::ReadAll(Dir + "/mosquitto_passwd.log");
    Broker.Extra = "allow_anonymous false\npassword_file " + Dir + "/broker.passwd\n";
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    kit::Publisher pub;
    ASSERT_TRUE(pub.Connect(Broker.Port, "mizarel", password));
    ASSERT_TRUE(pub.Publish("lab", "{\"t\":21,\"h\":41}", true));

    struct Case {
        const char* Label;
        std::string FileText;  // "" = no file at all
        mode_t Mode;
        bool Accepted;
        const char* Said;
    } cases[] = {
        {"right password, private file", password + "\n", 0600, true, "connected to the broker"},
        {"right password, file others can read", password + "\r\n", 0644, true, "can be read by other users"},
        {"wrong password", "not-" + password + "\n", 0600, false,
         "refused the connection (Connection Refused: not authori"},
        {"missing file", "", 0600, false, "cannot read password_file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::string file = Dir + "/mqtt.pw";
        std::remove(file.c_str());
        if (!c.FileText.empty()) {
            kit::WriteAll(file, c.FileText);
            chmod(file.c_str(), c.Mode);
        }
        CMqttFetcher m;
        ASSERT_EQ(
            Start(&m, Settings("username=mizarel\npassword_file=" + file + "\nsite=Lab\tlab#t\tlab#h\n")), 0);
        std::vector<std::string> said;
        auto settled = [&] {
            said.insert(said.end(), m.Messages.begin(), m.Messages.end());
            m.Messages.clear();
            return Has(m, 0, 1) || CountHaving(said, "refused") > 0;
        };
        EXPECT_TRUE(PollUntil(&m, 5.0, settled)) << Joined(said);
        // Refusals repeat at every try, but are said once.
        PollUntil(&m, 0.5, [] { return false; });
        settled();
        EXPECT_EQ(Has(m, 0, 1), c.Accepted) << Joined(said);
        EXPECT_EQ(CountHaving(said, c.Said), 1) << Joined(said);
        EXPECT_EQ(CountHaving(said, "refused"), c.Accepted ? 0 : 1) << Joined(said);
        EXPECT_EQ(Joined(said).find(password), std::string::npos) << "the password was shown";
        MqttEnd(&m);
    }
    EXPECT_EQ(Broker.Log().find(password), std::string::npos);
}

TEST_F(MqttLoopback, TlsWithTheTestCaAndARefusedOne) {
    ASSERT_TRUE(kit::MakeTestCa(Dir, "good")) << kit::ReadAll(Dir + "/openssl.log");
    ASSERT_TRUE(kit::MakeTestCa(Dir, "other")) << kit::ReadAll(Dir + "/openssl.log");
    ASSERT_TRUE(kit::MakeServerCertificate(Dir, "good")) << kit::ReadAll(Dir + "/openssl.log");
    Broker.Extra = "allow_anonymous true\ncafile " + Dir + "/good-ca.crt\ncertfile " + Dir +
                   "/server.crt\nkeyfile " + Dir + "/server.key\n";
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    kit::Publisher pub;
    ASSERT_TRUE(pub.Connect(Broker.Port, "", "", Dir + "/good-ca.crt"));
    ASSERT_TRUE(pub.Publish("lab", "{\"t\":21,\"h\":41}", true));

    struct Case {
        const char* Ca;
        int Verify;
        bool Accepted;
        const char* Said;
    } cases[] = {
        {"good", 1, true, "connected to the broker"},
        {"other", 1, false, "certificate verify failed"},
        {"other", 0, true, "connected to the broker"},  // tls_verify=0 trusts any certificate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Ca) + " CA, tls_verify=" + std::to_string(c.Verify));
        CMqttFetcher m;
        ASSERT_EQ(Start(&m, Settings("ca_file=" + Dir + "/" + c.Ca + "-ca.crt\ntls_verify=" +
                                         std::to_string(c.Verify) + "\nsite=Lab\tlab#t\tlab#h\n",
                                     "mqtts")),
                  0)
            << Joined(m.Messages);
        EXPECT_EQ(PollUntil(&m, c.Accepted ? 5.0 : 1.0, [&] { return Has(m, 0, 1); }), c.Accepted)
            << Joined(m.Messages);
        EXPECT_EQ(CountHaving(m.Messages, c.Said), 1) << Joined(m.Messages);
        MqttEnd(&m);
    }
    // A CA file that cannot be read stops the client before it connects.
    CMqttFetcher m;
    EXPECT_EQ(Start(&m, Settings("ca_file=" + Dir + "/missing.crt\nsite=Lab\tlab#t\tlab#h\n", "mqtts")), -1);
    EXPECT_EQ(CountHaving(m.Messages, "cannot be read"), 1) << Joined(m.Messages);
    MqttEnd(&m);
}
