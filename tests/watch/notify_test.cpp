// Desktop notifications observed on a private session bus: `dbus-run-session`
// with a small notification service that records what it is sent
// (tests/support/notification_server.py). One notification per snapshot;
// none with notify=0; silence, and the log still written, when nobody serves
// the name or there is no bus at all.
#include <unistd.h>

#include <filesystem>

#include "platform/lang.h"
#include "tests/support/notify_bus.h"
#include "tests/watch/helpers.h"

using namespace watch_test;

namespace {

using WatchNotifyTest = DrawTest;

CWatch* Watch(int notify) {
    CWatchSettings s;
    s.LeaveAfter = 1;
    s.ReturnAfter = 1;
    s.Notify = notify;
    return NewWatch(s);
}

}  // namespace

// Sites leaving in one snapshot make one notification naming the first in
// the site list and counting the others; returning ones the same; both in
// one snapshot share one notification. Snapshots without a change send none.
TEST_F(WatchNotifyTest, OneNotificationPerSnapshotNamingTheFirstSiteAndCountingTheRest) {
    CNotificationBus bus;
    ASSERT_TRUE(bus.Start(true))
        << "dbus-run-session with the test service (packages dbus, python3-dbus, python3-gi)";
    bus.Use();
    LoadStandardSets();
    CWatch* w = Watch(1);
    WatchChooseRegionSet(w, "快適域", T0);
    Feed(w, T0, {{"倉庫", 23, 50}, {"事務所", 23, 50}, {"第2会議室", 23, 50}, {"サーバ室", 23, 50}});
    // Lines run from the file's last line back: the list's first still leads.
    Feed(w, T0 + 60, {{"倉庫", 30, 50}, {"事務所", 23, 50}, {"第2会議室", 31, 50}, {"サーバ室", 30, 70}});
    Feed(w, T0 + 120, {{"倉庫", 30, 50}, {"事務所", 23, 50}, {"第2会議室", 31, 50}, {"サーバ室", 30, 70}});
    Feed(w, T0 + 180, {{"倉庫", 30, 50}, {"事務所", 23, 50}, {"第2会議室", 23, 50}, {"サーバ室", 23, 50}});
    Feed(w, T0 + 240, {{"倉庫", 23, 50}, {"事務所", 30, 50}, {"第2会議室", 23, 50}, {"サーバ室", 23, 50}});
    ASSERT_TRUE(WatchFlush(w, 20000));
    const CWatchCounters c = WatchCounters(w);
    DeleteWatch(w);

    const std::vector<CReceivedNote> notes = bus.Received(3);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(c.NotesSent, 3);
    EXPECT_EQ(c.NotesFailed, 0);
    EXPECT_EQ(notes[0].App, "Mizarel");
    EXPECT_EQ(notes[0].Summary, U8(u8"倉庫 ほか2件が 快適域 を外れました"));
    EXPECT_EQ(notes[0].Body, "");
    EXPECT_EQ(notes[1].Summary, U8(u8"第2会議室 ほか1件が 快適域 に戻りました"));
    EXPECT_EQ(notes[2].Summary, U8(u8"事務所 が 快適域 を外れました"));
    EXPECT_EQ(notes[2].Body, U8(u8"倉庫 が 快適域 に戻りました"));
    EXPECT_EQ(LogLines().size(), 1u + 3 + 2 + 2);
}

// notify=0: the service hears nothing; the log is written all the same.
TEST_F(WatchNotifyTest, NotifyOffSendsNothing) {
    CNotificationBus bus;
    ASSERT_TRUE(bus.Start(true));
    bus.Use();
    LoadStandardSets();
    CWatch* w = Watch(0);
    WatchChooseRegionSet(w, "快適域", T0);
    Feed(w, T0, {{"A", 23, 50}});
    Feed(w, T0 + 60, {{"A", 30, 50}});
    ASSERT_TRUE(WatchFlush(w, 5000));
    const CWatchCounters c = WatchCounters(w);
    DeleteWatch(w);
    EXPECT_EQ(c.NotesSent + c.NotesFailed + c.NotesNoService, 0);
    EXPECT_TRUE(bus.Received(0, 0).empty());
    EXPECT_EQ(LogLines().size(), 2u);
}

// A bus on which nobody serves notifications, and no bus at all: no
// notification, no error, no wait worth the name; the log is written.
TEST_F(WatchNotifyTest, WithoutANotificationServiceTheWatchStaysSilentAndLogs) {
    struct {
        bool Bus;
        const char* What;
    } cases[] = {{true, "a session bus without the service"}, {false, "no session bus"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.What);
        std::filesystem::remove_all("log");
        CNotificationBus bus;
        std::filesystem::path runtime = std::filesystem::current_path() / "runtime";
        std::filesystem::create_directories(runtime);
        if (k.Bus) {
            ASSERT_TRUE(bus.Start(false));
            bus.Use();
        } else {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);  // holds no bus socket
        }
        LoadStandardSets();
        CWatch* w = Watch(1);
        WatchChooseRegionSet(w, "快適域", T0);
        Feed(w, T0, {{"A", 23, 50}});
        Feed(w, T0 + 60, {{"A", 30, 50}});
        ASSERT_TRUE(WatchFlush(w, 20000));
        const CWatchCounters c = WatchCounters(w);
        DeleteWatch(w);
        EXPECT_EQ(c.NotesSent, 0);
        EXPECT_EQ(c.NotesFailed, k.Bus ? 1 : 0);
        EXPECT_EQ(c.NotesNoService, k.Bus ? 0 : 1);
        EXPECT_EQ(LogLines().size(), 2u);
    }
}

// A flapping site notifies each kind of change at most once a minute; the
// changes in between are logged all the same, and the next notification
// says how many were held back. Silence and data again are notified too.
TEST_F(WatchNotifyTest, OnceAMinuteASiteAndKindWithWhatWasHeldBackAndSilenceToo) {
    CNotificationBus bus;
    ASSERT_TRUE(bus.Start(true));
    bus.Use();
    LoadStandardSets();
    CWatch* w = Watch(1);
    WatchChooseRegionSet(w, "快適域", T0);
    const double temps[] = {23, 30, 23, 30, 23, 30};
    const int seconds[] = {0, 10, 20, 30, 40, 80};
    for (int k = 0; k < 6; ++k) Feed(w, T0 + seconds[k], {{"A", temps[k], 50}});
    WatchTick(w, T0 + 80 + 600);  // no data ten minutes after the last reading
    Feed(w, T0 + 700, {{"A", 30, 50}});
    ASSERT_TRUE(WatchFlush(w, 20000));
    DeleteWatch(w);

    EXPECT_EQ(LogLines().size(), 1u + 5 + 3) << "every change is logged";
    const std::vector<CReceivedNote> notes = bus.Received(5);
    ASSERT_EQ(notes.size(), 5u);
    EXPECT_EQ(notes[0].Summary, U8(u8"A が 快適域 を外れました"));
    EXPECT_EQ(notes[1].Summary, U8(u8"A が 快適域 に戻りました"));
    EXPECT_EQ(notes[2].Summary, U8(u8"A が 快適域 を外れました")) << "70 s after the first";
    EXPECT_EQ(notes[2].Body, U8(u8"(ほか 2 件の変化は通知を控えました)"));
    EXPECT_EQ(notes[3].Summary, U8(u8"A のデータが途絶えました"));
    EXPECT_EQ(notes[4].Summary, U8(u8"A が 快適域 を外れました")) << "back outside: data, then left";
    EXPECT_EQ(notes[4].Body, U8(u8"A のデータが戻りました"));
}

// A service that takes a notification and never answers: the log's lines are
// written while the notification waits, the wait ends after the timeout as a
// failed notification, and ending the watch does not wait for the bus.
TEST_F(WatchNotifyTest, AStalledServiceNeverHoldsUpTheLog) {
    CNotificationBus bus;
    ASSERT_TRUE(bus.Start(true, 15000, true));
    bus.Use();
    LoadStandardSets();
    CWatch* w = Watch(1);
    WatchChooseRegionSet(w, "快適域", T0);
    Feed(w, T0, {{"A", 23, 50}});
    Feed(w, T0 + 60, {{"A", 30, 50}});           // left: the service takes it and never answers
    ASSERT_EQ(bus.Received(1).size(), 1u);
    Feed(w, T0 + 120, {{"A", 23, 50}});          // returned, queued behind the unanswered one
    for (int i = 0; i < 100 && WatchCounters(w).LinesWritten < 2; ++i) usleep(20000);
    const CWatchCounters during = WatchCounters(w);
    EXPECT_EQ(during.LinesWritten, 2) << "both lines written while the bus hangs";
    EXPECT_EQ(during.NotesSent + during.NotesFailed, 0) << "the first notification is still unanswered";
    ASSERT_TRUE(WatchFlush(w, 20000));
    const CWatchCounters after = WatchCounters(w);
    EXPECT_EQ(after.NotesSent, 0);
    EXPECT_EQ(after.NotesFailed, 2) << "each timed out";
    Feed(w, T0 + 180, {{"A", 30, 50}});  // one more, unanswered, then the end
    ASSERT_EQ(bus.Received(3).size(), 3u);
    DeleteWatch(w);  // cancels the call under way
    EXPECT_EQ(LogLines().size(), 4u);
}

// In English the same notifications, worded from the catalog; site and set
// names stay as they are.
TEST_F(WatchNotifyTest, NotificationsInEnglish) {
    struct JapaneseAfterwards {
        ~JapaneseAfterwards() { LangSelect("", nullptr); }
    } restore;
    ASSERT_EQ(LangSelect("en", MIZAREL_BINARY_DIR "/locale"), "en");
    CNotificationBus bus;
    ASSERT_TRUE(bus.Start(true))
        << "dbus-run-session with the test service (packages dbus, python3-dbus, python3-gi)";
    bus.Use();
    LoadStandardSets();
    CWatch* w = Watch(1);
    WatchChooseRegionSet(w, "快適域", T0);
    Feed(w, T0, {{"倉庫", 23, 50}, {"事務所", 23, 50}, {"第2会議室", 23, 50}});
    Feed(w, T0 + 60, {{"倉庫", 30, 50}, {"事務所", 23, 50}, {"第2会議室", 31, 50}});
    Feed(w, T0 + 120, {{"倉庫", 23, 50}, {"事務所", 23, 50}, {"第2会議室", 31, 50}});
    ASSERT_TRUE(WatchFlush(w, 20000));
    DeleteWatch(w);

    const std::vector<CReceivedNote> notes = bus.Received(2);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].Summary, U8(u8"倉庫 and 1 more left 快適域"));
    EXPECT_EQ(notes[1].Summary, U8(u8"倉庫 returned to 快適域"));
}
