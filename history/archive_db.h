// What the archive's writer and readers share: the schema's identity and the
// check of an open database against it. Private to history/.
#pragma once

#include <sqlite3.h>

#include <string>

constexpr int ARCHIVE_SCHEMA_VERSION = 2;          // PRAGMA user_version of this schema
constexpr int ARCHIVE_APPLICATION_ID = 0x4D7A4831; // PRAGMA application_id: "MzH1"

// What an open database holds.
enum CArchiveKind {
    ARCHIVE_OURS,     // this schema version
    ARCHIVE_EMPTY,    // no tables, no version: a new archive may be made in it
    ARCHIVE_FOREIGN,  // another schema, an older version or another program's database
    ARCHIVE_NEWER,    // ours, from a newer version of the program: left as it is
    ARCHIVE_UNREADABLE,  // not a database, or reading its header failed (see rc)
};

// Reads the database's identity; *why says what was found when it is not
// ours, *rc the SQLite result of a failed read.
CArchiveKind ArchiveKindOf(sqlite3* db, std::string* why, int* rc);
// "message (SQLite's words)" for a failed call on db.
std::string ArchiveError(sqlite3* db, const char* what);
// Opens the archive for reading: read-write where its folder can be written
// (only a writable connection may recover a crashed WAL), else read-only by
// URI (mode=ro, then immutable=1 when no WAL index can be had). The SQLite
// result; *db is set (to be closed) either way.
int ArchiveOpenForReading(const char* path, sqlite3** db);
