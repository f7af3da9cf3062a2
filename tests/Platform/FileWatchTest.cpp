/*
 * Checks that a watcher reports changes of one file through its owner's "filechanged" method.
 * Under simulated time, advancing the clock lets the watcher poll and pumping the main queue
 * delivers what it found; watching_filechanged then appends a line to a vector shared by the
 * tests, which SetUp clears. The last test takes the same path in real time, with a short poll
 * period and a bounded wait.
 */
#include "HostFixture.h"
#include "TempDir.h"

#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

struct Watching {
    t_object ob;
};

std::vector<std::string> changes;

void watching_filechanged(Watching*, char* filename, short path) {
    // A call from another thread gets a suffix, so a comparison with the plain text also proves
    // that the call came on the main thread.
    changes.push_back(std::string(filename) + " in " + host_path::folder_of(path) +
                      (systhread_ismainthread() ? "" : " off the main thread"));
}

void* watching_new(t_symbol*, long, t_atom*) {
    return nullptr;
}

t_class* watching_class() {
    static t_class* c = [] {
        t_class* k = class_new("watching", watching_new, nullptr, long(sizeof(Watching)), nullptr,
                               A_GIMME, 0);
        class_addmethod(k, watching_filechanged, "filechanged", A_CANT, 0);
        return k;
    }();
    return c;
}

class FileWatch : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        changes.clear();
        file = dir.write("score.txt", "NOTE 60 1");
        folder = host_path::id_of(dir.path());
        owner = static_cast<t_object*>(object_alloc(watching_class()));
        // The watcher is made but not started; each test decides when watching begins.
        watcher = filewatcher_new(owner, folder, "score.txt");
        ASSERT_NE(watcher, nullptr);
    }
    void TearDown() override {
        // Null when a test has already freed the watcher. It goes before the owner, since it
        // reports to that object.
        if (watcher) object_free(watcher);
        object_free(owner);
        HostTest::TearDown();
    }
    // Lets the watcher look twice, then runs what it queued for the main thread.
    void settle() {
        host_runtime::advance(2 * host_filewatch::poll_period());
        host_runtime::pump_main();
    }
    TempDir dir;
    std::string file;
    short folder = 0;
    t_object* owner = nullptr;
    t_object* watcher = nullptr;
};

TEST_F(FileWatch, AChangeIsReportedOnceOnTheMainThread) {
    filewatcher_start(watcher);
    // Nothing was written yet: starting to watch an existing file is not a change.
    settle();
    EXPECT_TRUE(changes.empty());
    dir.write("score.txt", "NOTE 60 1\nNOTE 62 1");
    settle();
    // A second look without a new write would show a report that is repeated.
    settle();
    EXPECT_EQ(changes, std::vector<std::string>{"score.txt in " + dir.path()});
}

TEST_F(FileWatch, AFileReplacedByRenameIsAChange) {
    filewatcher_start(watcher);
    // The text equals the one SetUp wrote, so comparing sizes or contents would miss the swap.
    std::string other = dir.write("new.txt", "NOTE 60 1"); // same size
    std::filesystem::rename(other, file);
    settle();
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(FileWatch, NothingIsReportedUnlessStarted) {
    dir.write("score.txt", "changed before any start");
    settle();
    filewatcher_start(watcher);
    // Stopped before the write, so neither the edit made before the start nor this one is
    // reported.
    filewatcher_stop(watcher);
    dir.write("score.txt", "changed while stopped");
    settle();
    EXPECT_TRUE(changes.empty());
}

TEST_F(FileWatch, ADisappearanceIsNotAChangeButTheReturnIs) {
    filewatcher_start(watcher);
    std::filesystem::remove(file);
    settle();
    EXPECT_TRUE(changes.empty());
    dir.write("score.txt", "back");
    settle();
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(FileWatch, ANotificationPendingWhenTheWatcherIsFreedIsDropped) {
    filewatcher_start(watcher);
    dir.write("score.txt", "NOTE 61 2");
    // Advancing without pumping leaves the notification in the queue, as the pending count
    // confirms, so the free comes between detection and delivery.
    host_runtime::advance(2 * host_filewatch::poll_period());
    ASSERT_EQ(host_defer::pending(), 1u);
    object_free(watcher);
    // Keeps TearDown from freeing the watcher twice.
    watcher = nullptr;
    host_runtime::pump_main();
    EXPECT_TRUE(changes.empty());
}

TEST_F(FileWatch, WatchersNeedAnOwnerAndAKnownFolder) {
    EXPECT_EQ(filewatcher_new(owner, 0, "score.txt"), nullptr);
    EXPECT_EQ(filewatcher_new(nullptr, folder, "score.txt"), nullptr);
    filewatcher_start(owner); // not a watcher
    EXPECT_EQ(errors().size(), 3u);
}

TEST_F(FileWatch, RealTimeWatchingReportsThroughTheMainThread) {
    host_runtime::start(host_runtime::TimeMode::real);
    host_filewatch::set_poll_period(5);
    filewatcher_start(watcher);
    // The length differs from the first text, so the change does not rest on timestamps alone.
    dir.write("score.txt", "a longer text than before");
    // Waits at most about 2000 * 5 ms = 10 seconds and leaves at the first report. The pump has to
    // run in this loop because the report is delivered on this thread.
    for (int i = 0; i < 2000 && changes.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        host_runtime::pump_main();
    }
    filewatcher_stop(watcher);
    // The period is set for the host layer and not for this watcher, so it is set again before the
    // next test.
    host_filewatch::set_poll_period(250);
    host_runtime::stop();
    EXPECT_EQ(changes, std::vector<std::string>{"score.txt in " + dir.path()});
}

} // namespace
