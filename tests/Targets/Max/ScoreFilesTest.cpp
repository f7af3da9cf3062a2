/*
 * Checks when a score saved on disk is read again, and what the object hands to the editor
 * program. The fixtures write their files in a temporary folder, read the score once and count
 * loads through an outlet listener. Tests then change files and let the host's clock run: the load
 * count tells whether a read took place, and the number of events tells which content was read. As
 * setup leaves the count at 1, expected values start from there.
 */
#include "CorvalaFixture.h"
#include "EditorProgram.h"

#include "Tree/Score.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// events() gives one more than the notes: 3 for this text and 5 for the next, so the count tells
// which of the two is loaded.
const std::string two_notes = "NOTE 60 1 a\nNOTE 62 1 b\n";
const std::string four_notes = "NOTE 60 1 a\nNOTE 62 1 b\nNOTE 64 1 c\nNOTE 65 1 d\n";

// An object that has read `file` (in `dir`), counting its loads (outlet 3), with the
// watcher's settle period at 1 s.
class WatchedScore : public CorvalaHost {
protected:
    // The settle period is set before the object is made, and the listener is added before the
    // read so that this first load is counted.
    void read_watched(const std::string& file) {
        corvala::set_settle_period(1000);
        x = make();
        loads = 0;
        id = host_runtime::add_outlet_listener([this](const host_outlet::Write& w) {
            if (w.object == ob(x) && w.outlet == 3) ++loads;
        });
        host_runtime::send_text(ob(x), "read " + file);
        ASSERT_EQ(loads, 1);
    }
    // The listener captures this fixture and compares against x, so it is removed before the base
    // class tears down.
    void TearDown() override {
        host_runtime::remove_outlet_listener(id);
        CorvalaHost::TearDown();
    }
    // The host takes a date on its clock, not a duration, hence the current time plus ms.
    void run_for(double ms) { host_runtime::run_until_idle(host_runtime::now_ms() + ms); }
    // Gives 0 when no score is loaded.
    long events() const {
        Score* s = x->obj->get_score();
        return s ? long(s->events().size()) : 0;
    }
    // The file is rewritten where it is (truncated, then written), as editors save.
    static void write(const std::string& file, const std::string& text, bool truncate) {
        // The stream closes on return, so the text is on disk and the file released before the
        // clock runs again. With truncate and an empty text the file is left empty.
        std::ofstream f(file, truncate ? std::ios::trunc : std::ios::app);
        f << text;
    }

    TempDir dir;
    t_corvala* x = nullptr;
    int loads = 0;
    int id = 0;
};

class ScoreFiles : public WatchedScore {
protected:
    void SetUp() override {
        CorvalaHost::SetUp();
        path = dir.write("w.score", two_notes);
        read_watched(path);
    }
    void write_part(const std::string& text, bool truncate) { write(path, text, truncate); }

    std::string path;
};

TEST_F(ScoreFiles, AnInPlaceSaveIsReadOnceWhenItHasSettled) {
    struct save_case {
        const char* what;
        double pause_ms; // between the two halves of the save
    };
    // Both pauses stay under the 1000 ms settle period. In the second case the last part lands 900
    // ms after the truncation, 300 + 600.
    const save_case saves[] = {{"one write", 0}, {"a writer that pauses", 600}};
    int expected = 1;
    for (const save_case& s : saves) {
        write_part("", true);
        run_for(300);
        // The first 20 characters are the 12 of the first line and "NOTE 62 ", so the cut falls
        // inside the second note.
        write_part(four_notes.substr(0, 20), false);
        run_for(s.pause_ms);
        write_part(four_notes.substr(20), false);
        EXPECT_EQ(loads, expected) << s.what; // nothing read while it changes
        run_for(3000);
        EXPECT_EQ(loads, ++expected) << s.what;
        EXPECT_EQ(events(), 5) << s.what;
        // Puts the two notes back for the next pass. This save is a load too, so expected rises by
        // two per pass: 1, 3, 5.
        write_part(two_notes, true);
        run_for(3000);
        EXPECT_EQ(loads, ++expected) << s.what;
        EXPECT_EQ(events(), 3);
    }
}

// A writer that keeps the file open through a pause longer than the settle period is
// not read half-way: the score is read once, after the writer closes the file.
TEST_F(ScoreFiles, AWriterHoldingTheFileOpenIsReadOnlyAfterItCloses) {
    {
        std::ofstream f(path, std::ios::trunc);
        // The flush matters: without it the text could stay in the stream's buffer and the file
        // would look unchanged. Each 2500 ms run is well beyond the settle period, so only the
        // open file holds the read back.
        f << four_notes.substr(0, 20) << std::flush;
        run_for(2500);
        EXPECT_EQ(loads, 1);
        f << four_notes.substr(20) << std::flush;
        run_for(2500);
        EXPECT_EQ(loads, 1);
    }
    // The end of the block above closed the file, which lets the read happen.
    run_for(3000);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(events(), 5);
}

TEST_F(ScoreFiles, WithoutAutowatchTheWatcherExistsButDoesNotRead) {
    host_runtime::send_text(ob(x), "autowatch 0");
    EXPECT_NE(x->file_watcher, nullptr);
    write_part(four_notes, true);
    run_for(3000);
    EXPECT_EQ(loads, 1);
    host_runtime::send_text(ob(x), "autowatch 1");
    // The count goes from 1 to 2 over this save, so the one made while autowatch was 0 adds no
    // load of its own.
    write_part(two_notes + "NOTE 70 1\n", true);
    run_for(3000);
    EXPECT_EQ(loads, 2);
}

TEST_F(ScoreFiles, WatchingIsSwitchedByCommand) {
    EXPECT_TRUE(x->obj->run_command("filewatchset",
                                    {Value(StringValue(std::make_shared<std::string>("Off")))}));
    // Unlike "autowatch 0", which keeps the watcher, this command removes it and also clears the
    // attribute.
    EXPECT_EQ(x->file_watcher, nullptr);
    EXPECT_EQ(x->autowatch, 0);
    write_part(four_notes, true);
    run_for(3000);
    EXPECT_EQ(loads, 1);
    x->obj->corvala_filewatcher_start("on");
    EXPECT_EQ(x->autowatch, 1);
    write_part(two_notes, true);
    run_for(3000);
    EXPECT_EQ(loads, 2);
}

TEST_F(ScoreFiles, ANameLongerThanTheHostTakesIsRefusedNotCut) {
    std::string name(3000, 'a');
    host_runtime::send_text(ob(x), "read " + name);
    EXPECT_TRUE(error_contains("File name too long"));
    EXPECT_EQ(events(), 3); // the loaded score stays
}

TEST_F(ScoreFiles, ReloadAndPreloadFindTheirFiles) {
    write_part(four_notes, true);
    // The clock has not run since the save, so the 5 events come from this command and not from
    // the watcher.
    host_runtime::send_text(ob(x), "reloadscore");
    EXPECT_EQ(events(), 5);
    // Names that look like numbers must be found again under the text as typed.
    host_runtime::send_text(ob(x), "preload 12 " + path);
    EXPECT_NE(x->obj->preloaded_score("12"), nullptr);
    host_runtime::send_text(ob(x), "preload 1.5 " + path);
    EXPECT_NE(x->obj->preloaded_score("1.5"), nullptr);
}

TEST_F(ScoreFiles, TheEditorGetsItsArgumentsOrAClearReportWhenMissing) {
    EXPECT_EQ(x->obj->editor_arguments(),
              (std::vector<std::string>{"--score", path, "-x", "100", "-y", "100", "-W", "1024",
                                        "-H", "768", "--sendport", "0", "--receiveport", "6789",
                                        "--showtoppanel"}));
    console_.clear();
    object_method(ob(x), gensym("dblclick"));
    EXPECT_TRUE(error_contains("Vistrel is not in path."));
}

// A program named like the editor in the search path or beside the score (which anyone
// who hands over a score chooses) is never run: the editor is looked for only where the
// setting and the system keep applications.
TEST_F(ScoreFiles, TheEditorIsNeverTakenFromTheScoresFolders) {
    TempDir apps;
    const std::string ran = apps.path() + "/ran";
    const std::string fake = "#!/bin/sh\ntouch '" + ran + "'\n";
    // The scripts are made executable, as otherwise they could not run and the missing "ran" file
    // would prove nothing.
    for (const std::string& exe : {apps.write("Vistrel", fake), dir.write("Vistrel", fake)})
        ::chmod(exe.c_str(), 0755);
    host_path::set_search_path({apps.path(), dir.path()});
    ::unsetenv("CORVALA_EDITOR_PATH");
    // The result is 1000 when no editor is found, against 0 in the test where one starts.
    EXPECT_EQ(x->obj->corvala_vistrelOpenClose(1), 1000);
    host_path::set_search_path({});
    // A script started by mistake would run in its own process, so it gets real time to leave its
    // file.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(ran));
}

TEST_F(ScoreFiles, TheEditorIsToldOfThePreloadedScores) {
    host_runtime::send_text(ob(x), "preload first " + path);
    host_runtime::send_text(ob(x), "preload second " + path);
    const std::vector<std::string> args = x->obj->editor_arguments();
    ASSERT_GE(args.size(), 7u);
    // Skips "--score" and its path, then takes the five entries at 2 to 6; the size check above
    // keeps both iterators in range.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.begin() + 7),
              (std::vector<std::string>{"--preload", "first", path, "second", path}));
}

TEST_F(ScoreFiles, ACancelledDialogOnlyStopsTheTransport) {
    // A read without a name asks for a file. The prompt shows that the dialog was reached, and the
    // 3 events that the loaded score stayed.
    host_runtime::send_text(ob(x), "read");
    EXPECT_EQ(host_path::last_prompt(), "Choose an Corvala score to open");
    EXPECT_EQ(events(), 3);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ScoreFiles, TheEditorStartsWithItsArgumentsUnchangedWithoutAShell) {
    std::string odd = dir.write("my \"odd\" score; rm -rf x.score", two_notes);
    // The name travels as one atom and must come out as one argument, with its spaces, quotes and
    // semicolon intact.
    host_runtime::send_to_inlet(ob(x), 0, "read", {host_atom::make_sym(odd.c_str())});
    EditorProgram program;
    EXPECT_EQ(x->obj->corvala_vistrelOpenClose(1), 0);
    EXPECT_EQ(program.arguments(),
              (std::vector<std::string>{"--score", odd, "-x", "100", "-y", "100", "-W", "1024",
                                        "-H", "768", "--sendport", "0", "--receiveport", "6789",
                                        "--showtoppanel"}));
}

} // namespace

namespace {

class IncludedFiles : public WatchedScore {
protected:
    void SetUp() override {
        CorvalaHost::SetUp();
        // The part is written first, since reading the main score needs it. One note from each
        // file gives 3 events.
        part = dir.write("part.score", "NOTE 62 1 b\n");
        main = dir.write("main.score", "NOTE 60 1 a\n@insert \"part.score\"\n");
        read_watched(main);
    }

    std::string part, main;
};

} // namespace

TEST_F(IncludedFiles, ASavedIncludedFileReloadsTheScoreOnceSettled) {
    EXPECT_EQ(x->obj->watched_included_files(), std::vector<std::string>{part});
    EXPECT_EQ(events(), 3);
    // Truncated, then written in two halves with a pause: nothing is read meanwhile.
    write(part, "", true);
    // The part stays empty for longer than the settle period, and still no load may follow.
    run_for(1500);
    EXPECT_EQ(loads, 1);
    write(part, "NOTE 62 1 b\n", false);
    run_for(600);
    write(part, "NOTE 64 1 c\n", false);
    EXPECT_EQ(loads, 1);
    run_for(3000);
    EXPECT_EQ(loads, 2);
    // One note from the main score and two from the part, plus the extra event.
    EXPECT_EQ(events(), 4);
}

TEST_F(IncludedFiles, AReloadWatchesTheFilesTheScoreNowIncludes) {
    const std::string other = dir.write("other.score", "NOTE 65 1 d\n");
    write(main, "NOTE 60 1 a\n@insert \"other.score\"\n", true);
    run_for(3000);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(x->obj->watched_included_files(), std::vector<std::string>{other});
    // The file no longer included changes nothing.
    write(part, "NOTE 62 1 b\nNOTE 64 1 c\n", true);
    run_for(3000);
    EXPECT_EQ(loads, 2);
    write(other, "NOTE 65 1 d\nNOTE 67 1 e\n", true);
    run_for(3000);
    EXPECT_EQ(loads, 3);
    EXPECT_EQ(events(), 4);
}

TEST_F(IncludedFiles, WatchingOffLeavesIncludedFilesAlone) {
    // Both ways of switching off are tried on the same object, so each pass must end in the state
    // it began with.
    for (bool by_attribute : {true, false}) {
        SCOPED_TRACE(by_attribute ? "autowatch 0" : "filewatchset off");
        if (by_attribute)
            host_runtime::send_text(ob(x), "autowatch 0");
        else
            x->obj->corvala_filewatcher_start("off");
        write(part, "NOTE 62 1 b\nNOTE 64 1 c\n", true);
        run_for(3000);
        EXPECT_EQ(loads, 1);
        // The part is restored while watching is still off, so this save is not read either.
        write(part, "NOTE 62 1 b\n", true);
        run_for(3000);
        host_runtime::send_text(ob(x), "autowatch 1");
        host_runtime::send_text(ob(x), "read " + main);
        // The read just sent was counted as well, so the count goes back to 1 for the next pass.
        loads = 1;
    }
}
