// The watch's two worker threads: one owns the excursion log, the other the
// connection to the notification service, so the log never waits for the
// bus. The frame thread hands them lines and notifications by value through
// bounded queues and never waits for either; the log's thread writes each
// line with one write and flushes the file to disk after each batch; the
// notifier sends each notification over the session bus (D-Bus, through
// GIO) with a timeout, and a stop cancels a call under way.
//
// Sections: the worker record · log lines · the log file · notifications ·
// the threads · the frame thread's side
#include <fcntl.h>
#include <gio/gio.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kit_convert.h"
#include "watch/watch.h"
#include "platform/lang.h"

namespace {

constexpr size_t NOTICE_CAPACITY = 64;   // notifications the queue holds
constexpr int RETRY_SECONDS = 5;         // between tries while the log cannot be written
constexpr size_t UNWRITTEN_MAX = 65536;  // lines kept for another try; older ones are given up
constexpr int NOTIFY_TIMEOUT_MS = 3000;  // a notification service slower than this costs the notification

// The header line; the file starts with a UTF-8 byte-order mark before it.
const char LOG_HEADER[] =
    "\xEF\xBB\xBFtime,site,event,region_set,temperature_C,rh_percent,dew_point_C,duration_s\n";

}  // namespace

// ---- The worker record --------------------------------------------------------------------

struct CWatchWorker {
    std::thread Thread;                 // the log's
    std::thread Notifier;               // the notifications'
    GCancellable* Cancel = nullptr;     // cancelled by the frame thread at the stop: ends a call under way
    std::mutex Lock;                    // guards everything below but the threads' own
    std::condition_variable Wake;       // the log's thread waits here for work or the stop
    std::condition_variable NoteWake;   // the notifier waits here for work or the stop
    std::condition_variable Idle;       // flushers wait here for the threads to be done
    std::vector<CWatchEvent> Events;    // queued lines, at most Capacity
    std::vector<CWatchNotice> Notices;  // queued notifications, at most NOTICE_CAPACITY
    size_t Capacity = 0;
    int Stop = 0;          // set by the frame thread to end the worker
    int Hold = 0;          // set by tests: the worker takes nothing from the queue
    int Busy = 0;          // set while the log's thread works on what it took
    int NoteBusy = 0;      // set while the notifier sends one
    size_t Unwritten = 0;  // lines the worker keeps for another try
    CWatchCounters Counters;
    std::string LogPath;
    int Notify = 1;
};

// ---- Log lines ------------------------------------------------------------------------------

namespace {

const char* EventName(int kind) {
    switch (kind) {
        case WATCH_EVENT_LEFT:
            return "left";
        case WATCH_EVENT_RETURNED:
            return "returned";
        case WATCH_EVENT_NO_DATA:
            return "nodata";
        case WATCH_EVENT_DATA:
            return "data";
        default:
            return "watch";
    }
}

// A text field of the log: the CSV field the history export writes too.
std::string CsvText(const std::string& utf8) { return KitCsvText(utf8); }

// A value with two decimals; empty when there is none.
std::string Number(bool given, float v) {
    if (!given || !std::isfinite(v)) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(v));
    return text;
}

// One line of the log in UTF-8, with its line break. Local time.
std::string FormatLine(const CWatchEvent& e) {
    char time[64] = "";
    const time_t t = static_cast<time_t>(e.Time);
    struct tm local {};
    if (localtime_r(&t, &local) != nullptr)
        std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string line = time;
    line += ',';
    line += CsvText(KitConvertCp932ToUtf8(e.Site));
    line += ',';
    line += EventName(e.Kind);
    line += ',';
    line += CsvText(KitConvertCp932ToUtf8(e.RegionSet));
    line += ',' + Number(e.HasReading != 0, e.Temp);
    line += ',' + Number(e.HasReading != 0, e.RH);
    line += ',' + Number(e.HasReading != 0, e.DewPoint);
    line += ',';
    if (e.DurationS >= 0) line += std::to_string(e.DurationS);
    line += '\n';
    return line;
}

// ---- The log file ---------------------------------------------------------------------------

// Writes all of text at the end of the file, or nothing: a short write is
// cut off again, so the file never holds part of a line.
bool AppendWhole(int fd, const std::string& text) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    const ssize_t n = write(fd, text.data(), text.size());
    if (n == static_cast<ssize_t>(text.size())) return true;
    if (n > 0 && ftruncate(fd, st.st_size) != 0) return false;
    return false;
}

// Opens the log for appending, making its folder and its header when missing.
int OpenLog(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT) {
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) mkdir(path.substr(0, slash).c_str(), 0755);
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || (st.st_size == 0 && !AppendWhole(fd, LOG_HEADER))) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes the lines in order, one write each, then flushes the file to disk.
// Returns how many were written; the rest wait for another try.
size_t WriteLines(const std::string& path, const std::vector<CWatchEvent>& lines, int* error) {
    if (lines.empty()) return 0;
    const int fd = OpenLog(path);
    if (fd < 0) {
        *error = errno;
        return 0;
    }
    size_t written = 0;
    for (const CWatchEvent& e : lines) {
        if (!AppendWhole(fd, FormatLine(e))) {
            *error = errno;
            break;
        }
        ++written;
    }
    if (fdatasync(fd) != 0 && written > 0) *error = errno;
    close(fd);
    return written;
}

// ---- Notifications --------------------------------------------------------------------------

// What the notifier knows of the notification service.
struct CNotifier {
    int State = 0;  // 0 = not tried yet, 1 = ready, -1 = no session bus
    GDBusConnection* Bus = nullptr;
    int SlowReported = 0;  // the standard error heard of a service that did not answer
};

enum { NOTE_SENT, NOTE_FAILED, NOTE_NO_SERVICE, NOTE_TIMED_OUT };

// A session bus is there to ask: its address is given, or its socket lies in
// the runtime folder. Otherwise GLib would try to start one, which a program
// that merely notifies must not do.
bool SessionBusKnown() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != 0) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == 0) return false;
    struct stat st {};
    return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Connects once, a connection of our own (not the process's shared one), so
// nothing of it runs on the frame thread's toolkit loop, and a bus that goes
// away does not end the program.
void OpenNotifier(CNotifier* n, GCancellable* cancel) {
    n->State = -1;
    if (!SessionBusKnown()) return;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel, &error);
    if (address == nullptr) {
        g_clear_error(&error);
        return;
    }
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    n->Bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, cancel, &error);
    g_free(address);
    if (n->Bus == nullptr) {
        g_clear_error(&error);
        return;
    }
    g_dbus_connection_set_exit_on_close(n->Bus, FALSE);
    n->State = 1;
}

void CloseNotifier(CNotifier* n) {
    if (n->Bus != nullptr) {
        g_dbus_connection_close(n->Bus, nullptr, nullptr, nullptr);  // not waited for
        g_object_unref(n->Bus);
    }
    *n = CNotifier{};
}

// One kind of change as a sentence (CP932): "倉庫 が 快適域 を外れました",
// "倉庫 ほか2件が 快適域 に戻りました", "倉庫 のデータが途絶えました".
std::string NoticeText(int kind, const char* first, int count, const char* set) {
    char text[700];
    char who[200];
    if (count > 1)
        std::snprintf(who, sizeof who, Tr("%s ほか%d件"), first, count - 1);
    else
        std::snprintf(who, sizeof who, "%s ", first);
    switch (kind) {
        case WATCH_EVENT_LEFT:
            std::snprintf(text, sizeof text, Tr("%sが %s を外れました"), who, set);
            break;
        case WATCH_EVENT_RETURNED:
            std::snprintf(text, sizeof text, Tr("%sが %s に戻りました"), who, set);
            break;
        case WATCH_EVENT_NO_DATA:
            std::snprintf(text, sizeof text, Tr("%sのデータが途絶えました"), who);
            break;
        default:
            std::snprintf(text, sizeof text, Tr("%sのデータが戻りました"), who);
            break;
    }
    return text;
}

// The summary is the first kind of change, the body the others, one a line,
// and how many changes were held back since the last notification.
void NoticeTexts(const CWatchNotice& notice, std::string* summary, std::string* body) {
    summary->clear();
    body->clear();
    for (int kind = WATCH_EVENT_LEFT; kind <= WATCH_EVENT_DATA; ++kind) {
        if (notice.Count[kind] <= 0) continue;
        const std::string text = NoticeText(kind, notice.First[kind], notice.Count[kind], notice.RegionSet);
        if (summary->empty()) {
            *summary = text;
        } else {
            if (!body->empty()) *body += "\n";
            *body += text;
        }
    }
    if (notice.HeldBack > 0) {
        char text[96];
        std::snprintf(text, sizeof text, Tr("(ほか %d 件の変化は通知を控えました)"), notice.HeldBack);
        if (!body->empty()) *body += "\n";
        *body += text;
    }
    *summary = KitConvertCp932ToUtf8(*summary);
    *body = KitConvertCp932ToUtf8(*body);
}

// Sends one notification, waiting at most NOTIFY_TIMEOUT_MS for the answer.
int SendNotice(CNotifier* n, const CWatchNotice& notice, GCancellable* cancel) {
    if (n->State == 0) OpenNotifier(n, cancel);
    if (n->State != 1) return NOTE_NO_SERVICE;
    std::string summary, body;
    NoticeTexts(notice, &summary, &body);
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* args = g_variant_new("(susssasa{sv}i)", "Mizarel", 0u, "dialog-warning", summary.c_str(),
                                   body.c_str(), &actions, &hints, -1);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        n->Bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        NOTIFY_TIMEOUT_MS, cancel, &error);
    int result = NOTE_SENT;
    if (reply != nullptr) {
        g_variant_unref(reply);
    } else {
        result = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? NOTE_TIMED_OUT : NOTE_FAILED;
        g_clear_error(&error);
    }
    if (result == NOTE_TIMED_OUT && !n->SlowReported) {
        std::fprintf(stderr,
                     "mizarel: watch: the notification service did not answer within %d ms; "
                     "a notification was dropped\n",
                     NOTIFY_TIMEOUT_MS);
        n->SlowReported = 1;
    }
    if (result == NOTE_SENT) n->SlowReported = 0;
    return result;
}

// ---- The thread -------------------------------------------------------------------------------

// Reports on the standard error what could not be logged, once per change.
void ReportTrouble(const std::string& path, long lost, long* lostReported, int error, int* errorReported) {
    if (lost > *lostReported) {
        std::fprintf(stderr, "mizarel: watch: %ld line(s) of %s lost\n", lost - *lostReported, path.c_str());
        *lostReported = lost;
    }
    if (error != *errorReported) {
        if (error != 0)
            std::fprintf(stderr, "mizarel: watch: cannot write %s: %s (retrying)\n", path.c_str(),
                         std::strerror(error));
        else
            std::fprintf(stderr, "mizarel: watch: %s written again\n", path.c_str());
        *errorReported = error;
    }
}

void RunWorker(CWatchWorker* k) {
    // Like the archive's threads, this one gives way to the frame thread when
    // the cores are busy (nice 10; on Linux a thread's nice value is its own).
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10) != 0) {
    }
    // Numbers are written with a '.' whatever locale the toolkit set.
    locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale != static_cast<locale_t>(nullptr)) uselocale(cLocale);

    std::vector<CWatchEvent> lines;  // taken from the queue, then the ones not yet written
    std::vector<CWatchEvent> taken;
    taken.reserve(k->Capacity);
    long lostReported = 0;
    int errorReported = 0;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(k->Lock);
            auto ready = [k] { return k->Stop || (!k->Hold && !k->Events.empty()); };
            if (lines.empty())
                k->Wake.wait(lock, ready);
            else
                k->Wake.wait_for(lock, std::chrono::seconds(RETRY_SECONDS), ready);
            stopping = k->Stop != 0;
            taken.swap(k->Events);
            k->Busy = 1;
        }
        lines.insert(lines.end(), taken.begin(), taken.end());
        taken.clear();
        int error = 0;
        const size_t written = WriteLines(k->LogPath, lines, &error);
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(written));
        size_t givenUp = 0;
        if (stopping) {
            givenUp = lines.size();  // one try at the end: the program is closing
        } else if (lines.size() > UNWRITTEN_MAX) {
            givenUp = lines.size() - UNWRITTEN_MAX;
        }
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(givenUp));

        long lost = 0;
        {
            std::lock_guard<std::mutex> lock(k->Lock);
            k->Counters.LinesWritten += static_cast<long>(written);
            k->Counters.LinesLost += static_cast<long>(givenUp);
            k->Unwritten = lines.size();
            k->Busy = 0;
            lost = k->Counters.LinesLost;
        }
        k->Idle.notify_all();
        ReportTrouble(k->LogPath, lost, &lostReported, lines.empty() ? 0 : error, &errorReported);
        if (stopping) break;
    }
    uselocale(LC_GLOBAL_LOCALE);
    if (cLocale != static_cast<locale_t>(nullptr)) freelocale(cLocale);
}

// The notifier: one notification at a time, each call bounded by
// NOTIFY_TIMEOUT_MS; at the stop the call under way is cancelled and what is
// still queued is dropped.
void RunNotifier(CWatchWorker* k) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10) != 0) {
    }
    CNotifier notifier;
    for (;;) {
        CWatchNotice notice;
        {
            std::unique_lock<std::mutex> lock(k->Lock);
            k->NoteWake.wait(lock, [k] { return k->Stop || (!k->Hold && !k->Notices.empty()); });
            if (k->Stop) {
                k->Counters.NotesLost += static_cast<long>(k->Notices.size());
                k->Notices.clear();
                break;
            }
            notice = k->Notices.front();
            k->Notices.erase(k->Notices.begin());
            k->NoteBusy = 1;
        }
        const int r = k->Notify == 1 ? SendNotice(&notifier, notice, k->Cancel) : -1;
        {
            std::lock_guard<std::mutex> lock(k->Lock);
            k->Counters.NotesSent += r == NOTE_SENT;
            k->Counters.NotesFailed += r == NOTE_FAILED || r == NOTE_TIMED_OUT;
            k->Counters.NotesNoService += r == NOTE_NO_SERVICE;
            k->NoteBusy = 0;
        }
        k->Idle.notify_all();
    }
    CloseNotifier(&notifier);
    {
        std::lock_guard<std::mutex> lock(k->Lock);
        k->NoteBusy = 0;
    }
    k->Idle.notify_all();
}

CWatchWorker* StartWorker(CWatch* w) {
    CWatchWorker* k = new CWatchWorker;
    k->Capacity = static_cast<size_t>(w->QueueCapacity > 0 ? w->QueueCapacity : 1);
    k->Events.reserve(k->Capacity);
    k->LogPath = w->LogPath;
    k->Notify = w->Settings.Notify;
    k->Cancel = g_cancellable_new();
    k->Thread = std::thread(RunWorker, k);
    k->Notifier = std::thread(RunNotifier, k);
    w->pWorker = k;
    return k;
}

}  // namespace

// ---- The frame thread's side ----------------------------------------------------------------------

void WatchSubmit(CWatch* w, const CWatchEvent* events, int count, const CWatchNotice* notice) {
    if (w == nullptr || (count <= 0 && notice == nullptr)) return;
    CWatchWorker* k = w->pWorker != nullptr ? w->pWorker : StartWorker(w);
    {
        std::lock_guard<std::mutex> lock(k->Lock);
        const size_t room = k->Capacity - k->Events.size();
        const size_t take = count > 0 ? std::min(room, static_cast<size_t>(count)) : 0;
        k->Events.insert(k->Events.end(), events, events + take);
        k->Counters.LinesLost += static_cast<long>(static_cast<size_t>(count > 0 ? count : 0) - take);
        if (notice != nullptr) {
            if (k->Notices.size() < NOTICE_CAPACITY)
                k->Notices.push_back(*notice);
            else
                k->Counters.NotesLost++;
        }
    }
    k->Wake.notify_one();
    if (notice != nullptr) k->NoteWake.notify_one();
}

void WatchStopWorker(CWatch* w) {
    if (w == nullptr || w->pWorker == nullptr) return;
    CWatchWorker* k = w->pWorker;
    {
        std::lock_guard<std::mutex> lock(k->Lock);
        k->Stop = 1;
        k->Hold = 0;
    }
    // The bus is never waited for: a call under way is cancelled.
    g_cancellable_cancel(k->Cancel);
    k->Wake.notify_one();
    k->NoteWake.notify_one();
    k->Notifier.join();
    k->Thread.join();
    g_object_unref(k->Cancel);
    delete k;
    w->pWorker = nullptr;
}

bool WatchFlush(CWatch* w, int timeoutMs) {
    if (w == nullptr || w->pWorker == nullptr) return true;
    CWatchWorker* k = w->pWorker;
    std::unique_lock<std::mutex> lock(k->Lock);
    return k->Idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [k] {
        return k->Events.empty() && k->Notices.empty() && k->Busy == 0 && k->NoteBusy == 0 &&
               k->Unwritten == 0;
    });
}

CWatchCounters WatchCounters(const CWatch* w) {
    if (w == nullptr || w->pWorker == nullptr) return CWatchCounters{};
    std::lock_guard<std::mutex> lock(w->pWorker->Lock);
    return w->pWorker->Counters;
}

void WatchHoldWorker(CWatch* w, int hold) {
    if (w == nullptr) return;
    CWatchWorker* k = w->pWorker != nullptr ? w->pWorker : StartWorker(w);
    {
        std::lock_guard<std::mutex> lock(k->Lock);
        k->Hold = hold != 0 ? 1 : 0;
    }
    k->Wake.notify_one();
    k->NoteWake.notify_one();
}
