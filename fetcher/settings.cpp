// The fetcher's settings file system/fetcher.txt: "key=value" lines, "#"
// comment lines, CP932 text (UTF-8 when it starts with a byte-order mark).
//
// Sections: values · sites · MQTT broker and sources · the file
#include <mosquitto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "fetcher/fetcher.h"

// ---- Values --------------------------------------------------------------------------------------

static std::string TrimBlanks(const std::string& s) {
    // Strips spaces and tabs only; a CR or other control character stays in the text.
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
    return s.substr(b, e - b);
}

// Whole decimal number in [lo, hi]; 0 on success.
static int ParseIntSetting(const std::string& text, int lo, int hi, int* pValue) {
    // Only digits are allowed, so no sign or blank. At most 9 digits keeps atoi within int range.
    // Leading zeros pass: '007' gives 7.
    if (text.empty() || text.size() > 9) return -1;
    for (char c : text)
        if (c < '0' || c > '9') return -1;
    int v = std::atoi(text.c_str());
    if (v < lo || v > hi) return -1;
    *pValue = v;
    return 0;
}

// A point id goes into the query as a URI: printable ASCII without blanks.
static int IsPointId(const std::string& id) {
    // 1 to 1024 bytes, each from 0x21 to 0x7E.
    if (id.empty() || id.size() > 1024) return 0;
    for (unsigned char c : id)
        if (c <= 0x20 || c >= 0x7f) return 0;
    return 1;
}

// Text of the settings file as UTF-8: converted from CP932, or checked when the
// file is UTF-8. Returns 0, or -1 when the bytes are not text of that kind.
static int SettingToUtf8(const std::string& text, int utf8, std::string* pOut) {
    // CP932 text goes through Cp932ToUtf8, while UTF-8 text is only validated and copied as is.
    if (!utf8) return Cp932ToUtf8(text, pOut);
    if (!IsUtf8(text)) return -1;
    *pOut = text;
    return 0;
}

// ---- Sites ---------------------------------------------------------------------------------------

// Gives both sources of an MQTT site a unit of their own: a temperature in
// degrees, a humidity as relative humidity or, named in degrees, a dew point.
static int ResolveUnits(CFetchSite* pSite, std::string* pProblem) {
    // Both units are set in place on the site; 0 means no bracket was written.
    int& t = pSite->TempSource.Unit;
    int& h = pSite->HumiditySource.Unit;
    if (t == 0) t = MQTT_UNIT_CELSIUS;
    // Only degree units may name a temperature, so an RH or dew-point unit here is an error.
    if (t > MQTT_UNIT_KELVIN) {
        *pProblem = "temperature source: a temperature is in [°C], [°F] or [K]";
        return -1;
    }
    if (h == 0) h = MQTT_UNIT_RH;
    // A humidity given in degrees is a dew point.
    if (h <= MQTT_UNIT_KELVIN) h += MQTT_UNIT_DEW_CELSIUS - MQTT_UNIT_CELSIUS;
    return 0;
}

// Reads a site= value as NAME, TEMPERATURE and HUMIDITY separated by tabs, each trimmed. The site
// is appended only when every check passes; otherwise one problem is added, the first that fails,
// prefixed 'line N: '. With mqtt the two fields are parsed as MQTT sources and given units;
// otherwise they must be point ids.
static void ParseSite(const std::string& value, int lineNo, int mqtt, int utf8, CFetcherSettings* pSettings,
                      std::vector<std::string>* pProblems) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        // The value arrives untrimmed, so a tab at either end still separates a field: 'A\tT\tH'
        // gives three fields, '\tA\tT\tH' four.
        size_t tab = value.find('\t', start);
        fields.push_back(value.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    char where[32];
    std::snprintf(where, sizeof where, "line %d: ", lineNo);
    // There must be exactly three fields, so any extra tab gives this error.
    if (fields.size() != 3) {
        pProblems->push_back(std::string(where) +
                             "a site needs NAME<TAB>TEMPERATURE_POINT<TAB>HUMIDITY_POINT");
        return;
    }
    CFetchSite site;
    site.Name = TrimBlanks(fields[0]);
    site.TempPointId = TrimBlanks(fields[1]);
    site.HumidityPointId = TrimBlanks(fields[2]);
    // CP932 trail bytes never take the value of a comma, so a byte search is exact.
    if (site.Name.empty())
        pProblems->push_back(std::string(where) + "the site name is empty");
    else if (site.Name.find(',') != std::string::npos)
        pProblems->push_back(std::string(where) + "a site name must not hold a comma");
    else if (site.Name.size() > SITE_NAME_MAX)
        pProblems->push_back(std::string(where) + "the site name is longer than 101 bytes");
    else if (!mqtt && (!IsPointId(site.TempPointId) || !IsPointId(site.HumidityPointId)))
        pProblems->push_back(std::string(where) + "a point id must be printable ASCII without blanks");
    else if (!mqtt)
        pSettings->Sites.push_back(site);
    else {
        std::string problem;
        // The humidity source is parsed only after the temperature source succeeds, so a line
        // reports one problem.
        if (ParseMqttSource(site.TempPointId, utf8, &site.TempSource, &problem) != 0)
            pProblems->push_back(std::string(where) + "temperature source: " + problem);
        else if (ParseMqttSource(site.HumidityPointId, utf8, &site.HumiditySource, &problem) != 0)
            pProblems->push_back(std::string(where) + "humidity source: " + problem);
        else if (ResolveUnits(&site, &problem) != 0)
            pProblems->push_back(std::string(where) + problem);
        else
            pSettings->Sites.push_back(site);
    }
}

// ---- MQTT broker and sources ---------------------------------------------------------------------

static int StartsWithNoCase(const std::string& s, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; i++) {
        if (i >= s.size()) return 0;
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return 0;
    }
    return 1;
}

int ParseMqttServer(const std::string& text, std::string* pHost, int* pPort, int* pTls,
                    std::string* pProblem) {
    int tls;
    std::string rest;
    if (StartsWithNoCase(text, "mqtt://")) {
        tls = 0;
        rest = text.substr(7);
    } else if (StartsWithNoCase(text, "mqtts://")) {
        tls = 1;
        rest = text.substr(8);
    } else {
        return 0;
    }
    // One trailing slash is dropped; any '/', '?' or '#' still left is read as a path below.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // The URL is printed in messages: credentials in it would be shown.
    if (rest.find('@') != std::string::npos) {
        *pProblem = "no user or password in the URL: use username= and password_file=";
        return -1;
    }
    if (rest.find_first_of("/?#") != std::string::npos) {
        *pProblem = "an MQTT server is mqtt://HOST[:PORT] or mqtts://HOST[:PORT], without a path";
        return -1;
    }
    std::string host, port;
    // Brackets hold an IPv6 address, and the host is stored without them.
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        // After ']' only the end of the text or ':PORT' may follow.
        if (close == std::string::npos || (close + 1 < rest.size() && rest[close + 1] != ':')) {
            *pProblem = "an IPv6 address is written [ADDRESS] or [ADDRESS]:PORT";
            return -1;
        }
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) port = rest.substr(close + 2);
        // 'x' is not a digit, so ParseIntSetting fails and an empty port gets the port error.
        if (close + 1 < rest.size() && port.empty()) port = "x";  // "[::1]:" has no port
    } else {
        const size_t colon = rest.find(':');
        // A second colon outside brackets means an IPv6 address written without them.
        if (colon != std::string::npos && rest.find(':', colon + 1) != std::string::npos) {
            *pProblem = "an IPv6 address goes in brackets: mqtt://[::1]:1883";
            return -1;
        }
        host = rest.substr(0, colon);
        if (colon != std::string::npos) port = rest.substr(colon + 1);
        if (colon != std::string::npos && port.empty()) port = "x";
    }
    if (host.empty()) {
        *pProblem = "the broker's host is missing";
        return -1;
    }
    for (unsigned char c : host)
        if (c <= 0x20 || c >= 0x7f) {
            *pProblem = "the broker's host must be a name or address in ASCII without blanks";
            return -1;
        }
    // Default ports are 1883 without TLS and 8883 with it.
    int n = tls ? 8883 : 1883;
    if (!port.empty() && ParseIntSetting(port, 1, 65535, &n) != 0) {
        *pProblem = "the broker's port must be 1 ... 65535";
        return -1;
    }
    *pHost = host;
    *pPort = n;
    *pTls = tls;
    return 1;
}

// The unit named in brackets, without regard to case, blanks or a degree sign:
// C, F, K, %, RH, "dew point C" ... Returns an MQTT_UNIT_ value, or 0 when unknown.
static int UnitFromWord(const std::string& word) {
    // Builds w by dropping blanks, hyphens, underscores and the degree sign, reading the Celsius
    // sign as c and folding ASCII capitals. Example: 'Dew Point °C' becomes 'dewpointc', and '%
    // RH' becomes '%rh'.
    std::string w;
    for (size_t i = 0; i < word.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        if (c == ' ' || c == '\t' || c == '-' || c == '_') continue;
        // The degree sign (CP932 81 8B, UTF-8 C2 B0) is left out; the Celsius sign
        // (CP932 81 8E, UTF-8 E2 84 83) reads as C.
        if ((c == 0x81 && i + 1 < word.size() && static_cast<unsigned char>(word[i + 1]) == 0x8B) ||
            (c == 0xC2 && i + 1 < word.size() && static_cast<unsigned char>(word[i + 1]) == 0xB0)) {
            // Skips the second byte of the pair; the loop's own increment then moves past it.
            i++;
            continue;
        }
        if (c == 0x81 && i + 1 < word.size() && static_cast<unsigned char>(word[i + 1]) == 0x8E) {
            w += 'c';
            i++;
            continue;
        }
        // compare stops at the end of word, so a cut-off sign near the end simply fails to match.
        if (c == 0xE2 && word.compare(i, 3, "\xE2\x84\x83") == 0) {
            w += 'c';
            i += 2;
            continue;
        }
        // Other bytes, including those of any other multibyte character, are kept, so such a word
        // matches no entry.
        w += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    static const struct {
        const char* Word;
        int Unit;
    } words[] = {
        {"c", MQTT_UNIT_CELSIUS},          {"f", MQTT_UNIT_FAHRENHEIT},       {"k", MQTT_UNIT_KELVIN},
        {"%", MQTT_UNIT_RH},               {"%rh", MQTT_UNIT_RH},             {"rh", MQTT_UNIT_RH},
        {"dewpointc", MQTT_UNIT_DEW_CELSIUS}, {"dewpointf", MQTT_UNIT_DEW_FAHRENHEIT},
        {"dewpointk", MQTT_UNIT_DEW_KELVIN},  {"dpc", MQTT_UNIT_DEW_CELSIUS},
        {"dpf", MQTT_UNIT_DEW_FAHRENHEIT},    {"dpk", MQTT_UNIT_DEW_KELVIN},
    };
    // The whole normalized word must equal an entry: 'celsius' matches nothing and gives 0.
    for (const auto& entry : words)
        if (w == entry.Word) return entry.Unit;
    return 0;
}

// Where a trailing "[unit]" starts in a source as written (CP932 walked by
// characters, so a trail byte is never taken for a bracket); npos when none.
static size_t UnitBracket(const std::string& text, int utf8, size_t* pClose) {
    // Walks the text character by character, keeping the last single-byte '[' and ']' and where
    // the last non-blank character ends. The bracket counts only when ']' follows '[' and is that
    // last character: 'a/b [C] ' has a unit, 'a/b [C] x' has none. In CP932 a lead byte in
    // 0x81..0x9F or 0xE0..0xFC takes its trail byte along. UTF-8 needs no such care, since its
    // multibyte bytes are all 0x80 or above.
    size_t open = std::string::npos, close = std::string::npos, lastEnd = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t width = !utf8 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
        if (width == 1 && c == '[') open = i;
        if (width == 1 && c == ']') close = i;
        if (c != ' ' && c != '\t') lastEnd = i + width;
        i += width;
    }
    if (open == std::string::npos || close == std::string::npos || close < open || close + 1 != lastEnd)
        return std::string::npos;
    *pClose = close;
    return open;
}

// Reads 'TOPIC[#KEY.PATH] [UNIT]': a trailing bracket gives the unit, and the first '#' splits
// topic from key path, both trimmed and converted to UTF-8. Checks run in order; the first failure
// sets *pProblem and returns -1, and *pSource is written only on success. Example:
// 'zigbee2mqtt/office#temperature [°C]' gives that topic, key path temperature and
// MQTT_UNIT_CELSIUS.
int ParseMqttSource(const std::string& written, int utf8, CMqttSource* pSource, std::string* pProblem) {
    CMqttSource source;
    std::string text = written;
    size_t close = 0;
    const size_t open = UnitBracket(written, utf8, &close);
    if (open != std::string::npos) {
        // An unknown word in a well-placed bracket is an error rather than part of the topic.
        source.Unit = UnitFromWord(written.substr(open + 1, close - open - 1));
        if (source.Unit == 0) {
            *pProblem = "unknown unit in brackets: write [°C], [°F] or [K] for a temperature, [%] for a "
                        "relative humidity, [dew point °C] or [dew point °F] for a dew point";
            return -1;
        }
        text = written.substr(0, open);
    }
    // '#' is a single byte in CP932 and never a trail byte, so a byte search is exact.
    const size_t hash = text.find('#');
    // Only the first '#' splits; any later one stays in the key path.
    const std::string topic = TrimBlanks(text.substr(0, hash));
    const std::string path = hash == std::string::npos ? std::string() : TrimBlanks(text.substr(hash + 1));
    const char* wildcard =
        "# here is the MQTT wildcard for many topics, which a source cannot use: a source names one "
        "topic, and what follows # is the key path in its JSON (zigbee2mqtt/office#temperature)";
    // "sensors/#/temp", "zigbee2mqtt/#", "#": a wildcard subscription, not a key path.
    if (hash != std::string::npos &&
        ((!topic.empty() && topic.back() == '/') || path.find('/') != std::string::npos ||
         (topic.empty() && path.empty()))) {
        *pProblem = wildcard;
        return -1;
    }
    if (topic.empty()) {
        *pProblem = "the topic is empty";
        return -1;
    }
    if (hash != std::string::npos && path.empty()) {
        *pProblem = "nothing after # (a key path such as temperature or AM2301.Temperature)";
        return -1;
    }
    const char* charset = utf8 ? "UTF-8" : "CP932";
    // Conversion comes before the '+', control and libmosquitto checks, so they see the bytes that
    // will be subscribed.
    if (SettingToUtf8(topic, utf8, &source.Topic) != 0) {
        *pProblem = std::string("the topic is not ") + charset + " text";
        return -1;
    }
    if (SettingToUtf8(path, utf8, &source.KeyPath) != 0) {
        *pProblem = std::string("the key path is not ") + charset + " text";
        return -1;
    }
    if (source.Topic.find('+') != std::string::npos) {
        *pProblem = "a topic with + (the MQTT wildcard for one level) names many topics; name one topic";
        return -1;
    }
    // Rejects bytes below 0x20 and 0x7F; bytes of 0x80 and above go on to the libmosquitto checks.
    for (unsigned char c : source.Topic)
        if (c < 0x20 || c == 0x7f) {
            *pProblem = "the topic holds a control character";
            return -1;
        }
    // An MQTT string carries a two-byte length, which puts its limit at 65535 bytes.
    if (source.Topic.size() > 65535) {
        *pProblem = "the topic is longer than 65535 bytes";
        return -1;
    }
    // What libmosquitto would refuse to subscribe to (C1 controls, non-characters ...).
    if (mosquitto_validate_utf8(source.Topic.data(), static_cast<int>(source.Topic.size())) !=
            MOSQ_ERR_SUCCESS ||
        mosquitto_sub_topic_check(source.Topic.c_str()) != MOSQ_ERR_SUCCESS) {
        *pProblem = "the topic is not one MQTT can carry";
        return -1;
    }
    if (source.KeyPath.size() > 1024) {
        *pProblem = "the key path is longer than 1024 bytes";
        return -1;
    }
    // SplitKeyPath cuts at every dot, so a leading, trailing or doubled dot would make an empty
    // key: '.a', 'a.' and 'a..b' fail.
    if (!source.KeyPath.empty() && (source.KeyPath.front() == '.' || source.KeyPath.back() == '.' ||
                                    source.KeyPath.find("..") != std::string::npos)) {
        *pProblem = "the key path has an empty key (a dot at an end, or two dots)";
        return -1;
    }
    *pSource = source;
    return 0;
}

// ---- The file ------------------------------------------------------------------------------------

// Calls fn(lineNo, line) for every line that is neither blank nor a comment,
// without its line end.
template <class F>
static void ForEachSettingLine(const std::string& text, size_t pos, F fn) {
    // Line numbers count every line from 1 at pos, blank and comment lines included, and a CR
    // before the newline is dropped. fn receives the line untrimmed. A comment line is one whose
    // first non-blank character is '#'.
    for (int lineNo = 1; pos < text.size(); lineNo++) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string bare = TrimBlanks(line);
        if (bare.empty() || bare[0] == '#') continue;
        fn(lineNo, line);
    }
}

// Makes two passes. The first finds the last server= value, which decides whether site= lines are
// MQTT sources. The second applies every key in file order, so a later line overrides an earlier
// one, and fields the file never names keep what the caller put in pSettings. Each bad line adds a
// 'line N: ' problem and parsing goes on.
void ParseFetcherSettings(const std::string& text, CFetcherSettings* pSettings,
                          std::vector<std::string>* pProblems) {
    size_t start = 0;
    int utf8 = 0;
    // Text shorter than three bytes simply fails to match.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {  // an editor's byte-order mark: the file is UTF-8
        start = 3;
        utf8 = 1;
    }
    // The last server= line decides how site lines read, wherever they stand.
    std::string lastServer = pSettings->Server;
    // lastServer starts from the caller's Server, so a file without server= is still decided by
    // it.
    ForEachSettingLine(text, start, [&](int, const std::string& line) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && TrimBlanks(line.substr(0, eq)) == "server")
            lastServer = TrimBlanks(line.substr(eq + 1));
    });
    std::string host, problem;
    int port = 0, tls = 0;
    const int mqtt = ParseMqttServer(lastServer, &host, &port, &tls, &problem) != 0;
    int caLine = 0, verifyLine = 0;  // where ca_file= and tls_verify= were set

    ForEachSettingLine(text, start, [&](int lineNo, const std::string& line) {
        char where[32];
        std::snprintf(where, sizeof where, "line %d: ", lineNo);
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            pProblems->push_back(std::string(where) + "not a key=value line");
            return;
        }
        std::string key = TrimBlanks(line.substr(0, eq));
        std::string rawValue = line.substr(eq + 1);
        std::string value = TrimBlanks(rawValue);
        int n = 0;
        // Each server= line resets Mqtt. A URL that fails also clears Server, while text that is
        // no MQTT URL stays in Server with Mqtt 0.
        if (key == "server") {
            pSettings->Server = value;
            pSettings->Mqtt = 0;
            const int rc = ParseMqttServer(value, &pSettings->MqttHost, &pSettings->MqttPort,
                                           &pSettings->MqttTls, &problem);
            if (rc == 1) {
                pSettings->Mqtt = 1;
            } else if (rc < 0) {
                pProblems->push_back(std::string(where) + problem);
                pSettings->Server.clear();
            }
        } else if (key == "username") {
            if (SettingToUtf8(value, utf8, &pSettings->Username) != 0)
                pProblems->push_back(std::string(where) + "username must be " + (utf8 ? "UTF-8" : "CP932") +
                                     " text");
        } else if (key == "password_file") {
            // The path is kept as written, without conversion.
            pSettings->PasswordFile = value;
        } else if (key == "client_id") {
            // On failure ClientId is cleared so that no half-set value remains.
            if (SettingToUtf8(value, utf8, &pSettings->ClientId) != 0 || pSettings->ClientId.size() > 65535) {
                pSettings->ClientId.clear();
                pProblems->push_back(std::string(where) + "client_id must be text of at most 65535 bytes");
            }
        } else if (key == "stale") {
            // 2592000 seconds is 30 days; the period below allows up to one day and the timeout up
            // to ten minutes.
            if (ParseIntSetting(value, 1, 2592000, &n) == 0)
                pSettings->StaleSeconds = n;
            else
                pProblems->push_back(std::string(where) + "stale must be 1 ... 2592000 seconds");
        } else if (key == "period") {
            if (ParseIntSetting(value, 1, 86400, &n) == 0)
                pSettings->PeriodSeconds = n;
            else
                pProblems->push_back(std::string(where) + "period must be 1 ... 86400 seconds");
        } else if (key == "timeout") {
            if (ParseIntSetting(value, 1, 600, &n) == 0)
                pSettings->TimeoutSeconds = n;
            else
                pProblems->push_back(std::string(where) + "timeout must be 1 ... 600 seconds");
        } else if (key == "page_size") {
            if (ParseIntSetting(value, 1, 100000, &n) == 0)
                pSettings->PageSize = n;
            else
                pProblems->push_back(std::string(where) + "page_size must be 1 ... 100000");
        } else if (key == "tls_verify") {
            // verifyLine and caLine keep the last line that set each key, for the TLS check after
            // the pass.
            if (ParseIntSetting(value, 0, 1, &n) == 0) {
                pSettings->TlsVerify = n;
                verifyLine = lineNo;
            } else
                pProblems->push_back(std::string(where) + "tls_verify must be 0 or 1");
        } else if (key == "ca_file") {
            pSettings->CaFile = value;
            caLine = lineNo;
        } else if (key == "site") {
            // rawValue is passed, not the trimmed value, so a tab at either end still separates
            // fields.
            ParseSite(rawValue, lineNo, mqtt, utf8, pSettings, pProblems);
        } else {
            // Keys match exactly, so case matters: 'Server' is an unknown key.
            pProblems->push_back(std::string(where) + "unknown key \"" + key + "\"");
        }
    });
    // TLS keys for a broker reached without TLS: the user meant mqtts:// or set them by mistake.
    if (pSettings->Mqtt && !pSettings->MqttTls) {
        // This runs after all lines, against the final server, so these problems follow the
        // per-line ones.
        for (const auto& [line, key] : {std::pair{caLine, "ca_file"}, std::pair{verifyLine, "tls_verify"}})
            if (line)
                pProblems->push_back("line " + std::to_string(line) + ": " + key +
                                     "= is for a broker reached over TLS, and server= names mqtt:// (no "
                                     "TLS); write mqtts:// or remove the line");
        // Both settings are reset to an empty CaFile and TlsVerify 1 whatever the file said.
        pSettings->CaFile.clear();
        pSettings->TlsVerify = 1;
    }
}

// Returns the formula value from the chart's settings file, or 0 when the file cannot be opened or
// has none. Only the first [dialog] header counts, matched without case, and the section ends at
// the next header. The first formula= line wins, ';' lines are skipped, and one pair of matching
// quotes is stripped. strtol's leading integer is clamped: '5' gives 3, '-2' gives 0, '2x' gives
// 2, 'x' gives 0.
int ReadConfiguredFormula(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, got);
    std::fclose(f);
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    // The chart's own reading: the first [dialog] section, the leading integer clamped into 0..3.
    int inSection = 0, seen = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = TrimBlanks(text.substr(pos, end - pos));
        pos = end + 1;
        // TrimBlanks leaves CR in place, so a CRLF line end is cut here and the line trimmed
        // again.
        if (!line.empty() && line.back() == '\r') line = TrimBlanks(line.substr(0, line.size() - 1));
        if (!line.empty() && line[0] == '[') {
            // A header after [dialog] ends the search.
            if (inSection) break;
            const size_t close = line.rfind(']');
            inSection = !seen && close != std::string::npos && close > 0 &&
                        lower(TrimBlanks(line.substr(1, close - 1))) == "dialog";
            seen = seen || inSection;
            continue;
        }
        const size_t eq = line.find('=');
        if (!inSection || line.empty() || line[0] == ';' || eq == std::string::npos ||
            lower(TrimBlanks(line.substr(0, eq))) != "formula")
            continue;
        std::string value = TrimBlanks(line.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        return static_cast<int>(std::clamp(std::strtol(value.c_str(), nullptr, 10), 0L, 3L));
    }
    return 0;
}

int LoadFetcherSettings(const char* path, CFetcherSettings* pSettings, std::vector<std::string>* pProblems) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, got);
    std::fclose(f);
    std::vector<std::string> problems;
    ParseFetcherSettings(text, pSettings, &problems);
    for (const std::string& p : problems)
        // "line N: what" becomes "path:N: what", the form editors jump to.
        pProblems->push_back(std::string(path) + ":" + p.substr(5, p.find(':') - 5) + p.substr(p.find(':')));
    return 0;
}
