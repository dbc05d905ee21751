// The companion fetcher (Quorvane.exe): a separate program that keeps
// server_data/server_data.txt current for the chart, either from an IEEE 1888
// (FIAP) storage server or, when none is configured, from built-in demo sites.
//
// Sections: settings · readings and output · IEEE 1888 messages · HTTP ·
// fetch rounds · demo sites · run control
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

// ---- Settings (system/fetcher.txt) ---------------------------------------------------

constexpr int SITE_NAME_MAX = 101;  // bytes; the chart keeps at most this many of a name

// One site written to the server data file: a name and the two points it reads.
struct CFetchSite {
    std::string Name;             // CP932, no comma, at most SITE_NAME_MAX bytes
    std::string TempPointId;      // point id of the dry-bulb temperature (°C)
    std::string HumidityPointId;  // point id of the relative humidity (%)
};

struct CFetcherSettings {
    std::string Server;             // IEEE 1888 endpoint; empty = demo mode
    int PeriodSeconds = 10;         // s between two fetch rounds
    int TimeoutSeconds = 5;         // s allowed for one HTTP exchange
    int PageSize = 100;             // acceptableSize of every query
    int TlsVerify = 1;              // 0 turns off HTTPS certificate and host checks
    std::string CaFile;             // CA bundle for HTTPS; empty = the system's
    std::vector<CFetchSite> Sites;  // in the order they are written out
};

// Parses the text of a settings file. Lines that cannot be used are skipped and
// reported in pProblems as "line N: ...".
void ParseFetcherSettings(const std::string& text, CFetcherSettings* pSettings,
                          std::vector<std::string>* pProblems);
// Loads the settings file at path; a missing file leaves the defaults (demo
// mode). Problems come back as "path:N: ...". Returns 0, or -1 when the file is missing.
int LoadFetcherSettings(const char* path, CFetcherSettings* pSettings, std::vector<std::string>* pProblems);

// ---- Readings and output ---------------------------------------------------------------

// Parses an xsd:dateTime ("2026-12-15T09:05:03.000+09:00"; without an offset
// it is local time) into seconds since 1970 UTC. Returns 0, or -1 when malformed.
int ParseFiapTime(const std::string& text, long long* pUtcSeconds);
// Formats a moment as local date "YYYY/MM/DD" and time "HH:MM:SS". Returns 0, or -1 when out of range.
int FormatStamp(long long utcSeconds, std::string* pDate, std::string* pTime);
// Parses a decimal number whatever the locale; surrounding XML blanks allowed.
// Returns 0, or -1 when the text is not a finite number of sensible size.
int ParseReadingNumber(const std::string& text, double* pValue);
// One record line "NAME,DATE TIME,TEMP,RH\n" as the chart scans it.
std::string FormatRecordLine(const std::string& name, const std::string& date, const std::string& time,
                             double temp /* °C */, double rh /* % */);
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

extern volatile std::sig_atomic_t FetcherStopSignal;  // set by SIGTERM / SIGINT / SIGHUP
extern int FetcherParentPid;                          // the chart's process id at start; 0 = not watched

// 1 once the program should end: a stop signal came or the parent is gone.
int FetcherShouldStop();
// Waits up to the given seconds, returning early (1) when the program should stop.
int FetcherSleep(double seconds);
