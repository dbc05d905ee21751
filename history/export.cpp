// The export command: `mizarel --export FILE [--from T] [--to T]` writes the
// archive's snapshots as a saved data file (.txt) or a CSV file (.csv) and
// exits, without a window.
//
// Sections: arguments · the configured formula · derived values · output
// files · saved data files · CSV files · the command
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "history/archive_db.h"
#include "history/history.h"
#include "platform/kit_convert.h"
#include "psychro/psychro.h"

// ---- Arguments -------------------------------------------------------------------------

static const char USAGE[] =
    "usage: mizarel [--export FILE [--from \"YYYY/MM/DD HH:MM:SS\"] [--to \"YYYY/MM/DD HH:MM:SS\"] [--units SI|IP]]\n"
    "               [--help]\n"
    "       mizarel --report FILE.pdf [--from TIME] [--to TIME] [--set NAME] [--sites NAME,NAME...]\n"
    "\n"
    "Without options the chart starts. In the working directory:\n"
    "  --export FILE   write the archived readings (history/history.db) in time order and exit;\n"
    "                  FILE ending in .txt: a saved data file the settings dialog loads back,\n"
    "                  FILE ending in .csv: UTF-8 with a byte-order mark, with humidity ratio,\n"
    "                  enthalpy and dew point by the formula of system/config.ini\n"
    "  --from TIME     only snapshots at or after TIME (YYYY/MM/DD or YYYY-MM-DD, HH:MM or HH:MM:SS)\n"
    "  --to TIME       only snapshots at or before TIME\n"
    "  --units IP      a .csv gets temperature_F, humidity_ratio_lb_per_lb, enthalpy_Btu_per_lb and\n"
    "                  dew_point_F after its SI columns (SI, the default: the SI columns alone)\n"
    "  --report FILE   write a PDF report of every site against a region set and exit: coverage,\n"
    "                  share of time inside, excursions judged as the region watch judges them;\n"
    "                  the period defaults to the last full calendar month (--from alone: up to now;\n"
    "                  --to alone: the 30 days up to it)\n"
    "  --set NAME      the region set to judge by (default: the one chosen in system/config.ini)\n"
    "  --sites A,B     only these sites, by name (default: every archived site)\n"
    "  --help          print this text and exit\n"
    "Exit status: 0 written, 1 an I/O or database error, 2 bad arguments.\n";

const char* HistoryUsage() { return USAGE; }

namespace {

enum COption { OPTION_NONE, OPTION_EXPORT, OPTION_FROM, OPTION_TO, OPTION_UNITS, OPTION_HELP };

const CHistoryOption OPTIONS[] = {
    {"--export", OPTION_EXPORT, false}, {"--from", OPTION_FROM, false}, {"--to", OPTION_TO, false},
    {"--units", OPTION_UNITS, false},   {"--help", OPTION_HELP, true},  {"-h", OPTION_HELP, true},
};
constexpr size_t OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

}  // namespace

// ---- Options, shared with the report's command line ---------------------------------------

int HistoryOptionOf(std::string_view arg, const CHistoryOption* options, size_t count, std::string_view* value,
                    bool* hasValue) {
    *hasValue = false;
    for (size_t i = 0; i < count; ++i) {
        const CHistoryOption& o = options[i];
        const std::string_view name = o.Name;
        if (arg == name) return o.Id;
        if (!o.Flag && arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
            *value = arg.substr(name.size() + 1);
            *hasValue = true;
            return o.Id;
        }
    }
    return 0;
}

int HistoryWalkOptions(int argc, const char* const* argv, const CHistoryOption* options, size_t count,
                       const std::function<int(int id, std::string_view value, std::string* error)>& take,
                       std::string* error) {
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        std::string_view value;
        bool hasValue = false;
        const int id = HistoryOptionOf(arg, options, count, &value, &hasValue);
        if (id == 0) {
            *error = "unknown argument '" + std::string(arg) + "'";
            return HISTORY_EXIT_USAGE;
        }
        bool flag = false;
        for (size_t k = 0; k < count; ++k)
            if (options[k].Id == id) flag = options[k].Flag;
        if (!flag && !hasValue) {
            if (i + 1 >= argc || !argv[i + 1]) {
                *error = std::string(arg) + " needs a value";
                return HISTORY_EXIT_USAGE;
            }
            value = argv[++i];
        }
        const int taken = take(id, value, error);
        if (taken == HISTORY_OPTION_WRONG) return HISTORY_EXIT_USAGE;
        if (taken == HISTORY_OPTION_REPEATED) {
            *error = "an option is given twice ('" + std::string(arg) + "')";
            return HISTORY_EXIT_USAGE;
        }
    }
    return HISTORY_EXIT_OK;
}

int HistoryTakeTimeOption(bool* has, std::string* text, std::string_view value) {
    const bool repeated = *has;
    *has = true;
    *text = std::string(value);
    return repeated ? HISTORY_OPTION_REPEATED : HISTORY_OPTION_TAKEN;
}

int HistoryReadPeriod(bool hasFrom, const std::string& fromText, long long* from, bool hasTo,
                      const std::string& toText, long long* to, std::string* error) {
    if (hasFrom && !HistoryParseDateTime(fromText, from)) {
        *error = "--from '" + fromText + "' is not a date and time like \"2024/05/01 12:00:00\"";
        return HISTORY_EXIT_USAGE;
    }
    if (hasTo && !HistoryParseDateTime(toText, to)) {
        *error = "--to '" + toText + "' is not a date and time like \"2024/05/01 12:00:00\"";
        return HISTORY_EXIT_USAGE;
    }
    if (hasFrom && hasTo && *from > *to) {
        *error = "--from lies after --to";
        return HISTORY_EXIT_USAGE;
    }
    return HISTORY_EXIT_OK;
}

// True when the name ends in the suffix, ASCII case ignored.
static bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = name[name.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

int ParseHistoryCommand(int argc, const char* const* argv, CHistoryCommand* command, std::string* error) {
    *command = CHistoryCommand();
    error->clear();
    bool ours = false;
    for (int i = 0; i < argc; ++i) {
        std::string_view value;
        bool hasValue = false;
        if (argv[i] && HistoryOptionOf(argv[i], OPTIONS, OPTION_COUNT, &value, &hasValue) != OPTION_NONE) ours = true;
    }
    if (!ours) return HISTORY_EXIT_OK;  // not a history command line: the chart starts as before

    bool help = false, hasExport = false, hasUnits = false;
    std::string fromText, toText;
    const auto take = [&](int option, std::string_view value, std::string* wrong) -> int {
        bool repeated = false;
        switch (option) {
            case OPTION_HELP:
                help = true;
                break;
            case OPTION_EXPORT:
                repeated = hasExport;
                hasExport = true;
                command->File = std::string(value);
                break;
            case OPTION_FROM:
                return HistoryTakeTimeOption(&command->HasFrom, &fromText, value);
            case OPTION_TO:
                return HistoryTakeTimeOption(&command->HasTo, &toText, value);
            case OPTION_UNITS:
                repeated = hasUnits;
                hasUnits = true;
                if (value.size() != 2 || (!EndsWithNoCase(value, "si") && !EndsWithNoCase(value, "ip"))) {
                    *wrong = "--units takes SI or IP, not '" + std::string(value) + "'";
                    return HISTORY_OPTION_WRONG;
                }
                command->IpColumns = EndsWithNoCase(value, "ip");
                break;
            default:
                break;
        }
        return repeated ? HISTORY_OPTION_REPEATED : HISTORY_OPTION_TAKEN;
    };
    if (HistoryWalkOptions(argc, argv, OPTIONS, OPTION_COUNT, take, error) != HISTORY_EXIT_OK) return HISTORY_EXIT_USAGE;
    if (help) {
        *command = CHistoryCommand();
        command->Action = HISTORY_ACTION_HELP;
        return HISTORY_EXIT_OK;
    }
    if (!hasExport) {
        *error = "--from, --to and --units go with --export FILE";
        return HISTORY_EXIT_USAGE;
    }
    if (EndsWithNoCase(command->File, ".txt") && command->File.size() > 4) {
        command->Format = HISTORY_EXPORT_TXT;
    } else if (EndsWithNoCase(command->File, ".csv") && command->File.size() > 4) {
        command->Format = HISTORY_EXPORT_CSV;
    } else {
        *error = "the export file must end in .txt or .csv";
        return HISTORY_EXIT_USAGE;
    }
    if (command->IpColumns && command->Format != HISTORY_EXPORT_CSV) {
        *error = "--units IP goes with a .csv export (a .txt file keeps the readings as the program reads them)";
        return HISTORY_EXIT_USAGE;
    }
    if (HistoryReadPeriod(command->HasFrom, fromText, &command->From, command->HasTo, toText, &command->To, error) !=
        HISTORY_EXIT_OK)
        return HISTORY_EXIT_USAGE;
    command->Action = HISTORY_ACTION_EXPORT;
    return HISTORY_EXIT_OK;
}

// ---- The configured formula ---------------------------------------------------------------
// The same reading of system/config.ini as the settings loader's: the first
// "[dialog]" section (name without regard to ASCII case), the key "formula",
// the leading decimal integer of its value clamped into 0..3, 0 when missing.

static std::string_view TrimBlanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

static bool SameNameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && EndsWithNoCase(a, b);
}

// "[name]" header: its trimmed name.
static bool SectionName(std::string_view line, std::string_view* name) {
    line = TrimBlanks(line);
    if (line.size() < 2 || line.front() != '[') return false;
    const size_t close = line.rfind(']');
    if (close == std::string_view::npos || close == 0) return false;
    *name = TrimBlanks(line.substr(1, close - 1));
    return true;
}

// The leading decimal integer as "%d" scanning reads it, saturating; 0 when none.
static long long LeadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = std::min(value * 10 + (text[i] - '0'), 1LL << 40);
    return negative ? -value : value;
}

int HistoryConfiguredFormula(const char* configPath) {
    std::FILE* file = std::fopen(configPath, "rb");
    if (!file) return 0;
    std::string text;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);

    bool inSection = false, sectionSeen = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        std::string_view name;
        if (SectionName(line, &name)) {
            if (inSection) break;  // only the first [dialog] section counts
            inSection = !sectionSeen && SameNameNoCase(name, "dialog");
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (!inSection) continue;
        const std::string_view trimmed = TrimBlanks(line);
        if (trimmed.empty() || trimmed.front() == ';') continue;
        const size_t equals = trimmed.find('=');
        if (equals == std::string_view::npos || !SameNameNoCase(TrimBlanks(trimmed.substr(0, equals)), "formula"))
            continue;
        std::string_view value = TrimBlanks(trimmed.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.empty()) return 0;
        return static_cast<int>(std::clamp(LeadingInteger(value), 0LL, 3LL));
    }
    return 0;
}

// ---- Derived values ------------------------------------------------------------------------
// psychro's VaporPressure and DewPoint read the formula from the program's
// state record, which the export runs without; these take it as an argument
// and repeat DewPoint's steps exactly (tests/history compares them bit for bit).

static double VaporPressureByFormula(int formula, double t, double rh) {
    switch (formula) {
        case 0: return VaporPressureTetens(t, rh);
        case 1: return VaporPressureWagner(t, rh);
        case 2: return VaporPressureGoffGratch(t, rh);
        case 3: return VaporPressureWexlerHyland(t, rh);
        default: return -1.0;
    }
}

static double SaturationHumidityRatioByFormula(int formula, double t) {
    return HumidityRatio(VaporPressureByFormula(formula, t, 100.0));
}

static double DewPointByFormula(int formula, double x) {
    if (formula == 0) {
        double pw = VaporPressureFromHumidityRatio(x);  // hPa
        return 237.5 * log10(pw / 6.1078) / (7.5 + log10(6.1078 / pw));
    }
    if (std::isnan(x)) return x;
    double b = 50.0;  // °C
    while (SaturationHumidityRatioByFormula(formula, b) > x) {
        b = b - 1.0;
        if (static_cast<int>(b) < -30) return -30.0;
    }
    for (int i = 0; i <= 6; i++) {
        b = b + pow(10.0, -i);
        double d = pow(10.0, -(i + 1));  // °C
        for (int k = 0; k < 11; k++) {
            double g = b - d;
            if (SaturationHumidityRatioByFormula(formula, g) <= x) break;
            b = g;
        }
    }
    return b - 0.5 * pow(10.0, -8.0);
}

// ---- Output files -----------------------------------------------------------------------------
// Written to a temporary file beside the target, flushed to the disk, then
// renamed over it: a reader sees the old file or the whole new one.

namespace {

struct COutputFile {
    std::string Path;      // the target as given
    std::string RealPath;  // the file it names, through symbolic links: replaced by the rename
    std::string TempPath;
    std::FILE* File = nullptr;
    bool Failed = false;
};

}  // namespace

// The file a path names once its symbolic links are followed (the last one
// may name a file not yet made); the path itself when it is no link.
static std::string FollowLinks(const std::string& path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(at.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) return at;
        target.resize(static_cast<size_t>(n));
        const size_t slash = at.find_last_of('/');
        at = target.front() == '/' || slash == std::string::npos ? target : at.substr(0, slash + 1) + target;
    }
    return at;  // a loop: the rename will say so
}

static bool OpenOutput(const std::string& path, COutputFile* out, std::string* message) {
    out->Path = path;
    // Through a symbolic link to the file it names, replaced beside itself.
    out->RealPath = FollowLinks(path);
    std::string pattern = out->RealPath + ".tmp-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        *message = "cannot write " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    // An existing file keeps its permissions (and owner, where allowed); a new
    // one has those a plain fopen would have given.
    struct stat existing;
    if (stat(out->RealPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        fchmod(fd, existing.st_mode & 07777);
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Not the owner: the new file is the writer's, with the same permissions.
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    out->TempPath = pattern;
    out->File = fdopen(fd, "wb");
    if (!out->File) {
        *message = "cannot write " + path + " (" + std::strerror(errno) + ")";
        close(fd);
        unlink(out->TempPath.c_str());
        return false;
    }
    std::setvbuf(out->File, nullptr, _IOFBF, 1 << 20);
    return true;
}

static void Put(COutputFile* out, std::string_view bytes) {
    if (!out->Failed && std::fwrite(bytes.data(), 1, bytes.size(), out->File) != bytes.size()) out->Failed = true;
}

// Finishes the file; on any failure the temporary file goes and the target stays as it was.
static bool CloseOutput(COutputFile* out, bool keep, std::string* message) {
    bool ok = keep && !out->Failed;
    int error = out->Failed ? EIO : 0;
    if (ok && (std::fflush(out->File) != 0 || fsync(fileno(out->File)) != 0)) {
        ok = false;
        error = errno;
    }
    if (std::fclose(out->File) != 0 && ok) {
        ok = false;
        error = errno;
    }
    out->File = nullptr;
    if (ok && std::rename(out->TempPath.c_str(), out->RealPath.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(out->TempPath.c_str());
        if (keep) *message = "cannot write " + out->Path + " (" + std::strerror(error ? error : EIO) + ")";
        return false;
    }
    // The rename itself on the disk.
    const size_t slash = out->RealPath.find_last_of('/');
    const std::string folder = out->RealPath.substr(0, slash == std::string::npos ? 0 : slash + 1);
    const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// ---- Reading the archive -------------------------------------------------------------------------

namespace {

struct CExportReading {
    int Site;  // place in the names
    double Temp, RH;
    std::string Date, Time;  // the reading's own, or the snapshot's
};

// The archive opened for the export, and where it stands.
struct CExportSource {
    sqlite3* Db = nullptr;
    sqlite3_stmt* Snapshots = nullptr;
    sqlite3_stmt* Readings = nullptr;
    std::vector<std::string> Names;          // by place
    std::vector<int> PlaceOfId;              // site id -> place, -1 when none
    std::string Date, Time;                  // the current snapshot's
    std::vector<CExportReading> Current;     // its readings in the order read
    long long MaxReadings = 0;               // the largest snapshot of the window
    long long Skipped = 0;                   // readings without a site row, left out
};

}  // namespace

static void CloseSource(CExportSource* s) {
    sqlite3_finalize(s->Snapshots);
    sqlite3_finalize(s->Readings);
    if (s->Db) {
        sqlite3_exec(s->Db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(s->Db);
    }
    s->Db = nullptr;
}

static std::string ColumnBytes(sqlite3_stmt* stmt, int column) {
    const char* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    return bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
}

static double ColumnNumber(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::numeric_limits<double>::quiet_NaN();
    return sqlite3_column_double(stmt, column);
}

// Opens the archive read-only, in one read transaction, with the window's snapshot query ready.
static bool OpenSource(const char* path, const CHistoryCommand& c, CExportSource* s, std::string* message) {
    if (access(path, F_OK) != 0) {
        *message = std::string("no archive at ") + path;
        return false;
    }
    int rc = ArchiveOpenForReading(path, &s->Db);
    std::string why;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(s->Db, 5000);
        const CArchiveKind kind = ArchiveKindOf(s->Db, &why, &rc);
        if (kind == ARCHIVE_EMPTY) why = "holds no archive yet";
        if (kind != ARCHIVE_OURS) {
            *message = std::string(path) + " " + why;
            return false;
        }
    }
    const long long from = c.HasFrom ? c.From : std::numeric_limits<long long>::min();
    const long long to = c.HasTo ? c.To : std::numeric_limits<long long>::max();
    if (rc == SQLITE_OK) rc = sqlite3_exec(s->Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(s->Db, "SELECT id, name FROM site", -1, &stmt, nullptr);
    while (rc == SQLITE_OK) {
        const int step = sqlite3_step(stmt);
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        const long long id = sqlite3_column_int64(stmt, 0);
        if (id < 0 || id > 100000000) continue;  // not one of ours; its readings are left out
        if (s->PlaceOfId.size() <= static_cast<size_t>(id)) s->PlaceOfId.resize(static_cast<size_t>(id) + 1, -1);
        s->PlaceOfId[static_cast<size_t>(id)] = static_cast<int>(s->Names.size());
        s->Names.push_back(ColumnBytes(stmt, 1));
    }
    sqlite3_finalize(stmt);
    stmt = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(s->Db, "SELECT max(readings) FROM snapshot WHERE sort_time BETWEEN ?1 AND ?2", -1,
                                &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(stmt, 1, from);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(stmt, 2, to);
    if (rc == SQLITE_OK) {
        const int step = sqlite3_step(stmt);
        if (step == SQLITE_ROW) s->MaxReadings = sqlite3_column_int64(stmt, 0);
        if (step != SQLITE_ROW) rc = step;
    }
    sqlite3_finalize(stmt);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(s->Db,
                                "SELECT id, date, time FROM snapshot WHERE sort_time BETWEEN ?1 AND ?2"
                                " ORDER BY sort_time, id",
                                -1, &s->Snapshots, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s->Snapshots, 1, from);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s->Snapshots, 2, to);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(s->Db,
                                "SELECT site_id, temp, rh, date, time FROM reading WHERE snapshot_id = ?1"
                                " ORDER BY seq",
                                -1, &s->Readings, nullptr);
    if (rc != SQLITE_OK) {
        *message = std::string(path) + " " + ArchiveError(s->Db, "cannot be read");
        return false;
    }
    return true;
}

// Steps to the next snapshot of the window and reads its readings. 1 = one
// read, 0 = none left, -1 = error (*message).
static int NextSnapshot(CExportSource* s, std::string* message) {
    const int step = sqlite3_step(s->Snapshots);
    if (step == SQLITE_DONE) return 0;
    int rc = step == SQLITE_ROW ? SQLITE_OK : step;
    s->Current.clear();
    if (rc == SQLITE_OK) {
        s->Date = ColumnBytes(s->Snapshots, 1);
        s->Time = ColumnBytes(s->Snapshots, 2);
        rc = sqlite3_bind_int64(s->Readings, 1, sqlite3_column_int64(s->Snapshots, 0));
    }
    while (rc == SQLITE_OK) {
        const int r = sqlite3_step(s->Readings);
        if (r == SQLITE_DONE) break;
        if (r != SQLITE_ROW) {
            rc = r;
            break;
        }
        const long long id = sqlite3_column_int64(s->Readings, 0);
        CExportReading reading;
        reading.Site = id >= 0 && static_cast<size_t>(id) < s->PlaceOfId.size() ? s->PlaceOfId[static_cast<size_t>(id)] : -1;
        if (reading.Site < 0) {
            s->Skipped++;
            continue;
        }
        reading.Temp = ColumnNumber(s->Readings, 1);
        reading.RH = ColumnNumber(s->Readings, 2);
        const bool own = sqlite3_column_type(s->Readings, 3) != SQLITE_NULL;
        reading.Date = own ? ColumnBytes(s->Readings, 3) : s->Date;
        reading.Time = own ? ColumnBytes(s->Readings, 4) : s->Time;
        s->Current.push_back(std::move(reading));
    }
    sqlite3_reset(s->Readings);
    if (rc != SQLITE_OK) {
        *message = ArchiveError(s->Db, "the archive cannot be read");
        return -1;
    }
    return 1;
}

// Shortest text that reads back as the same double ("nan", "inf" as scanf reads them).
static std::string NumberText(double v) {
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

// ---- Saved data files --------------------------------------------------------------------------
// "IEEE1888ServerData history N", then blocks of N lines "name,date time,temp,rh".
// The loader reads N lines a block and makes one snapshot of them, dropping
// lines that repeat the date and time of the snapshot made before. So a
// snapshot with fewer readings is filled up with copies of the previous
// block's first line, which the loader drops. The first block has no previous
// one: when it is not the largest and more follow, its last line is repeated
// (the same point drawn twice in one place).

namespace {

struct CTextExport {
    long long BlockLines = 1;
    std::string PreviousFirst;  // first line of the last block written
    std::string PreviousDate, PreviousTime;
    std::vector<std::string> Pending;  // the last block, filled up when another follows
    std::string PendingFiller;         // the block before it's first line; empty for the first block
    long long Snapshots = 0, Readings = 0;
    long long Unrepresentable = 0;  // readings whose texts a line cannot carry
    long long Repeated = 0;         // readings the loader would drop (the previous snapshot's date and time)
    long long Duplicates = 0;       // lines repeated to fill the first block
};

}  // namespace

// True when the loader's scan of "name,date time,..." gives back exactly these texts.
static bool LineCarries(const std::string& name, const std::string& date, const std::string& time) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    if (name.empty() || name.size() > 101 || name.find_first_of(",\n") != std::string::npos) return false;
    if (name.find('\0') != std::string::npos || date.find('\0') != std::string::npos) return false;
    if (date.empty() || date.size() > 11 || std::any_of(date.begin(), date.end(), space)) return false;
    if (time.empty() || time.size() > 9 || space(time.front()) || time.find_first_of(",\n\r") != std::string::npos ||
        time.find('\0') != std::string::npos)
        return false;
    return true;
}

static void FlushPending(CTextExport* t, COutputFile* out, bool anotherFollows) {
    if (t->Pending.empty()) return;
    if (anotherFollows) {
        const bool first = t->PendingFiller.empty();
        const std::string filler = first ? t->Pending.back() : t->PendingFiller;
        while (static_cast<long long>(t->Pending.size()) < t->BlockLines) {
            t->Pending.push_back(filler);
            if (first) t->Duplicates++;
        }
    }
    for (const std::string& line : t->Pending) Put(out, line);
    t->Pending.clear();
}

static void WriteTextSnapshot(const CExportSource& s, CTextExport* t, COutputFile* out) {
    std::vector<std::string> lines;
    std::string firstDate, firstTime;
    for (const CExportReading& r : s.Current) {
        const std::string& name = s.Names[static_cast<size_t>(r.Site)];
        if (!LineCarries(name, r.Date, r.Time)) {
            t->Unrepresentable++;
            continue;
        }
        if (!t->PreviousFirst.empty() && r.Date == t->PreviousDate && r.Time == t->PreviousTime) {
            t->Repeated++;
            continue;
        }
        if (lines.empty()) {
            firstDate = r.Date;
            firstTime = r.Time;
        }
        lines.push_back(name + "," + r.Date + " " + r.Time + "," + NumberText(r.Temp) + "," + NumberText(r.RH) + "\n");
    }
    if (lines.empty()) return;
    FlushPending(t, out, true);
    t->Snapshots++;
    t->Readings += static_cast<long long>(lines.size());
    // The loader's snapshot takes the date and time of its first line.
    t->PendingFiller = t->PreviousFirst;
    t->PreviousFirst = lines.front();
    t->PreviousDate = firstDate;
    t->PreviousTime = firstTime;
    t->Pending = std::move(lines);
}

static bool ExportText(CExportSource* s, COutputFile* out, std::string* message, std::string* notes) {
    CTextExport t;
    t.BlockLines = std::max(1LL, s->MaxReadings);
    Put(out, "IEEE1888ServerData history " + std::to_string(t.BlockLines) + "\n");
    int got;
    while ((got = NextSnapshot(s, message)) == 1) WriteTextSnapshot(*s, &t, out);
    if (got < 0) return false;
    FlushPending(&t, out, false);
    *notes = std::to_string(t.Readings) + " readings of " + std::to_string(t.Snapshots) + " snapshots written";
    if (t.Unrepresentable)
        *notes += "; " + std::to_string(t.Unrepresentable) +
                  " readings left out: their name, date or time cannot be written on a data file line";
    if (t.Repeated)
        *notes += "; " + std::to_string(t.Repeated) +
                  " readings left out: they repeat the previous snapshot's date and time, which the loader drops";
    if (t.Duplicates)
        *notes += "; the first snapshot is smaller than the largest: its last line is repeated " +
                  std::to_string(t.Duplicates) + " times to fill its block";
    return true;
}

// ---- CSV files ---------------------------------------------------------------------------------

// A CSV text field, kept from being read as a formula (as the excursion log's).
static std::string CsvField(const std::string& utf8) { return KitCsvText(utf8); }

// Six decimals; NaN and infinities as an empty field.
static std::string SixDecimals(double v) {
    if (!std::isfinite(v)) return "";
    char text[400];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// With ip, four more columns: temperature [°F], humidity ratio [lb/lb(DA), the
// same number], enthalpy [Btu/lb(DA), zero at 0 °F] and dew point [°F].
static bool ExportCsv(CExportSource* s, int formula, bool ip, COutputFile* out, std::string* message,
                      std::string* notes) {
    Put(out, std::string("\xEF\xBB\xBF" "site,date,time,temperature_C,rh_percent,humidity_ratio,enthalpy_kJ_per_kg,dew_point_C") +
                 (ip ? ",temperature_F,humidity_ratio_lb_per_lb,enthalpy_Btu_per_lb,dew_point_F" : "") + "\r\n");
    std::vector<std::string> namesUtf8;
    namesUtf8.reserve(s->Names.size());
    for (const std::string& name : s->Names) namesUtf8.push_back(CsvField(KitConvertCp932ToUtf8(name)));
    long long rows = 0, snapshots = 0;
    int got;
    std::string line;
    while ((got = NextSnapshot(s, message)) == 1) {
        snapshots++;
        for (const CExportReading& r : s->Current) {
            const double x = HumidityRatio(VaporPressureByFormula(formula, r.Temp, r.RH));  // kg/kg(DA)
            const double h = Enthalpy(r.Temp, x);                                             // kJ/kg(DA)
            const double dew = DewPointByFormula(formula, x);                                 // °C
            line = namesUtf8[static_cast<size_t>(r.Site)];
            line += ',' + CsvField(KitConvertCp932ToUtf8(r.Date)) + ',' + CsvField(KitConvertCp932ToUtf8(r.Time));
            line += ',' + (std::isnan(r.Temp) ? std::string() : NumberText(r.Temp));
            line += ',' + (std::isnan(r.RH) ? std::string() : NumberText(r.RH));
            line += ',' + SixDecimals(x) + ',' + SixDecimals(h) + ',' + SixDecimals(dew);
            if (ip) {
                const double tF = FahrenheitFromCelsius(r.Temp);
                line += ',' + SixDecimals(tF) + ',' + SixDecimals(x) + ',' + SixDecimals(EnthalpyIP(tF, x)) + ',' +
                        SixDecimals(FahrenheitFromCelsius(dew));
            }
            line += "\r\n";
            Put(out, line);
            rows++;
        }
    }
    if (got < 0) return false;
    *notes = std::to_string(rows) + " readings of " + std::to_string(snapshots) + " snapshots written";
    return true;
}

// ---- The command ----------------------------------------------------------------------------------

int HistoryExport(const char* archivePath, const CHistoryCommand& command, int formula, std::string* message,
                  std::string* notes) {
    message->clear();
    notes->clear();
    CExportSource source;
    if (!OpenSource(archivePath, command, &source, message)) {
        CloseSource(&source);
        return HISTORY_EXIT_FAILED;
    }
    COutputFile out;
    if (!OpenOutput(command.File, &out, message)) {
        CloseSource(&source);
        return HISTORY_EXIT_FAILED;
    }
    const bool written = command.Format == HISTORY_EXPORT_TXT ? ExportText(&source, &out, message, notes)
                                                              : ExportCsv(&source, formula, command.IpColumns, &out, message, notes);
    if (source.Skipped > 0)
        *notes += "; " + std::to_string(source.Skipped) + " readings left out: their site row is missing";
    CloseSource(&source);
    if (!CloseOutput(&out, written, message) || !written) return HISTORY_EXIT_FAILED;
    return HISTORY_EXIT_OK;
}

int RunHistoryCommand(int argc, char** argv, int* handled) {
    *handled = 0;
    CHistoryCommand command;
    std::string error;
    const int parsed = ParseHistoryCommand(argc > 1 ? argc - 1 : 0, argv + (argc > 1 ? 1 : argc), &command, &error);
    if (parsed != HISTORY_EXIT_OK) {
        *handled = 1;
        std::fprintf(stderr, "mizarel: %s\n%s", error.c_str(), USAGE);
        return parsed;
    }
    if (command.Action == HISTORY_ACTION_NONE) return HISTORY_EXIT_OK;
    *handled = 1;
    if (command.Action == HISTORY_ACTION_HELP) {
        std::fputs(USAGE, stdout);
        return HISTORY_EXIT_OK;
    }
    const int formula = HistoryConfiguredFormula("system/config.ini");
    std::string message, notes;
    const int code = HistoryExport(HISTORY_DEFAULT_PATH, command, formula, &message, &notes);
    if (code != HISTORY_EXIT_OK) {
        std::fprintf(stderr, "mizarel: export failed: %s\n", message.c_str());
    } else {
        std::fprintf(stderr, "mizarel: %s: %s\n", command.File.c_str(), notes.c_str());
    }
    return code;
}
