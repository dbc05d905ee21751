// The MQTT mode as sensors in the field use it, against a real broker: TLS
// through the system's certificate store across broker restarts, retained
// copies that must not bring a dead sensor back, steady sensors, every site
// stale (read back by the chart's own reader), two fetchers with one client
// id, units and dew points, impossible values and the messages of common
// mistakes.
//
// Sections: fixture · TLS · retained copies · steady sensors · all stale ·
// client ids · units and values · messages
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fetcher/fetcher.h"
#include "psychro/psychro.h"
#include "tests/fetcher/mqtt_kit.h"
#include "tests/support/fixtures.h"

// ---- Fixture -------------------------------------------------------------------------------------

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

// Settings text parsed for a broker URL; the problems must be none.
CFetcherSettings ParsedSettings(const std::string& text) {
    CFetcherSettings s;
    std::vector<std::string> problems;
    ParseFetcherSettings(text, &s, &problems);
    EXPECT_TRUE(problems.empty()) << Joined(problems);
    return s;
}

class MqttField : public ::testing::Test {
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
        unsetenv("SSL_CERT_DIR");
        unsetenv("SSL_CERT_FILE");
    }
    CFetcherSettings Settings(const std::string& lines, const char* scheme = "mqtt") {
        return ParsedSettings("server=" + Broker.Url(scheme) + "\ntimeout=3\n" + lines);
    }
    static int Start(CMqttFetcher* pMqtt, const CFetcherSettings& s) {
        pMqtt->BackoffMin = pMqtt->Backoff = 0.1;
        pMqtt->BackoffMax = 0.4;
        return MqttStart(pMqtt, s);
    }
    template <class F>
    static bool PollUntil(CMqttFetcher* pMqtt, double seconds, F cond) {
        const double end = kit::Now() + seconds;
        while (!cond()) {
            if (kit::Now() > end) return false;
            MqttPoll(pMqtt, 0.02);
        }
        return true;
    }
    static bool Subscribed(const CMqttFetcher& m) { return m.State == MQTT_CONNECTED && m.Subscriptions.empty(); }
    static bool Has(const CMqttFetcher& m, size_t site, int slot) { return m.Values[site * 2 + slot].Has == 1; }
    static double Value(const CMqttFetcher& m, size_t site, int slot) { return m.Values[site * 2 + slot].Value; }

    std::string Dir, DataPath;
    kit::Broker Broker;
};

// The number in field `field` (2 temperature, 3 humidity) of the line of a site.
double FileNumber(const std::string& text, const std::string& name, int field) {
    const size_t at = text.find(name + ",");
    if (at == std::string::npos) return NAN;
    std::string line = text.substr(at, text.find('\n', at) - at);
    for (int i = 0; i < field; i++) line = line.substr(line.find(',') + 1);
    return std::atof(line.c_str());
}

}  // namespace

// ---- TLS -----------------------------------------------------------------------------------------

// Without ca_file= the system's store is used, here pointed at the test CA the
// way OpenSSL lets any program's store be pointed; every case goes through a
// broker restart, where the store must still be there.
TEST_F(MqttField, TlsThroughTheSystemStoreSurvivesBrokerRestarts) {
    ASSERT_TRUE(kit::MakeTestCa(Dir, "good")) << kit::ReadAll(Dir + "/openssl.log");
    ASSERT_TRUE(kit::MakeTestCa(Dir, "other")) << kit::ReadAll(Dir + "/openssl.log");
    ASSERT_TRUE(kit::MakeServerCertificate(Dir, "good")) << kit::ReadAll(Dir + "/openssl.log");
    // A certificate folder as Debian's ca-certificates makes it: certificates and their hash links.
    for (const char* name : {"good", "other"}) {
        const std::string store = Dir + "/" + name + "-store";
        mkdir(store.c_str(), 0755);
        kit::WriteAll(store + "/" + name + ".pem", kit::ReadAll(Dir + "/" + name + "-ca.crt"));
        ASSERT_EQ(kit::Run(Dir, {"openssl", "rehash", store}, Dir + "/rehash.log"), 0)
            << kit::ReadAll(Dir + "/rehash.log");
    }
    Broker.Extra = "allow_anonymous true\ncafile " + Dir + "/good-ca.crt\ncertfile " + Dir +
                   "/server.crt\nkeyfile " + Dir + "/server.key\n";
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    const std::string again = "connected to the broker at 127.0.0.1:" + std::to_string(Broker.Port) + " again";

    struct Case {
        const char* Variable;  // the store's variable
        std::string Store;
        int Verify;
        bool Accepted;
        std::string Said;  // once, however many tries
    } cases[] = {
        {"SSL_CERT_DIR", Dir + "/good-store", 1, true, again},
        {"SSL_CERT_FILE", Dir + "/good-ca.crt", 1, true, again},
        {"SSL_CERT_DIR", Dir + "/other-store", 0, true, "certificate and host name are not checked"},
        {"SSL_CERT_DIR", Dir + "/other-store", 1, false, "certificate verify failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Variable) + "=" + c.Store + ", tls_verify=" + std::to_string(c.Verify));
        unsetenv("SSL_CERT_DIR");
        unsetenv("SSL_CERT_FILE");
        setenv(c.Variable, c.Store.c_str(), 1);
        CMqttFetcher m;
        ASSERT_EQ(Start(&m, Settings("tls_verify=" + std::to_string(c.Verify) + "\nsite=Lab\tlab#t\tlab#h\n",
                                     "mqtts")),
                  0)
            << Joined(m.Messages);
        if (c.Accepted) {
            ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return Subscribed(m); })) << Joined(m.Messages);
            ASSERT_TRUE(Broker.Restart()) << Broker.Log();
            ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.State != MQTT_CONNECTED; })) << "the loss is noticed";
            ASSERT_TRUE(PollUntil(&m, 8.0, [&] { return Subscribed(m); })) << Joined(m.Messages);
            kit::Publisher pub;
            ASSERT_TRUE(pub.Connect(Broker.Port, "", "", Dir + "/good-ca.crt"));
            ASSERT_TRUE(pub.Publish("lab", "{\"t\":21,\"h\":41}"));
            EXPECT_TRUE(PollUntil(&m, 5.0, [&] { return Has(m, 0, 1); })) << Joined(m.Messages);
            EXPECT_EQ(m.Connections, 2);
        } else {
            // Several tries, each failing for the same reason.
            PollUntil(&m, 1.5, [] { return false; });
            EXPECT_FALSE(Has(m, 0, 1));
        }
        EXPECT_EQ(CountHaving(m.Messages, c.Said), 1) << Joined(m.Messages);
        EXPECT_EQ(CountHaving(m.Messages, "without specifying"), 0) << Joined(m.Messages);
        MqttEnd(&m);
    }
}

// ---- Retained copies -----------------------------------------------------------------------------

// Retained copies as they come: at the first connection they seed the values,
// dated by the time they carry where they carry one; later only a copy
// carrying a newer time is a reading, and nothing brings back a value that
// aged out but a message sent anew.
TEST(MqttRetained, CopiesSeedOnlyTheFirstConnectionAndNeverReviveAgedValues) {
    setenv("TZ", "JST-9", 1);  // Tasmota's Time is the device's local time
    tzset();
    const double wall = 1797293103.0;  // 2026-12-15 09:05:03 JST = 00:05:03 UTC
    struct Step {
        const char* Why;
        int Connections;  // of the fetcher when it comes
        const char* Payload;
        int Retained;
        double At;              // s, monotonic
        int Has;                // afterwards
        double ReceivedAt;      // afterwards
    } steps[] = {
        {"an old copy (last_seen an hour ago) seeds nothing", 1,
         R"({"t":20,"last_seen":"2026-12-15T08:05:03+09:00"})", 1, 1000.0, 0, 0.0},
        {"a recent copy is dated by its own time (Tasmota's local Time)", 1,
         R"({"t":20,"Time":"2026-12-15T09:04:53"})", 1, 1000.0, 1, 993.0},
        {"a copy cannot date itself later than now", 1, R"({"t":20.5,"ts":1797293203})", 1, 1001.0, 1,
         1001.0},
        {"without a time the first connection's copy seeds", 1, R"({"t":21})", 1, 1002.0, 1, 1002.0},
        {"the sensor speaks", 1, R"({"t":21})", 0, 1100.0, 1, 1100.0},
        {"after a reconnect a copy without a time is no reading", 2, R"({"t":22})", 1, 1200.0, 1, 1100.0},
        {"nor is a copy whose time is older than the value held", 2,
         R"({"t":22,"last_seen":1797293000000})", 1, 1200.0, 1, 1100.0},
        {"the value ages out (stale=600)", 2, nullptr, 0, 1701.0, 0, 1100.0},
        {"a copy without a time does not bring it back", 2, R"({"t":21})", 1, 1800.0, 0, 1100.0},
        {"nor does one at the first connection", 1, R"({"t":23})", 1, 1801.0, 0, 1100.0},
        {"a copy carrying a newer time does (Shelly's ts, 3 s before the wall clock)", 3,
         R"({"t":23,"ts":1797293900})", 1, 1803.0, 1, 1800.0},
        {"and so does a message sent anew", 3, R"({"t":24})", 0, 1900.0, 1, 1900.0},
    };
    CFetcherSettings s = ParsedSettings("server=mqtt://h\nsite=A\ta#t\ta#h\n");
    CMqttFetcher m;
    MqttPrepare(&m, s);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Why);
        m.Connections = step.Connections;
        const double wallAt = wall + (step.At - 1003.0);  // the wall clock stands at `wall` at 1003 s
        if (step.Payload)
            MqttTakeMessage(&m, "a", step.Payload, std::strlen(step.Payload), step.Retained, step.At, wallAt);
        else
            MqttWriteVersion(&m, "/nonexistent/dir/server_data.txt", step.At, STAMP);
        EXPECT_EQ(m.Values[0].Has, step.Has);
        if (step.Has) {
            EXPECT_DOUBLE_EQ(m.Values[0].ReceivedAt, step.ReceivedAt);
        }
    }
}

// A broker restart in the middle: the sensor's retained copy is on the new
// broker before the fetcher comes back, and must not revive the aged value.
TEST_F(MqttField, RetainedCopyAfterAReconnectDoesNotReviveAStaleSite) {
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    CFetcherSettings s = Settings("stale=1\nsite=Attic\tattic#t\tattic#h\n");
    {
        kit::Publisher pub;
        ASSERT_TRUE(pub.Connect(Broker.Port));
        ASSERT_TRUE(pub.Publish("attic", "{\"t\":18,\"h\":60}", true));
    }
    CMqttFetcher m;
    ASSERT_EQ(Start(&m, s), 0);
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return Has(m, 0, 0) && Has(m, 0, 1); })) << "seeded at the start";
    ASSERT_EQ(MqttWriteVersion(&m, DataPath.c_str(), MonotonicSeconds(), STAMP), 1);
    EXPECT_EQ(kit::ReadAll(DataPath), "Attic,2026/12/15 09:05:03,18,60\n");
    // The sensor dies: the site stays in the file without values.
    ASSERT_EQ(MqttWriteVersion(&m, DataPath.c_str(), MonotonicSeconds() + 1.5, STAMP + 1), 1);
    const std::string dead = "Attic,2026/12/15 09:05:04,nan,nan\n";
    EXPECT_EQ(kit::ReadAll(DataPath), dead);

    ASSERT_TRUE(Broker.Restart()) << Broker.Log();
    {
        kit::Publisher pub;  // the copy the broker keeps (here put back after its restart)
        ASSERT_TRUE(pub.Connect(Broker.Port));
        ASSERT_TRUE(pub.Publish("attic", "{\"t\":18,\"h\":60}", true));
    }
    const long long taken = m.MessagesTaken;
    ASSERT_TRUE(PollUntil(&m, 8.0, [&] { return m.Connections == 2 && m.MessagesTaken > taken; }))
        << Joined(m.Messages);
    EXPECT_FALSE(Has(m, 0, 0));
    EXPECT_FALSE(Has(m, 0, 1));
    EXPECT_EQ(MqttWriteVersion(&m, DataPath.c_str(), MonotonicSeconds(), STAMP + 2), 0);
    EXPECT_EQ(kit::ReadAll(DataPath), dead);
    // The sensor speaks again: the site is back.
    kit::Publisher pub;
    ASSERT_TRUE(pub.Connect(Broker.Port));
    ASSERT_TRUE(pub.Publish("attic", "{\"t\":18.5,\"h\":61}"));
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return Has(m, 0, 0) && Has(m, 0, 1); }));
    EXPECT_EQ(MqttWriteVersion(&m, DataPath.c_str(), MonotonicSeconds(), STAMP + 3), 1);
    EXPECT_EQ(kit::ReadAll(DataPath), "Attic,2026/12/15 09:05:06,18.5,61\n");
    MqttEnd(&m);
}

// ---- Steady sensors ------------------------------------------------------------------------------

// A sensor repeating the same values gets a version in every period it spoke
// in, each with a new stamp; periods without a message write nothing.
TEST_F(MqttField, SteadySensorGetsAVersionEveryPeriodItSpeaks) {
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    CMqttFetcher m;
    ASSERT_EQ(Start(&m, Settings("period=1\nsite=Steady\tsteady/t\tsteady/h\n")), 0);
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return Subscribed(m); }));
    kit::Publisher pub;
    ASSERT_TRUE(pub.Connect(Broker.Port));
    std::vector<std::string> versions;
    const double end = kit::Now() + 4.2;
    double nextSend = 0.0;
    while (kit::Now() < end) {
        if (kit::Now() >= nextSend) {
            ASSERT_TRUE(pub.Publish("steady/t", "21.5"));
            ASSERT_TRUE(pub.Publish("steady/h", "44"));
            nextSend = kit::Now() + 0.3;
        }
        if (MqttStep(&m, DataPath.c_str(), 0.05) == 1) versions.push_back(kit::ReadAll(DataPath));
    }
    ASSERT_GE(versions.size(), 3u) << Joined(m.Messages);
    for (size_t i = 0; i < versions.size(); i++) {
        EXPECT_EQ(versions[i].substr(0, 7), "Steady,") << versions[i];
        EXPECT_EQ(versions[i].substr(versions[i].size() - 9), ",21.5,44\n") << versions[i];
        if (i > 0) {
            EXPECT_NE(versions[i], versions[i - 1]) << "a new stamp each time";
        }
    }
    // Silence (the values stay fresh for 600 s): after the version of the last
    // messages, nothing new is written.
    const double lastPeriodEnd = kit::Now() + 1.1;
    while (kit::Now() < lastPeriodEnd)
        if (MqttStep(&m, DataPath.c_str(), 0.05) == 1) versions.push_back(kit::ReadAll(DataPath));
    int written = 0;
    const double quietEnd = kit::Now() + 2.5;
    while (kit::Now() < quietEnd) written += MqttStep(&m, DataPath.c_str(), 0.05) == 1;
    EXPECT_EQ(written, 0);
    EXPECT_EQ(kit::ReadAll(DataPath), versions.back());
    MqttEnd(&m);
}

// ---- All stale -----------------------------------------------------------------------------------

// The chart's own reader in the fetcher's working directory: 64 sites read,
// then none fresh. The version without readings lists the 64 sites with a new
// stamp and nan values: a running chart takes it as its newest snapshot, in
// which no site has a point on the chart; a chart starting on it has none
// either; a period in which nothing comes writes nothing; a site coming back
// is read as the next snapshot.
class MqttWithChart : public PlotsTest {
  protected:
    void SetUp() override {
        PlotsTest::SetUp();
        setenv("TZ", "JST-9", 1);
        tzset();
        pMain->AutoLoad = 1;
        pMain->AutoPaint = 1;
        BrokerDir = kit::MakeScratchDir();
        ASSERT_TRUE(Broker.Start(BrokerDir)) << Broker.Log();
    }
    void TearDown() override {
        Broker.Halt();
        kit::RemoveTree(BrokerDir);
        PlotsTest::TearDown();
    }
    // Points of the current snapshot that lie on the chart's surface, and those that are readings.
    static void CountCurrent(int* onChart, int* readings, int* points) {
        *onChart = *readings = *points = 0;
        const CPlot* sentinel = pMain->pCurrentPlotManage->pPlot;
        for (const CPlot* p = sentinel->pNext; p != sentinel; p = p->pNext) {
            ++*points;
            *onChart += p->X >= 0 && p->X < CHART_WIDTH && p->Y >= 0 && p->Y < CHART_HEIGHT;
            *readings += std::isfinite(p->Temp) && std::isfinite(p->RH);
        }
    }
    std::string BrokerDir;
    kit::Broker Broker;
};

TEST_F(MqttWithChart, NoFreshSiteShowsNoCurrentReadingInTheChart) {
    const char* path = "server_data/server_data.txt";  // where the chart reads it
    std::string lines = "server=" + Broker.Url() + "\nstale=2\n";
    for (int i = 0; i < 64; i++)
        lines += "site=Room " + std::to_string(i) + "\tbuilding/room" + std::to_string(i) + "#t\tbuilding/room" +
                 std::to_string(i) + "#rh\n";
    CMqttFetcher m;
    m.BackoffMin = m.Backoff = 0.1;
    ASSERT_EQ(MqttStart(&m, ParsedSettings(lines)), 0);
    const double end = kit::Now() + 5.0;
    while (!(m.State == MQTT_CONNECTED && m.Subscriptions.empty()) && kit::Now() < end) MqttPoll(&m, 0.02);
    kit::Publisher pub;
    ASSERT_TRUE(pub.Connect(Broker.Port));
    for (int i = 0; i < 64; i++)
        ASSERT_TRUE(pub.Publish("building/room" + std::to_string(i),
                                "{\"t\":" + std::to_string(20 + i % 5) + ",\"rh\":" + std::to_string(40 + i % 7) + "}"));
    while (m.MessagesTaken < 64 && kit::Now() < end + 5.0) MqttPoll(&m, 0.02);
    ASSERT_EQ(m.MessagesTaken, 64);
    const double taken = MonotonicSeconds();
    ASSERT_EQ(MqttWriteVersion(&m, path, taken, STAMP), 1);
    std::vector<CRecordFields> accepted;
    ASSERT_EQ(ReadServerData(&accepted), 1);
    EXPECT_EQ(accepted.size(), 64u);
    ASSERT_EQ(CheckRings().Snapshots, 1);
    int onChart = 0, readings = 0, points = 0;
    CountCurrent(&onChart, &readings, &points);
    EXPECT_EQ(onChart, 64);
    EXPECT_EQ(readings, 64);

    // Every sensor goes silent: the 64 sites, stamped anew, without values.
    ASSERT_EQ(MqttWriteVersion(&m, path, taken + 3.0, STAMP + 5), 1);
    EXPECT_EQ(CountHaving(m.Messages, "no site has fresh values; the server data file now lists the 64 sites last "
                                      "written with the time 2026/12/15 09:05:08 and nan,nan"),
              1)
        << Joined(m.Messages);
    const std::string stale = kit::ReadAll(path);
    EXPECT_EQ(std::count(stale.begin(), stale.end(), '\n'), 64);
    EXPECT_EQ(stale.substr(0, 41), "Room 0,2026/12/15 09:05:08,nan,nan\nRoom 1") << stale;
    accepted.clear();
    ASSERT_EQ(ReadServerData(&accepted), 1) << "a new snapshot: the running chart's newest";
    ASSERT_EQ(accepted.size(), 64u);
    for (const CRecordFields& f : accepted) {
        EXPECT_TRUE(std::isnan(f.Temp) && std::isnan(f.RH)) << f.Name;
        EXPECT_STREQ(f.Time, "09:05:08") << f.Name;
    }
    EXPECT_EQ(CheckRings().Snapshots, 2);
    EXPECT_STREQ(pMain->pCurrentPlotManage->Time, "09:05:08") << "the time line shows the new snapshot's time";
    CountCurrent(&onChart, &readings, &points);
    EXPECT_EQ(points, 64);
    EXPECT_EQ(onChart, 0) << "no current reading on the chart";
    EXPECT_EQ(readings, 0);

    // A period in which still nothing comes writes nothing new; the chart reads nothing.
    EXPECT_EQ(MqttWriteVersion(&m, path, taken + 4.0, STAMP + 6), 0);
    EXPECT_EQ(kit::ReadAll(path), stale);
    EXPECT_EQ(ReadServerData(&accepted), 0);
    EXPECT_EQ(CheckRings().Snapshots, 2);

    // A chart starting now (or one cleared) finds no current reading in the file.
    ClearPlots();
    EXPECT_EQ(ReadServerData(&accepted), 1);
    EXPECT_EQ(CheckRings().Snapshots, 1);
    CountCurrent(&onChart, &readings, &points);
    EXPECT_EQ(onChart, 0);
    EXPECT_EQ(readings, 0);

    // One room speaks again: its reading is the next snapshot, alone.
    ASSERT_TRUE(pub.Publish("building/room7", "{\"t\":23.5,\"rh\":47}"));
    while (!(m.Values[14].Has && m.Values[15].Has) && kit::Now() < end + 10.0) MqttPoll(&m, 0.02);
    ASSERT_EQ(MqttWriteVersion(&m, path, MonotonicSeconds(), STAMP + 7), 1);
    ASSERT_EQ(ReadServerData(&accepted), 1);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_STREQ(accepted[0].Name, "Room 7");
    EXPECT_EQ(accepted[0].Temp, 23.5);
    EXPECT_STREQ(pMain->pCurrentPlotManage->Time, "09:05:10");
    CountCurrent(&onChart, &readings, &points);
    EXPECT_EQ(onChart, 1);
    // When it falls silent too, its own line goes without values: the fetcher says so once more.
    m.Messages.clear();
    ASSERT_EQ(MqttWriteVersion(&m, path, MonotonicSeconds() + 3.0, STAMP + 8), 1);
    EXPECT_EQ(kit::ReadAll(path), "Room 7,2026/12/15 09:05:11,nan,nan\n");
    EXPECT_EQ(CountHaving(m.Messages, "now lists the site last written"), 1) << Joined(m.Messages);
    MqttEnd(&m);
}

// ---- Client ids ----------------------------------------------------------------------------------

// Two fetchers with one client_id: each takeover is said once, naming the id,
// and the waits grow instead of starting short at every accepted connection.
TEST_F(MqttField, TwoFetchersWithOneClientIdAreToldOnceAndBackOff) {
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    const CFetcherSettings s = Settings("client_id=chart-3F\nsite=A\ta#t\ta#h\n");
    CMqttFetcher first, second;
    for (CMqttFetcher* m : {&first, &second}) {
        m->BackoffMin = m->Backoff = 0.05;
        m->BackoffMax = 0.8;
        m->StableSeconds = 60.0;
    }
    ASSERT_EQ(MqttStart(&first, s), 0);
    ASSERT_TRUE(PollUntil(&first, 5.0, [&] { return Subscribed(first); }));
    ASSERT_EQ(MqttStart(&second, s), 0);
    const double end = kit::Now() + 5.0;
    while (kit::Now() < end) {
        MqttPoll(&first, 0.01);
        MqttPoll(&second, 0.01);
    }
    std::vector<std::string> said = first.Messages;
    said.insert(said.end(), second.Messages.begin(), second.Messages.end());
    EXPECT_GE(CountHaving(said, "another client uses client_id chart-3F"), 1) << Joined(said);
    EXPECT_EQ(CountHaving(first.Messages, "another client uses client_id chart-3F"), 1) << Joined(first.Messages);
    EXPECT_LE(CountHaving(second.Messages, "another client uses client_id chart-3F"), 1) << Joined(second.Messages);
    // Without the growing wait they would take turns every few milliseconds.
    EXPECT_LE(first.Connections + second.Connections, 30) << Joined(said);
    // Said until the other client is recognised, then no more.
    EXPECT_LE(CountHaving(first.Messages, "connected to the broker"), 2) << Joined(first.Messages);
    EXPECT_LE(CountHaving(second.Messages, "connected to the broker"), 2) << Joined(second.Messages);
    MqttEnd(&first);
    MqttEnd(&second);
}

// The wait after a failure starts short again only once a connection has
// stayed up for the stable time, not as soon as the broker accepts us.
TEST_F(MqttField, BackoffStartsShortAgainOnlyAfterAStableConnection) {
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    CMqttFetcher m;
    m.StableSeconds = 1.0;
    ASSERT_EQ(Start(&m, Settings("site=A\ta#t\ta#h\n")), 0);
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return Subscribed(m); }));
    Broker.Halt();
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.Backoff >= 0.4; })) << "failed tries lengthen the wait";
    ASSERT_TRUE(Broker.Restart()) << Broker.Log();
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return Subscribed(m); }));
    EXPECT_DOUBLE_EQ(m.Backoff, 0.4) << "just accepted: the wait is still long";
    ASSERT_TRUE(PollUntil(&m, 3.0, [&] { return m.Backoff == 0.1; })) << "after a stable second it is short";
    EXPECT_GE(MonotonicSeconds() - m.StateSince, 1.0);
    MqttEnd(&m);
}

// ---- Units and values ----------------------------------------------------------------------------

// Units named in the site line or by the payload, dew points by the chart's
// formula, and values no sensor can read: the file holds °C and % only.
TEST_F(MqttField, UnitsDewPointsAndImpossibleValues) {
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    const CFetcherSettings s = Settings(
        "site=Fahrenheit\tus/t [°F]\tus/h\n"
        "site=Tasmota\ttele/lab/SENSOR#AM2301.Temperature\ttele/lab/SENSOR#AM2301.Humidity\n"
        "site=Kelvin\tk/t [K]\tk/h [%]\n"
        "site=Dew\tweather#temp\tweather#dew [dew point °C]\n"
        "site=DewF\tweather#tempF [°F]\tweather#dewF [°F]\n"
        "site=Damp\tdamp/t\tdamp/h\n"
        "site=Wrong\twrong/t\twrong/h\n");
    CMqttFetcher m;
    ASSERT_EQ(Start(&m, s), 0);
    m.Settings.Formula = 1;  // Wagner, as if the chart were set to it
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return Subscribed(m); }));
    kit::Publisher pub;
    ASSERT_TRUE(pub.Connect(Broker.Port));
    const std::pair<const char*, const char*> live[] = {
        {"us/t", "72.5"},
        {"us/h", "40"},
        {"tele/lab/SENSOR", R"({"AM2301":{"Temperature":72.5,"Humidity":55.1},"TempUnit":"F"})"},
        {"k/t", "295.15"},
        {"k/h", "50"},
        {"weather", R"({"temp":20,"dew":10,"tempF":68,"dewF":50})"},
        {"damp/t", "150"},
        {"damp/h", "102.5"},  // within the tolerance: 100
        {"wrong/t", "-300"},
        {"wrong/h", "150"},
        {"wrong/t", "-300"},  // said once
        {"wrong/h", "103.5"},
        {"wrong/t", "150.5"},
    };
    for (const auto& [topic, payload] : live) ASSERT_TRUE(pub.Publish(topic, payload)) << topic;
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return m.MessagesTaken == static_cast<long long>(std::size(live)); }));
    ASSERT_EQ(MqttWriteVersion(&m, DataPath.c_str(), MonotonicSeconds(), STAMP), 1) << Joined(m.Messages);
    const std::string text = kit::ReadAll(DataPath);
    const double dewRh = 100.0 * VaporPressureWagner(10.0, 100.0) / VaporPressureWagner(20.0, 100.0);
    struct Expected {
        const char* Name;
        double Temp, RH;  // °C, %
    } expected[] = {
        {"Fahrenheit", 22.5, 40.0}, {"Tasmota", 22.5, 55.1}, {"Kelvin", 22.0, 50.0},
        {"Dew", 20.0, dewRh},       {"DewF", 20.0, dewRh},   {"Damp", 150.0, 100.0},
    };
    for (const Expected& e : expected) {
        EXPECT_NEAR(FileNumber(text, e.Name, 2), e.Temp, 1e-9) << e.Name << "\n" << text;
        EXPECT_NEAR(FileNumber(text, e.Name, 3), e.RH, 1e-9) << e.Name << "\n" << text;
    }
    // A published reference point: dew point 10 °C at 20 °C is 52.5 %RH.
    EXPECT_NEAR(dewRh, 52.5, 0.2);
    EXPECT_EQ(text.find("Wrong,"), std::string::npos) << text;
    EXPECT_EQ(CountHaving(m.Messages, "source wrong/t sent -300, outside -100 ... 150"), 1) << Joined(m.Messages);
    // Said in UTF-8, as the standard error is read: "°C", not the CP932 bytes of the program's literals.
    EXPECT_EQ(CountHaving(m.Messages, "outside -100 ... 150 \xC2\xB0" "C; such values are refused"), 1)
        << Joined(m.Messages);
    EXPECT_EQ(CountHaving(m.Messages, "source wrong/h sent 150, outside 0 ... 100 %RH"), 1) << Joined(m.Messages);
    EXPECT_EQ(CountHaving(m.Messages, "source wrong/"), 2) << Joined(m.Messages);
    EXPECT_EQ(CountHaving(m.Messages, "source damp/"), 0) << Joined(m.Messages);
    MqttEnd(&m);
}

// A site that has had one value only for the stale time is said once, naming
// the source that never gave the other; a site whose one value ages out names that.
TEST(MqttHalfSites, OneValueForTheStaleTimeIsSaidOnceNamingTheMissingSource) {
    CFetcherSettings s = ParsedSettings("server=mqtt://h\nstale=60\nsite=Typo\ttypo/t\ttypo/humidty\n");
    CMqttFetcher m;
    MqttPrepare(&m, s);
    const std::string path = "/nonexistent/dir/server_data.txt";
    MqttTakeMessage(&m, "typo/t", "21", 2, 0, 100.0, STAMP);
    MqttWriteVersion(&m, path.c_str(), 159.0, STAMP);
    EXPECT_EQ(CountHaving(m.Messages, "Typo"), 0) << Joined(m.Messages);
    MqttTakeMessage(&m, "typo/t", "21", 2, 0, 150.0, STAMP);
    MqttWriteVersion(&m, path.c_str(), 161.0, STAMP);
    MqttWriteVersion(&m, path.c_str(), 170.0, STAMP);
    EXPECT_EQ(CountHaving(m.Messages, "site Typo is not written: for 60 s it has had its temperature but no "
                                      "humidity from typo/humidty"),
              1)
        << Joined(m.Messages);
    // The temperature ages out later: the humidity source is named as never heard from.
    MqttWriteVersion(&m, path.c_str(), 211.0, STAMP);
    EXPECT_EQ(CountHaving(m.Messages, "nothing new for 60 s from typo/t, and nothing ever came from typo/humidty"),
              1)
        << Joined(m.Messages);
}

// ---- Messages ------------------------------------------------------------------------------------

TEST(MqttFieldSettings, UnitsWildcardsAndTlsKeysWithoutTls) {
    struct Case {
        const char* Line;  // after server=...
        const char* Server;
        const char* Problem;  // "" = none
        int TempUnit, HumidityUnit;
    } cases[] = {
        {"site=A\ta/t\ta/h", "mqtt://h", "", MQTT_UNIT_CELSIUS, MQTT_UNIT_RH},
        {"site=A\ta/t [°F]\ta/h [%]", "mqtt://h", "", MQTT_UNIT_FAHRENHEIT, MQTT_UNIT_RH},
        {"site=A\ta#t [K]\ta#h [%RH]", "mqtt://h", "", MQTT_UNIT_KELVIN, MQTT_UNIT_RH},
        {"site=A\ta#t [℃]\ta#dp [dew point °F]", "mqtt://h", "", MQTT_UNIT_CELSIUS, MQTT_UNIT_DEW_FAHRENHEIT},
        {"site=A\ta#t [c]\ta#dp [°C]", "mqtt://h", "", MQTT_UNIT_CELSIUS, MQTT_UNIT_DEW_CELSIUS},
        {"site=A\ta#t [%]\ta#h", "mqtt://h", "a temperature is in [°C], [°F] or [K]", 0, 0},
        {"site=A\ta#t [dew point °C]\ta#h", "mqtt://h", "a temperature is in", 0, 0},
        {"site=A\ta#t [Rankine]\ta#h", "mqtt://h", "unknown unit in brackets", 0, 0},
        {"site=A\tsensors/#/temp\tsensors/#/hum", "mqtt://h", "the MQTT wildcard for many topics", 0, 0},
        {"site=A\tzigbee2mqtt/#\tzigbee2mqtt/#", "mqtt://h", "the MQTT wildcard for many topics", 0, 0},
        {"site=A\t#\t#", "mqtt://h", "the MQTT wildcard", 0, 0},
        {"site=A\ta/+/t\ta/h", "mqtt://h", "the MQTT wildcard for one level", 0, 0},
        {"ca_file=/etc/ssl/certs/our-ca.pem", "mqtt://h", "ca_file= is for a broker reached over TLS", 0, 0},
        {"tls_verify=0", "mqtt://h", "tls_verify= is for a broker reached over TLS", 0, 0},
        {"ca_file=/etc/ssl/certs/our-ca.pem", "mqtts://h", "", 0, 0},
        {"ca_file=/etc/ssl/certs/our-ca.pem", "https://h/gw", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Server) + " " + c.Line);
        CFetcherSettings s;
        std::vector<std::string> problems;
        ParseFetcherSettings(std::string("server=") + c.Server + "\n" + c.Line + "\n", &s, &problems);
        if (*c.Problem) {
            ASSERT_EQ(problems.size(), 1u) << Joined(problems);
            EXPECT_NE(problems[0].find(c.Problem), std::string::npos) << problems[0];
            EXPECT_EQ(problems[0].rfind("line 2: ", 0), 0u) << problems[0];
            EXPECT_TRUE(s.Sites.empty());
            EXPECT_TRUE(s.CaFile.empty());
            EXPECT_EQ(s.TlsVerify, 1);
        } else {
            EXPECT_TRUE(problems.empty()) << Joined(problems);
        }
        if (c.TempUnit) {
            ASSERT_EQ(s.Sites.size(), 1u);
            EXPECT_EQ(s.Sites[0].TempSource.Unit, c.TempUnit);
            EXPECT_EQ(s.Sites[0].HumiditySource.Unit, c.HumidityUnit);
            EXPECT_EQ(s.Sites[0].TempSource.Topic.find('['), std::string::npos);
        }
    }
}

TEST(MqttFieldSettings, FormulaComesFromTheChartsConfig) {
    const std::string dir = kit::MakeScratchDir();
    const std::string path = dir + "/config.ini";
    struct Case {
        const char* Text;
        int Formula;
    } cases[] = {
        {"[dialog]\nformula=2\n", 2},       {"[Dialog]\r\n formula = 3 \r\n", 3}, {"[dialog]\nformula=9\n", 3},
        {"[trend]\nformula=2\n[dialog]\n", 0}, {"[dialog]\nplot_size=1\n", 0},     {"", 0},
    };
    for (const Case& c : cases) {
        kit::WriteAll(path, c.Text);
        EXPECT_EQ(ReadConfiguredFormula(path.c_str()), c.Formula) << c.Text;
    }
    EXPECT_EQ(ReadConfiguredFormula((dir + "/missing.ini").c_str()), 0);
    kit::RemoveTree(dir);
}

// The password file's common mistakes, and libmosquitto's codes in words.
TEST_F(MqttField, PasswordFileMistakesAndErrorWordsAreExplained) {
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    const std::string folder = Dir + "/pw-folder";
    mkdir(folder.c_str(), 0700);
    const std::string blank = Dir + "/pw-blank";
    kit::WriteAll(blank, "\nsecret\n");
    chmod(blank.c_str(), 0600);
    struct Case {
        std::string File;
        std::string Said;
    } cases[] = {
        {folder, "is a folder; name the file whose first line is the password"},
        {blank, "first line of password_file " + blank + " is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        CMqttFetcher m;
        ASSERT_EQ(Start(&m, Settings("username=u\npassword_file=" + c.File + "\nsite=A\ta#t\ta#h\n")), 0);
        EXPECT_EQ(CountHaving(m.Messages, c.Said), 1) << Joined(m.Messages);
        EXPECT_EQ(CountHaving(m.Messages, "can be read by other users"), 0) << Joined(m.Messages);
        MqttEnd(&m);
    }
    for (int rc : {int(MOSQ_ERR_KEEPALIVE), int(MOSQ_ERR_LOOKUP), int(MOSQ_ERR_MALFORMED_PACKET), int(MOSQ_ERR_TIMEOUT), 99})
        EXPECT_EQ(MqttErrorText(rc, 0).find("Unknown error"), std::string::npos) << rc;
    EXPECT_NE(MqttErrorText(MOSQ_ERR_KEEPALIVE, 0).find("keep-alive"), std::string::npos);
}

// A broker that stops answering (stopped, as a hung host would be) is found
// dead by the keep-alive, and said so in words.
TEST_F(MqttField, HungBrokerIsFoundByTheKeepAliveAndSaidInWords) {
    ASSERT_TRUE(Broker.Start(Dir)) << Broker.Log();
    CMqttFetcher m;
    m.KeepAliveSeconds = 5;
    ASSERT_EQ(Start(&m, Settings("site=A\ta#t\ta#h\n")), 0);
    ASSERT_TRUE(PollUntil(&m, 5.0, [&] { return Subscribed(m); }));
    kill(Broker.Pid, SIGSTOP);
    const bool lost = PollUntil(&m, 20.0, [&] { return m.State != MQTT_CONNECTED; });
    kill(Broker.Pid, SIGCONT);
    ASSERT_TRUE(lost);
    EXPECT_EQ(CountHaving(m.Messages, "keep-alive"), 1) << Joined(m.Messages);
    EXPECT_EQ(CountHaving(m.Messages, "Unknown error"), 0) << Joined(m.Messages);
    MqttEnd(&m);
}
