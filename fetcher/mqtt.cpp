// MQTT mode: a libmosquitto client on the caller's thread that subscribes to
// every configured topic (QoS 1), keeps the newest reading of each site, and
// writes one server data version per period in which a site got a reading or
// left the file.
//
// Sections: clock · topic table · payloads in · connection · versions · loop
#include <fcntl.h>
#include <mosquitto.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "fetcher/fetcher.h"
#include "psychro/psychro.h"

// ---- Clock ---------------------------------------------------------------------------------------

double MonotonicSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

static double WallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// ---- Topic table ---------------------------------------------------------------------------------

// The topic part of a source as written ("zigbee2mqtt/office#temperature" -> "zigbee2mqtt/office").
static std::string ShownTopic(const std::string& written) {
    std::string t = written.substr(0, written.find('#'));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    return t;
}

void MqttPrepare(CMqttFetcher* pMqtt, const CFetcherSettings& settings) {
    pMqtt->Settings = settings;
    pMqtt->Topics.clear();
    pMqtt->TopicIndex.clear();
    pMqtt->Values.assign(settings.Sites.size() * 2, CMqttValue());
    pMqtt->SiteStates.assign(settings.Sites.size(), CMqttSiteState());
    for (size_t i = 0; i < settings.Sites.size(); i++) {
        const CFetchSite& site = settings.Sites[i];
        for (int slot = 0; slot < 2; slot++) {
            const CMqttSource& source = slot ? site.HumiditySource : site.TempSource;
            const std::string& written = slot ? site.HumidityPointId : site.TempPointId;
            auto [it, added] = pMqtt->TopicIndex.emplace(source.Topic, pMqtt->Topics.size());
            if (added) {
                CMqttTopic topic;
                topic.Topic = source.Topic;
                // The unit in brackets is no part of the topic (its bracket is never a CP932 trail byte).
                topic.Shown = ShownTopic(source.Unit ? written.substr(0, written.rfind('[')) : written);
                pMqtt->Topics.push_back(topic);
            }
            CMqttUse use;
            use.Site = i;
            use.Slot = slot;
            use.Shown = written;
            use.Unit = source.Unit ? source.Unit : slot ? MQTT_UNIT_RH : MQTT_UNIT_CELSIUS;
            SplitKeyPath(source.KeyPath, &use.Keys);
            pMqtt->Topics[it->second].Uses.push_back(use);
        }
    }
}

// ---- Payloads in ---------------------------------------------------------------------------------

// The start of a payload for a message: printable ASCII, the rest as '?'.
static std::string Sample(const char* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && i < 32; i++) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        s += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return n > 32 ? s + "..." : s;
}

// Says a payload problem once per topic and kind.
static void Report(CMqttFetcher* pMqtt, CMqttTopic* pTopic, const CMqttUse& use, int code, const char* p,
                   size_t n) {
    const unsigned bit = 1u << code;
    if (pTopic->Reported & bit) return;
    pTopic->Reported |= bit;
    std::string detail;
    if (code == PAYLOAD_TOO_LARGE)
        detail = " (" + std::to_string(n) + " bytes)";
    else if (code == PAYLOAD_NO_KEY || code == PAYLOAD_WRONG_TYPE || code == PAYLOAD_OUT_OF_RANGE)
        detail = " (" + use.Shown + ": \"" + Sample(p, n) + "\")";
    else
        detail = " (\"" + Sample(p, n) + "\")";
    pMqtt->Messages.push_back("topic " + pTopic->Shown + " sent " + PayloadProblemText(code) + detail +
                              "; such payloads are ignored");
}

// A temperature in the given MQTT_UNIT_ scale as °C.
static double ToCelsius(double value, int scale) {
    if (scale == MQTT_UNIT_FAHRENHEIT) return (value - 32.0) * 5.0 / 9.0;
    if (scale == MQTT_UNIT_KELVIN) return value - 273.15;
    return value;
}

// Says once per source that a value out of the possible range was refused.
static void RefuseValue(CMqttFetcher* pMqtt, CMqttUse* pUse, double value, const char* range) {
    if (pUse->RangeSaid) return;
    pUse->RangeSaid = 1;
    char number[32];
    std::snprintf(number, sizeof number, "%g", value);
    pMqtt->Messages.push_back("source " + pUse->Shown + " sent " + number + ", outside " + range +
                              "; such values are refused");
}

// Takes one value a payload gave for a use: in °C (a humidity as % or a dew point in °C),
// checked against the possible range, and dated.
static void Store(CMqttFetcher* pMqtt, CMqttUse* pUse, const CPayloadRead& r, int retained, double now,
                  double wallNow) {
    const int dew = pUse->Unit >= MQTT_UNIT_DEW_CELSIUS;
    double value = r.Value;
    if (pUse->Unit != MQTT_UNIT_RH) {
        int scale = dew ? pUse->Unit - (MQTT_UNIT_DEW_CELSIUS - MQTT_UNIT_CELSIUS) : pUse->Unit;
        if (r.TempUnit) scale = r.TempUnit;  // the payload knows its own numbers best
        value = ToCelsius(value, scale);
        if (!(value >= MQTT_TEMP_MIN && value <= MQTT_TEMP_MAX)) {
            // The messages are UTF-8 (they quote the settings' text): the degree sign as its UTF-8 bytes.
            RefuseValue(pMqtt, pUse, r.Value, "-100 ... 150 \xC2\xB0" "C");
            return;
        }
    } else {
        if (!(value >= 0.0 && value <= MQTT_RH_CLAMP)) {
            RefuseValue(pMqtt, pUse, r.Value, "0 ... 100 %RH");
            return;
        }
        value = std::min(value, 100.0);
    }
    CMqttValue& v = pMqtt->Values[pUse->Site * 2 + static_cast<size_t>(pUse->Slot)];
    double at = now;  // when the reading was made
    if (retained) {
        // The broker's copy of an old message, sent at every subscription.
        if (r.OwnTime > 0.0) {
            // It carries its time: a reading of that time (never later than now), if newer than the held one.
            at = now - std::max(0.0, wallNow - r.OwnTime);
            if (now - at > pMqtt->Settings.StaleSeconds || (v.Had && at <= v.ReceivedAt)) return;
        } else {
            // Without a time it only seeds a value at the first connection,
            // never brings back one that aged out, and a repeat is no sign the sensor lives.
            if (pMqtt->Connections > 1 || (v.Had && !v.Has)) return;
            if (v.Has && v.Value == value && v.Dew == dew) return;
        }
    }
    const int changed = !v.Has || v.Value != value || v.Dew != dew;
    v.Has = v.Had = 1;
    v.Dew = dew;
    v.Value = value;
    v.ReceivedAt = at;
    // A reading of a site with both values makes a version even when nothing changed.
    if (changed || pMqtt->Values[pUse->Site * 2 + static_cast<size_t>(1 - pUse->Slot)].Has) pMqtt->Changed = 1;
}

void MqttTakePayload(CMqttFetcher* pMqtt, const char* pTopic, const void* pPayload, size_t length,
                     int retained, double now) {
    MqttTakeMessage(pMqtt, pTopic, pPayload, length, retained, now, WallSeconds());
}

void MqttTakeMessage(CMqttFetcher* pMqtt, const char* pTopic, const void* pPayload, size_t length,
                     int retained, double now, double wallNow) {
    auto it = pMqtt->TopicIndex.find(std::string_view(pTopic));
    if (it == pMqtt->TopicIndex.end()) return;
    pMqtt->MessagesTaken++;
    CMqttTopic& topic = pMqtt->Topics[it->second];
    const char* p = static_cast<const char*>(pPayload);
    ReadPayloadUses(p, length, topic.Uses, &pMqtt->Reads);
    for (size_t i = 0; i < topic.Uses.size(); i++) {
        const CPayloadRead& r = pMqtt->Reads[i];
        if (r.Code == PAYLOAD_OK)
            Store(pMqtt, &topic.Uses[i], r, retained, now, wallNow);
        else
            Report(pMqtt, &topic, topic.Uses[i], r.Code, p, length);
    }
}

// ---- Connection ----------------------------------------------------------------------------------

static mosquitto* Client(CMqttFetcher* pMqtt) { return static_cast<mosquitto*>(pMqtt->pMosq); }

static std::string Broker(const CFetcherSettings& s) {
    const std::string host = s.MqttHost.find(':') != std::string::npos ? "[" + s.MqttHost + "]" : s.MqttHost;
    return host + ":" + std::to_string(s.MqttPort);
}

static void SetState(CMqttFetcher* pMqtt, int state, double now) {
    pMqtt->State = state;
    pMqtt->StateSince = now;
}

// A connection attempt or a connection failed: say why (once while the same
// reason repeats) and wait before the next try, longer each time.
static void Fail(CMqttFetcher* pMqtt, const std::string& why, double now) {
    std::vector<std::string>& said = pMqtt->SaidProblems;
    if (std::find(said.begin(), said.end(), why) == said.end()) {
        pMqtt->Messages.push_back(why + "; trying again");
        if (said.size() >= 32) said.erase(said.begin());  // a long outage with ever new words stays small
        said.push_back(why);
    }
    pMqtt->LastProblem = why;
    SetState(pMqtt, MQTT_WAITING, now);
    pMqtt->RetryAt = now + pMqtt->Backoff;
    pMqtt->Backoff = std::min(std::max(pMqtt->Backoff * 2.0, pMqtt->BackoffMin), pMqtt->BackoffMax);
}

std::string MqttErrorText(int rc, int errnoValue) {
    std::string text;
    switch (rc) {
        case MOSQ_ERR_ERRNO:
            text = std::strerror(errnoValue);
            break;
        case MOSQ_ERR_KEEPALIVE:
            text = "the broker did not answer within the keep-alive time (the network or the broker hangs)";
            break;
        case MOSQ_ERR_LOOKUP:
            text = "the broker's host name cannot be looked up";
            break;
        case MOSQ_ERR_MALFORMED_PACKET:
            text = "the broker sent a malformed packet";
            break;
        case MOSQ_ERR_TIMEOUT:
            text = "the broker did not answer in time";
            break;
        case MOSQ_ERR_ADMINISTRATIVE_ACTION:
            text = "the broker's administrator closed the connection";
            break;
        default:
            text = mosquitto_strerror(rc);
            if (text == "Unknown error.") text = "libmosquitto error " + std::to_string(rc);
    }
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// MqttErrorText with libmosquitto's last error line (a TLS failure's cause).
static std::string ErrorText(CMqttFetcher* pMqtt, int rc, int errnoValue) {
    std::string text = MqttErrorText(rc, errnoValue);
    if (!pMqtt->LastLog.empty()) text += " (" + pMqtt->LastLog + ")";
    return text;
}

// Words for a CONNACK refusal.
static std::string RefusalText(int rc) {
    std::string why = mosquitto_connack_string(rc);
    while (!why.empty() && why.back() == '.') why.pop_back();
    return why;
}

static void OnLog(mosquitto*, void* user, int level, const char* text) {
    auto* pMqtt = static_cast<CMqttFetcher*>(user);
    if (!(level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) || !text) return;
    const std::string line = text;
    // libmosquitto does not log the password; this keeps it so whatever it logs.
    if (!pMqtt->Password.empty() && line.find(pMqtt->Password) != std::string::npos) return;
    pMqtt->LastLog = line.substr(0, 200);
}

static void Subscribe(CMqttFetcher* pMqtt) {
    // Many topics to a SUBSCRIBE packet, a packet well below any broker's limit.
    constexpr size_t PER_PACKET = 100;
    pMqtt->Subscriptions.clear();
    std::vector<char*> topics;
    for (size_t first = 0; first < pMqtt->Topics.size(); first += PER_PACKET) {
        const size_t count = std::min(PER_PACKET, pMqtt->Topics.size() - first);
        topics.clear();
        for (size_t i = first; i < first + count; i++) topics.push_back(pMqtt->Topics[i].Topic.data());
        int mid = 0;
        const int rc = mosquitto_subscribe_multiple(Client(pMqtt), &mid, static_cast<int>(count),
                                                    topics.data(), 1, 0, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            pMqtt->Messages.push_back(std::string("cannot subscribe: ") + mosquitto_strerror(rc));
            return;
        }
        pMqtt->Subscriptions[mid] = first;
    }
}

static void OnConnect(mosquitto* mosq, void* user, int rc) {
    auto* pMqtt = static_cast<CMqttFetcher*>(user);
    if (rc != 0) {
        pMqtt->Refusal = "the broker at " + Broker(pMqtt->Settings) + " refused the connection (" +
                         RefusalText(rc) + ")";
        return;
    }
    SetState(pMqtt, MQTT_CONNECTED, MonotonicSeconds());
    pMqtt->Connections++;
    // Connected: libmosquitto would format a log line for every packet.
    mosquitto_log_callback_set(mosq, nullptr);
    // While another client takes our id in turns, the comings and goings are not said each time.
    if (!pMqtt->TakenOver)
        pMqtt->Messages.push_back("connected to the broker at " + Broker(pMqtt->Settings) +
                                  (pMqtt->LastProblem.empty() ? "" : " again"));
    pMqtt->LastProblem.clear();
    Subscribe(pMqtt);
}

static void OnSubscribe(mosquitto*, void* user, int mid, int count, const int* granted) {
    auto* pMqtt = static_cast<CMqttFetcher*>(user);
    auto it = pMqtt->Subscriptions.find(mid);
    if (it == pMqtt->Subscriptions.end()) return;
    const size_t first = it->second;
    pMqtt->Subscriptions.erase(it);
    for (int i = 0; i < count && first + static_cast<size_t>(i) < pMqtt->Topics.size(); i++) {
        CMqttTopic& topic = pMqtt->Topics[first + static_cast<size_t>(i)];
        if (granted[i] <= 2 || (topic.Reported & (1u << MQTT_REFUSED))) continue;
        topic.Reported |= 1u << MQTT_REFUSED;
        pMqtt->Messages.push_back("the broker refused the subscription to topic " + topic.Shown);
    }
    if (pMqtt->Subscriptions.empty() && !pMqtt->TakenOver)
        pMqtt->Messages.push_back("subscribed to " + std::to_string(pMqtt->Topics.size()) +
                                  (pMqtt->Topics.size() == 1 ? " topic" : " topics"));
}

static void OnMessage(mosquitto*, void* user, const mosquitto_message* message) {
    auto* pMqtt = static_cast<CMqttFetcher*>(user);
    if (!message->topic || message->payloadlen < 0) return;
    MqttTakePayload(pMqtt, message->topic, message->payload, static_cast<size_t>(message->payloadlen),
                    message->retain ? 1 : 0, MonotonicSeconds());
}

static void Connect(CMqttFetcher* pMqtt, double now) {
    mosquitto* mosq = Client(pMqtt);
    pMqtt->Refusal.clear();
    pMqtt->LastLog.clear();
    mosquitto_log_callback_set(mosq, OnLog);  // for the reason of a failed TLS handshake
    errno = 0;
    const int rc = mosquitto_connect_async(mosq, pMqtt->Settings.MqttHost.c_str(), pMqtt->Settings.MqttPort,
                                           pMqtt->KeepAliveSeconds);
    const int savedErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        pMqtt->ShortLives = 0;  // the broker is away, not busy with another client
        Fail(pMqtt,
             "cannot connect to the broker at " + Broker(pMqtt->Settings) + ": " +
                 ErrorText(pMqtt, rc, savedErrno),
             now);
        return;
    }
    SetState(pMqtt, MQTT_CONNECTING, now);
}

// The password: the first line of password_file, as is.
static void ReadPassword(CMqttFetcher* pMqtt) {
    const std::string& path = pMqtt->Settings.PasswordFile;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        pMqtt->Messages.push_back("cannot read password_file " + path + ": " + std::strerror(errno) +
                                  "; connecting without a password");
        if (fd >= 0) close(fd);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        pMqtt->Messages.push_back("cannot read password_file " + path +
                                  ": it is a folder; name the file whose first line is the password"
                                  "; connecting without a password");
        close(fd);
        return;
    }
    if (st.st_mode & (S_IRGRP | S_IROTH))
        pMqtt->Messages.push_back("warning: password_file " + path +
                                  " can be read by other users; make it private (chmod 600)");
    char buffer[4096];
    ssize_t n;
    std::string text;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    std::fill(buffer, buffer + sizeof buffer, '\0');
    const size_t end = text.find('\n');
    pMqtt->Password = text.substr(0, end);
    if (!pMqtt->Password.empty() && pMqtt->Password.back() == '\r') pMqtt->Password.pop_back();
    if (pMqtt->Password.empty() && text.find_first_not_of("\r\n") != std::string::npos)
        pMqtt->Messages.push_back("warning: the first line of password_file " + path +
                                  " is empty, so the password sent is empty; put the password on the "
                                  "first line");
    std::fill(text.begin(), text.end(), '\0');
}

static std::string DefaultClientId() {
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "host");
    return "quorvane-" + std::string(host) + "-" + std::to_string(getpid());
}

int MqttStart(CMqttFetcher* pMqtt, const CFetcherSettings& settings) {
    MqttPrepare(pMqtt, settings);
    const CFetcherSettings& s = pMqtt->Settings;
    mosquitto_lib_init();
    pMqtt->ClientId = s.ClientId.empty() ? DefaultClientId() : s.ClientId;
    mosquitto* mosq = mosquitto_new(pMqtt->ClientId.c_str(), true, pMqtt);
    if (!mosq) {
        pMqtt->Messages.push_back(std::string("libmosquitto could not start: ") + std::strerror(errno));
        mosquitto_lib_cleanup();
        return -1;
    }
    pMqtt->pMosq = mosq;
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq, OnConnect);
    mosquitto_subscribe_callback_set(mosq, OnSubscribe);
    mosquitto_message_callback_set(mosq, OnMessage);

    if (!s.PasswordFile.empty()) ReadPassword(pMqtt);
    if (!s.Username.empty()) {
        const int rc = mosquitto_username_pw_set(mosq, s.Username.c_str(),
                                                 s.PasswordFile.empty() ? nullptr : pMqtt->Password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) {
            pMqtt->Messages.push_back(std::string("username cannot be used: ") + mosquitto_strerror(rc));
            return -1;
        }
    } else if (!s.PasswordFile.empty()) {
        pMqtt->Messages.push_back(
            "password_file is left unused: MQTT sends a password only with a username=");
    }
    if (s.MqttTls) {
        // Without ca_file the system's certificates, named as a file or folder:
        // libmosquitto keeps those for every new connection. OpenSSL's own
        // variables pick another store, as for every program linked with it.
        std::string caFile = s.CaFile, caPath;
        if (caFile.empty()) {
            const char* file = std::getenv("SSL_CERT_FILE");
            const char* dir = std::getenv("SSL_CERT_DIR");
            if (file && *file) caFile = file;
            if (dir && *dir) caPath = dir;
            if (caFile.empty() && caPath.empty()) caPath = MQTT_SYSTEM_CA_PATH;
        }
        int rc = mosquitto_tls_set(mosq, caFile.empty() ? nullptr : caFile.c_str(),
                                   caPath.empty() ? nullptr : caPath.c_str(), nullptr, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS && !s.TlsVerify) {
            rc = mosquitto_tls_opts_set(mosq, 0 /* SSL_VERIFY_NONE */, nullptr, nullptr);
            if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq, true);
            pMqtt->Messages.push_back("warning: tls_verify=0: the broker's certificate and host name are "
                                      "not checked, so anyone between us and the broker can read and change "
                                      "the readings");
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            pMqtt->Messages.push_back(
                !s.CaFile.empty() ? "ca_file " + s.CaFile + " cannot be read as a CA certificate file"
                : !caFile.empty() ? "SSL_CERT_FILE " + caFile + " cannot be read as a CA certificate file"
                                  : std::string("TLS cannot be set up: ") + MqttErrorText(rc, errno));
            return -1;
        }
    }
    Connect(pMqtt, MonotonicSeconds());
    return 0;
}

void MqttEnd(CMqttFetcher* pMqtt) {
    if (mosquitto* mosq = Client(pMqtt)) {
        if (pMqtt->State == MQTT_CONNECTED) {
            mosquitto_disconnect(mosq);
            mosquitto_loop(mosq, 100, 1);  // sends the DISCONNECT
        }
        mosquitto_destroy(mosq);
        mosquitto_lib_cleanup();
    }
    pMqtt->pMosq = nullptr;
    std::fill(pMqtt->Password.begin(), pMqtt->Password.end(), '\0');
    pMqtt->Password.clear();
}

void MqttPoll(CMqttFetcher* pMqtt, double seconds) {
    mosquitto* mosq = Client(pMqtt);
    double now = MonotonicSeconds();
    const double end = now + std::max(0.0, seconds);
    for (;;) {
        if (!mosq || FetcherShouldStop()) return;
        if (pMqtt->State == MQTT_WAITING) {
            if (now >= pMqtt->RetryAt)
                Connect(pMqtt, now);
            else if (FetcherSleep(std::min(pMqtt->RetryAt, end) - now))
                return;
        }
        if (pMqtt->State == MQTT_CONNECTED && now - pMqtt->StateSince >= pMqtt->StableSeconds &&
            (pMqtt->Backoff != pMqtt->BackoffMin || !pMqtt->SaidProblems.empty() || pMqtt->TakenOver)) {
            // A connection that stayed up: the next failure is tried again soon and said anew.
            pMqtt->Backoff = pMqtt->BackoffMin;
            pMqtt->SaidProblems.clear();
            pMqtt->TakenOver = 0;
            pMqtt->ShortLives = 0;
        }
        if (pMqtt->State == MQTT_CONNECTING && now - pMqtt->StateSince > pMqtt->Settings.TimeoutSeconds)
            Fail(pMqtt,
                 "the broker at " + Broker(pMqtt->Settings) + " did not accept the connection within " +
                     std::to_string(pMqtt->Settings.TimeoutSeconds) + " s",
                 now);
        if (pMqtt->State != MQTT_WAITING) {
            // Slices of at most 200 ms, so a stop is noticed soon.
            const int ms = static_cast<int>(std::ceil(std::clamp(end - now, 0.0, 0.2) * 1000.0));
            const int rc = mosquitto_loop(mosq, ms, 1);
            const int savedErrno = errno;
            now = MonotonicSeconds();
            if (rc != MOSQ_ERR_SUCCESS) {
                std::string why = pMqtt->Refusal;
                // MQTT 3.1.1 gives no reason when the broker closes a connection. Closed twice
                // in a row soon after it accepted us, while it accepts us again at once: the
                // broker hands our client id to another client each time it connects.
                if (pMqtt->State == MQTT_CONNECTED && rc == MOSQ_ERR_CONN_LOST &&
                    now - pMqtt->StateSince < pMqtt->StableSeconds)
                    pMqtt->ShortLives++;
                else
                    pMqtt->ShortLives = 0;
                if (why.empty() && pMqtt->ShortLives >= 2) {
                    why = "another client uses client_id " + pMqtt->ClientId +
                          ": the broker closes our connection whenever it connects; give each fetcher its "
                          "own client_id";
                    pMqtt->TakenOver = 1;
                }
                if (why.empty())
                    why = (pMqtt->State == MQTT_CONNECTED ? "lost the connection to the broker at "
                                                          : "cannot connect to the broker at ") +
                          Broker(pMqtt->Settings) + ": " + ErrorText(pMqtt, rc, savedErrno);
                Fail(pMqtt, why, now);
            }
        }
        now = MonotonicSeconds();
        if (now >= end) return;
    }
}

// ---- Versions ------------------------------------------------------------------------------------

// Values older than the stale time are dropped; their sites leave the file. A
// site that has had one value only for the stale time is said once, naming
// the source that never gave the other.
static void AgeValues(CMqttFetcher* pMqtt, double now) {
    const CFetcherSettings& s = pMqtt->Settings;
    for (size_t i = 0; i < s.Sites.size(); i++) {
        const std::string* shown[2] = {&s.Sites[i].TempPointId, &s.Sites[i].HumidityPointId};
        std::string aged;
        int agedSlot = -1;
        for (int slot = 0; slot < 2; slot++) {
            CMqttValue& v = pMqtt->Values[i * 2 + static_cast<size_t>(slot)];
            if (!v.Has || now - v.ReceivedAt <= s.StaleSeconds) continue;
            v.Has = 0;
            pMqtt->Changed = 1;
            aged += (aged.empty() ? "" : ", ") + *shown[slot];
            agedSlot = slot;
        }
        const CMqttValue& t = pMqtt->Values[i * 2];
        const CMqttValue& h = pMqtt->Values[i * 2 + 1];
        if (!aged.empty()) {
            const CMqttValue& other = pMqtt->Values[i * 2 + static_cast<size_t>(1 - agedSlot)];
            // When the other source never gave anything, the site was never in the file: that source is the cause.
            if (aged.find(", ") == std::string::npos && !other.Had)
                pMqtt->Messages.push_back("site " + s.Sites[i].Name + ": nothing new for " +
                                          std::to_string(s.StaleSeconds) + " s from " + aged +
                                          ", and nothing ever came from " + *shown[1 - agedSlot]);
            else
                pMqtt->Messages.push_back("site " + s.Sites[i].Name + " is left out: nothing new for " +
                                          std::to_string(s.StaleSeconds) + " s from " + aged);
        }
        CMqttSiteState& state = pMqtt->SiteStates[i];
        if (t.Has == h.Has) {
            state.HalfSince = 0.0;
            state.HalfSaid = 0;
            continue;
        }
        if (state.HalfSince == 0.0) state.HalfSince = (t.Has ? t : h).ReceivedAt;
        if (state.HalfSaid || now - state.HalfSince < s.StaleSeconds) continue;
        state.HalfSaid = 1;
        const int missing = t.Has ? 1 : 0;
        pMqtt->Messages.push_back("site " + s.Sites[i].Name + " is not written: for " +
                                  std::to_string(s.StaleSeconds) + " s it has had its " +
                                  (missing ? "temperature" : "humidity") + " but no " +
                                  (missing ? "humidity" : "temperature") + " from " + *shown[missing] +
                                  " (check that topic and key path, and that the broker lets us read it)");
    }
}

// Relative humidity [%] of a dew point and a temperature [°C] by the chart's
// saturation formula: e_s(dew point) / e_s(temperature).
static double HumidityFromDewPoint(int formula, double dewPoint, double temp) {
    double (*const saturation[4])(double, double) = {VaporPressureTetens, VaporPressureWagner,
                                                     VaporPressureGoffGratch, VaporPressureWexlerHyland};
    double (*const es)(double, double) = saturation[std::clamp(formula, 0, 3)];
    return 100.0 * es(dewPoint, 100.0) / es(temp, 100.0);
}

// The text of the file at path, its first 64 MB at most (a server data file of
// 100,000 sites is a few MB); empty when it cannot be read.
static std::string ReadFoundFile(const char* path) {
    constexpr size_t FOUND_MAX = size_t{64} << 20;  // bytes
    std::string text;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return text;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < FOUND_MAX)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

int MqttWriteVersion(CMqttFetcher* pMqtt, const char* path, double now, long long utcNow) {
    if (!pMqtt->Seeded) {
        // The sites of a file found at start (the demo's, an earlier run's) are, for a chart
        // already showing it, the sites last written.
        pMqtt->Seeded = 1;
        ReadingSiteNames(ReadFoundFile(path), &pMqtt->LastSites);
    }
    AgeValues(pMqtt, now);
    if (!pMqtt->Changed) return 0;
    std::string date, time;
    if (FormatStamp(utcNow, &date, &time) != 0) return -1;
    // The chart takes a version whose stamp it has seen as already read.
    if (date + " " + time == pMqtt->LastStamp) return 0;
    const std::vector<CFetchSite>& sites = pMqtt->Settings.Sites;
    std::string text;
    std::vector<std::string> written;
    for (size_t i = 0; i < sites.size(); i++) {
        const CMqttValue& t = pMqtt->Values[i * 2];
        const CMqttValue& h = pMqtt->Values[i * 2 + 1];
        if (!t.Has || !h.Has) continue;
        double rh = h.Value;  // %
        if (h.Dew) {
            rh = HumidityFromDewPoint(pMqtt->Settings.Formula, h.Value, t.Value);
            if (!(rh >= 0.0 && rh <= MQTT_RH_CLAMP)) {
                CMqttSiteState& state = pMqtt->SiteStates[i];
                if (!state.HumiditySaid)
                    pMqtt->Messages.push_back("site " + sites[i].Name + " is left out while its dew point (" +
                                              sites[i].HumidityPointId + ") lies above its temperature");
                state.HumiditySaid = 1;
                continue;
            }
            rh = std::min(rh, 100.0);
        }
        text += FormatRecordLine(sites[i].Name, date, time, t.Value, rh);
        written.push_back(sites[i].Name);
    }
    if (written.empty() && pMqtt->Emptied) {
        pMqtt->Changed = 0;
        return 0;
    }
    // No site with fresh values: one version in which the sites last written have this
    // stamp and no values ("nan"), so that a running chart gets a newest snapshot without
    // their readings instead of keeping the old ones as the newest. With no sites known,
    // an empty version (a chart starting on it has no reading either).
    const double none = std::numeric_limits<double>::quiet_NaN();
    if (written.empty())
        for (const std::string& name : pMqtt->LastSites) text += FormatRecordLine(name, date, time, none, none);
    std::string error;
    if (WriteFileAtomically(path, text, &error) != 0) {
        if (error != pMqtt->LastWriteError) pMqtt->Messages.push_back(error);
        pMqtt->LastWriteError = error;
        return -1;
    }
    pMqtt->LastWriteError.clear();
    pMqtt->Changed = 0;
    pMqtt->Emptied = written.empty();
    if (!text.empty()) pMqtt->LastStamp = date + " " + time;
    if (written.empty()) {
        if (!pMqtt->NothingSaid) {
            const size_t n = pMqtt->LastSites.size();
            pMqtt->Messages.push_back(
                n == 0 ? std::string("no site has fresh values; the server data file holds no readings until one has")
                       : "no site has fresh values; the server data file now lists " +
                             (n == 1 ? std::string("the site") : "the " + std::to_string(n) + " sites") +
                             " last written with the time " + date + " " + time +
                             " and nan,nan for the values (no current reading) until a site has fresh values again");
        }
        pMqtt->NothingSaid = 1;
        pMqtt->LastSites.clear();
        return 1;
    }
    pMqtt->NothingSaid = 0;
    pMqtt->LastSites = std::move(written);
    return 1;
}

// ---- Loop ----------------------------------------------------------------------------------------

// The period tick after now, placed 20 ms past a whole second of the wall
// clock so that two versions never share a stamp.
static double NextTick(double now, int periodSeconds) {
    const double wall = WallSeconds();
    return now + periodSeconds - (wall - std::floor(wall)) + 0.02;
}

int MqttStep(CMqttFetcher* pMqtt, const char* path, double maxWait) {
    double now = MonotonicSeconds();
    if (pMqtt->NextWrite == 0.0) pMqtt->NextWrite = NextTick(now, pMqtt->Settings.PeriodSeconds);
    MqttPoll(pMqtt, std::min(maxWait, pMqtt->NextWrite - now));
    now = MonotonicSeconds();
    if (now < pMqtt->NextWrite) return 0;
    pMqtt->NextWrite = NextTick(now, pMqtt->Settings.PeriodSeconds);
    return MqttWriteVersion(pMqtt, path, now, static_cast<long long>(time(nullptr)));
}
