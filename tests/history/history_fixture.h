// Shared set-up of the archive tests: a fresh working directory per test,
// snapshots made from a few numbers, a writer run to completion, direct SQL
// on the archive file, and child processes that report through a pipe.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "history/history.h"

namespace fs = std::filesystem;

inline const char ARCHIVE[] = "history/history.db";

// Site names with CP932 characters whose trail byte is 0x5C ('\'): 表, ソ, 能,
// 十, 予 (and one ending in it, where a byte-wise cut or escape would break).
inline const std::vector<std::string>& TrailByteNames() {
    static const std::vector<std::string> names = {
        "\x95\x5c\x8e\xa6",  // 表示
        "\x83\x5c\x81\x5b\x83\x89",  // ソーラ
        "\x94\x5c\x97\xcd",          // 能力
        "room\x8f\x5c",              // room十
        "\x97\x5c\x94\xf5-2",        // 予備-2
    };
    return names;
}

// "2024/05/DD HH:MM:SS" of a count of seconds from 2024/05/01 00:00:00.
inline void StampOf(long long second, std::string* date, std::string* time) {
    char d[32], t[32];
    std::snprintf(d, sizeof d, "2024/05/%02lld", 1 + second / 86400);
    std::snprintf(t, sizeof t, "%02lld:%02lld:%02lld", second / 3600 % 24, second / 60 % 60, second % 60);
    *date = d;
    *time = t;
}

// Sortable time of 2024/05/01 00:00:00.
inline long long May1() {
    long long t = 0;
    HistoryParseStamp("2024/05/01", "00:00:00", &t);
    return t;
}

// A snapshot at `second` after May 1 with `sites` readings of names "site-N"
// (or the given names), values derived from the numbers so each is distinct.
inline CArchiveSnapshot MakeSnapshot(long long second, int sites, const std::vector<std::string>* names = nullptr) {
    CArchiveSnapshot s;
    StampOf(second, &s.Date, &s.Time);
    s.ArrivalTime = May1() + second;
    for (int i = 0; i < sites; ++i) {
        CArchiveReading r;
        r.Name = names ? (*names)[static_cast<size_t>(i) % names->size()] : "site-" + std::to_string(i);
        r.Date = s.Date;
        r.Time = s.Time;
        r.Temp = -10.0 + static_cast<double>((second / 10 + i * 7) % 500) * 0.1;
        r.RH = 20.0 + static_cast<double>((second / 10 + i) % 70) + 0.25;
        s.Readings.push_back(r);
    }
    return s;
}

// Runs a writer over the snapshots to the end; its messages in *messages.
inline CHistoryStatus WriteSnapshots(const CHistorySettings& settings, const std::vector<CArchiveSnapshot>& snapshots,
                                     std::vector<std::string>* messages) {
    CHistory* h = HistoryStart(settings);
    for (const CArchiveSnapshot& s : snapshots) {
        CArchiveSnapshot copy = s;
        while (HistoryQueueSnapshot(h, std::move(copy)) == HISTORY_QUEUE_FULL) {
            usleep(1000);
            copy = s;
        }
    }
    EXPECT_TRUE(HistoryWaitIdle(h, 30000));
    const CHistoryStatus status = HistoryGetStatus(h);
    HistoryStop(h, messages);
    return status;
}

// Settings for a test archive: no fsync per commit (tests write much), a short retry.
inline CHistorySettings TestSettings() {
    CHistorySettings s;
    s.Path = ARCHIVE;
    s.SyncEveryCommit = false;
    s.RetryDelayMs = 100;
    return s;
}

// Runs one SQL query on the archive file; the rows' columns as text (blobs as bytes).
inline std::vector<std::vector<std::string>> Query(const std::string& path, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    if (!fs::exists(path)) return rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);  // may recover a crashed WAL
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    int rc;
    while (stmt && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const char* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, c));
            row.push_back(bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, c))) : "");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

inline long long QueryNumber(const std::string& path, const std::string& sql) {
    const auto rows = Query(path, sql);
    return rows.empty() || rows[0].empty() ? -1 : std::stoll(rows[0][0]);
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files in the folder whose names start with the prefix.
inline std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

// Each test in a fresh working directory (open to every user: some children
// drop to an unprivileged user).
class HistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/mz_history_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        fs::permissions(Dir, fs::perms::all);
        SavedDir = fs::current_path();
        fs::current_path(Dir);
    }
    void TearDown() override {
        fs::current_path(SavedDir);
        std::error_code ignored;
        for (const auto& e : fs::recursive_directory_iterator(Dir, ignored))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(Dir, ignored);
    }
    fs::path Dir;
    fs::path SavedDir;
};

// Lines a child process wrote to a pipe, read until it closed; and its wait status.
struct CChildReport {
    std::vector<std::string> Lines;
    int Status = -1;
};

// Runs body in a child process whose lines (written with ChildSay) come back.
template <class F>
CChildReport RunChild(F body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        _exit(body(fds[1]));
    }
    close(fds[1]);
    CChildReport report;
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    waitpid(child, &report.Status, 0);
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        report.Lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return report;
}

// One line from a child to the parent.
inline void ChildSay(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(99);
}
