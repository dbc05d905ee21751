// Fetch rounds against a small gateway written in the test: one connection at
// a time, HTTP/1.1 kept alive, answers given by the test. It can fail the
// second request on a kept-alive connection the way small gateways do (no
// status line, an empty reply, a reset), and it serves answers that carry a
// point twice or spread it over two pages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fetcher/fetcher.h"
#include "tests/fetcher/test_kit.h"

namespace {

enum class Flaw { None, NoStatusLine, EmptyReply, Reset };

struct Point {
    const char* Id;
    const char* Time;
    const char* Value;
};

// A FIAP query answer (SOAP 1.1) holding the points in the order given.
std::string FiapAnswer(const std::vector<Point>& points, const std::string& cursor = "") {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
        "<ns2:queryRS xmlns:ns2=\"http://soap.fiap.org/\"><transport xmlns=\"http://gutp.jp/fiap/2009/11/\">"
        "<header><OK/><query id=\"q\" type=\"storage\"";
    if (!cursor.empty()) s += " cursor=\"" + cursor + "\"";
    s += "/></header><body>";
    for (const Point& p : points)
        s += std::string("<point id=\"") + p.Id + "\"><value time=\"" + p.Time + "\">" + p.Value +
             "</value></point>";
    return s + "</body></transport></ns2:queryRS></soapenv:Body></soapenv:Envelope>";
}

class Gateway {
  public:
    ~Gateway() {
        Quit = true;
        if (Thread.joinable()) Thread.join();
        if (Listener >= 0) close(Listener);
    }
    bool Start(Flaw flaw) {
        TheFlaw = flaw;
        Listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(Listener, 8) != 0)
            return false;
        socklen_t len = sizeof a;
        getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        Thread = std::thread([this] { Serve(); });
        return true;
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port) + "/IEEE1888GW"; }
    // Answers for the coming requests, in order; the last one repeats.
    void SetAnswers(std::vector<std::string> answers) {
        std::lock_guard<std::mutex> hold(Lock);
        Answers = std::move(answers);
        Next = 0;
    }
    // (connection number, request number on that connection) of every request read.
    std::vector<std::pair<int, int>> Requests() {
        std::lock_guard<std::mutex> hold(Lock);
        return Log;
    }

  private:
    // Reads one request (head and Content-Length body); false at the connection's end.
    bool ReadRequest(int fd) {
        std::string data;
        size_t need = std::string::npos;
        while (need == std::string::npos || data.size() < need) {
            pollfd p{fd, POLLIN, 0};
            if (Quit) return false;
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            data.append(buf, static_cast<size_t>(n));
            const size_t head = data.find("\r\n\r\n");
            if (need == std::string::npos && head != std::string::npos) {
                size_t length = 0;
                const size_t at = data.find("Content-Length:");
                if (at != std::string::npos && at < head) length = std::stoul(data.substr(at + 15));
                need = head + 4 + length;
            }
        }
        return true;
    }
    void Serve() {
        int connection = 0;
        while (!Quit) {
            pollfd p{Listener, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const int fd = accept(Listener, nullptr, nullptr);
            if (fd < 0) continue;
            connection++;
            for (int request = 1; ReadRequest(fd); request++) {
                std::string body;
                {
                    std::lock_guard<std::mutex> hold(Lock);
                    Log.emplace_back(connection, request);
                    body = Answers.empty() ? "" : Answers[std::min(Next++, Answers.size() - 1)];
                }
                const std::string head = "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n";
                if (request >= 2 && TheFlaw == Flaw::EmptyReply) break;
                if (request >= 2 && TheFlaw == Flaw::Reset) {
                    linger hard{1, 0};  // close with a reset instead of a goodbye
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    break;
                }
                const std::string answer =
                    (request >= 2 && TheFlaw == Flaw::NoStatusLine ? "" : "HTTP/1.1 200 OK\r\n") + head +
                    body;
                if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
            }
            close(fd);
        }
    }

    Flaw TheFlaw = Flaw::None;
    int Listener = -1;
    int Port = 0;
    std::thread Thread;
    std::atomic<bool> Quit{false};
    std::mutex Lock;
    std::vector<std::string> Answers;      // guarded by Lock
    size_t Next = 0;                       // guarded by Lock
    std::vector<std::pair<int, int>> Log;  // guarded by Lock
};

CFetcherSettings Settings(const std::string& server) {
    CFetcherSettings s;
    std::vector<std::string> problems;
    ParseFetcherSettings("server=" + server + "\ntimeout=2\nsite=Lobby\thttp://x/t1\thttp://x/h1\n", &s,
                         &problems);
    EXPECT_TRUE(problems.empty());
    return s;
}

std::string Reading(const char* value) {
    return FiapAnswer({{"http://x/t1", "2026-12-15T09:05:03+09:00", value},
                       {"http://x/h1", "2026-12-15T09:05:03+09:00", "50"}});
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += "  " + l + "\n";
    return s;
}

}  // namespace

TEST(FetcherGateway, KeptAliveConnectionThatFailsIsLeftForFreshOnes) {
    using Log = std::vector<std::pair<int, int>>;
    struct Case {
        const char* Label;
        Flaw TheFlaw;
        Log Expected;  // (connection, request on it) as the gateway saw them over four rounds
        int Said;      // messages about the switch to fresh connections
    } cases[] = {
        // The second request on connection 1 fails and goes again at once on connection 2;
        // every later round opens its own connection.
        {"no status line", Flaw::NoStatusLine, {{1, 1}, {1, 2}, {2, 1}, {3, 1}, {4, 1}}, 1},
        {"empty reply", Flaw::EmptyReply, {{1, 1}, {1, 2}, {2, 1}, {3, 1}, {4, 1}}, 1},
        {"reset", Flaw::Reset, {{1, 1}, {1, 2}, {2, 1}, {3, 1}, {4, 1}}, 1},
        // A gateway that keeps its connections keeps serving on one.
        {"sound gateway", Flaw::None, {{1, 1}, {1, 2}, {1, 3}, {1, 4}}, 0},
    };
    setenv("TZ", "JST-9", 1);
    tzset();
    const char* const values[] = {"23.5", "24", "24.5", "25"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        Gateway gateway;
        ASSERT_TRUE(gateway.Start(c.TheFlaw));
        CFetcher f;
        FetcherStart(&f, Settings(gateway.Url()));
        for (const char* value : values) {
            // A value written to the gateway after the first reaches the text.
            gateway.SetAnswers({Reading(value)});
            std::string text;
            ASSERT_EQ(FetchRound(&f, &text), 0) << Joined(f.Messages);
            EXPECT_EQ(text, std::string("Lobby,2026/12/15 09:05:03,") + value + ",50\n");
        }
        EXPECT_EQ(gateway.Requests(), c.Expected);
        int said = 0;
        for (const std::string& m : f.Messages)
            said += m.find("fresh connection for every exchange") != std::string::npos;
        EXPECT_EQ(said, c.Said) << Joined(f.Messages);
        EXPECT_EQ(f.FreshConnections, c.Said);
        FetcherEnd(&f);
    }
}

// Of two readings of one point the newer counts, wherever each stands: twice
// in one answer or on two pages, in either order.
TEST(FetcherGateway, NewerOfTwoReadingsOfAPointWins) {
    const Point older = {"http://x/t1", "2026-12-15T09:05:00+09:00", "23"};
    const Point newer = {"http://x/t1", "2026-12-15T09:06:00+09:00", "24"};
    const Point humidity = {"http://x/h1", "2026-12-15T09:04:00+09:00", "50"};
    struct Case {
        const char* Label;
        std::vector<std::string> Pages;
    } cases[] = {
        {"one answer, newer first", {FiapAnswer({newer, older, humidity})}},
        {"one answer, older first", {FiapAnswer({older, newer, humidity})}},
        {"two pages, newer first", {FiapAnswer({newer}, "page2"), FiapAnswer({older, humidity})}},
        {"two pages, older first", {FiapAnswer({older}, "page2"), FiapAnswer({newer, humidity})}},
    };
    setenv("TZ", "JST-9", 1);
    tzset();
    Gateway gateway;
    ASSERT_TRUE(gateway.Start(Flaw::None));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        gateway.SetAnswers(c.Pages);
        CFetcher f;
        FetcherStart(&f, Settings(gateway.Url()));
        std::string text;
        ASSERT_EQ(FetchRound(&f, &text), 0) << Joined(f.Messages);
        EXPECT_EQ(text, "Lobby,2026/12/15 09:06:00,24,50\n");
        FetcherEnd(&f);
    }
}
