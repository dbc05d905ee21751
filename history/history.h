// The reading archive: every snapshot the chart accepts is appended to an
// SQLite database by a writer thread; readers bring snapshots and site series
// back; the export command writes the archive as a data file or a CSV file.
//
// Sections: records · time texts · archive writer · readers · export command
//
// Threads: the frame thread only queues snapshots and polls messages and
// status (each a short lock). The writer thread owns its sqlite3 handle; each
// reader record owns its own handle and is used by one thread at a time.
// Nothing here reaches the program's state record: the shell copies what it
// needs into these records.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// ---- Records ----------------------------------------------------------------------

// One site's reading, exactly as read from a data file line. Date and Time
// both empty stand for the snapshot's own (a line's texts carry on to the
// next line, so a reading never has empty texts under a stamped snapshot).
struct CArchiveReading {
    std::string Name;  // site name: CP932 bytes as read
    std::string Date;  // date text as read ("2024/05/01"); see above
    std::string Time;  // time text as read ("12:00:00")
    double Temp = 0;   // dry-bulb temperature, °C
    double RH = 0;     // relative humidity, %
};

// One snapshot handed to the writer, passed by value.
struct CArchiveSnapshot {
    std::string Date;                       // the snapshot's date text
    std::string Time;                       // the snapshot's time text
    long long ArrivalTime = 0;              // local wall-clock seconds (HistoryLocalNow) at the read
    std::vector<CArchiveReading> Readings;  // in the order read
};

// ---- Time texts -------------------------------------------------------------------
// Sortable times are local wall-clock seconds: the seconds from 1970-01-01
// 00:00:00 to the date and time as written, with no time zone applied, so a
// text and the clock of the PC that read it count alike.

// Seconds of "YYYY/MM/DD" or "YYYY-MM-DD" with "HH:MM" or "HH:MM:SS"; false
// (and *seconds untouched) when either text is not exactly one of those or
// names no real day or time.
bool HistoryParseStamp(std::string_view date, std::string_view time, long long* seconds);
// Seconds of one text "date time" (one or more spaces between), as the
// export's --from and --to take it.
bool HistoryParseDateTime(std::string_view text, long long* seconds);
// "YYYY/MM/DD HH:MM:SS" of a sortable time.
std::string HistoryFormatTime(long long seconds);
// The sortable time of the local clock now.
long long HistoryLocalNow();

// Lowers the calling thread's scheduling priority (nice 10): the archive's
// threads give way to the frame thread when the cores are busy. Called by
// every thread that reads or writes the archive.
void HistoryYieldToFrames();

// ---- Archive writer ----------------------------------------------------------------

constexpr char HISTORY_DEFAULT_PATH[] = "history/history.db";

// What the writer is given at start.
struct CHistorySettings {
    std::string Path = HISTORY_DEFAULT_PATH;  // the folder is made when missing
    int KeepDays = 0;                         // days of readings kept; 0 = kept for ever
    int QueueSnapshots = 64;                  // snapshots the queue holds before it refuses
    int RetryDelayMs = 60000;                 // pause after a write error, milliseconds
    int RetentionIntervalSeconds = 3600;      // least time between retention runs, in ArrivalTime seconds
    int RetentionBatchReadings = 20000;       // most readings one retention transaction deletes
    int SeriesBatchSnapshots = 64;            // snapshots moved into the by-site table at a time
    // true: every commit reaches the disk before the next (a power cut loses
    // nothing committed); false: only checkpoints do (a killed process still
    // loses nothing committed, a power cut may lose the last minutes).
    bool SyncEveryCommit = true;
};

// What the writer is doing. Set by the writer thread, read by anyone.
enum CHistoryState {
    HISTORY_STARTING,   // opening the archive
    HISTORY_ARCHIVING,  // writing what is queued
    HISTORY_PAUSED,     // a write failed; retried after RetryDelayMs
    HISTORY_OFF,        // no archive for this run (see the messages)
};

// Counters of the writer, a copy taken under its lock.
struct CHistoryStatus {
    CHistoryState State = HISTORY_STARTING;
    long long CommittedSnapshots = 0;  // committed by this writer since start
    long long CommittedReadings = 0;
    long long RefusedSnapshots = 0;  // queue full or archive off
    long long DeletedSnapshots = 0;  // by retention since start
    long long AlreadyArchivedSnapshots = 0;  // dropped: the same as the archive's newest row
    int Queued = 0;                  // snapshots waiting, the one being written included
};

// What HistoryQueueSnapshot did with the snapshot.
enum CHistoryQueueResult {
    HISTORY_QUEUED,      // the writer has it
    HISTORY_QUEUE_FULL,  // refused: the writer is behind or paused
    HISTORY_NOT_ARCHIVING,  // refused: no archive for this run
};

struct CHistory;  // the writer: its queue, thread and counters

// Starts the writer thread, which opens (or sets aside and recreates) the
// archive; returns at once. Never null.
CHistory* HistoryStart(const CHistorySettings& settings);
// Hands a snapshot to the writer without waiting (frame thread).
CHistoryQueueResult HistoryQueueSnapshot(CHistory* history, CArchiveSnapshot&& snapshot);
// Moves the writer's pending messages (one line each, ASCII) into *messages.
void HistoryTakeMessages(CHistory* history, std::vector<std::string>* messages);
// The writer's counters now.
CHistoryStatus HistoryGetStatus(CHistory* history);
// Waits up to timeoutMs until every queued snapshot is committed or refused;
// true when the queue is empty (tests, benchmarks; not for the frame thread).
bool HistoryWaitIdle(CHistory* history, int timeoutMs);
// Writes what is still queued (one more try when paused), stops the thread,
// closes the archive and frees the record. Messages not yet taken are dropped
// unless *lastMessages is given.
void HistoryStop(CHistory* history, std::vector<std::string>* lastMessages);

// ---- Readers ------------------------------------------------------------------------

// Results of the readers.
enum CHistoryReadResult {
    HISTORY_READ_OK = 0,
    HISTORY_READ_CANCELLED = 1,  // CHistoryProgress::Cancel was set
    HISTORY_READ_ERROR = -1,     // see the reader's message
};

// Shared between the thread that reads and the one that watches.
struct CHistoryProgress {
    std::atomic<float> Fraction{0.0f};  // 0..1 of the reading done; set by the reader
    std::atomic<bool> Cancel{false};    // set by the watcher to stop the reading
};

// One reloaded point: the reading without its texts.
struct CHistoryPoint {
    int Site;     // place in CHistoryReload::SiteNames
    double Temp;  // °C
    double RH;    // %
};

// One reloaded snapshot; its points are Points[FirstPoint .. FirstPoint + PointCount).
struct CHistoryReloadSnapshot {
    std::string Date;    // the snapshot's date text
    std::string Time;    // the snapshot's time text
    long long SortTime;  // sortable time
    int FirstPoint;
    int PointCount;
};

// Snapshots brought back at start, oldest first.
struct CHistoryReload {
    std::vector<std::string> SiteNames;  // CP932 bytes
    std::vector<CHistoryReloadSnapshot> Snapshots;
    std::vector<CHistoryPoint> Points;  // each snapshot's points in the order read
    long long SkippedReadings = 0;      // readings left out: their site row is missing
    long long FutureSnapshots = 0;      // snapshots left out: stamped later than now (see HistoryReloadAt)
    long long NewestFuture = 0;         // sortable time of the newest of them
};

// One reading of a site series.
struct CHistorySample {
    long long SortTime;  // sortable time of the reading
    double Temp;         // °C
    double RH;           // %
};

// One site's readings in a time window.
struct CHistorySiteSamples {
    std::string Name;  // CP932 bytes
    std::vector<CHistorySample> Samples;
};

struct CHistoryReader;  // a read-only connection and its prepared statements

// Opens the archive for reading. Null when there is none (*message empty) or
// it cannot be read (*message says why).
CHistoryReader* HistoryOpenReader(const char* path, std::string* message);
// Closes a reader.
void HistoryCloseReader(CHistoryReader* reader);
// The last error of a reader, for its caller's message.
const std::string& HistoryReaderMessage(const CHistoryReader* reader);
// The snapshots whose sortable time lies within hours of the newest one not
// in the future (see HistoryReloadAt), oldest first (ties in archive order),
// replacing *out. hours <= 0 reads none. Readings without a site row are
// left out and counted.
CHistoryReadResult HistoryReload(CHistoryReader* reader, double hours, CHistoryReload* out,
                                 CHistoryProgress* progress);
// Stamps up to this far past the local clock count as now (two clocks
// disagree by that much); later ones are in the future.
constexpr long long HISTORY_FUTURE_TOLERANCE_SECONDS = 600;
// HistoryReload with the local clock's now given: the window ends at the
// newest snapshot stamped no later than now + HISTORY_FUTURE_TOLERANCE_SECONDS;
// later ones are left out and counted in FutureSnapshots.
CHistoryReadResult HistoryReloadAt(CHistoryReader* reader, double hours, long long now, CHistoryReload* out,
                                   CHistoryProgress* progress);
// One site's readings with from <= sortable time <= to, oldest first.
CHistoryReadResult HistorySiteSeries(CHistoryReader* reader, std::string_view siteName, long long from,
                                     long long to, std::vector<CHistorySample>* out);
// Every archived site's readings with from <= sortable time <= to (sites in
// the order first archived; sites without readings there left out).
CHistoryReadResult HistorySitesWindow(CHistoryReader* reader, long long from, long long to,
                                      std::vector<CHistorySiteSamples>* out);
// Every archived site's name (CP932 bytes), in the order first archived.
CHistoryReadResult HistorySiteNames(CHistoryReader* reader, std::vector<std::string>* names);
// Sortable time of the newest archived snapshot; false when there is none.
bool HistoryNewestTime(CHistoryReader* reader, long long* sortTime);

// ---- Export command ------------------------------------------------------------------

// What the command line asks for.
enum CHistoryAction {
    HISTORY_ACTION_NONE,    // no history option: the chart starts
    HISTORY_ACTION_HELP,    // --help
    HISTORY_ACTION_EXPORT,  // --export FILE
};

enum CHistoryExportFormat {
    HISTORY_EXPORT_TXT,  // a saved data file the settings dialog loads
    HISTORY_EXPORT_CSV,  // UTF-8 with derived values
};

// A parsed command line.
struct CHistoryCommand {
    CHistoryAction Action = HISTORY_ACTION_NONE;
    std::string File;  // --export FILE
    CHistoryExportFormat Format = HISTORY_EXPORT_TXT;
    bool HasFrom = false;
    bool HasTo = false;
    long long From = 0;  // sortable time, inclusive
    long long To = 0;    // sortable time, inclusive
    bool IpColumns = false;  // --units IP: a .csv gets IP columns after its SI ones
};

// Exit codes of the command.
constexpr int HISTORY_EXIT_OK = 0;
constexpr int HISTORY_EXIT_FAILED = 1;  // I/O or database error
constexpr int HISTORY_EXIT_USAGE = 2;   // bad arguments

// ---- Command-line options (the export's and the report's) ----

// One option a command takes: "--name VALUE" or "--name=VALUE", or a flag
// given alone ("--help").
struct CHistoryOption {
    const char* Name;
    int Id;     // the command's own number for it, never 0
    bool Flag;  // takes no value
};
// What a command makes of one option it was given.
enum : int {
    HISTORY_OPTION_TAKEN = 0,     // taken
    HISTORY_OPTION_REPEATED = 1,  // given before: "an option is given twice"
    HISTORY_OPTION_WRONG = 2,     // refused, with *error
};
// The Id of the option an argument names, 0 for none; an option's value
// after '=' goes to *value with *hasValue true.
int HistoryOptionOf(std::string_view arg, const CHistoryOption* options, size_t count, std::string_view* value,
                    bool* hasValue);
// Walks the arguments in order, handing each option and its value (empty
// for a flag) to take. An argument that is no option, an option without its
// value, an option take calls repeated and one it refuses end the walk:
// HISTORY_EXIT_USAGE with *error; HISTORY_EXIT_OK once every one is taken.
int HistoryWalkOptions(int argc, const char* const* argv, const CHistoryOption* options, size_t count,
                       const std::function<int(int id, std::string_view value, std::string* error)>& take,
                       std::string* error);

// Takes the value of --from or --to into *text, *has marking it given:
// HISTORY_OPTION_TAKEN, or HISTORY_OPTION_REPEATED when it was given before.
int HistoryTakeTimeOption(bool* has, std::string* text, std::string_view value);
// The sortable times of the --from and --to texts given: HISTORY_EXIT_OK, or
// HISTORY_EXIT_USAGE with *error (a text that is no date and time, --from
// after --to).
int HistoryReadPeriod(bool hasFrom, const std::string& fromText, long long* from, bool hasTo,
                      const std::string& toText, long long* to, std::string* error);

// Parses the arguments after the program name. HISTORY_EXIT_OK with the
// action, or HISTORY_EXIT_USAGE with *error saying what is wrong.
int ParseHistoryCommand(int argc, const char* const* argv, CHistoryCommand* command, std::string* error);
// The usage text --help prints.
const char* HistoryUsage();
// The formula index (0..3) of system/config.ini-style file, section [dialog],
// key formula, clamped as the settings loader does; 0 when missing.
int HistoryConfiguredFormula(const char* configPath);
// Writes the archive's snapshots within the command's window to its file,
// atomically. formula: 0 Tetens, 1 Wagner, 2 Goff-Gratch, 3 Wexler-Hyland.
// HISTORY_EXIT_OK, or HISTORY_EXIT_FAILED with *message. *notes gets remarks
// worth printing on success (rows written, readings the format cannot hold).
int HistoryExport(const char* archivePath, const CHistoryCommand& command, int formula, std::string* message,
                  std::string* notes);
// The command-line entry, called by main before anything else: *handled = 1
// and the exit code when the arguments ask for a history action, else
// *handled = 0 (and the chart starts as usual).
int RunHistoryCommand(int argc, char** argv, int* handled);
