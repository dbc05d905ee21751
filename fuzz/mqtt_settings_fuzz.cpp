// Fuzz target: the fetcher's settings file in MQTT mode (a broker line, then
// the fuzzer's bytes), the broker URL reader on the input's first line, and
// the reader of the sites a server data file found at start has readings of.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fetcher/fetcher.h"

static void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

static bool Subscribable(const std::string& topic) {
    if (topic.empty() || topic.size() > 65535 || !IsUtf8(topic)) return false;
    for (unsigned char c : topic)
        if (c < 0x20 || c == 0x7f || c == '+' || c == '#') return false;
    return true;
}

static bool KeyPathUsable(const std::string& path) {
    return path.size() <= 1024 && IsUtf8(path) &&
           (path.empty() ||
            (path.front() != '.' && path.back() != '.' && path.find("..") == std::string::npos));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string host, problem;
    int port = 0, tls = -1;
    const int rc = ParseMqttServer(input.substr(0, input.find('\n')), &host, &port, &tls, &problem);
    Check(rc >= -1 && rc <= 1, "a result out of range");
    if (rc == 1) {
        Check(!host.empty() && port >= 1 && port <= 65535 && (tls == 0 || tls == 1), "a broker out of range");
        for (unsigned char c : host)
            Check(c > 0x20 && c < 0x7f && c != '@' && c != '/', "a host with odd bytes");
    }
    Check(rc >= 0 || !problem.empty(), "a malformed URL without a reason");

    std::vector<std::string> found;
    ReadingSiteNames(input, &found);
    Check(std::set<std::string>(found.begin(), found.end()).size() == found.size(), "a site read back twice");
    for (const std::string& name : found)
        Check(!name.empty() && name.size() <= SITE_NAME_MAX && name.find_first_of(",\r\n") == std::string::npos,
              "a site name read back that no line of the fetcher's could hold");

    CFetcherSettings s;
    std::vector<std::string> problems;
    // An input starting with a byte-order mark makes a UTF-8 file.
    const bool bom = input.compare(0, 3, "\xEF\xBB\xBF") == 0;
    ParseFetcherSettings(
        (bom ? "\xEF\xBB\xBF" : "") + std::string("server=mqtt://127.0.0.1\n") + input.substr(bom ? 3 : 0),
        &s, &problems);
    Check(!s.Mqtt || s.MqttTls || (s.CaFile.empty() && s.TlsVerify == 1), "TLS keys kept without TLS");
    Check(s.StaleSeconds >= 1 && s.StaleSeconds <= 2592000, "stale out of range");
    Check(!s.Mqtt || (!s.MqttHost.empty() && s.MqttPort >= 1 && s.MqttPort <= 65535),
          "an MQTT broker out of range");
    Check(IsUtf8(s.Username) && IsUtf8(s.ClientId), "a login that is not UTF-8");
    for (const CFetchSite& site : s.Sites) {
        Check(!site.Name.empty() && site.Name.size() <= SITE_NAME_MAX &&
                  site.Name.find(',') == std::string::npos,
              "a site name the chart cannot read");
        if (!s.Mqtt) continue;
        for (const CMqttSource* source : {&site.TempSource, &site.HumiditySource}) {
            Check(Subscribable(source->Topic), "a topic that cannot be subscribed to");
            Check(KeyPathUsable(source->KeyPath), "a key path with an empty key");
        }
        // Every site's units are resolved: degrees for a temperature, % or a dew point for a humidity.
        Check(site.TempSource.Unit >= MQTT_UNIT_CELSIUS && site.TempSource.Unit <= MQTT_UNIT_KELVIN,
              "a temperature source without a temperature unit");
        Check(site.HumiditySource.Unit >= MQTT_UNIT_RH && site.HumiditySource.Unit <= MQTT_UNIT_DEW_KELVIN,
              "a humidity source without a humidity unit");
    }
    if (s.Mqtt) {
        // The topic table holds every use once and every topic once.
        CMqttFetcher mqtt;
        MqttPrepare(&mqtt, s);
        size_t uses = 0;
        for (const CMqttTopic& topic : mqtt.Topics) {
            uses += topic.Uses.size();
            Check(mqtt.TopicIndex.at(topic.Topic) == static_cast<size_t>(&topic - mqtt.Topics.data()),
                  "the topic index points elsewhere");
        }
        Check(uses == s.Sites.size() * 2 && mqtt.TopicIndex.size() == mqtt.Topics.size(), "the topic table");
    }
    return 0;
}
