// Archives for the tests and benchmarks, written through the program's own
// archive writer (history/).
#pragma once

#include <string>
#include <vector>

#include "history/history.h"

// A snapshot taken at sortable time t with these readings (name, °C, %).
struct CTestReading {
    std::string Name;
    double Temp;  // °C
    double RH;    // %
};
CArchiveSnapshot ArchiveSnapshotAt(long long t, const std::vector<CTestReading>& readings);
// Writes the snapshots to the archive at path (made when missing) and waits
// until all are committed; the writer's messages go to *messages. False when
// one was refused or not committed in time.
bool WriteArchive(const std::string& path, const std::vector<CArchiveSnapshot>& snapshots,
                  std::vector<std::string>* messages);
// Writes count snapshots of `sites` sites ("site-0000", ...) every step
// seconds from sortable time first, values wandering in a daily wave, in
// batches so memory stays small. Seconds taken.
double WriteWaveArchive(const std::string& path, int sites, long long first, long long count, long long step);
// The same archive, made once and kept: when dir/complete is missing, dir is
// made afresh and a child process (so that its memory is not this process's)
// writes dir/history/history.db, saying on the standard error how long it
// took; then dir/complete marks it done. False when it could not be made.
bool KeepWaveArchive(const std::string& dir, int sites, long long first, long long count, long long step);
// The wave's reading of site i at sortable time t.
CTestReading WaveReading(int site, long long t);
