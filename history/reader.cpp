// The archive's readers: the reload of the last hours at start, one site's
// series for a trend, every site's readings of a window. Each reader has its
// own read-only connection; each call reads inside one read transaction, so it
// sees one committed state while the writer goes on appending (WAL).
//
// Sections: opening · reload · site series
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "history/archive_db.h"
#include "history/history.h"

// ---- Opening ---------------------------------------------------------------------------

struct CHistoryReader {
    sqlite3* Db = nullptr;
    sqlite3_stmt* Begin = nullptr;
    sqlite3_stmt* End = nullptr;
    sqlite3_stmt* Newest = nullptr;
    sqlite3_stmt* NewestUpTo = nullptr;
    sqlite3_stmt* Future = nullptr;
    sqlite3_stmt* Sites = nullptr;
    sqlite3_stmt* Snapshots = nullptr;
    sqlite3_stmt* Readings = nullptr;
    sqlite3_stmt* SiteByName = nullptr;
    sqlite3_stmt* Series = nullptr;
    sqlite3_stmt* SeriesTail = nullptr;
    std::string Message;  // the last error
};

namespace {

struct CReaderSql {
    sqlite3_stmt* CHistoryReader::*Member;
    const char* Sql;
};

const CReaderSql READER_STATEMENTS[] = {
    {&CHistoryReader::Begin, "BEGIN"},
    {&CHistoryReader::End, "COMMIT"},
    {&CHistoryReader::Newest, "SELECT max(sort_time) FROM snapshot"},
    {&CHistoryReader::NewestUpTo, "SELECT max(sort_time) FROM snapshot WHERE sort_time <= ?1"},
    {&CHistoryReader::Future, "SELECT count(*), coalesce(max(sort_time), 0) FROM snapshot WHERE sort_time > ?1"},
    {&CHistoryReader::Sites, "SELECT id, name FROM site ORDER BY id"},
    {&CHistoryReader::Snapshots,
     "SELECT id, sort_time, date, time, readings FROM snapshot WHERE sort_time BETWEEN ?1 AND ?2"
     " ORDER BY sort_time, id"},
    {&CHistoryReader::Readings,
     "SELECT snapshot_id, site_id, temp, rh FROM reading WHERE snapshot_id BETWEEN ?1 AND ?2"},
    {&CHistoryReader::SiteByName, "SELECT id FROM site WHERE name = ?1"},
    {&CHistoryReader::Series,
     "SELECT sort_time, temp, rh FROM series WHERE site_id = ?1 AND sort_time BETWEEN ?2 AND ?3"
     " ORDER BY sort_time, snapshot_id, seq"},
    // The snapshots not yet moved into series (a few dozen at most).
    {&CHistoryReader::SeriesTail,
     "SELECT sort_time, temp, rh FROM reading WHERE snapshot_id > (SELECT upto FROM series_state)"
     " AND site_id = ?1 AND sort_time BETWEEN ?2 AND ?3 ORDER BY snapshot_id, seq"},
};

}  // namespace

void HistoryCloseReader(CHistoryReader* r) {
    if (!r) return;
    for (const CReaderSql& s : READER_STATEMENTS) sqlite3_finalize(r->*s.Member);
    if (r->Db) sqlite3_close(r->Db);
    delete r;
}

// "file:" URI of a path, every byte but the unreserved ones and '/' escaped.
static std::string FileUri(const std::string& path) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 15];
        }
    }
    return uri;
}

int ArchiveOpenForReading(const char* path, sqlite3** db) {
    *db = nullptr;
    const std::string file = path;
    const size_t slash = file.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    if (access(path, W_OK) == 0 && access(folder.c_str(), W_OK) == 0) {
        // Read-write (never used to write): after a crash only a writable
        // connection may recover the WAL index.
        return sqlite3_open_v2(path, db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    // Read-only storage (a backup, a share): WAL files that cannot be made
    // beside it are not needed to read it read-only, or, failing that, as a
    // file nobody changes.
    for (const char* flags : {"?mode=ro", "?mode=ro&immutable=1"}) {
        if (*db) sqlite3_close(*db);
        *db = nullptr;
        int rc = sqlite3_open_v2((FileUri(file) + flags).c_str(), db,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_exec(*db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return rc;
    }
    return sqlite3_errcode(*db);
}

CHistoryReader* HistoryOpenReader(const char* path, std::string* message) {
    message->clear();
    if (access(path, F_OK) != 0) return nullptr;
    CHistoryReader* r = new CHistoryReader;
    int rc = ArchiveOpenForReading(path, &r->Db);
    if (rc != SQLITE_OK) {
        *message = std::string(path) + " " + ArchiveError(r->Db, "cannot be opened");
        HistoryCloseReader(r);
        return nullptr;
    }
    sqlite3_extended_result_codes(r->Db, 1);
    sqlite3_busy_timeout(r->Db, 5000);
    std::string why;
    const CArchiveKind kind = ArchiveKindOf(r->Db, &why, &rc);
    if (kind != ARCHIVE_OURS) {
        // An empty database is no archive yet; the rest are named.
        if (kind != ARCHIVE_EMPTY) *message = std::string(path) + " " + why;
        HistoryCloseReader(r);
        return nullptr;
    }
    for (const CReaderSql& s : READER_STATEMENTS) {
        rc = sqlite3_prepare_v3(r->Db, s.Sql, -1, SQLITE_PREPARE_PERSISTENT, &(r->*s.Member), nullptr);
        if (rc != SQLITE_OK) {
            *message = std::string(path) + " " + ArchiveError(r->Db, "has a damaged schema");
            HistoryCloseReader(r);
            return nullptr;
        }
    }
    return r;
}

const std::string& HistoryReaderMessage(const CHistoryReader* r) { return r->Message; }

// Notes a failed call in the reader's message; returns the error result.
static CHistoryReadResult Fail(CHistoryReader* r, const char* what) {
    r->Message = ArchiveError(r->Db, what);
    return HISTORY_READ_ERROR;
}

// Ends the read transaction the call began (a read-only one: nothing to lose).
static void EndRead(CHistoryReader* r) {
    for (const CReaderSql& s : READER_STATEMENTS) sqlite3_reset(r->*s.Member);
    if (!sqlite3_get_autocommit(r->Db)) {
        sqlite3_step(r->End);
        sqlite3_reset(r->End);
    }
}

static bool BeginRead(CHistoryReader* r) {
    const int rc = sqlite3_step(r->Begin);
    sqlite3_reset(r->Begin);
    return rc == SQLITE_DONE;
}

// A number column: NULL stands for NaN.
static double NumberColumn(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::numeric_limits<double>::quiet_NaN();
    return sqlite3_column_double(stmt, column);
}

static std::string BytesColumn(sqlite3_stmt* stmt, int column) {
    const char* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    const int n = sqlite3_column_bytes(stmt, column);
    return bytes ? std::string(bytes, static_cast<size_t>(n)) : std::string();
}

// Newest snapshot's sortable time inside the caller's transaction.
static int NewestInRead(CHistoryReader* r, bool* any, long long* newest) {
    int rc = sqlite3_step(r->Newest);
    *any = rc == SQLITE_ROW && sqlite3_column_type(r->Newest, 0) != SQLITE_NULL;
    if (*any) *newest = sqlite3_column_int64(r->Newest, 0);
    sqlite3_reset(r->Newest);
    return rc == SQLITE_ROW ? SQLITE_OK : rc;
}

bool HistoryNewestTime(CHistoryReader* r, long long* sortTime) {
    bool any = false;
    const int rc = NewestInRead(r, &any, sortTime);
    if (rc != SQLITE_OK) Fail(r, "cannot be read");
    return rc == SQLITE_OK && any;
}

// Every site's name by its id; ids without a row map to -1.
static int ReadSites(CHistoryReader* r, std::vector<std::string>* names, std::vector<sqlite3_int64>* ids) {
    int rc;
    while ((rc = sqlite3_step(r->Sites)) == SQLITE_ROW) {
        ids->push_back(sqlite3_column_int64(r->Sites, 0));
        names->push_back(BytesColumn(r->Sites, 1));
    }
    sqlite3_reset(r->Sites);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// ---- Reload ------------------------------------------------------------------------------

// How many rows pass between two looks at the progress record.
constexpr int PROGRESS_ROWS = 16384;

CHistoryReadResult HistoryReload(CHistoryReader* r, double hours, CHistoryReload* out,
                                 CHistoryProgress* progress) {
    return HistoryReloadAt(r, hours, HistoryLocalNow(), out, progress);
}

CHistoryReadResult HistoryReloadAt(CHistoryReader* r, double hours, long long now, CHistoryReload* out,
                                   CHistoryProgress* progress) {
    *out = CHistoryReload();
    if (progress) progress->Fraction.store(0.0f);
    if (!(hours > 0)) {
        if (progress) progress->Fraction.store(1.0f);
        return HISTORY_READ_OK;
    }
    if (!BeginRead(r)) return Fail(r, "cannot be read");
    // The window ends at the newest snapshot not stamped in the future: one
    // stamp from a wrong clock must not move it away from what was archived.
    const long long latest = now > std::numeric_limits<long long>::max() - HISTORY_FUTURE_TOLERANCE_SECONDS
                                 ? std::numeric_limits<long long>::max()
                                 : now + HISTORY_FUTURE_TOLERANCE_SECONDS;
    int rc = sqlite3_bind_int64(r->Future, 1, latest);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(r->Future);
        if (rc == SQLITE_ROW) {
            out->FutureSnapshots = sqlite3_column_int64(r->Future, 0);
            out->NewestFuture = sqlite3_column_int64(r->Future, 1);
            rc = SQLITE_OK;
        }
    }
    sqlite3_reset(r->Future);
    bool any = false;
    long long newest = 0;
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(r->NewestUpTo, 1, latest);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(r->NewestUpTo);
        any = rc == SQLITE_ROW && sqlite3_column_type(r->NewestUpTo, 0) != SQLITE_NULL;
        if (any) newest = sqlite3_column_int64(r->NewestUpTo, 0);
        rc = rc == SQLITE_ROW ? SQLITE_OK : rc;
    }
    sqlite3_reset(r->NewestUpTo);
    if (rc != SQLITE_OK) {
        EndRead(r);
        return Fail(r, "cannot be read");
    }
    if (!any) {
        EndRead(r);
        if (progress) progress->Fraction.store(1.0f);
        return HISTORY_READ_OK;
    }
    const double span = std::min(hours * 3600.0, 1e15);  // seconds
    const long long cutoff = newest - static_cast<long long>(std::floor(span));

    // Sites: the points name them by their place in SiteNames.
    std::vector<sqlite3_int64> siteIds;
    rc = ReadSites(r, &out->SiteNames, &siteIds);
    sqlite3_int64 maxSiteId = 0;
    for (sqlite3_int64 id : siteIds) maxSiteId = std::max(maxSiteId, id);
    std::vector<int> siteSlot(static_cast<size_t>(maxSiteId) + 1, -1);
    for (size_t i = 0; i < siteIds.size(); ++i)
        if (siteIds[i] >= 0) siteSlot[static_cast<size_t>(siteIds[i])] = static_cast<int>(i);

    // Snapshots in time order; their points' places are known from their counts.
    sqlite3_int64 minId = std::numeric_limits<sqlite3_int64>::max(), maxId = 0;
    std::vector<sqlite3_int64> snapshotIds;
    long long total = 0;
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(r->Snapshots, 1, cutoff);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(r->Snapshots, 2, newest);
    while (rc == SQLITE_OK) {
        const int step = sqlite3_step(r->Snapshots);
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        const sqlite3_int64 id = sqlite3_column_int64(r->Snapshots, 0);
        const long long count = sqlite3_column_int64(r->Snapshots, 4);
        CHistoryReloadSnapshot s;
        s.SortTime = sqlite3_column_int64(r->Snapshots, 1);
        s.Date = BytesColumn(r->Snapshots, 2);
        s.Time = BytesColumn(r->Snapshots, 3);
        s.FirstPoint = static_cast<int>(total);
        s.PointCount = 0;  // counted as the readings come
        total += count > 0 ? count : 0;
        out->Snapshots.push_back(std::move(s));
        snapshotIds.push_back(id);
        minId = std::min(minId, id);
        maxId = std::max(maxId, id);
    }
    if (rc != SQLITE_OK || total > std::numeric_limits<int>::max()) {
        EndRead(r);
        *out = CHistoryReload();
        return Fail(r, "snapshots cannot be read");
    }
    if (out->Snapshots.empty()) {
        EndRead(r);
        if (progress) progress->Fraction.store(1.0f);
        return HISTORY_READ_OK;
    }
    // Archive ids -> place in Snapshots; ids of the range outside the window stay -1.
    std::vector<int> slotOfId(static_cast<size_t>(maxId - minId) + 1, -1);
    for (size_t i = 0; i < snapshotIds.size(); ++i)
        slotOfId[static_cast<size_t>(snapshotIds[i] - minId)] = static_cast<int>(i);
    out->Points.resize(static_cast<size_t>(total));

    // Readings in archive order: each snapshot's together, in the order read.
    rc = sqlite3_bind_int64(r->Readings, 1, minId);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(r->Readings, 2, maxId);
    sqlite3_int64 currentId = -1;
    CHistoryReloadSnapshot* current = nullptr;
    int room = 0;  // points the current snapshot may still take
    long long done = 0;
    int untilLook = PROGRESS_ROWS;
    while (rc == SQLITE_OK) {
        const int step = sqlite3_step(r->Readings);
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        const sqlite3_int64 id = sqlite3_column_int64(r->Readings, 0);
        if (id != currentId) {
            currentId = id;
            const int slot = slotOfId[static_cast<size_t>(id - minId)];
            current = slot >= 0 ? &out->Snapshots[static_cast<size_t>(slot)] : nullptr;
            const size_t next = static_cast<size_t>(slot) + 1;
            if (current) {
                const long long end = next < out->Snapshots.size() ? out->Snapshots[next].FirstPoint : total;
                room = static_cast<int>(end - current->FirstPoint);
            }
        }
        const sqlite3_int64 site = current && room > 0 ? sqlite3_column_int64(r->Readings, 1) : -1;
        const int slot = site >= 0 && site <= maxSiteId ? siteSlot[static_cast<size_t>(site)] : -1;
        if (current && room > 0 && slot < 0) {
            // No site row (removed by hand; nothing in the schema stops it):
            // the reading has no name to be drawn under.
            out->SkippedReadings++;
            room--;
        } else if (current && room > 0) {
            CHistoryPoint& p = out->Points[static_cast<size_t>(current->FirstPoint + current->PointCount)];
            p.Site = slot;
            p.Temp = NumberColumn(r->Readings, 2);
            p.RH = NumberColumn(r->Readings, 3);
            current->PointCount++;
            room--;
            done++;
        }
        if (--untilLook == 0) {
            untilLook = PROGRESS_ROWS;
            if (progress) {
                progress->Fraction.store(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
                if (progress->Cancel.load()) {
                    EndRead(r);
                    *out = CHistoryReload();
                    return HISTORY_READ_CANCELLED;
                }
            }
        }
    }
    EndRead(r);
    if (rc != SQLITE_OK) {
        *out = CHistoryReload();
        return Fail(r, "readings cannot be read");
    }
    if (progress) progress->Fraction.store(1.0f);
    return HISTORY_READ_OK;
}

// ---- Site series -------------------------------------------------------------------------

// Samples of one statement (site, from, to) appended to *out.
static int SamplesOf(sqlite3_stmt* stmt, sqlite3_int64 siteId, long long from, long long to,
                     std::vector<CHistorySample>* out) {
    int rc = sqlite3_bind_int64(stmt, 1, siteId);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(stmt, 2, from);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(stmt, 3, to);
    while (rc == SQLITE_OK) {
        const int step = sqlite3_step(stmt);
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        out->push_back({sqlite3_column_int64(stmt, 0), NumberColumn(stmt, 1), NumberColumn(stmt, 2)});
    }
    sqlite3_reset(stmt);
    return rc;
}

// One site's samples inside the caller's transaction, appended to *out in time
// order: the moved series, then the newest snapshots from reading.
static int SeriesInRead(CHistoryReader* r, sqlite3_int64 siteId, long long from, long long to,
                        std::vector<CHistorySample>* out) {
    const size_t start = out->size();
    int rc = SamplesOf(r->Series, siteId, from, to, out);
    const size_t moved = out->size();
    if (rc == SQLITE_OK) rc = SamplesOf(r->SeriesTail, siteId, from, to, out);
    // The tail is newer in the archive, but a reading's own stamp may be older.
    auto byTime = [](const CHistorySample& a, const CHistorySample& b) { return a.SortTime < b.SortTime; };
    if (moved != out->size() && !std::is_sorted(out->begin() + static_cast<long>(start), out->end(), byTime))
        std::stable_sort(out->begin() + static_cast<long>(start), out->end(), byTime);
    return rc;
}

CHistoryReadResult HistorySiteSeries(CHistoryReader* r, std::string_view siteName, long long from, long long to,
                                     std::vector<CHistorySample>* out) {
    out->clear();
    if (!BeginRead(r)) return Fail(r, "cannot be read");
    int rc = sqlite3_bind_blob(r->SiteByName, 1, siteName.empty() ? "" : siteName.data(),
                               static_cast<int>(siteName.size()), SQLITE_STATIC);
    sqlite3_int64 siteId = -1;
    if (rc == SQLITE_OK) {
        const int step = sqlite3_step(r->SiteByName);
        if (step == SQLITE_ROW) siteId = sqlite3_column_int64(r->SiteByName, 0);
        if (step != SQLITE_ROW && step != SQLITE_DONE) rc = step;
    }
    sqlite3_reset(r->SiteByName);
    if (rc == SQLITE_OK && siteId >= 0) rc = SeriesInRead(r, siteId, from, to, out);
    EndRead(r);
    if (rc != SQLITE_OK) {
        out->clear();
        return Fail(r, "a site's readings cannot be read");
    }
    return HISTORY_READ_OK;
}

CHistoryReadResult HistorySitesWindow(CHistoryReader* r, long long from, long long to,
                                      std::vector<CHistorySiteSamples>* out) {
    out->clear();
    if (!BeginRead(r)) return Fail(r, "cannot be read");
    std::vector<std::string> names;
    std::vector<sqlite3_int64> ids;
    int rc = ReadSites(r, &names, &ids);
    for (size_t i = 0; i < ids.size() && rc == SQLITE_OK; ++i) {
        CHistorySiteSamples site;
        rc = SeriesInRead(r, ids[i], from, to, &site.Samples);
        if (rc == SQLITE_OK && !site.Samples.empty()) {
            site.Name = std::move(names[i]);
            out->push_back(std::move(site));
        }
    }
    EndRead(r);
    if (rc != SQLITE_OK) {
        out->clear();
        return Fail(r, "the sites' readings cannot be read");
    }
    return HISTORY_READ_OK;
}

CHistoryReadResult HistorySiteNames(CHistoryReader* r, std::vector<std::string>* names) {
    names->clear();
    if (!BeginRead(r)) return Fail(r, "cannot be read");
    std::vector<sqlite3_int64> ids;
    const int rc = ReadSites(r, names, &ids);
    EndRead(r);
    if (rc != SQLITE_OK) {
        names->clear();
        return Fail(r, "the site names cannot be read");
    }
    return HISTORY_READ_OK;
}
