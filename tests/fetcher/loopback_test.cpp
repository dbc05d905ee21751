// Fetch rounds against a real SOAP server on the loopback: PHP's built-in web
// server running the suite's FIAP handler (fiap_server.php with fiap.wsdl).
// Its answers come with other prefixes than ours, in pages of three values,
// and it does not know one of the configured points.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fetcher/fetcher.h"
#include "tests/fetcher/test_kit.h"

namespace {

const std::string P = "http://mizarel.test/";

// Five sites: three with readings, one with an empty humidity point, one with
// a temperature point the server does not know.
const char* const SETTINGS_SITES =
    "site=本館事務所\thttp://mizarel.test/t1\thttp://mizarel.test/h1\n"
    "site=Lobby\thttp://mizarel.test/t2\thttp://mizarel.test/h2\n"
    "site=第2会議室\thttp://mizarel.test/t3\thttp://mizarel.test/h3\n"
    "site=倉庫\thttp://mizarel.test/t4\thttp://mizarel.test/h4\n"
    "site=Ghost\thttp://mizarel.test/t9\thttp://mizarel.test/h1\n";

std::string Data(const std::string& extra,
                 const std::string& t1 = "[\"2026-12-15T09:05:03+09:00\", \"23.5\"]") {
    return "{\"page\": 3, \"log\": \"LOG\", " + extra +
           "\"points\": {"
           "\"" +
           P + "t1\": [" + t1 +
           "],"
           "\"" +
           P +
           "h1\": [[\"2026-12-15T00:05:00Z\", \"48\"]],"
           "\"" +
           P +
           "t2\": [[\"2026-12-15T09:04:30+09:00\", \"22.25\"]],"
           "\"" +
           P +
           "h2\": [[\"2026-12-15T09:04:30+09:00\", \"51\"]],"
           "\"" +
           P +
           "t3\": [[\"2026-12-15T09:04:00+09:00\", \"24.1\"]],"
           "\"" +
           P +
           "h3\": [[\"2026-12-15T08:59:00+09:00\", \"55\"], [\"2026-12-15T09:04:00+09:00\", \"56.5\"]],"
           "\"" +
           P +
           "t4\": [[\"2026-12-15T09:04:00+09:00\", \"19.5\"]],"
           "\"" +
           P +
           "h4\": []"
           "}}";
}

const std::string EXPECTED_FIRST =
    "本館事務所,2026/12/15 09:05:03,23.5,48\n"
    "Lobby,2026/12/15 09:05:03,22.25,51\n"
    "第2会議室,2026/12/15 09:05:03,24.1,56.5\n";

bool HasMessage(const std::vector<std::string>& messages, const std::string& part) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

std::string Joined(const std::vector<std::string>& messages) {
    std::string s;
    for (const std::string& m : messages) s += "  " + m + "\n";
    return s;
}

class FetcherLoopback : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "JST-9", 1);
        tzset();
        Dir = kit::MakeScratchDir();
        ASSERT_FALSE(Dir.empty());
        ASSERT_TRUE(Server.Start(Dir, WithLog(Data("")))) << kit::ReadAll(Dir + "/php.log");
        DataPath = Dir + "/server_data/server_data.txt";
    }
    void TearDown() override {
        Server.Halt();
        kit::RemoveTree(Dir);
    }
    std::string WithLog(std::string data) {
        data.replace(data.find("LOG"), 3, Dir + "/queries.log");
        return data;
    }
    CFetcherSettings Settings(const std::string& server, int timeout) {
        CFetcherSettings s;
        std::vector<std::string> problems;
        ParseFetcherSettings(
            "server=" + server + "\npage_size=3\ntimeout=" + std::to_string(timeout) + "\n" + SETTINGS_SITES,
            &s, &problems);
        EXPECT_TRUE(problems.empty()) << Joined(problems);
        return s;
    }

    std::string Dir, DataPath;
    kit::PhpStorage Server;
};

}  // namespace

TEST_F(FetcherLoopback, RoundsFollowCursorsSkipBadSitesAndKeepTheLastGoodFile) {
    CFetcher f;
    FetcherStart(&f, Settings(Server.Url(), 2));

    // First round: the unknown point is dropped and the rest asked again, in three pages.
    ASSERT_EQ(RunFetchRound(&f, DataPath.c_str()), 1) << Joined(f.Messages);
    EXPECT_EQ(kit::ReadAll(DataPath), EXPECTED_FIRST);
    EXPECT_EQ(kit::ReadAll(Server.LogPath()),
              "keys=9 cursor=\n"
              "keys=8 cursor=\n"
              "keys=8 cursor=3\n"
              "keys=8 cursor=6\n");
    EXPECT_TRUE(HasMessage(f.Messages, "does not know point " + P + "t9")) << Joined(f.Messages);
    EXPECT_TRUE(HasMessage(f.Messages, "site 倉庫 is left out: point " + P + "h4 has no value"))
        << Joined(f.Messages);
    EXPECT_TRUE(HasMessage(f.Messages, "site Ghost is left out")) << Joined(f.Messages);

    // An unchanged answer: no new version, and nothing said twice.
    f.Messages.clear();
    EXPECT_EQ(RunFetchRound(&f, DataPath.c_str()), 0);
    EXPECT_TRUE(f.Messages.empty()) << Joined(f.Messages);
    EXPECT_EQ(kit::ReadAll(DataPath), EXPECTED_FIRST);

    // A newer reading moves the stamp of every line.
    Server.SetData(WithLog(Data("", "[\"2026-12-15T09:06:10+09:00\", \"23.9\"]")));
    EXPECT_EQ(RunFetchRound(&f, DataPath.c_str()), 1) << Joined(f.Messages);
    const std::string second = kit::ReadAll(DataPath);
    EXPECT_EQ(second,
              "本館事務所,2026/12/15 09:06:10,23.9,48\n"
              "Lobby,2026/12/15 09:06:10,22.25,51\n"
              "第2会議室,2026/12/15 09:06:10,24.1,56.5\n");

    // Failures keep the last good file: HTTP error, SOAP Fault, server gone.
    struct Failure {
        const char* Data;
        const char* Message;
    } failures[] = {{"\"status\": 503, ", "HTTP error 503"}, {"\"fault\": true, ", "SOAP Fault"}};
    for (const Failure& x : failures) {
        Server.SetData(WithLog(Data(x.Data)));
        f.Messages.clear();
        EXPECT_EQ(RunFetchRound(&f, DataPath.c_str()), -1) << x.Message;
        EXPECT_TRUE(HasMessage(f.Messages, x.Message)) << Joined(f.Messages);
        EXPECT_EQ(kit::ReadAll(DataPath), second);
    }
    Server.Halt();
    f.Messages.clear();
    EXPECT_EQ(RunFetchRound(&f, DataPath.c_str()), -1);
    EXPECT_TRUE(HasMessage(f.Messages, "no answer from " + Server.Url())) << Joined(f.Messages);
    EXPECT_EQ(kit::ReadAll(DataPath), second);
    FetcherEnd(&f);
}

TEST_F(FetcherLoopback, TooManyKeysSplitsTheBatch) {
    Server.SetData(WithLog(Data("\"max_keys\": 3, ")));
    CFetcher f;
    FetcherStart(&f, Settings(Server.Url(), 2));
    std::string text;
    ASSERT_EQ(FetchRound(&f, &text), 0) << Joined(f.Messages);
    EXPECT_EQ(text, EXPECTED_FIRST);
    EXPECT_GE(f.MaxKeys, 1);
    EXPECT_LE(f.MaxKeys, 3);
    // The next round starts with batches the server takes.
    std::remove(Server.LogPath().c_str());
    ASSERT_EQ(FetchRound(&f, &text), 0) << Joined(f.Messages);
    EXPECT_EQ(text, EXPECTED_FIRST);
    EXPECT_EQ(kit::ReadAll(Server.LogPath()).find("keys=9"), std::string::npos);
    FetcherEnd(&f);
}

// A server that takes the connection and never answers: the round gives up
// after the configured timeout.
TEST_F(FetcherLoopback, SilentServerTimesOut) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    CFetcher f;
    FetcherStart(&f, Settings("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/IEEE1888GW", 1));
    kit::WriteAll(Dir + "/kept.txt", "last good\n");
    EXPECT_EQ(RunFetchRound(&f, (Dir + "/kept.txt").c_str()), -1);
    EXPECT_TRUE(HasMessage(f.Messages, "no answer")) << Joined(f.Messages);
    EXPECT_EQ(kit::ReadAll(Dir + "/kept.txt"), "last good\n");
    FetcherEnd(&f);
    close(fd);
}

// The real program in its working directory: it writes the file from the
// server, keeps it when the server stops, and ends cleanly on SIGTERM.
TEST_F(FetcherLoopback, ProgramKeepsTheLastGoodFileWhenTheServerStops) {
    mkdir((Dir + "/system").c_str(), 0755);
    kit::WriteAll(Dir + "/system/fetcher.txt",
                  "server=" + Server.Url() + "\nperiod=1\ntimeout=2\npage_size=3\n" + SETTINGS_SITES);
    const pid_t pid = kit::Spawn(Dir, {MIZAREL_BINARY_DIR "/quorvane"}, {"TZ=JST-9"}, Dir + "/quorvane.log");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(kit::WaitFor(15.0, [&] { return kit::ReadAll(DataPath) == EXPECTED_FIRST; }))
        << kit::ReadAll(DataPath) << kit::ReadAll(Dir + "/quorvane.log");

    Server.Halt();
    EXPECT_TRUE(kit::WaitFor(15.0, [&] {
        return kit::ReadAll(Dir + "/quorvane.log").find("no answer") != std::string::npos;
    })) << kit::ReadAll(Dir + "/quorvane.log");
    kit::Pause(1.5);  // one more period without a server
    EXPECT_EQ(kit::ReadAll(DataPath), EXPECTED_FIRST);

    const int status = kit::Stop(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
