// The archive writer: a thread that owns the sqlite3 handle, fed through a
// bounded queue of snapshots by value; one transaction per snapshot; a broken
// archive set aside, write errors paused and retried; retention in batches.
//
// Sections: schema · statements · opening and setting aside · writing ·
// retention · the writer thread · the frame thread's side
//
// Schema (version 2; version 1 kept an index by site instead of series and is
// set aside as a version this one does not know):
//   site(id, name)                 one row a site name, its bytes as a BLOB
//   snapshot(id, sort_time, arrival_time, date, time, readings)
//   reading(snapshot_id, seq, site_id, sort_time, temp, rh, date, time)
//     clustered on (snapshot_id, seq), so a snapshot's readings lie together
//     in the order read; date and time are NULL when they are the snapshot's
//     (the usual case), else the reading's own bytes. temp and rh are NULL
//     for NaN, which SQLite cannot store.
//   series(site_id, sort_time, snapshot_id, seq, temp, rh): the same readings
//     clustered by site and time, for a site's series. Filled in batches of
//     snapshots (series_state.upto: the last snapshot id moved), because an
//     index by site written one snapshot at a time rewrites one page per site
//     per commit (a 1,000-site snapshot wrote 4 MB). Readers take the few
//     snapshots after upto from reading.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>  // std::chrono too: <chrono> itself does not build with the CP932 execution charset
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "history/archive_db.h"
#include "history/history.h"

// ---- Schema --------------------------------------------------------------------------

static const char* const SCHEMA_SQL[] = {
    "CREATE TABLE site(id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE)",
    "CREATE TABLE snapshot(id INTEGER PRIMARY KEY, sort_time INTEGER NOT NULL, arrival_time INTEGER NOT NULL,"
    " date BLOB NOT NULL, time BLOB NOT NULL, readings INTEGER NOT NULL)",
    "CREATE INDEX snapshot_by_time ON snapshot(sort_time)",
    "CREATE TABLE reading(snapshot_id INTEGER NOT NULL, seq INTEGER NOT NULL, site_id INTEGER NOT NULL,"
    " sort_time INTEGER NOT NULL, temp REAL, rh REAL, date BLOB, time BLOB,"
    " PRIMARY KEY(snapshot_id, seq)) WITHOUT ROWID",
    "CREATE TABLE series(site_id INTEGER NOT NULL, sort_time INTEGER NOT NULL, snapshot_id INTEGER NOT NULL,"
    " seq INTEGER NOT NULL, temp REAL, rh REAL, PRIMARY KEY(site_id, sort_time, snapshot_id, seq)) WITHOUT ROWID",
    "CREATE TABLE series_state(upto INTEGER NOT NULL)",
    "INSERT INTO series_state(upto) VALUES(0)",
};

std::string ArchiveError(sqlite3* db, const char* what) {
    std::string text = what;
    text += " (";
    text += db ? sqlite3_errmsg(db) : "out of memory";
    text += ")";
    return text;
}

// The first column of a one-row query as an integer.
static int QueryInt(sqlite3* db, const char* sql, long long* value) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        *value = sqlite3_column_int64(stmt, 0);
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        rc = SQLITE_ERROR;  // no row
    }
    sqlite3_finalize(stmt);
    return rc;
}

CArchiveKind ArchiveKindOf(sqlite3* db, std::string* why, int* rc) {
    long long applicationId = 0, version = 0, objects = 0;
    *rc = QueryInt(db, "PRAGMA application_id", &applicationId);
    if (*rc == SQLITE_OK) *rc = QueryInt(db, "PRAGMA user_version", &version);
    if (*rc == SQLITE_OK) *rc = QueryInt(db, "SELECT count(*) FROM sqlite_master", &objects);
    if (*rc != SQLITE_OK) {
        *why = (*rc & 0xff) == SQLITE_NOTADB ? "is not an SQLite database"
                                              : ArchiveError(db, "cannot be read");
        return ARCHIVE_UNREADABLE;
    }
    if (applicationId == 0 && version == 0 && objects == 0) return ARCHIVE_EMPTY;
    if (applicationId != ARCHIVE_APPLICATION_ID) {
        *why = "is another program's database";
        return ARCHIVE_FOREIGN;
    }
    if (version > ARCHIVE_SCHEMA_VERSION) {
        *why = "has schema version " + std::to_string(version) + ", newer than this version knows (" +
               std::to_string(ARCHIVE_SCHEMA_VERSION) + "); it is left as it is";
        return ARCHIVE_NEWER;
    }
    if (version != ARCHIVE_SCHEMA_VERSION) {
        *why = "has schema version " + std::to_string(version) + ", which this version does not know";
        return ARCHIVE_FOREIGN;
    }
    return ARCHIVE_OURS;
}

// ---- Statements -------------------------------------------------------------------------

namespace {

// The writer thread's own state: the handle, its statements, the site ids.
struct CArchiveWriter {
    sqlite3* Db = nullptr;
    sqlite3_stmt* Begin = nullptr;
    sqlite3_stmt* Commit = nullptr;
    sqlite3_stmt* Rollback = nullptr;
    sqlite3_stmt* InsertSite = nullptr;
    sqlite3_stmt* InsertSnapshot = nullptr;
    sqlite3_stmt* InsertReading = nullptr;
    sqlite3_stmt* OldSnapshots = nullptr;
    sqlite3_stmt* DeleteReadings = nullptr;
    sqlite3_stmt* DeleteSeries = nullptr;
    sqlite3_stmt* MoveSeries = nullptr;
    sqlite3_stmt* SetSeriesUpto = nullptr;
    long long SeriesUpto = 0;     // series_state.upto: snapshots up to this id are in series
    long long LastSnapshotId = 0; // the newest snapshot row
    sqlite3_stmt* DeleteSnapshot = nullptr;
    sqlite3_stmt* RepairSeries = nullptr;
    std::unordered_map<std::string, sqlite3_int64> SiteIds;  // every site row, by name bytes
    std::optional<CArchiveSnapshot> Held;  // taken from the queue, not yet committed
    // The newest snapshot row (by id) as written, read at each opening: the
    // first snapshot after it that equals it, by stamp and readings, is
    // already archived (the chart restarted on an unchanged server file).
    // Cleared by that first snapshot.
    std::optional<CArchiveSnapshot> LastWritten;
    bool Paused = false;
    // Set when a pause is reported, cleared by the next commit (which reports
    // the resumption): failed retries in between stay quiet.
    bool PauseReported = false;
    std::chrono::steady_clock::time_point RetryAt;
    // Retention: a run starts when a committed snapshot's ArrivalTime is an
    // interval past the last run's; it deletes in batches until done.
    bool RetentionRan = false;
    long long LastRetentionArrival = 0;  // ArrivalTime seconds
    bool RetentionActive = false;
    long long RetentionCutoff = 0;  // sortable time: snapshots before it go
    // Repair of a site series that is short of its readings (archives whose
    // upto was once taken from a site row's id): checked once a run at the
    // first open, then filled in batches while the queue is empty.
    bool SeriesChecked = false;
    bool RepairActive = false;
    bool RepairStarted = false;   // the first batch has set upto to RepairUpto
    long long RepairUpto = 0;     // series must hold the readings of snapshots up to this id
    long long RepairNext = 0;     // snapshots up to this id are filled in
    long long RepairAdded = 0;    // readings the repair put into series
};

struct CStatementSql {
    sqlite3_stmt* CArchiveWriter::*Member;
    const char* Sql;
};

const CStatementSql STATEMENTS[] = {
    {&CArchiveWriter::Begin, "BEGIN IMMEDIATE"},
    {&CArchiveWriter::Commit, "COMMIT"},
    {&CArchiveWriter::Rollback, "ROLLBACK"},
    {&CArchiveWriter::InsertSite, "INSERT INTO site(name) VALUES(?1)"},
    {&CArchiveWriter::InsertSnapshot,
     "INSERT INTO snapshot(sort_time, arrival_time, date, time, readings) VALUES(?1, ?2, ?3, ?4, ?5) RETURNING id"},
    {&CArchiveWriter::InsertReading,
     "INSERT INTO reading(snapshot_id, seq, site_id, sort_time, temp, rh, date, time)"
     " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"},
    {&CArchiveWriter::OldSnapshots, "SELECT id, readings FROM snapshot WHERE sort_time < ?1 ORDER BY sort_time"},
    {&CArchiveWriter::DeleteReadings, "DELETE FROM reading WHERE snapshot_id = ?1"},
    {&CArchiveWriter::DeleteSeries,
     "DELETE FROM series WHERE (site_id, sort_time, snapshot_id, seq) IN"
     " (SELECT site_id, sort_time, snapshot_id, seq FROM reading WHERE snapshot_id = ?1)"},
    {&CArchiveWriter::MoveSeries,
     "INSERT OR IGNORE INTO series(site_id, sort_time, snapshot_id, seq, temp, rh)"
     " SELECT site_id, sort_time, snapshot_id, seq, temp, rh FROM reading WHERE snapshot_id > ?1 AND snapshot_id <= ?2"},
    {&CArchiveWriter::SetSeriesUpto, "UPDATE series_state SET upto = ?1"},
    {&CArchiveWriter::DeleteSnapshot, "DELETE FROM snapshot WHERE id = ?1"},
    {&CArchiveWriter::RepairSeries,
     "INSERT OR IGNORE INTO series(site_id, sort_time, snapshot_id, seq, temp, rh)"
     " SELECT site_id, sort_time, snapshot_id, seq, temp, rh FROM reading WHERE snapshot_id > ?1 AND snapshot_id <= ?2"},
};

}  // namespace

// Finalizes the statements and closes the handle; the site ids go with it.
static void CloseArchive(CArchiveWriter* w) {
    for (const CStatementSql& s : STATEMENTS) {
        sqlite3_finalize(w->*s.Member);
        w->*s.Member = nullptr;
    }
    if (w->Db) sqlite3_close(w->Db);  // every statement is finalized: this cannot be busy
    w->Db = nullptr;
    w->SiteIds.clear();
}

// One statement that returns no rows, run and reset.
static int RunStatement(sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// A pragma whose answer is not needed, or whose one-column answer must be `expect`.
static int RunPragma(sqlite3* db, const char* sql, const char* expect) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && expect) {
        const unsigned char* got = sqlite3_column_text(stmt, 0);
        rc = got && std::strcmp(reinterpret_cast<const char*>(got), expect) == 0 ? SQLITE_OK : SQLITE_ERROR;
    } else if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    return rc;
}

// A BLOB or text column's bytes; empty for NULL.
static std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const char* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    return bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
}

// ---- Opening and setting aside ------------------------------------------------------------

namespace {

enum COpenResult {
    OPEN_OK,
    OPEN_SET_ASIDE,  // the file is broken, foreign or read-only: set it aside
    OPEN_RETRY,      // a passing fault (disk full, I/O): try again later
    OPEN_FAILED,     // no archive can be had at this path in this run
};

}  // namespace

// Makes the folder that holds path, when there is one.
static bool MakeParentFolder(const std::string& path, std::string* why) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return true;
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) {
        *why = "cannot make the folder " + parent.string() + " (" + error.message() + ")";
        return false;
    }
    return true;
}

// Creates the tables in a database that has none, in one transaction.
static int CreateSchema(sqlite3* db) {
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    // Another process may have made them since the check.
    long long objects = 0;
    rc = QueryInt(db, "SELECT count(*) FROM sqlite_master", &objects);
    if (rc == SQLITE_OK && objects == 0) {
        for (const char* sql : SCHEMA_SQL) {
            rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) break;
        }
        char pragmas[128];
        std::snprintf(pragmas, sizeof pragmas, "PRAGMA application_id=%d; PRAGMA user_version=%d",
                      ARCHIVE_APPLICATION_ID, ARCHIVE_SCHEMA_VERSION);
        if (rc == SQLITE_OK) rc = sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

// Loads every site row into the name -> id table.
static int LoadSiteIds(CArchiveWriter* w) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(w->Db, "SELECT id, name FROM site", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const char* name = static_cast<const char*>(sqlite3_column_blob(stmt, 1));
        const int bytes = sqlite3_column_bytes(stmt, 1);
        w->SiteIds.emplace(std::string(name ? name : "", static_cast<size_t>(bytes)),
                           sqlite3_column_int64(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Compares the site series with the readings it should hold (every reading
// of the snapshots up to series_state.upto, and upto no later than the
// newest snapshot); when they differ, a repair is started.
static int CheckSeries(CArchiveWriter* w) {
    const long long upto = std::min(w->SeriesUpto, w->LastSnapshotId);
    long long inSeries = 0, expected = 0, firstId = 0;
    int rc = QueryInt(w->Db, "SELECT count(*) FROM series", &inSeries);
    if (rc == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(w->Db, "SELECT count(*) FROM reading WHERE snapshot_id <= ?1", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(stmt, 1, upto);
        if (rc == SQLITE_OK) rc = sqlite3_step(stmt) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(w->Db);
        if (rc == SQLITE_OK) expected = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    if (rc == SQLITE_OK) rc = QueryInt(w->Db, "SELECT coalesce(min(id), 1) - 1 FROM snapshot", &firstId);
    if (rc != SQLITE_OK) return rc;
    w->SeriesChecked = true;
    if (inSeries == expected && w->SeriesUpto <= w->LastSnapshotId) return SQLITE_OK;
    w->RepairActive = true;
    w->RepairStarted = false;
    w->RepairUpto = upto;
    w->RepairNext = firstId;
    w->RepairAdded = 0;
    return SQLITE_OK;
}

// Reads the newest snapshot row back as the snapshot that was written (a
// reading's texts empty when they are the snapshot's).
static int LoadLastWritten(CArchiveWriter* w) {
    w->LastWritten.reset();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(w->Db, "SELECT id, date, time, arrival_time FROM snapshot ORDER BY id DESC LIMIT 1", -1,
                                &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    CArchiveSnapshot last;
    sqlite3_int64 id = 0;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        id = sqlite3_column_int64(stmt, 0);
        last.Date = ColumnText(stmt, 1);
        last.Time = ColumnText(stmt, 2);
        last.ArrivalTime = sqlite3_column_int64(stmt, 3);
    }
    sqlite3_finalize(stmt);
    if (rc == SQLITE_DONE) return SQLITE_OK;  // no snapshot yet
    if (rc != SQLITE_ROW) return rc;
    std::unordered_map<sqlite3_int64, const std::string*> names;
    for (const auto& [name, siteId] : w->SiteIds) names.emplace(siteId, &name);
    rc = sqlite3_prepare_v2(w->Db, "SELECT site_id, temp, rh, date, time FROM reading WHERE snapshot_id = ?1 ORDER BY seq",
                            -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_bind_int64(stmt, 1, id);
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        CArchiveReading r;
        const auto name = names.find(sqlite3_column_int64(stmt, 0));
        r.Name = name != names.end() ? *name->second : std::string("\0missing site", 13);  // matches no read name
        r.Temp = sqlite3_column_type(stmt, 1) == SQLITE_NULL ? std::nan("") : sqlite3_column_double(stmt, 1);
        r.RH = sqlite3_column_type(stmt, 2) == SQLITE_NULL ? std::nan("") : sqlite3_column_double(stmt, 2);
        r.Date = ColumnText(stmt, 3);
        r.Time = ColumnText(stmt, 4);
        last.Readings.push_back(std::move(r));
        rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return rc;
    w->LastWritten = std::move(last);
    return SQLITE_OK;
}

// A failed call's outcome: faults of the file itself set it aside, the rest are retried.
static COpenResult OutcomeOf(int rc) {
    switch (rc & 0xff) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return OPEN_SET_ASIDE;
        default:
            return OPEN_RETRY;
    }
}

// Prepares the writer's statements; on failure closes the archive.
static COpenResult PrepareStatements(CArchiveWriter* w, std::string* why) {
    for (const CStatementSql& s : STATEMENTS) {
        const int rc = sqlite3_prepare_v3(w->Db, s.Sql, -1, SQLITE_PREPARE_PERSISTENT, &(w->*s.Member), nullptr);
        if (rc != SQLITE_OK) {
            // Our identity with other tables: damaged beyond use.
            *why = ArchiveError(w->Db, "has a damaged schema");
            CloseArchive(w);
            return (rc & 0xff) == SQLITE_ERROR ? OPEN_SET_ASIDE : OutcomeOf(rc);
        }
    }
    return OPEN_OK;
}

// Opens the archive at settings.Path, creating it when missing, and prepares
// the statements. Anything but OPEN_OK leaves w closed, *why saying why.
static COpenResult OpenArchive(const CHistorySettings& settings, CArchiveWriter* w, std::string* why) {
    if (!MakeParentFolder(settings.Path, why)) return OPEN_FAILED;
    const bool existed = access(settings.Path.c_str(), F_OK) == 0;
    int rc = sqlite3_open_v2(settings.Path.c_str(), &w->Db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        *why = ArchiveError(w->Db, "cannot be opened for writing");
        CloseArchive(w);
        if (!existed) return OutcomeOf(rc) == OPEN_RETRY ? OPEN_RETRY : OPEN_FAILED;
        return OutcomeOf(rc);
    }
    sqlite3_extended_result_codes(w->Db, 1);
    sqlite3_busy_timeout(w->Db, 5000);  // another program reading or writing: the writer thread may wait
    if (sqlite3_db_readonly(w->Db, "main") == 1) {
        *why = "cannot be opened for writing";
        CloseArchive(w);
        return existed ? OPEN_SET_ASIDE : OPEN_FAILED;
    }
    // The identity is read before anything is written, so a foreign file is
    // set aside unchanged.
    CArchiveKind kind = ArchiveKindOf(w->Db, why, &rc);
    if (kind == ARCHIVE_NEWER) {
        // A newer program's archive, whole: not ours to set aside or write.
        CloseArchive(w);
        return OPEN_FAILED;
    }
    if (kind == ARCHIVE_UNREADABLE || kind == ARCHIVE_FOREIGN) {
        CloseArchive(w);
        return kind == ARCHIVE_FOREIGN ? OPEN_SET_ASIDE : OutcomeOf(rc);
    }
    // Ours: the statements must prepare before anything changes the file.
    if (kind == ARCHIVE_OURS && PrepareStatements(w, why) != OPEN_OK) return OPEN_SET_ASIDE;
    const char* syncPragma = settings.SyncEveryCommit ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL";
    rc = RunPragma(w->Db, "PRAGMA journal_mode=WAL", "wal");
    if (rc == SQLITE_OK) rc = RunPragma(w->Db, syncPragma, nullptr);
    // The writer appends: the pages it comes back to are few. A page cache as
    // small as SQLite's own default keeps the chart's resident size flat
    // within minutes, where a larger one fills for hours before it levels.
    if (rc == SQLITE_OK) rc = RunPragma(w->Db, "PRAGMA cache_size=-2048", nullptr);  // KiB
    if (rc == SQLITE_OK) rc = RunPragma(w->Db, "PRAGMA journal_size_limit=67108864", nullptr);  // bytes
    if (rc == SQLITE_OK && kind == ARCHIVE_EMPTY) rc = CreateSchema(w->Db);
    if (rc != SQLITE_OK) {
        *why = ArchiveError(w->Db, "cannot be prepared for writing");
        CloseArchive(w);
        return OutcomeOf(rc);
    }
    if (kind == ARCHIVE_EMPTY) {
        const COpenResult prepared = PrepareStatements(w, why);
        if (prepared != OPEN_OK) return prepared;
    }
    rc = LoadSiteIds(w);
    if (rc == SQLITE_OK) rc = QueryInt(w->Db, "SELECT upto FROM series_state", &w->SeriesUpto);
    if (rc == SQLITE_OK) rc = QueryInt(w->Db, "SELECT coalesce(max(id), 0) FROM snapshot", &w->LastSnapshotId);
    if (rc == SQLITE_OK && !w->SeriesChecked) rc = CheckSeries(w);
    if (rc == SQLITE_OK) rc = LoadLastWritten(w);
    if (rc != SQLITE_OK) {
        *why = ArchiveError(w->Db, "cannot be read");
        CloseArchive(w);
        return OutcomeOf(rc);
    }
    return OPEN_OK;
}

// Renames from to to unless to exists. 0, or an errno value.
static int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system cannot refuse to replace: look first.
    if (access(to.c_str(), F_OK) == 0) return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Renames the archive (and its journal files) to "<path>.broken-YYYYMMDD-HHMMSS"
// (with "-2", "-3"... when that is taken). False, *why saying why, when the
// archive itself cannot be renamed.
static bool SetArchiveAside(const std::string& path, std::string* aside, std::string* why) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".broken-" + stamp;
    int error = EEXIST;
    for (int n = 1; n < 100 && error == EEXIST; ++n) {
        *aside = n == 1 ? base : base + "-" + std::to_string(n);
        error = RenameNoReplace(path, *aside);
    }
    if (error != 0) {
        *why = "could not be renamed (" + std::string(std::strerror(error)) + ")";
        return false;
    }
    // The journal files belong to the broken file: a new archive must not replay them.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        if (access((path + suffix).c_str(), F_OK) == 0) RenameNoReplace(path + suffix, *aside + suffix);
    }
    return true;
}

// ---- Writing --------------------------------------------------------------------------------

// SQLite stores no NaN: it goes in as NULL and comes back as NaN.
static int BindNumber(sqlite3_stmt* stmt, int column, double value) {
    return std::isnan(value) ? sqlite3_bind_null(stmt, column) : sqlite3_bind_double(stmt, column, value);
}

static int BindBytes(sqlite3_stmt* stmt, int column, const std::string& bytes) {
    // A zero-length blob, not NULL, for an empty text.
    return sqlite3_bind_blob(stmt, column, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_STATIC);
}

// The site's id, a new row when the name is new (noted in *added).
static int SiteId(CArchiveWriter* w, const std::string& name, sqlite3_int64* id, std::vector<std::string>* added) {
    const auto found = w->SiteIds.find(name);
    if (found != w->SiteIds.end()) {
        *id = found->second;
        return SQLITE_OK;
    }
    int rc = BindBytes(w->InsertSite, 1, name);
    if (rc == SQLITE_OK) rc = RunStatement(w->InsertSite);
    sqlite3_clear_bindings(w->InsertSite);
    if (rc != SQLITE_OK) return rc;
    *id = sqlite3_last_insert_rowid(w->Db);
    w->SiteIds.emplace(name, *id);
    added->push_back(name);
    return SQLITE_OK;
}

// The body of WriteSnapshot's transaction.
static int InsertSnapshot(CArchiveWriter* w, const CArchiveSnapshot& s, std::vector<std::string>* added,
                          sqlite3_int64* newId) {
    long long snapshotTime = s.ArrivalTime;
    HistoryParseStamp(s.Date, s.Time, &snapshotTime);
    sqlite3_stmt* st = w->InsertSnapshot;
    int rc = sqlite3_bind_int64(st, 1, snapshotTime);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st, 2, s.ArrivalTime);
    if (rc == SQLITE_OK) rc = BindBytes(st, 3, s.Date);
    if (rc == SQLITE_OK) rc = BindBytes(st, 4, s.Time);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st, 5, static_cast<sqlite3_int64>(s.Readings.size()));
    // The row's own id, from RETURNING: the last insert rowid of the
    // connection would be a site's once new site rows follow.
    sqlite3_int64 snapshotId = 0;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            snapshotId = sqlite3_column_int64(st, 0);
            rc = sqlite3_step(st);
        }
        rc = rc == SQLITE_DONE && snapshotId > 0 ? SQLITE_OK : (rc == SQLITE_DONE ? SQLITE_ERROR : rc);
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_OK) return rc;
    *newId = snapshotId;

    sqlite3_stmt* rt = w->InsertReading;
    sqlite3_int64 seq = 0;
    for (const CArchiveReading& r : s.Readings) {
        sqlite3_int64 siteId = 0;
        rc = SiteId(w, r.Name, &siteId, added);
        if (rc != SQLITE_OK) return rc;
        // Both texts empty: the reading carries the snapshot's date and time.
        const bool ownStamp = !(r.Date.empty() && r.Time.empty()) && (r.Date != s.Date || r.Time != s.Time);
        long long readingTime = snapshotTime;
        if (ownStamp) {
            readingTime = s.ArrivalTime;
            HistoryParseStamp(r.Date, r.Time, &readingTime);
        }
        rc = sqlite3_bind_int64(rt, 1, snapshotId);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(rt, 2, seq++);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(rt, 3, siteId);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(rt, 4, readingTime);
        if (rc == SQLITE_OK) rc = BindNumber(rt, 5, r.Temp);
        if (rc == SQLITE_OK) rc = BindNumber(rt, 6, r.RH);
        if (rc == SQLITE_OK) rc = ownStamp ? BindBytes(rt, 7, r.Date) : sqlite3_bind_null(rt, 7);
        if (rc == SQLITE_OK) rc = ownStamp ? BindBytes(rt, 8, r.Time) : sqlite3_bind_null(rt, 8);
        if (rc == SQLITE_OK) rc = RunStatement(rt);
        if (rc != SQLITE_OK) {
            sqlite3_clear_bindings(rt);
            return rc;
        }
    }
    sqlite3_clear_bindings(rt);
    return SQLITE_OK;
}

// Rolls a failed transaction back; the site rows it added are forgotten too.
static void RollBack(CArchiveWriter* w, const std::vector<std::string>& added) {
    if (!sqlite3_get_autocommit(w->Db)) RunStatement(w->Rollback);  // result ignored: the handle is closed next
    for (const std::string& name : added) w->SiteIds.erase(name);
}

// Appends one snapshot in one transaction. The SQLite result.
static int WriteSnapshot(CArchiveWriter* w, const CArchiveSnapshot& s) {
    std::vector<std::string> added;
    sqlite3_int64 id = 0;
    int rc = RunStatement(w->Begin);
    if (rc == SQLITE_OK) rc = InsertSnapshot(w, s, &added, &id);
    if (rc == SQLITE_OK) rc = RunStatement(w->Commit);
    if (rc != SQLITE_OK) RollBack(w, added);
    if (rc == SQLITE_OK) w->LastSnapshotId = id;
    return rc;
}

// Moves the readings of the snapshots after series_state.upto into series,
// in one transaction with the new upto.
static int MoveSeries(CArchiveWriter* w) {
    const long long upto = w->LastSnapshotId;
    int rc = RunStatement(w->Begin);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(w->MoveSeries, 1, w->SeriesUpto);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(w->MoveSeries, 2, upto);
    if (rc == SQLITE_OK) rc = RunStatement(w->MoveSeries);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(w->SetSeriesUpto, 1, upto);
    if (rc == SQLITE_OK) rc = RunStatement(w->SetSeriesUpto);
    if (rc == SQLITE_OK) rc = RunStatement(w->Commit);
    if (rc != SQLITE_OK) {
        RollBack(w, {});
        return rc;
    }
    w->SeriesUpto = upto;
    return SQLITE_OK;
}

// Fills one batch of the repair in one transaction. The first also sets upto
// back to the newest snapshot when it lay beyond it and drops what series
// holds past it (readers take those snapshots from reading). *done at the end.
static int RepairBatch(CArchiveWriter* w, int batchSnapshots, bool* done) {
    const long long to = std::min(w->RepairNext + batchSnapshots, w->RepairUpto);
    int rc = RunStatement(w->Begin);
    if (rc == SQLITE_OK && !w->RepairStarted) {
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(w->Db, "DELETE FROM series WHERE snapshot_id > ?1", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(stmt, 1, w->RepairUpto);
        if (rc == SQLITE_OK) rc = RunStatement(stmt);
        sqlite3_finalize(stmt);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(w->SetSeriesUpto, 1, w->RepairUpto);
        if (rc == SQLITE_OK) rc = RunStatement(w->SetSeriesUpto);
    }
    long long added = 0;
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(w->RepairSeries, 1, w->RepairNext);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(w->RepairSeries, 2, to);
    if (rc == SQLITE_OK) {
        rc = RunStatement(w->RepairSeries);
        added = sqlite3_changes(w->Db);
    }
    if (rc == SQLITE_OK) rc = RunStatement(w->Commit);
    if (rc != SQLITE_OK) {
        RollBack(w, {});
        return rc;
    }
    if (!w->RepairStarted) {
        w->RepairStarted = true;
        w->SeriesUpto = w->RepairUpto;
    }
    w->RepairNext = to;
    w->RepairAdded += added;
    *done = to >= w->RepairUpto;
    if (*done) w->RepairActive = false;
    return SQLITE_OK;
}

// ---- Retention ---------------------------------------------------------------------------------

// Deletes the oldest snapshots before the cut-off, up to about batch readings,
// in one transaction. *done when none are left; *deleted counts the snapshots.
static int RetentionBatch(CArchiveWriter* w, int batch, bool* done, long long* deleted) {
    std::vector<sqlite3_int64> ids;
    long long readings = 0;
    int rc = sqlite3_bind_int64(w->OldSnapshots, 1, w->RetentionCutoff);
    while (rc == SQLITE_OK) {
        const int step = sqlite3_step(w->OldSnapshots);
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        if (!ids.empty() && readings + sqlite3_column_int64(w->OldSnapshots, 1) > batch) break;
        ids.push_back(sqlite3_column_int64(w->OldSnapshots, 0));
        readings += sqlite3_column_int64(w->OldSnapshots, 1);
    }
    const bool more = rc == SQLITE_OK && sqlite3_stmt_busy(w->OldSnapshots);
    sqlite3_reset(w->OldSnapshots);
    if (rc != SQLITE_OK) return rc;
    *done = !more;
    if (ids.empty()) return SQLITE_OK;
    rc = RunStatement(w->Begin);
    for (size_t i = 0; i < ids.size() && rc == SQLITE_OK; ++i) {
        rc = sqlite3_bind_int64(w->DeleteSeries, 1, ids[i]);
        if (rc == SQLITE_OK) rc = RunStatement(w->DeleteSeries);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(w->DeleteReadings, 1, ids[i]);
        if (rc == SQLITE_OK) rc = RunStatement(w->DeleteReadings);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(w->DeleteSnapshot, 1, ids[i]);
        if (rc == SQLITE_OK) rc = RunStatement(w->DeleteSnapshot);
    }
    if (rc == SQLITE_OK) rc = RunStatement(w->Commit);
    if (rc != SQLITE_OK) {
        RollBack(w, {});
        return rc;
    }
    *deleted += static_cast<long long>(ids.size());
    return SQLITE_OK;
}

// Starts a retention run when the snapshot just committed arrived an interval
// after the last run began.
static void NoteArrival(const CHistorySettings& settings, CArchiveWriter* w, long long arrival) {
    if (settings.KeepDays <= 0) return;
    if (w->RetentionRan && arrival - w->LastRetentionArrival < settings.RetentionIntervalSeconds) return;
    w->RetentionRan = true;
    w->LastRetentionArrival = arrival;
    w->RetentionActive = true;
    w->RetentionCutoff = arrival - settings.KeepDays * 86400LL;
}

// ---- The writer thread ---------------------------------------------------------------------------

struct CHistory {
    CHistorySettings Settings;  // fixed at start
    std::mutex Lock;            // guards the members below; never held across SQLite calls
    std::condition_variable Wake;  // the writer waits on it for work, a stop or a retry time
    std::condition_variable Idle;  // HistoryWaitIdle waits on it
    std::deque<CArchiveSnapshot> Queue;
    std::vector<std::string> Messages;  // added by both threads, taken by the frame thread
    CHistoryStatus Status;
    bool StopRequested = false;  // set by HistoryStop
    bool Refusing = false;       // the last queue attempt was refused (one message per run of refusals)
    int LockFd = -1;             // the writer's lock file, held by the writer thread from start to end
    std::thread Thread;
};

static void AddMessage(CHistory* h, const std::string& text) {
    std::lock_guard<std::mutex> lock(h->Lock);
    h->Messages.push_back("history: " + text);
}

// "60 s": the pause after a write error.
static std::string RetryText(const CHistory* h) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", h->Settings.RetryDelayMs / 1000.0);
    return text;
}

static void SetState(CHistory* h, CHistoryState state) {
    std::lock_guard<std::mutex> lock(h->Lock);
    h->Status.State = state;
}

// Opens the archive, setting a broken one aside. quiet: a retry during a
// pause, whose passing faults were already reported.
static COpenResult StartArchive(CHistory* h, CArchiveWriter* w, bool quiet) {
    const std::string& path = h->Settings.Path;
    std::string why;
    COpenResult result = OpenArchive(h->Settings, w, &why);
    if (result == OPEN_SET_ASIDE) {
        std::string aside, renameWhy;
        if (!SetArchiveAside(path, &aside, &renameWhy)) {
            AddMessage(h, path + " " + why + " and " + renameWhy + "; archiving is off for this run");
            return OPEN_FAILED;
        }
        std::string again;
        result = OpenArchive(h->Settings, w, &again);
        if (result == OPEN_OK) {
            AddMessage(h, path + " " + why + "; set aside as " + aside + ", a new archive started");
        } else {
            AddMessage(h, path + " " + why + "; set aside as " + aside + ", but the new archive " + again +
                              "; archiving is off for this run");
            return OPEN_FAILED;
        }
    } else if (result == OPEN_RETRY && !quiet) {
        AddMessage(h, path + " " + why + "; archiving paused, retried in " + RetryText(h));
    } else if (result == OPEN_FAILED) {
        AddMessage(h, path + " " + why + "; archiving is off for this run");
    }
    return result;
}

// Takes the one-writer lock: an advisory lock (flock) on "<archive>.lock"
// beside the archive, which the kernel releases however the process ends.
// False when another writer holds it (said in a message). A lock file that
// cannot be made or locked (a read-only folder, a file system without flock)
// is no reason to stop: the archive's own opening says what fails.
static bool TakeWriterLock(CHistory* h) {
    const std::string path = h->Settings.Path + ".lock";
    std::string ignored;
    MakeParentFolder(h->Settings.Path, &ignored);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error != EWOULDBLOCK) return true;
        AddMessage(h, h->Settings.Path + " is written by another chart (it holds " + path +
                          "); this chart runs without archiving");
        return false;
    }
    h->LockFd = fd;
    return true;
}

static void Pause(CHistory* h, CArchiveWriter* w) {
    CloseArchive(w);
    w->Paused = true;
    w->RetryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(h->Settings.RetryDelayMs);
    SetState(h, HISTORY_PAUSED);
}

// Refuses what is held and queued (the archive is off for good).
static void RefuseAll(CHistory* h, CArchiveWriter* w) {
    std::lock_guard<std::mutex> lock(h->Lock);
    const long long lost = static_cast<long long>(h->Queue.size()) + (w->Held ? 1 : 0);
    h->Status.RefusedSnapshots += lost;
    h->Queue.clear();
    w->Held.reset();
    h->Status.Queued = 0;
    h->Status.State = HISTORY_OFF;
    h->Idle.notify_all();
}

// Same number or both NaN (stored as NULL).
static bool SameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// True when the two snapshots have the same stamp and the same readings (a
// reading's empty texts standing for its snapshot's).
static bool SameSnapshot(const CArchiveSnapshot& a, const CArchiveSnapshot& b) {
    if (a.Date != b.Date || a.Time != b.Time || a.Readings.size() != b.Readings.size()) return false;
    for (size_t i = 0; i < a.Readings.size(); ++i) {
        const CArchiveReading& x = a.Readings[i];
        const CArchiveReading& y = b.Readings[i];
        const bool xOwn = !(x.Date.empty() && x.Time.empty());
        const bool yOwn = !(y.Date.empty() && y.Time.empty());
        if (x.Name != y.Name || !SameValue(x.Temp, y.Temp) || !SameValue(x.RH, y.RH)) return false;
        if ((xOwn ? x.Date : a.Date) != (yOwn ? y.Date : b.Date)) return false;
        if ((xOwn ? x.Time : a.Time) != (yOwn ? y.Time : b.Time)) return false;
    }
    return true;
}

// Drops the held snapshot: the archive's newest row is the same snapshot
// (the chart restarted, or cleared its screen, on an unchanged server file).
static void DropHeldAsArchived(CHistory* h, CArchiveWriter* w) {
    w->Held.reset();
    {
        std::lock_guard<std::mutex> lock(h->Lock);
        h->Status.AlreadyArchivedSnapshots++;
        h->Status.Queued = static_cast<int>(h->Queue.size());
    }
    h->Idle.notify_all();
}

// Writes the held snapshot; pauses (or sets a broken archive aside) on failure.
// False when the archive went off.
static bool CommitHeld(CHistory* h, CArchiveWriter* w) {
    // Only the first snapshot after an opening is compared: later ones
    // follow what this writer wrote, and the chart itself queues a read once.
    const bool archived = w->LastWritten && SameSnapshot(*w->Held, *w->LastWritten);
    w->LastWritten.reset();
    if (archived) {
        DropHeldAsArchived(h, w);
        return true;
    }
    int rc = WriteSnapshot(w, *w->Held);
    if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB) {
        // The file went bad under us: set it aside and write to a new one.
        AddMessage(h, ArchiveError(w->Db, "a write failed"));
        CloseArchive(w);
        if (StartArchive(h, w, false) != OPEN_OK) return false;
        rc = WriteSnapshot(w, *w->Held);
    }
    if (rc != SQLITE_OK) {
        const std::string why = ArchiveError(w->Db, "writing failed");
        Pause(h, w);  // the state first: whoever reads the message sees it paused
        if (!w->PauseReported) AddMessage(h, why + "; archiving paused, retried in " + RetryText(h));
        w->PauseReported = true;
        return true;
    }
    if (w->PauseReported) AddMessage(h, "archiving resumed");
    w->PauseReported = false;
    const long long arrival = w->Held->ArrivalTime;
    const long long readings = static_cast<long long>(w->Held->Readings.size());
    w->Held.reset();
    {
        std::lock_guard<std::mutex> lock(h->Lock);
        h->Status.CommittedSnapshots++;
        h->Status.CommittedReadings += readings;
        h->Status.Queued = static_cast<int>(h->Queue.size());
    }
    h->Idle.notify_all();
    NoteArrival(h->Settings, w, arrival);
    if (w->LastSnapshotId - w->SeriesUpto >= h->Settings.SeriesBatchSnapshots) {
        rc = MoveSeries(w);
        if (rc != SQLITE_OK) {
            // The snapshot is committed; the move is tried again after the pause.
            // The rollback has cleared the connection's message: say the code's.
            const std::string why = std::string("filling the site series failed (") + sqlite3_errstr(rc) + ")";
            Pause(h, w);
            if (!w->PauseReported) AddMessage(h, why + "; archiving paused, retried in " + RetryText(h));
            w->PauseReported = true;
        }
    }
    return true;
}

static void RunRetentionBatch(CHistory* h, CArchiveWriter* w) {
    bool done = false;
    long long deleted = 0;
    const int rc = RetentionBatch(w, h->Settings.RetentionBatchReadings, &done, &deleted);
    if (rc != SQLITE_OK) {
        const std::string why = ArchiveError(w->Db, "deleting old readings failed");
        Pause(h, w);
        if (!w->PauseReported) AddMessage(h, why + "; archiving paused, retried in " + RetryText(h));
        w->PauseReported = true;
        return;
    }
    if (done) w->RetentionActive = false;
    std::lock_guard<std::mutex> lock(h->Lock);
    h->Status.DeletedSnapshots += deleted;
}

static void RunRepairBatch(CHistory* h, CArchiveWriter* w) {
    bool done = false;
    const int rc = RepairBatch(w, std::max(h->Settings.SeriesBatchSnapshots, 256), &done);
    if (rc != SQLITE_OK) {
        const std::string why = std::string("filling in the site series failed (") + sqlite3_errstr(rc) + ")";
        Pause(h, w);
        if (!w->PauseReported) AddMessage(h, why + "; archiving paused, retried in " + RetryText(h));
        w->PauseReported = true;
        return;
    }
    if (done)
        AddMessage(h, "the site series lacked " + std::to_string(w->RepairAdded) +
                          " readings of the archive; they are filled in");
}

// Gives up at shut-down while paused: what is held and queued is not archived.
static void GiveUpAtStop(CHistory* h) {
    long long lost = 0;
    {
        std::lock_guard<std::mutex> lock(h->Lock);
        lost = h->Status.Queued;
    }
    AddMessage(h, "stopped while paused: " + std::to_string(lost) + " snapshots not archived");
}

static void WriterMain(CHistory* h) {
    HistoryYieldToFrames();
    CArchiveWriter w;
    const COpenResult opened = TakeWriterLock(h) ? StartArchive(h, &w, false) : OPEN_FAILED;
    if (opened == OPEN_RETRY) {
        w.PauseReported = true;  // StartArchive said so
        Pause(h, &w);
    }
    if (opened == OPEN_OK) SetState(h, HISTORY_ARCHIVING);
    bool off = opened == OPEN_FAILED;
    for (;;) {
        if (off) {
            RefuseAll(h, &w);
            std::unique_lock<std::mutex> lock(h->Lock);
            h->Wake.wait(lock, [h] { return h->StopRequested; });
            break;
        }
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(h->Lock);
            if (w.Paused) {
                // A stop cuts the pause short: one more try, then give up.
                h->Wake.wait_until(lock, w.RetryAt, [h] { return h->StopRequested; });
            } else if (!w.Held) {
                if (h->Queue.empty() && !w.RetentionActive && !w.RepairActive) {
                    h->Idle.notify_all();
                    h->Wake.wait(lock, [h] { return !h->Queue.empty() || h->StopRequested; });
                }
                if (!h->Queue.empty()) {
                    w.Held = std::move(h->Queue.front());
                    h->Queue.pop_front();
                }
            }
            stopping = h->StopRequested;
            if (stopping && h->Queue.empty() && !w.Held) break;
        }
        if (w.Paused) {
            const COpenResult again = StartArchive(h, &w, true);
            if (again != OPEN_OK) {
                if (again != OPEN_FAILED && stopping) GiveUpAtStop(h);
                if (again == OPEN_FAILED || stopping) {
                    off = true;
                    continue;
                }
                Pause(h, &w);
                continue;
            }
            w.Paused = false;
            SetState(h, HISTORY_ARCHIVING);
            if (w.PauseReported && !w.Held) {
                // Nothing waits to show it works: say so now.
                AddMessage(h, "archiving resumed");
                w.PauseReported = false;
            }
        }
        if (w.Held) {
            if (!CommitHeld(h, &w)) {
                off = true;
            } else if (w.Paused && stopping) {
                GiveUpAtStop(h);
                off = true;
            }
        } else if (w.RetentionActive && !stopping) {
            RunRetentionBatch(h, &w);
        } else if (w.RepairActive && !stopping) {
            RunRepairBatch(h, &w);
        }
    }
    CloseArchive(&w);
    if (h->LockFd >= 0) close(h->LockFd);  // the lock goes with it
    h->LockFd = -1;
    std::lock_guard<std::mutex> lock(h->Lock);
    h->Idle.notify_all();
}

// ---- The frame thread's side ----------------------------------------------------------------------

CHistory* HistoryStart(const CHistorySettings& settings) {
    CHistory* h = new CHistory;
    h->Settings = settings;
    if (h->Settings.QueueSnapshots < 1) h->Settings.QueueSnapshots = 1;
    if (h->Settings.RetryDelayMs < 0) h->Settings.RetryDelayMs = 0;
    if (h->Settings.RetentionBatchReadings < 1) h->Settings.RetentionBatchReadings = 1;
    if (h->Settings.SeriesBatchSnapshots < 1) h->Settings.SeriesBatchSnapshots = 1;
    h->Thread = std::thread(WriterMain, h);
    return h;
}

CHistoryQueueResult HistoryQueueSnapshot(CHistory* h, CArchiveSnapshot&& snapshot) {
    CHistoryQueueResult result = HISTORY_QUEUED;
    {
        std::lock_guard<std::mutex> lock(h->Lock);
        if (h->Status.State == HISTORY_OFF || h->StopRequested) {
            result = HISTORY_NOT_ARCHIVING;
        } else if (h->Status.Queued >= h->Settings.QueueSnapshots) {
            result = HISTORY_QUEUE_FULL;
            if (!h->Refusing)
                h->Messages.push_back("history: the archive queue is full (" +
                                      std::to_string(h->Settings.QueueSnapshots) +
                                      " snapshots); new snapshots are not archived until it drains");
        } else {
            h->Queue.push_back(std::move(snapshot));
            h->Status.Queued++;
        }
        h->Refusing = result != HISTORY_QUEUED;
        if (h->Refusing) h->Status.RefusedSnapshots++;
    }
    if (result == HISTORY_QUEUED) h->Wake.notify_one();
    return result;
}

void HistoryTakeMessages(CHistory* h, std::vector<std::string>* messages) {
    std::vector<std::string> taken;
    {
        std::lock_guard<std::mutex> lock(h->Lock);
        if (h->Messages.empty()) return;
        taken.swap(h->Messages);
    }
    for (std::string& m : taken) messages->push_back(std::move(m));
}

CHistoryStatus HistoryGetStatus(CHistory* h) {
    std::lock_guard<std::mutex> lock(h->Lock);
    return h->Status;
}

bool HistoryWaitIdle(CHistory* h, int timeoutMs) {
    std::unique_lock<std::mutex> lock(h->Lock);
    return h->Idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [h] {
        return h->Status.Queued == 0 && h->Status.State != HISTORY_STARTING;
    });
}

void HistoryStop(CHistory* h, std::vector<std::string>* lastMessages) {
    {
        std::lock_guard<std::mutex> lock(h->Lock);
        h->StopRequested = true;
    }
    h->Wake.notify_all();
    h->Thread.join();
    if (lastMessages) HistoryTakeMessages(h, lastMessages);
    delete h;
}
