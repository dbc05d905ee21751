// Fetch rounds against an IEEE 1888 storage server: the HTTP exchange, the
// paged query of every point, the handling of FIAP errors, and the file text.
//
// Sections: HTTP · one query · one round
#include <curl/curl.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "fetcher/fetcher.h"

// ---- HTTP --------------------------------------------------------------------------------------

static size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    auto* pResult = static_cast<CHttpResult*>(user);
    const size_t n = size * count;
    if (pResult->Body.size() + n > ANSWER_MAX_BYTES) return 0;  // refuse; libcurl ends the transfer
    pResult->Body.append(data, n);
    return n;
}

// Lets a stop signal or the chart's exit cut a slow exchange short.
static int CheckStop(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return FetcherShouldStop(); }

void FetcherStart(CFetcher* pFetcher, const CFetcherSettings& settings) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    xmlInitParser();
    pFetcher->Settings = settings;
    pFetcher->SiteProblems.assign(settings.Sites.size(), std::string());
}

void FetcherEnd(CFetcher* pFetcher) {
    if (pFetcher->pCurl) curl_easy_cleanup(static_cast<CURL*>(pFetcher->pCurl));
    pFetcher->pCurl = nullptr;
}

// Counts the request heads libcurl sends in one exchange: two mean it found
// the reused connection dead after sending and sent the request again itself.
static int CountRequests(CURL*, curl_infotype type, char*, size_t, void* user) {
    if (type == CURLINFO_HEADER_OUT) ++*static_cast<int*>(user);
    return 0;
}

// Failures an exchange on a reused connection can meet where a fresh one
// would not: no status line (HTTP/0.9 to libcurl), a reset, an empty reply.
static int MayBeTheKeptConnection(CURLcode rc) {
    return rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_WEIRD_SERVER_REPLY || rc == CURLE_GOT_NOTHING ||
           rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR;
}

// One POST on the handle; fresh = 1 opens a connection of its own and closes it after.
static CURLcode Exchange(CFetcher* pFetcher, const std::string& body, int fresh, CHttpResult* pResult,
                         char* errorText, long* pNewConnections, int* pRequests) {
    CURL* curl = static_cast<CURL*>(pFetcher->pCurl);
    const CFetcherSettings& s = pFetcher->Settings;
    *pResult = CHttpResult();
    errorText[0] = 0;
    *pRequests = 0;
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, s.Server.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(s.TimeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(s.TimeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ANSWER_MAX_BYTES));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, s.TlsVerify ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, s.TlsVerify ? 2L : 0L);
    if (!s.CaFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, s.CaFile.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quorvane/1.0");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, pResult);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckStop);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // The debug callback sees what is sent; nothing goes to the standard error.
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, CountRequests);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, pRequests);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    if (fresh) {
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
    headers = curl_slist_append(headers, "SOAPAction: \"http://soap.fiap.org/query\"");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &pResult->Status);
    *pNewConnections = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, pNewConnections);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    return rc;
}

// Closes the connections libcurl keeps: a gateway that serves one connection
// at a time would not take a new one while an old one stays open.
static void DropKeptConnections(CFetcher* pFetcher) {
    curl_easy_cleanup(static_cast<CURL*>(pFetcher->pCurl));
    pFetcher->pCurl = curl_easy_init();
}

int FetcherPost(CFetcher* pFetcher, const std::string& body, CHttpResult* pResult) {
    *pResult = CHttpResult();
    if (!pFetcher->pCurl) pFetcher->pCurl = curl_easy_init();
    if (!pFetcher->pCurl) {
        pResult->Error = "libcurl could not start";
        return -1;
    }
    char errorText[CURL_ERROR_SIZE] = "";
    long newConnections = 0;
    int requests = 0;
    CURLcode rc =
        Exchange(pFetcher, body, pFetcher->FreshConnections, pResult, errorText, &newConnections, &requests);
    // Small gateways keep a connection open but cannot serve a second request on it.
    // Such a failure is tried again at once on a fresh connection, and the server
    // gets a fresh connection for every exchange from then on.
    if (!pFetcher->FreshConnections && rc != CURLE_OK && newConnections == 0 && MayBeTheKeptConnection(rc)) {
        pFetcher->FreshConnections = 1;
        pFetcher->Messages.push_back(std::string("the server failed on a kept-alive connection (") +
                                     (errorText[0] ? errorText : curl_easy_strerror(rc)) +
                                     "); it gets a fresh connection for every exchange from now on");
        DropKeptConnections(pFetcher);
        rc = pFetcher->pCurl ? Exchange(pFetcher, body, 1, pResult, errorText, &newConnections, &requests)
                             : CURLE_FAILED_INIT;
    } else if (!pFetcher->FreshConnections && requests > 1) {
        // libcurl already sent the request again on a fresh connection itself.
        pFetcher->FreshConnections = 1;
        DropKeptConnections(pFetcher);
        pFetcher->Messages.push_back(
            "the server dropped a request on a kept-alive connection; it gets a fresh connection for every "
            "exchange from now on");
    }
    if (rc == CURLE_OK) return 0;
    if (rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED)
        pResult->Error = "the answer is larger than " + std::to_string(ANSWER_MAX_BYTES) + " bytes";
    else
        pResult->Error = errorText[0] ? errorText : curl_easy_strerror(rc);
    pResult->Status = 0;
    return -1;
}

// ---- One query ---------------------------------------------------------------------------------

// The newest reading of each point id gathered in a round.
using CReadingMap = std::map<std::string, CFiapPoint>;

static void Merge(CReadingMap* pReadings, const CFiapPoint& p) {
    auto it = pReadings->find(p.Id);
    if (it == pReadings->end()) {
        (*pReadings)[p.Id] = p;
        return;
    }
    CFiapPoint& old = it->second;
    if (p.HasReading && (!old.HasReading || p.UtcSeconds >= old.UtcSeconds))
        old = p;
    else if (!old.HasReading && old.Problem.empty())
        old.Problem = p.Problem;
}

constexpr int QUERY_DONE = 0;
constexpr int QUERY_FIAP_ERROR = 1;  // the answer's header holds an error (type and text returned)
constexpr int QUERY_FAILED = -1;     // transport, HTTP, fault or malformed answer; message given

// One FETCH query for ids, following the cursor page after page.
static int QueryPoints(CFetcher* pFetcher, const std::vector<std::string>& ids, CReadingMap* pReadings,
                       CFiapAnswer* pError) {
    const std::string queryId = NewUuid();
    std::string cursor;
    for (int page = 0; page < FETCH_PAGE_MAX; page++) {
        CHttpResult http;
        if (FetcherPost(pFetcher, BuildFiapQuery(queryId, ids, pFetcher->Settings.PageSize, cursor), &http) !=
            0) {
            pFetcher->Messages.push_back("no answer from " + pFetcher->Settings.Server + ": " + http.Error);
            return QUERY_FAILED;
        }
        CFiapAnswer answer;
        ParseFiapAnswer(http.Body.data(), http.Body.size(), &answer);
        if (answer.Status == FIAP_FAULT) {
            pFetcher->Messages.push_back("SOAP Fault from the server (" + answer.ErrorType +
                                         "): " + answer.Message);
            return QUERY_FAILED;
        }
        if (http.Status != 200) {
            pFetcher->Messages.push_back("HTTP error " + std::to_string(http.Status) + " from " +
                                         pFetcher->Settings.Server);
            return QUERY_FAILED;
        }
        if (answer.Status == FIAP_MALFORMED) {
            pFetcher->Messages.push_back("unusable answer from the server: " + answer.Message);
            return QUERY_FAILED;
        }
        if (answer.Status == FIAP_ERROR) {
            *pError = answer;
            return QUERY_FIAP_ERROR;
        }
        for (const CFiapPoint& p : answer.Points)
            if (std::find(ids.begin(), ids.end(), p.Id) != ids.end()) Merge(pReadings, p);
        if (answer.Cursor.empty()) return QUERY_DONE;
        if (answer.Cursor == cursor) {
            pFetcher->Messages.push_back(
                "the server repeated its cursor; the rest of the answer is left out");
            return QUERY_DONE;
        }
        cursor = answer.Cursor;
    }
    pFetcher->Messages.push_back("more than " + std::to_string(FETCH_PAGE_MAX) +
                                 " pages; the rest of the answer is left out");
    return QUERY_DONE;
}

// The id among ids that an error text names: the longest one it contains, so
// ".../p1" does not win over ".../p10".
static std::string NamedPoint(const std::string& text, const std::vector<std::string>& ids) {
    std::string best;
    for (const std::string& id : ids)
        if (id.size() > best.size() && text.find(id) != std::string::npos) best = id;
    return best;
}

// ---- One round ---------------------------------------------------------------------------------

static void NoteMissing(CFetcher* pFetcher, const std::string& id, int missing) {
    auto& m = pFetcher->MissingPoints;
    auto it = std::find(m.begin(), m.end(), id);
    if (missing && it == m.end()) {
        m.push_back(id);
        pFetcher->Messages.push_back("the server does not know point " + id + "; it is left out");
    } else if (!missing && it != m.end()) {
        m.erase(it);
        pFetcher->Messages.push_back("point " + id + " is answered again");
    }
}

int FetchRound(CFetcher* pFetcher, std::string* pText) {
    const std::vector<CFetchSite>& sites = pFetcher->Settings.Sites;
    std::vector<std::string> ids;
    for (const CFetchSite& s : sites)
        for (const std::string* id : {&s.TempPointId, &s.HumidityPointId})
            if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);

    // Batches of at most MaxKeys ids; a TOO_MANY_KEYS answer halves a batch.
    std::vector<std::vector<std::string>> batches;
    const size_t perBatch = pFetcher->MaxKeys > 0 ? static_cast<size_t>(pFetcher->MaxKeys) : ids.size();
    for (size_t i = 0; i < ids.size(); i += perBatch)
        batches.emplace_back(ids.begin() + i, ids.begin() + std::min(ids.size(), i + perBatch));

    CReadingMap readings;
    std::vector<std::string> notFound;
    while (!batches.empty()) {
        std::vector<std::string> batch = batches.back();
        batches.pop_back();
        if (batch.empty()) continue;
        if (FetcherShouldStop()) return -1;
        CFiapAnswer error;
        const int rc = QueryPoints(pFetcher, batch, &readings, &error);
        if (rc == QUERY_FAILED) return -1;
        if (rc == QUERY_DONE) continue;
        if (error.ErrorType == "POINT_NOT_FOUND") {
            const std::string id = NamedPoint(error.Message, batch);
            if (id.empty()) {
                pFetcher->Messages.push_back("POINT_NOT_FOUND without a point id of ours: " + error.Message);
                return -1;
            }
            notFound.push_back(id);
            batch.erase(std::find(batch.begin(), batch.end(), id));
            batches.push_back(batch);  // the rest again, without the unknown point
        } else if (error.ErrorType == "TOO_MANY_KEYS" && batch.size() > 1) {
            const size_t half = (batch.size() + 1) / 2;
            pFetcher->MaxKeys = static_cast<int>(half);
            batches.emplace_back(batch.begin() + static_cast<long>(half), batch.end());
            batches.emplace_back(batch.begin(), batch.begin() + static_cast<long>(half));
        } else {
            pFetcher->Messages.push_back("the server answered " + error.ErrorType + ": " + error.Message);
            return -1;
        }
    }
    for (const std::string& id : ids)
        NoteMissing(pFetcher, id, std::find(notFound.begin(), notFound.end(), id) != notFound.end());

    // Every line carries the newest reading's time, so an unchanged answer keeps the stamp.
    std::vector<size_t> written;
    long long newest = 0;
    pFetcher->SiteProblems.resize(sites.size());
    for (size_t i = 0; i < sites.size(); i++) {
        std::string problem;
        for (const std::string* id : {&sites[i].TempPointId, &sites[i].HumidityPointId}) {
            auto it = readings.find(*id);
            if (!problem.empty()) break;
            if (std::find(notFound.begin(), notFound.end(), *id) != notFound.end())
                problem = "point " + *id + " is unknown to the server";
            else if (it == readings.end() || (!it->second.HasReading && it->second.Problem.empty()))
                problem = "point " + *id + " has no value";
            else if (!it->second.HasReading)
                problem = "point " + *id + ": " + it->second.Problem;
        }
        if (problem != pFetcher->SiteProblems[i] && !problem.empty())
            pFetcher->Messages.push_back("site " + sites[i].Name + " is left out: " + problem);
        pFetcher->SiteProblems[i] = problem;
        if (!problem.empty()) continue;
        written.push_back(i);
        newest = std::max({newest, readings[sites[i].TempPointId].UtcSeconds,
                           readings[sites[i].HumidityPointId].UtcSeconds});
    }
    if (written.empty()) return 1;
    std::string date, time;
    if (FormatStamp(newest, &date, &time) != 0) {
        pFetcher->Messages.push_back("the newest reading's time cannot be shown as a local date");
        return -1;
    }
    pText->clear();
    for (size_t i : written)
        *pText += FormatRecordLine(sites[i].Name, date, time, readings[sites[i].TempPointId].Value,
                                   readings[sites[i].HumidityPointId].Value);
    return 0;
}

int RunFetchRound(CFetcher* pFetcher, const char* path) {
    std::string text;
    const int rc = FetchRound(pFetcher, &text);
    if (rc != 0) return rc < 0 ? -1 : 0;
    if (text == pFetcher->LastText) return 0;
    std::string error;
    if (WriteFileAtomically(path, text, &error) != 0) {
        pFetcher->Messages.push_back(error);
        return -1;
    }
    pFetcher->LastText = text;
    return 1;
}
