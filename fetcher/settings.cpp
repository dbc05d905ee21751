// The fetcher's settings file system/fetcher.txt: "key=value" lines, "#"
// comment lines, CP932 text.
#include <cstdio>
#include <cstdlib>

#include "fetcher/fetcher.h"

static std::string TrimBlanks(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
    return s.substr(b, e - b);
}

// Whole decimal number in [lo, hi]; 0 on success.
static int ParseIntSetting(const std::string& text, int lo, int hi, int* pValue) {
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
    if (id.empty() || id.size() > 1024) return 0;
    for (unsigned char c : id)
        if (c <= 0x20 || c >= 0x7f) return 0;
    return 1;
}

static void ParseSite(const std::string& value, int lineNo, CFetcherSettings* pSettings,
                      std::vector<std::string>* pProblems) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = value.find('\t', start);
        fields.push_back(value.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    char where[32];
    std::snprintf(where, sizeof where, "line %d: ", lineNo);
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
    else if (!IsPointId(site.TempPointId) || !IsPointId(site.HumidityPointId))
        pProblems->push_back(std::string(where) + "a point id must be printable ASCII without blanks");
    else
        pSettings->Sites.push_back(site);
}

void ParseFetcherSettings(const std::string& text, CFetcherSettings* pSettings,
                          std::vector<std::string>* pProblems) {
    size_t pos = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;  // an editor's byte-order mark
    for (int lineNo = 1; pos < text.size(); lineNo++) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string bare = TrimBlanks(line);
        if (bare.empty() || bare[0] == '#') continue;

        char where[32];
        std::snprintf(where, sizeof where, "line %d: ", lineNo);
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            pProblems->push_back(std::string(where) + "not a key=value line");
            continue;
        }
        std::string key = TrimBlanks(line.substr(0, eq));
        std::string rawValue = line.substr(eq + 1);
        std::string value = TrimBlanks(rawValue);
        int n = 0;
        if (key == "server") {
            pSettings->Server = value;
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
            if (ParseIntSetting(value, 0, 1, &n) == 0)
                pSettings->TlsVerify = n;
            else
                pProblems->push_back(std::string(where) + "tls_verify must be 0 or 1");
        } else if (key == "ca_file") {
            pSettings->CaFile = value;
        } else if (key == "site") {
            ParseSite(rawValue, lineNo, pSettings, pProblems);
        } else {
            pProblems->push_back(std::string(where) + "unknown key \"" + key + "\"");
        }
    }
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
