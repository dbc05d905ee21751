// MQTT mode of the fetcher with 1,000 sites, each publishing a
// Zigbee2MQTT-style JSON payload that carries both values:
//   BM_MqttTakePayload     parsing and storing alone (no network), messages per second
//   BM_MqttIntake          through Debian's mosquitto broker: a publisher thread floods QoS 1
//                          messages, the fetcher takes them in on this thread; counters give
//                          messages per wall second and per second of this thread's CPU time
//   BM_MqttPublishToFile   the real program (period=1): from a publish at a random moment to
//                          the server data file holding the value; goal: within period + 50 ms
// Broker, programs and files live in a scratch folder removed at the end.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fetcher/fetcher.h"
#include "tests/fetcher/mqtt_kit.h"

namespace {

// The topics, the settings lines and both publish loops all wrap with this count. The "Room 0999,"
// check in BM_MqttPublishToFile assumes the last site index is 999.
constexpr int SITES = 1000;

// Zero-pads the site to four digits, so site 7 gives "zigbee2mqtt/room0007". The 32-byte buffer
// holds the full topic for indices up to 9999.
std::string Topic(int site) {
    char t[32];
    std::snprintf(t, sizeof t, "zigbee2mqtt/room%04d", site);
    return t;
}

// The values shift with site and n, so successive messages differ. For site 1, n 1: battery 61,
// humidity 40.0 + 8 / 10.0 = 40.80, linkquality 51, temperature 18.0 + 14 / 10.0 = 19.40, voltage
// 2901.
std::string Payload(int site, int n) {
    char p[200];
    std::snprintf(p, sizeof p,
                  "{\"battery\":%d,\"humidity\":%.2f,\"linkquality\":%d,\"temperature\":%.2f,\"voltage\":%d}",
                  60 + n % 40, 40.0 + (site * 7 + n) % 300 / 10.0, 50 + n % 150,
                  18.0 + (site * 13 + n) % 120 / 10.0, 2900 + n % 100);
    return p;
}

// Each site line is tab-separated: a name like "Room 0005", then "topic#temperature" and
// "topic#humidity" for that site's topic.
std::string SettingsText(const std::string& server, int period) {
    std::string text = "server=" + server + "\nperiod=" + std::to_string(period) + "\n";
    for (int i = 0; i < SITES; i++) {
        char line[128];
        std::snprintf(line, sizeof line, "site=Room %04d\t%s#temperature\t%s#humidity\n", i, Topic(i).c_str(),
                      Topic(i).c_str());
        text += line;
    }
    return text;
}

// Counts only the calling thread, so the publisher thread and the broker process stay out of
// msgs_per_cpu_s.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// A broker with room for a flood: no dropped QoS 1 messages while the fetcher catches up.
struct BenchBroker {
    // Declared before Broker, so Dir exists by the time the constructor body passes it to Start.
    std::string Dir = kit::MakeScratchDir();
    kit::Broker Broker;
    BenchBroker() {
        Broker.Extra = "allow_anonymous true\nmax_queued_messages 0\nmax_inflight_messages 1000\n";
        // A failed start is only logged. The benchmarks then fail later, when their clients try to
        // connect.
        if (!Broker.Start(Dir)) std::fprintf(stderr, "the broker did not start:\n%s\n", Broker.Log().c_str());
    }
    ~BenchBroker() {
        Broker.Halt();
        kit::RemoveTree(Dir);
    }
};

}  // namespace

static void BM_MqttTakePayload(benchmark::State& state) {
    CFetcherSettings s;
    std::vector<std::string> problems;
    ParseFetcherSettings(SettingsText("mqtt://127.0.0.1", 10), &s, &problems);
    CMqttFetcher m;
    // The client is prepared but never started, so the loop measures only the intake of a payload,
    // with no broker.
    MqttPrepare(&m, s);
    std::vector<std::string> topics, payloads;
    for (int i = 0; i < SITES; i++) {
        topics.push_back(Topic(i));
        payloads.push_back(Payload(i, i));
    }
    size_t i = 0;
    for (auto _ : state) {
        MqttTakePayload(&m, topics[i].c_str(), payloads[i].data(), payloads[i].size(), 0, 1.0);
        // Cycles through all 1000 topics, so every site's entry is updated in turn.
        i = (i + 1) % SITES;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MqttTakePayload);

static void BM_MqttIntake(benchmark::State& state) {
    const int perRun = static_cast<int>(state.range(0));
    BenchBroker broker;
    CFetcherSettings s;
    std::vector<std::string> problems;
    ParseFetcherSettings(SettingsText(broker.Broker.Url(), 10), &s, &problems);
    CMqttFetcher m;
    if (MqttStart(&m, s) != 0) {
        state.SkipWithError("the client did not start");
        return;
    }
    const double ready = kit::Now() + 10.0;
    while (!(m.State == MQTT_CONNECTED && m.Subscriptions.empty()) && kit::Now() < ready) MqttPoll(&m, 0.01);
    std::vector<std::string> payloads;
    // Uses 64 distinct payloads, built up front, so the publisher thread formats only the topics.
    for (int n = 0; n < 64; n++) payloads.push_back(Payload(n * 17, n));
    double cpuTotal = 0.0, wallTotal = 0.0;
    long long takenTotal = 0;
    for (auto _ : state) {
        // MessagesTaken is cumulative across iterations, so each run counts from its own starting
        // value.
        const long long start = m.MessagesTaken;
        std::atomic<bool> done{false};
        std::thread publisher([&] {
            kit::Publisher pub;
            if (!pub.Connect(broker.Broker.Port)) return;
            // Raises the number of QoS 1 messages allowed in flight, so publishing is not held
            // back waiting for acknowledgements.
            mosquitto_int_option(pub.pMosq, MOSQ_OPT_SEND_MAXIMUM, 65535);  // QoS 1 messages in flight
            mosquitto_loop_start(pub.pMosq);
            for (int n = 0; n < perRun; n++) {
                const std::string& p = payloads[static_cast<size_t>(n) % payloads.size()];
                mosquitto_publish(pub.pMosq, nullptr, Topic(n % SITES).c_str(), static_cast<int>(p.size()),
                                  p.data(), 1, false);
            }
            while (!done) kit::Pause(0.01);
            mosquitto_disconnect(pub.pMosq);
            mosquitto_loop_stop(pub.pMosq, false);
        });
        const double cpu0 = ThreadCpuSeconds(), wall0 = kit::Now();
        // Bounds a run in which messages never arrive at 120 s instead of hanging.
        const double end = wall0 + 120.0;
        while (m.MessagesTaken - start < perRun && kit::Now() < end) MqttPoll(&m, 0.01);
        const double cpu = ThreadCpuSeconds() - cpu0, wall = kit::Now() - wall0;
        done = true;
        publisher.join();
        // Manual time reports only the intake wall time. Thread creation before wall0 and the join
        // afterwards are excluded.
        state.SetIterationTime(wall);
        // Fewer than perRun messages by the deadline ends the benchmark, because the rates would
        // then be wrong.
        if (m.MessagesTaken - start < perRun) {
            state.SkipWithError("messages were lost");
            break;
        }
        cpuTotal += cpu;
        wallTotal += wall;
        takenTotal += m.MessagesTaken - start;
        m.Messages.clear();
    }
    MqttEnd(&m);
    state.SetItemsProcessed(takenTotal);
    state.counters["msgs_per_wall_s"] = takenTotal / wallTotal;
    state.counters["msgs_per_cpu_s"] = takenTotal / cpuTotal;
}
// Three runs of 200,000 messages each; for example, 600,000 taken over 6 wall seconds reports
// 100,000 msgs_per_wall_s.
BENCHMARK(BM_MqttIntake)->Arg(200000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

static void BM_MqttPublishToFile(benchmark::State& state) {
    BenchBroker broker;
    const std::string dir = broker.Dir + "/work";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/system").c_str(), 0755);
    // The program reads its settings from system/fetcher.txt and writes its output under
    // server_data, relative to the folder it is spawned in.
    mkdir((dir + "/server_data").c_str(), 0755);
    const int period = 1;
    kit::WriteAll(dir + "/system/fetcher.txt", SettingsText(broker.Broker.Url(), period));
    kit::Publisher pub;
    if (!pub.Connect(broker.Broker.Port)) {
        state.SkipWithError("the publisher did not connect");
        return;
    }
    // Every site gets a value before the program starts, so its first data file can already list
    // all 1000 sites.
    for (int i = 0; i < SITES; i++) pub.Publish(Topic(i), Payload(i, 0), true);
    const std::string dataPath = dir + "/server_data/server_data.txt";
    const pid_t pid = kit::Spawn(dir, {MIZAREL_BINARY_DIR "/quorvane"}, {}, dir + "/quorvane.log");
    // Waits up to 10 s for the file to contain the last site's line, proof that a first full
    // version was written.
    if (!kit::WaitFor(10.0, [&] { return kit::ReadAll(dataPath).find("Room 0999,") != std::string::npos; })) {
        state.SkipWithError("no first version");
        kit::Stop(pid);
        return;
    }
    const int watch = inotify_init1(IN_CLOEXEC);
    // A file renamed into server_data wakes the poll at once. Otherwise the 100 ms timeout still
    // re-reads the file.
    inotify_add_watch(watch, (dir + "/server_data").c_str(), IN_MOVED_TO);
    // A fixed seed makes every run pick the same delays and sites.
    std::mt19937 random(12345);
    double worst = 0.0, sum = 0.0;
    int n = 0;
    for (auto _ : state) {
        // A moment at random within the period.
        kit::Pause(std::uniform_real_distribution<double>(0.0, period)(random));
        const int site = static_cast<int>(random() % SITES);
        char text[32], payload[96], temp[32] = "";
        // The value is unique to each iteration: n 0 gives "30.001" and n 1 gives "30.002", so a
        // line left from an earlier iteration never matches.
        std::snprintf(text, sizeof text, "%.3f", 30.0 + (n + 1) / 1000.0);
        std::snprintf(payload, sizeof payload, "{\"temperature\":%s,\"humidity\":50}", text);
        // The file holds the shortest text that reads back as the same number.
        *std::to_chars(temp, temp + sizeof temp - 1, std::strtod(text, nullptr)).ptr = 0;
        char expect[64];
        std::snprintf(expect, sizeof expect, "Room %04d,", site);
        const double t0 = kit::Now();
        pub.Publish(Topic(site), payload);
        double t1 = 0.0;
        // Gives up once period + 5 s have passed without a match.
        while (kit::Now() - t0 < period + 5.0) {
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char events[4096];
                (void)!read(watch, events, sizeof events);
            }
            const std::string text = kit::ReadAll(dataPath);
            const size_t line = text.find(expect);
            if (line != std::string::npos &&
                text.compare(text.find(',', line + 20) + 1, std::strlen(temp), temp) == 0) {
                t1 = kit::Now();
                break;
            }
        }
        if (t1 == 0.0) {
            state.SkipWithError("the value did not reach the file");
            break;
        }
        // The sample runs from just before the publish to the first read of the file that shows
        // the new value.
        state.SetIterationTime(t1 - t0);
        worst = std::max(worst, t1 - t0);
        sum += t1 - t0;
        n++;
    }
    close(watch);
    kit::Stop(pid);
    state.counters["period_s"] = period;
    // n is zero when the first iteration failed, so the mean falls back to 0.
    state.counters["mean_s"] = n ? sum / n : 0.0;
    state.counters["worst_s"] = worst;
}
// Twenty samples give the mean_s and worst_s counters.
BENCHMARK(BM_MqttPublishToFile)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
