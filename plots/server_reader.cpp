// The server file's reader thread: it scans server_data/server_data.txt into
// record fields as soon as the file changes, so that the frame whose re-read
// is due finds the lines ready instead of reading ten thousand of them itself.
//
// Sections: the file's identity · the thread · hand-over
//
// The thread only reads and scans: what the lines become (the duplicate
// test, the snapshot, the colours) is decided by ReadServerData on the frame
// thread, by the same rules as for lines it reads itself. A scan is handed
// over only when the file the frame sees is the one scanned: same device,
// inode, size and change times, the same before and after the scan (a file
// written while it was scanned is scanned again). File times advance in
// steps of a few milliseconds, so a file rewritten in place with the same
// size within one step would look unchanged: a file is scanned only once its
// last change is MIN_AGE_NS old, after which any change moves its time on.
// Anything else, or no scan ready, and the frame reads the file itself as
// before.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "plots/plots.h"

namespace {

const char SERVER_DIR[] = "server_data";
const char SERVER_FILE[] = "server_data/server_data.txt";
constexpr int WAIT_WATCHED_MS = 1000;   // wait between looks while the directory is watched
constexpr int WAIT_UNWATCHED_MS = 50;   // wait between looks without a watch
constexpr long long MIN_AGE_NS = 25000000;  // a file's last change at least this old before it is scanned

// ---- The file's identity -----------------------------------------------------------

struct CFileId {
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = -1;
    long MtimeS = 0, MtimeNs = 0, CtimeS = 0, CtimeNs = 0;
    bool operator==(const CFileId&) const = default;
};

CFileId IdOf(const struct stat& st) {
    CFileId id;
    id.Dev = st.st_dev;
    id.Ino = st.st_ino;
    id.Size = st.st_size;
    id.MtimeS = st.st_mtim.tv_sec;
    id.MtimeNs = st.st_mtim.tv_nsec;
    id.CtimeS = st.st_ctim.tv_sec;
    id.CtimeNs = st.st_ctim.tv_nsec;
    return id;
}

// ---- The thread --------------------------------------------------------------------

struct CServerReader {
    std::thread Thread;
    std::atomic<bool> Stop{false};
    int WakeFd = -1;          // eventfd: StopServerFileReader wakes the thread
    std::mutex Lock;          // guards the four below, held only to swap
    bool Ready = false;       // a scan waits to be taken
    CFileId ReadyId;          // the file it was scanned from
    std::vector<CRecordFields> ReadyRecords;
    unsigned long long Scans = 0;  // files scanned whole
};

CServerReader* Reader = nullptr;  // set by StartServerFileReader, cleared by StopServerFileReader
unsigned long long ScansTaken = 0;  // scans handed over to a re-read (frame thread)

enum { SCAN_DONE, SCAN_AGAIN, SCAN_REFUSED };

// Scans the file whole: SCAN_DONE, SCAN_AGAIN when it changed meanwhile,
// SCAN_REFUSED when it cannot be opened (not tried again until it changes).
int ScanWhole(CFileId* id, std::vector<CRecordFields>* records) {
    std::FILE* file = std::fopen(SERVER_FILE, "r");
    if (file == nullptr) return SCAN_REFUSED;
    struct stat before, after;
    bool same = fstat(fileno(file), &before) == 0;
    if (same) {
        records->clear();
        records->reserve(static_cast<size_t>(before.st_size / 32 + 1));
        ScanServerLines(file, nullptr, records);
        same = fstat(fileno(file), &after) == 0 && IdOf(before) == IdOf(after);
    }
    std::fclose(file);
    // The name may already lead to a newer file: then that one is scanned next.
    *id = IdOf(before);
    return same ? SCAN_DONE : SCAN_AGAIN;
}

void ReaderMain(CServerReader* r) {
    const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int watch = -1;
    bool scanned = false;
    CFileId scannedId;
    while (!r->Stop.load()) {
        if (notify >= 0 && watch < 0)
            watch = inotify_add_watch(notify, SERVER_DIR,
                                      IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE_SELF |
                                          IN_MOVE_SELF);
        struct stat st;
        if (stat(SERVER_FILE, &st) == 0 && (!scanned || !(IdOf(st) == scannedId))) {
            timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            const long long age = (now.tv_sec - st.st_mtim.tv_sec) * 1000000000LL + (now.tv_nsec - st.st_mtim.tv_nsec);
            if (age < 0) {
                // Changed "in the future" (a clock set back, a time given by
                // hand): a change after a scan could keep the time. Not scanned.
                scanned = true;
                scannedId = IdOf(st);
                continue;
            }
            if (age < MIN_AGE_NS) {
                const timespec rest = {0, static_cast<long>(MIN_AGE_NS - age)};
                nanosleep(&rest, nullptr);
                continue;  // and look again
            }
            CFileId id;
            std::vector<CRecordFields> records;
            const int scan = ScanWhole(&id, &records);
            if (scan == SCAN_DONE) {
                scanned = true;
                scannedId = id;
                std::lock_guard<std::mutex> hold(r->Lock);
                r->Ready = true;
                r->ReadyId = id;
                r->ReadyRecords.swap(records);
                ++r->Scans;
            } else if (scan == SCAN_REFUSED) {
                scanned = true;
                scannedId = IdOf(st);
            }
            if (scan != SCAN_REFUSED) continue;  // look again at once: the file may have changed meanwhile
        }
        pollfd fds[2] = {{r->WakeFd, POLLIN, 0}, {notify, POLLIN, 0}};
        const int n = watch >= 0 ? 2 : 1;
        poll(fds, n, watch >= 0 ? WAIT_WATCHED_MS : WAIT_UNWATCHED_MS);
        if (n == 2 && (fds[1].revents & POLLIN) != 0) {
            // Drain the events; which of them came does not matter, the
            // file's identity decides. The directory gone or moved ends the watch.
            alignas(inotify_event) char buffer[4096];
            ssize_t got;
            while ((got = read(notify, buffer, sizeof buffer)) > 0) {
                for (char* p = buffer; p < buffer + got;) {
                    const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
                    if ((e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0 && e->wd == watch) {
                        inotify_rm_watch(notify, watch);
                        watch = -1;
                    }
                    p += sizeof(inotify_event) + e->len;
                }
            }
        }
    }
    if (notify >= 0) close(notify);
}

}  // namespace

// ---- Hand-over ----------------------------------------------------------------------

void StartServerFileReader() {
    if (Reader != nullptr) return;
    CServerReader* r = new CServerReader;
    r->WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (r->WakeFd < 0) {
        delete r;
        return;  // the frame reads the file itself, as without the thread
    }
    r->Thread = std::thread(ReaderMain, r);
    Reader = r;
}

void StopServerFileReader() {
    CServerReader* r = Reader;
    if (r == nullptr) return;
    Reader = nullptr;
    r->Stop.store(true);
    const uint64_t one = 1;
    if (write(r->WakeFd, &one, sizeof one) < 0) {}
    r->Thread.join();
    close(r->WakeFd);
    delete r;
}

// Whether the reader holds a finished scan of the file as it stands now; the
// caller holds r->Lock.
static bool HoldsScanOfFileNow(const CServerReader* r) {
    struct stat st;
    return r->Ready && stat(SERVER_FILE, &st) == 0 && r->ReadyId == IdOf(st);
}

bool TakeScannedServerFile(std::vector<CRecordFields>* records) {
    CServerReader* r = Reader;
    if (r == nullptr) return false;
    std::lock_guard<std::mutex> hold(r->Lock);
    if (!HoldsScanOfFileNow(r)) return false;
    r->Ready = false;
    records->swap(r->ReadyRecords);
    r->ReadyRecords.clear();
    ++ScansTaken;
    return true;
}

unsigned long long ServerFileScansTaken() { return ScansTaken; }

bool ServerFileScanned() {
    CServerReader* r = Reader;
    if (r == nullptr) return false;
    std::lock_guard<std::mutex> hold(r->Lock);
    return HoldsScanOfFileNow(r);
}
