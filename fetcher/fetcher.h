// The companion fetcher (Quorvane.exe): a separate program that keeps
// server_data/server_data.txt current for the chart, from an IEEE 1888 (FIAP)
// storage server, from an MQTT broker, or, when neither is configured, from
// built-in demo sites.
//
// Sections: settings · readings and output · IEEE 1888 messages · HTTP ·
// fetch rounds · MQTT payloads · MQTT client · demo sites · run control
#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// ---- Settings (system/fetcher.txt) ---------------------------------------------------

constexpr int SITE_NAME_MAX = 101;  // bytes; the chart keeps at most this many of a name

// Where an MQTT site value comes from: a topic, and for a JSON payload the
// path of keys to the value ("AM2301.Temperature"; a number indexes an array).
struct CMqttSource {
    std::string Topic;    // UTF-8, as subscribed; no wildcards
    std::string KeyPath;  // UTF-8; empty = the payload is a plain number
    int Unit = 0;         // MQTT_UNIT_*: as named in brackets after the source; 0 = not named
};

// Units a source names in brackets after it ("tele/lab/SENSOR#AM2301.Temperature [°F]").
// A site line resolves them: a temperature source is in °C, °F or K (°C when
// not named), a humidity source gives relative humidity (the default) or a dew
// point in °C, °F or K.
constexpr int MQTT_UNIT_CELSIUS = 1;
constexpr int MQTT_UNIT_FAHRENHEIT = 2;
constexpr int MQTT_UNIT_KELVIN = 3;
constexpr int MQTT_UNIT_RH = 4;         // relative humidity, %
constexpr int MQTT_UNIT_DEW_CELSIUS = 5;  // dew point, °C
constexpr int MQTT_UNIT_DEW_FAHRENHEIT = 6;
constexpr int MQTT_UNIT_DEW_KELVIN = 7;

// One site written to the server data file: a name and the two values it reads.
struct CFetchSite {
    std::string Name;  // CP932, no comma, at most SITE_NAME_MAX bytes
    // IEEE 1888: the point ids of the dry-bulb temperature (°C) and the relative
    // humidity (%). MQTT: the two sources as written in the settings file.
    std::string TempPointId;
    std::string HumidityPointId;
    CMqttSource TempSource;      // MQTT only
    CMqttSource HumiditySource;  // MQTT only
};

struct CFetcherSettings {
    std::string Server;             // IEEE 1888 endpoint or MQTT broker URL; empty = demo mode
    int PeriodSeconds = 10;         // s between two fetch rounds (MQTT: between two versions)
    int TimeoutSeconds = 5;         // s allowed for one HTTP exchange (MQTT: for the broker to accept us)
    int PageSize = 100;             // acceptableSize of every query
    int TlsVerify = 1;              // 0 turns off HTTPS / MQTTS certificate and host checks
    std::string CaFile;             // CA bundle for HTTPS / MQTTS; empty = the system's
    std::vector<CFetchSite> Sites;  // in the order they are written out
    // MQTT mode: server=mqtt://HOST[:PORT] or mqtts://HOST[:PORT]. Set by the parser.
    int Mqtt = 0;              // 1 when Server names an MQTT broker
    std::string MqttHost;      // host name or address (an IPv6 address without brackets)
    int MqttPort = 0;          // 1883 / 8883 unless given
    int MqttTls = 0;           // 1 for mqtts://
    std::string Username;      // UTF-8; empty = no login
    std::string PasswordFile;  // the password is read from this file at start, never shown
    std::string ClientId;      // UTF-8; empty = quorvane-HOSTNAME-PID
    int StaleSeconds = 600;    // s; a value older than this is left out
    int Formula = 0;           // saturation formula of the chart (0 Tetens, 1 Wagner, 2 Goff-Gratch,
                               // 3 Wexler-Hyland), for dew-point sources; read from system/config.ini
};

// Parses the text of a settings file. Lines that cannot be used are skipped and
// reported in pProblems as "line N: ...".
void ParseFetcherSettings(const std::string& text, CFetcherSettings* pSettings,
                          std::vector<std::string>* pProblems);
// Loads the settings file at path; a missing file leaves the defaults (demo
// mode). Problems come back as "path:N: ...". Returns 0, or -1 when the file is missing.
int LoadFetcherSettings(const char* path, CFetcherSettings* pSettings, std::vector<std::string>* pProblems);
// Splits an MQTT broker URL mqtt://HOST[:PORT][/] or mqtts://... Returns 1 with
// the parts set, 0 when text is no MQTT URL, -1 when it is a malformed one
// (pProblem says why, without repeating the text).
int ParseMqttServer(const std::string& text, std::string* pHost, int* pPort, int* pTls,
                    std::string* pProblem);
// Reads an MQTT source "TOPIC" or "TOPIC#KEY.PATH" written in the settings
// file (CP932, or UTF-8 when utf8 is 1) into its UTF-8 form. Returns 0, or -1
// with pProblem set.
int ParseMqttSource(const std::string& text, int utf8, CMqttSource* pSource, std::string* pProblem);
// The saturation formula the chart is set to: key "formula" of the first
// [dialog] section of the config file at path, 0..3; 0 when missing.
int ReadConfiguredFormula(const char* path);
// Converts CP932 text to UTF-8. Returns 0, or -1 when text is not CP932.
int Cp932ToUtf8(const std::string& text, std::string* pUtf8);
// 1 when text is well-formed UTF-8 without NUL characters.
int IsUtf8(const std::string& text);

// ---- Readings and output ---------------------------------------------------------------

// Parses an xsd:dateTime ("2026-12-15T09:05:03.000+09:00"; without an offset
// it is local time) into seconds since 1970 UTC. Returns 0, or -1 when malformed.
int ParseFiapTime(const std::string& text, long long* pUtcSeconds);
// Formats a moment as local date "YYYY/MM/DD" and time "HH:MM:SS". Returns 0, or -1 when out of range.
int FormatStamp(long long utcSeconds, std::string* pDate, std::string* pTime);
// Parses a decimal number whatever the locale; surrounding XML blanks allowed.
// Returns 0, or -1 when the text is not a finite number of sensible size.
int ParseReadingNumber(const std::string& text, double* pValue);
// One record line "NAME,DATE TIME,TEMP,RH\n" as the chart scans it; a value
// that is not a number is written "nan" (the chart's reader takes it as no reading).
std::string FormatRecordLine(const std::string& name, const std::string& date, const std::string& time,
                             double temp /* °C */, double rh /* % */);
// The names of the sites that have a reading (two finite numbers) in the text
// of a server data file, each once, in the order of their first lines. Lines
// the chart could not take as a reading are passed over.
void ReadingSiteNames(const std::string& text, std::vector<std::string>* pNames);
// Replaces the file at path with text: a temporary file beside it, then a
// rename, so a reader sees either the old or the new version. Creates the
// folder when missing. Returns 0, or -1 with pError set.
int WriteFileAtomically(const char* path, const std::string& text, std::string* pError);

// ---- IEEE 1888 messages -----------------------------------------------------------------

constexpr int FIAP_OK = 0;         // an answer with data (possibly none)
constexpr int FIAP_ERROR = 1;      // the transport header holds an error
constexpr int FIAP_FAULT = 2;      // a SOAP Fault
constexpr int FIAP_MALFORMED = 3;  // not XML, truncated, or not a FIAP answer

// The newest value of one point in an answer.
struct CFiapPoint {
    std::string Id;
    int ValueCount = 0;        // value elements under the point
    int HasReading = 0;        // 1 when the newest value is a usable number
    long long UtcSeconds = 0;  // time of the newest value
    double Value = 0.0;
    std::string Problem;  // why a point with values has no reading
};

struct CFiapAnswer {
    int Status = FIAP_MALFORMED;
    std::string ErrorType;           // error type (POINT_NOT_FOUND ...) or fault code
    std::string Message;             // error text, fault string or parse problem
    std::string Cursor;              // empty on the last page
    std::vector<CFiapPoint> Points;  // in document order
};

// Builds the SOAP 1.1 FETCH query for pointIds (cursor empty on the first page).
std::string BuildFiapQuery(const std::string& queryId, const std::vector<std::string>& pointIds, int pageSize,
                           const std::string& cursor);
// Parses a query answer; elements are matched by namespace URI only.
void ParseFiapAnswer(const char* pText, size_t length, CFiapAnswer* pAnswer);
// A fresh random (version 4) UUID, lower-case.
std::string NewUuid();

// ---- HTTP ------------------------------------------------------------------------------------

constexpr size_t ANSWER_MAX_BYTES = 16u << 20;  // larger answers are refused

struct CHttpResult {
    long Status = 0;  // HTTP status, 0 when no answer came
    std::string Body;
    std::string Error;  // transport problem (refused, timeout, too large ...)
};

// ---- Fetch rounds ----------------------------------------------------------------------------

constexpr int FETCH_PAGE_MAX = 200;  // pages followed per query before giving up on the cursor

// State kept by the fetcher between rounds. Made by FetcherStart, freed by FetcherEnd.
struct CFetcher {
    CFetcherSettings Settings;
    void* pCurl = nullptr;                   // one libcurl handle, kept so connections are reused
    int FreshConnections = 0;                // set once the server failed on a reused connection:
                                             // every exchange then opens a connection of its own
    int MaxKeys = 0;                         // keys per query; 0 = all; lowered by TOO_MANY_KEYS
    std::vector<std::string> MissingPoints;  // ids the server does not know; reported once
    std::vector<std::string> SiteProblems;   // per site: why it was last skipped ("" = written)
    std::string LastText;                    // the version last written
    std::vector<std::string> Messages;       // for standard error; the caller takes them
};

void FetcherStart(CFetcher* pFetcher, const CFetcherSettings& settings);
void FetcherEnd(CFetcher* pFetcher);
// Sends one POST with the SOAP body to the configured server. Returns 0 when an
// HTTP answer came (any status), -1 on a transport problem.
int FetcherPost(CFetcher* pFetcher, const std::string& body, CHttpResult* pResult);
// Queries every configured point and builds the next file text. Returns 0 with
// pText set, 1 when no site had readings, -1 when the round failed (the last
// good file must stay).
int FetchRound(CFetcher* pFetcher, std::string* pText);
// One round plus the write: the file at path is replaced when the text changed.
// Returns 1 when a new version was written, 0 when none, -1 on failure.
int RunFetchRound(CFetcher* pFetcher, const char* path);

// ---- MQTT payloads ---------------------------------------------------------------------------

constexpr size_t MQTT_PAYLOAD_MAX = 64 * 1024;  // bytes; larger payloads are refused

// What reading a value from a payload gave.
constexpr int PAYLOAD_OK = 0;
constexpr int PAYLOAD_TOO_LARGE = 1;     // over MQTT_PAYLOAD_MAX
constexpr int PAYLOAD_NOT_NUMBER = 2;    // a plain payload that is not a number
constexpr int PAYLOAD_NOT_JSON = 3;      // a key path was given but the payload is not JSON
constexpr int PAYLOAD_NO_KEY = 4;        // the key path leads nowhere in the payload
constexpr int PAYLOAD_WRONG_TYPE = 5;    // the key path holds no number (nor a string holding one)
constexpr int PAYLOAD_OUT_OF_RANGE = 6;  // a number too large to be a reading
constexpr int PAYLOAD_KINDS = 7;

// One place a topic's payload goes to.
struct CMqttUse {
    size_t Site = 0;
    int Slot = 0;                   // 0 temperature, 1 humidity
    int Unit = 0;                   // MQTT_UNIT_* of the source, resolved
    int RangeSaid = 0;              // 1 once a value out of the possible range was said
    std::vector<std::string> Keys;  // the key path cut at its dots (UTF-8); empty = plain number
    std::string Shown;              // the source as written in the settings file, for messages
};

// What one use read from a payload.
struct CPayloadRead {
    int Code = PAYLOAD_OK;
    double Value = 0.0;   // in the source's unit, when Code is PAYLOAD_OK
    int TempUnit = 0;     // MQTT_UNIT_CELSIUS ... KELVIN when the JSON names its own (Tasmota's TempUnit), else 0
    double OwnTime = 0.0;  // s since 1970 UTC the JSON carries (Tasmota's Time, Zigbee2MQTT's
                           // last_seen, Shelly's ts); 0 = none
};

// Cuts a key path at its dots.
void SplitKeyPath(const std::string& keyPath, std::vector<std::string>* pKeys);
// Reads the value of every use from one payload, parsing a JSON payload once:
// pReads gets one entry per use, in order.
void ReadPayloadUses(const char* pPayload, size_t length, const std::vector<CMqttUse>& uses,
                     std::vector<CPayloadRead>* pReads);
// Reads one value from a payload: the whole payload as a plain number when
// keyPath is empty, else the JSON number (or string holding a number) at
// keyPath. Returns PAYLOAD_OK with pValue set, or what went wrong.
int ReadPayloadValue(const char* pPayload, size_t length, const std::string& keyPath, double* pValue);
// What a PAYLOAD_ code means, for messages.
const char* PayloadProblemText(int code);

// ---- MQTT client -------------------------------------------------------------------------------

constexpr int MQTT_KEEPALIVE_SECONDS = 30;  // s; a silent connection is found dead within 1.5 times this
constexpr double MQTT_BACKOFF_MIN = 1.0;    // s before the first new try after a failure
constexpr double MQTT_BACKOFF_MAX = 60.0;   // s; the wait doubles up to this
constexpr const char MQTT_SYSTEM_CA_PATH[] = "/etc/ssl/certs";  // Debian's ca-certificates, hashed
constexpr double MQTT_STABLE_SECONDS = 30.0;  // s a connection stays up before the wait starts short again
// Readings that are possible at all; others are refused. Humidity up to
// MQTT_RH_CLAMP is a sensor's tolerance and is written as 100 %.
constexpr double MQTT_TEMP_MIN = -100.0;  // °C
constexpr double MQTT_TEMP_MAX = 150.0;   // °C
constexpr double MQTT_RH_CLAMP = 103.0;   // %

// One value of a site as it last came.
struct CMqttValue {
    int Has = 0;              // 1 from the first usable value until it ages out
    int Had = 0;              // 1 from the first usable value on, aged out or not
    int Dew = 0;              // humidity slot: 1 when Value is a dew point (°C), turned into % when written
    double Value = 0.0;       // °C or %
    double ReceivedAt = 0.0;  // s, monotonic clock: when the reading was made (a retained copy's own time)
};

// What is known of a site beyond its two values.
struct CMqttSiteState {
    double HalfSince = 0.0;  // s, monotonic: since when the site has had one value only; 0 = not so
    int HalfSaid = 0;        // 1 once "has only one value" was said, until the site is whole or empty
    int HumiditySaid = 0;    // 1 once a dew point above the temperature was said
};

// One subscribed topic and every site value it feeds.
struct CMqttTopic {
    std::string Topic;  // UTF-8, as subscribed
    std::string Shown;  // as written in the settings file, for messages
    std::vector<CMqttUse> Uses;
    unsigned Reported = 0;  // bit per PAYLOAD_ code (and MQTT_REFUSED) already said for this topic
};

constexpr int MQTT_REFUSED = PAYLOAD_KINDS;  // Reported bit: the broker refused the subscription

// Lets the topic table be searched with the topic libmosquitto hands over, without a copy.
struct CTopicHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

constexpr int MQTT_WAITING = 0;     // no connection; the next try is at RetryAt
constexpr int MQTT_CONNECTING = 1;  // a connection is being opened, the broker's answer awaited
constexpr int MQTT_CONNECTED = 2;   // the broker accepted us; subscriptions sent

// State of the MQTT mode. Made by MqttStart (or MqttPrepare), freed by MqttEnd.
// Everything runs on the caller's thread: libmosquitto's callbacks come from MqttPoll.
struct CMqttFetcher {
    CFetcherSettings Settings;
    void* pMosq = nullptr;           // the libmosquitto client
    std::string Password;            // from password_file; never printed
    std::string ClientId;            // as sent to the broker
    std::vector<CMqttTopic> Topics;  // one per distinct topic, in the order first named
    // Topic -> its index in Topics.
    std::unordered_map<std::string, size_t, CTopicHash, std::equal_to<>> TopicIndex;
    std::unordered_map<int, size_t> Subscriptions;  // SUBSCRIBE message id -> its first topic
    std::vector<CPayloadRead> Reads;                // scratch of MqttTakePayload
    std::vector<CMqttValue> Values;                 // two per site: temperature, humidity
    std::vector<CMqttSiteState> SiteStates;         // one per site
    int State = MQTT_WAITING;
    int Connections = 0;                   // connections the broker accepted; retained copies seed
                                           // values during the first one only
    double StableSeconds = MQTT_STABLE_SECONDS;  // s; tests shorten it
    int KeepAliveSeconds = MQTT_KEEPALIVE_SECONDS;  // s; tests shorten it
    int ShortLives = 0;                    // connections in a row the broker closed before they were stable
    int TakenOver = 0;                     // set when another client seems to take our id in turns;
                                           // said once, cleared by a connection that stays up
    double StateSince = 0.0;               // s, monotonic: when State last changed
    double RetryAt = 0.0;                  // s, monotonic: next connection try while waiting
    double Backoff = MQTT_BACKOFF_MIN;     // s to wait after the next failure
    double BackoffMin = MQTT_BACKOFF_MIN;  // s; tests shorten the waits
    double BackoffMax = MQTT_BACKOFF_MAX;  // s
    std::string Refusal;                   // set by the CONNACK callback, taken by the failure report
    std::string LastLog;                   // libmosquitto's last error line while connecting
    std::string LastProblem;               // the connection problem last said; said once while it repeats
    std::vector<std::string> SaidProblems;  // connection problems said since the last stable connection
    int Changed = 1;                       // set when a site's values change or a whole site gets a
                                           // reading, cleared by a written version; set at start so
                                           // that the first tick writes the file
    int NothingSaid = 0;                   // 1 once "no site has fresh values" was said, until one has
    int Emptied = 0;                       // 1 while the file written last holds no readings
    // Names (CP932) of the sites with readings in the version last written, whose lines a
    // version without fresh values writes with nan values. Seeded from the file found at
    // the first version (the demo's, an earlier run's); emptied by such a version.
    std::vector<std::string> LastSites;
    int Seeded = 0;                        // 1 once LastSites was seeded
    std::string LastStamp;                 // date and time of the version last written
    std::string LastWriteError;            // said once while it repeats
    double NextWrite = 0.0;                // s, monotonic: the next period tick of MqttStep
    long long MessagesTaken = 0;           // payloads that came on a configured topic
    std::vector<std::string> Messages;     // for standard error; the caller takes them
};

// Builds the topic table and empty values from the settings, without any network.
void MqttPrepare(CMqttFetcher* pMqtt, const CFetcherSettings& settings);
// MqttPrepare, then the client: password read, login, TLS, and the first
// connection opened. Returns 0, or -1 when libmosquitto cannot be set up (message given).
int MqttStart(CMqttFetcher* pMqtt, const CFetcherSettings& settings);
// Closes the connection and frees the client.
void MqttEnd(CMqttFetcher* pMqtt);
// Network work for up to the given seconds: payloads taken in, a lost
// connection opened again after its back-off (and resubscribed).
void MqttPoll(CMqttFetcher* pMqtt, double seconds);
// Takes in one payload that came on topic at the monotonic time now (s).
// A retained payload repeating the value held does not make it fresher.
void MqttTakePayload(CMqttFetcher* pMqtt, const char* pTopic, const void* pPayload, size_t length,
                     int retained, double now);
// The same with the wall clock (s since 1970 UTC) at that moment, against which
// a payload's own time is read. A retained copy is a reading only during the
// first connection (never dated later than the time it carries), or later when
// it carries a time newer than the value held; a value that aged out is
// never brought back by a copy without such a time.
void MqttTakeMessage(CMqttFetcher* pMqtt, const char* pTopic, const void* pPayload, size_t length,
                     int retained, double now, double wallNow);
// libmosquitto's result code as words; errnoValue is errno right after the call.
std::string MqttErrorText(int rc, int errnoValue);
// Ages the values at the monotonic time now and, when a site's values changed
// or a site with both values got a reading since the last version, writes a
// new version stamped with utcNow as local time, holding the sites with both
// values; with no such site the version is empty (the chart takes no reading
// from it). Returns 1 when written, 0 when nothing was due, -1 when the write
// failed (tried again at the next call).
int MqttWriteVersion(CMqttFetcher* pMqtt, const char* path, double now, long long utcNow);
// One turn of the program's loop: network work until the next period tick
// (at most maxWait s), then the version due. Returns MqttWriteVersion's result
// at a tick, else 0.
int MqttStep(CMqttFetcher* pMqtt, const char* path, double maxWait);
// s on the monotonic clock.
double MonotonicSeconds();

// ---- Demo sites ------------------------------------------------------------------------------

struct CDemoSite {
    const char* Name;  // CP932
    double BaseTemp;   // °C, where the site settles
    double BaseRH;     // %
    int Wanderer;      // 1 = leaves the comfort zone from time to time
    double Temp;       // °C, current
    double RH;         // %, current
};

struct CDemo {
    std::vector<CDemoSite> Sites;
    unsigned long long Random = 1;  // xorshift state
    long long Tick = 0;             // s since the demo started
    int Excursion = 0;              // 1 while the wanderer heads out of the zone
    int PhaseLeft = 0;              // s until the wanderer's phase changes
};

// Sets up the demo sites at their base values.
void DemoStart(CDemo* pDemo, unsigned long long seed);
// Advances every site by one second of drift.
void DemoStep(CDemo* pDemo);
// The file text of the current demo state, stamped with the given moment.
std::string FormatDemo(const CDemo& demo, long long utcSeconds);

// ---- Run control ------------------------------------------------------------------------------

extern volatile std::sig_atomic_t
    FetcherStopSignal;  // the number of the SIGTERM / SIGINT / SIGHUP that came; 0 = none
extern volatile std::sig_atomic_t FetcherStopSender;  // the process that sent it (0 = unknown)
extern int FetcherParentPid;                          // the chart's process id at start; 0 = not watched

// 1 once the program should end: a stop signal came or the parent is gone.
int FetcherShouldStop();
// Why the program is ending, for the standard error: empty for the normal
// stops (the chart gone, or its SIGTERM), else the signal and its sender.
std::string FetcherEndReason();
// Waits up to the given seconds, returning early (1) when the program should stop.
int FetcherSleep(double seconds);
