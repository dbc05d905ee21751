// MQTT payloads: a plain number, or a JSON document (parsed with nlohmann-json)
// with the value at a path of keys.
//
// Sections: numbers · key paths · payloads
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "fetcher/fetcher.h"

// ---- Numbers -------------------------------------------------------------------------------------

// A number written as text: PAYLOAD_OK, PAYLOAD_OUT_OF_RANGE for a number no
// reading can be, or notNumber for anything else.
static int ReadNumberText(const std::string& text, int notNumber, double* pValue) {
    if (ParseReadingNumber(text, pValue) == 0) return PAYLOAD_OK;
    // Tell a number beyond the reading range from text that is no number at all.
    const size_t b = text.find_first_not_of(" \t\r\n");
    const size_t e = text.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return notNumber;
    double v = 0.0;
    auto [ptr, ec] = std::from_chars(text.data() + b, text.data() + e + 1, v);
    if (ptr == text.data() + e + 1 &&
        ((ec == std::errc() && !std::isnan(v)) || ec == std::errc::result_out_of_range))
        return PAYLOAD_OUT_OF_RANGE;
    return notNumber;
}

// ---- Key paths -----------------------------------------------------------------------------------

void SplitKeyPath(const std::string& keyPath, std::vector<std::string>* pKeys) {
    pKeys->clear();
    if (keyPath.empty()) return;
    size_t start = 0;
    for (;;) {
        const size_t dot = keyPath.find('.', start);
        pKeys->push_back(keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return;
        start = dot + 1;
    }
}

// A key of decimal digits indexes an array.
static int ArrayIndex(const std::string& key, size_t* pIndex) {
    if (key.empty() || key.size() > 9) return 0;
    size_t n = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    *pIndex = n;
    return 1;
}

static int ValueAt(const nlohmann::json& root, const std::vector<std::string>& keys, double* pValue) {
    const nlohmann::json* node = &root;
    for (const std::string& key : keys) {
        size_t index = 0;
        if (node->is_object()) {
            auto it = node->find(key);
            if (it == node->end()) return PAYLOAD_NO_KEY;
            node = &*it;
        } else if (node->is_array() && ArrayIndex(key, &index)) {
            if (index >= node->size()) return PAYLOAD_NO_KEY;
            node = &(*node)[index];
        } else {
            return PAYLOAD_NO_KEY;
        }
    }
    if (node->is_number()) {
        const double v = node->get<double>();
        if (!std::isfinite(v) || std::fabs(v) >= 1e6) return PAYLOAD_OUT_OF_RANGE;
        *pValue = v;
        return PAYLOAD_OK;
    }
    if (node->is_string())
        return ReadNumberText(node->get_ref<const std::string&>(), PAYLOAD_WRONG_TYPE, pValue);
    return PAYLOAD_WRONG_TYPE;
}

// ---- What a payload says of itself -------------------------------------------------------------

// A time as seconds since 1970 UTC: an ISO date-time text, or a number of
// seconds (of milliseconds when it is that large). 0 when none fits.
static double TimeOf(const nlohmann::json& node) {
    double t = 0.0;
    if (node.is_number()) {
        t = node.get<double>();
        if (t > 1e11) t /= 1000.0;
    } else if (node.is_string()) {
        long long utc = 0;
        if (ParseFiapTime(node.get_ref<const std::string&>(), &utc) == 0) t = static_cast<double>(utc);
    }
    return std::isfinite(t) && t > 1e9 && t < 1e11 ? t : 0.0;
}

// The time a device family puts in its JSON: Tasmota's Time, Zigbee2MQTT's
// last_seen, Shelly's ts (also under params in a notification).
static double OwnTime(const nlohmann::json& doc) {
    if (!doc.is_object()) return 0.0;
    for (const char* key : {"Time", "last_seen", "ts"}) {
        auto it = doc.find(key);
        if (it != doc.end()) return TimeOf(*it);
    }
    auto params = doc.find("params");
    if (params != doc.end() && params->is_object()) {
        auto ts = params->find("ts");
        if (ts != params->end()) return TimeOf(*ts);
    }
    return 0.0;
}

// The temperature unit a JSON names for all its values (Tasmota's TempUnit "C" or "F").
static int OwnTempUnit(const nlohmann::json& doc) {
    if (!doc.is_object()) return 0;
    auto it = doc.find("TempUnit");
    if (it == doc.end() || !it->is_string()) return 0;
    const std::string& u = it->get_ref<const std::string&>();
    if (u == "C" || u == "c") return MQTT_UNIT_CELSIUS;
    if (u == "F" || u == "f") return MQTT_UNIT_FAHRENHEIT;
    if (u == "K" || u == "k") return MQTT_UNIT_KELVIN;
    return 0;
}

// ---- Payloads ------------------------------------------------------------------------------------

void ReadPayloadUses(const char* pPayload, size_t length, const std::vector<CMqttUse>& uses,
                     std::vector<CPayloadRead>* pReads) {
    pReads->assign(uses.size(), CPayloadRead());
    if (length > MQTT_PAYLOAD_MAX) {
        for (CPayloadRead& r : *pReads) r.Code = PAYLOAD_TOO_LARGE;
        return;
    }
    int plainDone = 0, jsonDone = 0;
    CPayloadRead plain;
    nlohmann::json doc;
    int tempUnit = 0;
    double ownTime = 0.0;
    for (size_t i = 0; i < uses.size(); i++) {
        CPayloadRead& r = (*pReads)[i];
        if (uses[i].Keys.empty()) {
            if (!plainDone) {
                plain.Code = ReadNumberText(std::string(pPayload, length), PAYLOAD_NOT_NUMBER, &plain.Value);
                plainDone = 1;
            }
            r = plain;
            continue;
        }
        if (!jsonDone) {
            // No exceptions: a payload that is not JSON comes back as a discarded value.
            doc = nlohmann::json::parse(pPayload, pPayload + length, nullptr, false);
            jsonDone = 1;
            if (!doc.is_discarded()) {
                tempUnit = OwnTempUnit(doc);
                ownTime = OwnTime(doc);
            }
        }
        if (doc.is_discarded()) {
            r.Code = PAYLOAD_NOT_JSON;
        } else {
            r.Code = ValueAt(doc, uses[i].Keys, &r.Value);
            r.TempUnit = tempUnit;
            r.OwnTime = ownTime;
        }
    }
}

int ReadPayloadValue(const char* pPayload, size_t length, const std::string& keyPath, double* pValue) {
    std::vector<CMqttUse> uses(1);
    SplitKeyPath(keyPath, &uses[0].Keys);
    std::vector<CPayloadRead> reads;
    ReadPayloadUses(pPayload, length, uses, &reads);
    if (reads[0].Code == PAYLOAD_OK) *pValue = reads[0].Value;
    return reads[0].Code;
}

const char* PayloadProblemText(int code) {
    switch (code) {
        case PAYLOAD_OK:
            return "a usable value";
        case PAYLOAD_TOO_LARGE:
            return "a payload larger than 65536 bytes";
        case PAYLOAD_NOT_NUMBER:
            return "a payload that is not a plain number";
        case PAYLOAD_NOT_JSON:
            return "a payload that is not JSON";
        case PAYLOAD_NO_KEY:
            return "a JSON payload without the key path";
        case PAYLOAD_WRONG_TYPE:
            return "a JSON payload whose key path holds no number";
        case PAYLOAD_OUT_OF_RANGE:
            return "a number too large to be a reading";
    }
    return "an unusable payload";
}
