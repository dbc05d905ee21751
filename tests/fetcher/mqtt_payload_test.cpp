// MQTT payloads: plain numbers, JSON documents of the usual device families
// with key paths, what is refused and why, the 64 KiB limit, and a payload
// read once for several values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetcher/fetcher.h"

namespace {

const char Z2M[] =
    "{\"battery\":97,\"humidity\":48.25,\"linkquality\":120,\"temperature\":22.5,\"voltage\":2995,"
    "\"device\":{\"ieeeAddr\":\"0x00158d0001\",\"model\":\"WSDCGQ11LM\"}}";
const char TASMOTA[] =
    "{\"Time\":\"2026-12-15T09:05:03\",\"AM2301\":{\"Temperature\":23.4,\"Humidity\":55.1,"
    "\"DewPoint\":13.9},\"TempUnit\":\"C\"}";
const char SHELLY[] = "{\"id\":0,\"tC\":21.7,\"tF\":71.1}";

}  // namespace

TEST(MqttPayload, ValuesAtKeyPathsAndWhatIsRefused) {
    struct Case {
        std::string Payload;
        const char* Path;
        int Code;
        double Value;
    } cases[] = {
        // Plain numbers (ESPHome and the like).
        {"22.5", "", PAYLOAD_OK, 22.5},
        {" -3.25\n", "", PAYLOAD_OK, -3.25},
        {"1e2", "", PAYLOAD_OK, 100.0},
        {"999999.9", "", PAYLOAD_OK, 999999.9},
        {"1000000", "", PAYLOAD_OUT_OF_RANGE, 0},
        {"1e400", "", PAYLOAD_OUT_OF_RANGE, 0},
        {"nan", "", PAYLOAD_NOT_NUMBER, 0},
        {"22.5 C", "", PAYLOAD_NOT_NUMBER, 0},
        {"", "", PAYLOAD_NOT_NUMBER, 0},
        {"{\"t\":1}", "", PAYLOAD_NOT_NUMBER, 0},
        {std::string("22\0", 3), "", PAYLOAD_NOT_NUMBER, 0},
        // JSON of the four families.
        {Z2M, "temperature", PAYLOAD_OK, 22.5},
        {Z2M, "humidity", PAYLOAD_OK, 48.25},
        {Z2M, "device.model", PAYLOAD_WRONG_TYPE, 0},
        {TASMOTA, "AM2301.Temperature", PAYLOAD_OK, 23.4},
        {TASMOTA, "AM2301.Humidity", PAYLOAD_OK, 55.1},
        {TASMOTA, "AM2301", PAYLOAD_WRONG_TYPE, 0},
        {TASMOTA, "AM2301.Pressure", PAYLOAD_NO_KEY, 0},
        {TASMOTA, "Time.x", PAYLOAD_NO_KEY, 0},
        {SHELLY, "tC", PAYLOAD_OK, 21.7},
        {SHELLY, "id", PAYLOAD_OK, 0.0},
        // Strings holding numbers, arrays, other types.
        {"{\"t\":\"23.5\"}", "t", PAYLOAD_OK, 23.5},
        {"{\"t\":\" 23.5 \"}", "t", PAYLOAD_OK, 23.5},
        {"{\"t\":\"warm\"}", "t", PAYLOAD_WRONG_TYPE, 0},
        {"{\"t\":\"1e9\"}", "t", PAYLOAD_OUT_OF_RANGE, 0},
        {"{\"t\":true}", "t", PAYLOAD_WRONG_TYPE, 0},
        {"{\"t\":null}", "t", PAYLOAD_WRONG_TYPE, 0},
        {"{\"t\":[1]}", "t", PAYLOAD_WRONG_TYPE, 0},
        {"{\"t\":-1e7}", "t", PAYLOAD_OUT_OF_RANGE, 0},
        {"{\"t\":18446744073709551615}", "t", PAYLOAD_OUT_OF_RANGE, 0},
        {"{\"r\":[{\"t\":1},{\"t\":2.5}]}", "r.1.t", PAYLOAD_OK, 2.5},
        {"{\"r\":[{\"t\":1},{\"t\":2.5}]}", "r.2.t", PAYLOAD_NO_KEY, 0},
        {"{\"r\":[{\"t\":1}]}", "r.x", PAYLOAD_NO_KEY, 0},
        {"{\"0\":{\"t\":4}}", "0.t", PAYLOAD_OK, 4.0},  // a digit key of an object is a key
        {"[7,8]", "1", PAYLOAD_OK, 8.0},
        {"22.5", "t", PAYLOAD_NO_KEY, 0},             // JSON, but no object
        {"{\"t\":1,\"t\":2}", "t", PAYLOAD_OK, 2.0},  // a repeated key: the last one counts
        {"{\"\xe6\xb8\xa9\xe5\xba\xa6\":19}", "\xe6\xb8\xa9\xe5\xba\xa6", PAYLOAD_OK, 19.0},
        // Not JSON.
        {"", "t", PAYLOAD_NOT_JSON, 0},
        {"{\"t\":22.5", "t", PAYLOAD_NOT_JSON, 0},
        {"{t:22.5}", "t", PAYLOAD_NOT_JSON, 0},
        {"{\"t\":22.5} x", "t", PAYLOAD_NOT_JSON, 0},
        {"{\"t\":\"\xff\"}", "t", PAYLOAD_NOT_JSON, 0},  // not UTF-8
        {"{\"t\":1e400}", "t", PAYLOAD_NOT_JSON, 0},     // nlohmann-json refuses the overflow
    };
    for (const Case& c : cases) {
        double value = -12345.0;
        const int code = ReadPayloadValue(c.Payload.data(), c.Payload.size(), c.Path, &value);
        EXPECT_EQ(code, c.Code) << "payload " << c.Payload << " path " << c.Path;
        if (code == PAYLOAD_OK && c.Code == PAYLOAD_OK) {
            EXPECT_DOUBLE_EQ(value, c.Value) << "payload " << c.Payload << " path " << c.Path;
        }
        if (code != PAYLOAD_OK) {
            EXPECT_EQ(value, -12345.0) << "a refused payload leaves the value alone";
        }
    }
}

TEST(MqttPayload, LimitIs64KiB) {
    // A JSON payload padded with blanks to exactly the limit, then one byte more.
    const std::string body = "{\"t\":21.5}";
    for (size_t size : {MQTT_PAYLOAD_MAX - 1, MQTT_PAYLOAD_MAX, MQTT_PAYLOAD_MAX + 1, MQTT_PAYLOAD_MAX * 4}) {
        const std::string payload = body + std::string(size - body.size(), ' ');
        double value = 0.0;
        EXPECT_EQ(ReadPayloadValue(payload.data(), payload.size(), "t", &value),
                  size <= MQTT_PAYLOAD_MAX ? PAYLOAD_OK : PAYLOAD_TOO_LARGE)
            << size << " bytes";
        std::string plain = "21.5" + std::string(size - 4, ' ');
        EXPECT_EQ(ReadPayloadValue(plain.data(), plain.size(), "", &value),
                  size <= MQTT_PAYLOAD_MAX ? PAYLOAD_OK : PAYLOAD_TOO_LARGE)
            << size << " bytes, plain";
    }
}

TEST(MqttPayload, DeepNestingWithinTheLimitIsSafe) {
    // 32,000 levels fit in 64 KiB; the parse and the release must not recurse that deep on the stack.
    const size_t depth = 32000;
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    double value = 0.0;
    EXPECT_EQ(ReadPayloadValue(arrays.data(), arrays.size(), "t", &value), PAYLOAD_NO_KEY);
    std::string objects;
    for (size_t i = 0; i < 6000; i++) objects += "{\"a\":";
    objects += "5" + std::string(6000, '}');
    std::string path = "a";
    for (size_t i = 1; i < 6000; i++) path += ".a";
    EXPECT_EQ(ReadPayloadValue(objects.data(), objects.size(), path, &value), PAYLOAD_OK);
    EXPECT_EQ(value, 5.0);
}

TEST(MqttPayload, OnePayloadFeedsSeveralUses) {
    std::vector<CMqttUse> uses(4);
    SplitKeyPath("AM2301.Temperature", &uses[0].Keys);
    SplitKeyPath("AM2301.Humidity", &uses[1].Keys);
    SplitKeyPath("AM2301.Missing", &uses[2].Keys);
    SplitKeyPath("", &uses[3].Keys);  // a plain use of a JSON payload
    std::vector<CPayloadRead> reads;
    ReadPayloadUses(TASMOTA, sizeof TASMOTA - 1, uses, &reads);
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0].Code, PAYLOAD_OK);
    EXPECT_DOUBLE_EQ(reads[0].Value, 23.4);
    EXPECT_EQ(reads[1].Code, PAYLOAD_OK);
    EXPECT_DOUBLE_EQ(reads[1].Value, 55.1);
    EXPECT_EQ(reads[2].Code, PAYLOAD_NO_KEY);
    EXPECT_EQ(reads[3].Code, PAYLOAD_NOT_NUMBER);

    std::vector<std::string> keys;
    SplitKeyPath("a.0.b", &keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "0", "b"}));
    SplitKeyPath("", &keys);
    EXPECT_TRUE(keys.empty());
}
