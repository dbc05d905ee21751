// Fuzz target: MQTT payloads and key paths. The input's first line is a key
// path, the rest the payload; both go through the single-value reader and
// through a prepared MQTT client (a JSON use and a plain use of one topic).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fetcher/fetcher.h"

static void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

static bool Reading(double v) { return std::isfinite(v) && std::fabs(v) < 1e6; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string path = newline == std::string::npos ? std::string() : input.substr(0, newline);
    const std::string payload = newline == std::string::npos ? input : input.substr(newline + 1);

    double value = 0.0;
    const int code = ReadPayloadValue(payload.data(), payload.size(), path, &value);
    Check(code >= PAYLOAD_OK && code < PAYLOAD_KINDS, "a code out of range");
    Check(code != PAYLOAD_OK || Reading(value), "an accepted value that is no reading");
    Check((code == PAYLOAD_TOO_LARGE) == (payload.size() > MQTT_PAYLOAD_MAX), "the size limit");
    Check(path.empty() || (code != PAYLOAD_NOT_NUMBER), "a plain-number problem for a key path");
    Check(!path.empty() || (code != PAYLOAD_NOT_JSON && code != PAYLOAD_NO_KEY && code != PAYLOAD_WRONG_TYPE),
          "a JSON problem for a plain payload");

    // The same through the client: one topic feeding a JSON use and a plain use.
    static CFetcherSettings settings;
    static bool prepared = false;
    if (!prepared) {
        std::vector<std::string> problems;
        ParseFetcherSettings("server=mqtt://127.0.0.1\nsite=A\tt#k\tt\n", &settings, &problems);
        prepared = true;
    }
    CFetcherSettings s = settings;
    s.Sites[0].TempSource.KeyPath = path.empty() ? "k" : path;
    CMqttFetcher mqtt;
    MqttPrepare(&mqtt, s);
    // The wall clock far after any time a payload may carry: a retained copy
    // dated by its payload is then too old, and one without a date repeats.
    MqttTakeMessage(&mqtt, "t", payload.data(), payload.size(), 0, 1.0, 2e11);
    MqttTakeMessage(&mqtt, "t", payload.data(), payload.size(), 1, 2.0, 2e11);  // the retained copy
    Check(mqtt.MessagesTaken == 2, "a payload on the configured topic not counted");
    for (size_t i = 0; i < mqtt.Values.size(); i++) {
        const CMqttValue& v = mqtt.Values[i];
        Check(!v.Has || (v.ReceivedAt == 1.0 && std::isfinite(v.Value)), "a stored value");
        // Stored values are possible readings, in °C and %.
        Check(!v.Has || (i == 0 ? v.Value >= MQTT_TEMP_MIN && v.Value <= MQTT_TEMP_MAX
                                : v.Value >= 0.0 && v.Value <= 100.0),
              "an impossible reading stored");
    }
    const bool readable = ReadPayloadValue(payload.data(), payload.size(), s.Sites[0].TempSource.KeyPath,
                                           &value) == PAYLOAD_OK;
    Check(!mqtt.Values[0].Has || readable, "the client took what the reader refuses");
    // A payload naming its own unit (TempUnit) is converted before the range is checked.
    Check(mqtt.Values[0].Has || !readable || value < MQTT_TEMP_MIN || value > MQTT_TEMP_MAX ||
              payload.find("TempUnit") != std::string::npos,
          "the client refused what the reader takes");
    Check(mqtt.Messages.size() <= 4, "a problem said twice");
    return 0;
}
