// The system library from scores played by corvala-host: what each function posts, answers
// and writes, with its reports.
#include "Base/ProcessLaunch.h"
#include "Exp/Libraries/Function_system_plot.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Targets/Host/CommandLineHost.h"
#include "Targets/Max/corvala_max.h"

#include "../../Platform/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace corvala_host;

namespace {

namespace fs = std::filesystem;

// Builds the callbacks through which every run here drives the real object. The host deals in
// plain `t_object` pointers, so the two later callbacks cast back to `t_corvala`. That cast holds
// only while the objects handed over come from the class that `ext_main` registers.
HostSetup real_object() {
    HostSetup real;
    real.register_class = [] { ext_main(nullptr); };
    real.score_loaded = [](t_object* x) {
        return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
    };
    real.settle_signal = [](t_object* x) { corvala_dspsettle(reinterpret_cast<t_corvala*>(x)); };
    return real;
}

std::string score_of(const std::string& actions) {
    std::string score = "NOTE C4 1\n";
    std::istringstream in(actions);
    // `getline` drops the line ends, so actions with or without a final newline give the same
    // score.
    for (std::string line; std::getline(in, line);)
        score += "  " + line + "\n";
    return score + "NOTE D4 2\n";
}

// Cuts each output line at its first blank and keeps the rest if it is a post, an error or a
// warning. For example, `0.5 post "a"` becomes `post "a"`, while other kinds of line are dropped.
std::vector<std::string> console_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);) {
        // In a line without a blank `find` answers `npos`, and `npos + 1` wraps to 0, so the whole
        // line is examined rather than an out-of-range position.
        const size_t blank = line.find(' ');
        const std::string what = line.substr(blank + 1);
        if (what.rfind("post ", 0) == 0 || what.rfind("error ", 0) == 0 ||
            what.rfind("warn ", 0) == 0)
            lines.push_back(what);
    }
    return lines;
}

// Plays a score whose first event holds `actions` (one action a line), in an object with
// the attributes `attributes` ("attr NAME VALUE" lines of a patch script), and answers the
// console lines, without their dates.
std::vector<std::string> console_with(const TempDir& dir, const std::string& attributes,
                                      const std::string& actions) {
    // The score goes into the same folder as the script, which reads it by its bare name.
    dir.write("piece.score", score_of(actions));
    // `attributes` is joined directly to the `read` line, so it must be empty or end with a
    // newline. It sits after `new` and before `read`, so that the object has its attributes by the
    // time the score loads.
    const std::string script =
        dir.write("run.script", "new\n" + attributes + "read piece.score\n@0.1 play\n@4 free\n");
    std::ostringstream out, errors;
    // The result and the error stream of the run are not looked at: a run that goes wrong shows
    // only as missing console lines.
    run_host({"script", script}, out, errors, real_object());
    return console_lines(out.str());
}

// Plays a score whose first event holds `actions` (one action a line) and answers the
// console lines, without their dates.
std::vector<std::string> console_of(const TempDir& dir, const std::string& actions,
                                    std::string* err = nullptr,
                                    const std::vector<std::string>& options = {}) {
    // Runs the host's `play` command directly, without a patch script, so no attribute can be set
    // here; `console_with` is the way to do that. The score stays in `dir` after the run, which
    // matters to tests that count files there.
    const std::string path = dir.write("piece.score", score_of(actions));
    std::vector<std::string> args = {"play", path};
    // Options follow the score's path on the command line, each word as its own element, as in
    // `{"--verbosity", "1"}`.
    args.insert(args.end(), options.begin(), options.end());
    std::ostringstream out, errors;
    run_host(args, out, errors, real_object());
    if (err) *err = errors.str();
    return console_lines(out.str());
}

// Every expected line appears, in order; a line ending in "*" matches any line it begins.
void expect_in_order(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    // Makes a single forward pass: `at` never moves back, and lines of `got` that match nothing
    // are skipped. With a, b, c in `got`, wanting a, c succeeds and wanting c, a fails at a. Extra
    // lines are therefore tolerated, and a test that must rule out a line has to check that
    // separately.
    size_t at = 0;
    for (const std::string& w : want) {
        // The test for an empty string comes first because `back()` on one is undefined. An
        // expected text that really ends in a star cannot be asked for exactly, since the star is
        // taken off.
        const bool prefix = !w.empty() && w.back() == '*';
        const std::string stem = prefix ? w.substr(0, w.size() - 1) : w;
        // The bound is checked before `got[at]` is read, so running out of lines ends the search
        // instead of reading past the end.
        while (at < got.size() && (prefix ? got[at].rfind(stem, 0) != 0 : got[at] != stem))
            ++at;
        // Only the first missing line is reported, with all that was received. The failure is not
        // fatal, so the calling test goes on to its later checks.
        if (at == got.size()) {
            std::string all;
            for (const std::string& g : got)
                all += "  " + g + "\n";
            ADD_FAILURE() << "missing, or out of order: " << w << "\ngot:\n" << all;
            return;
        }
        // Steps past the matched line, so one received line cannot satisfy two expected ones.
        ++at;
    }
}

// Polls up to 500 times with 10 ms between tries, about five seconds in all, then answers false.
// An empty file counts as not there yet, so a file that has been created but not filled does not
// end the wait.
bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// One row of the table below: `name` labels a failure, `actions` holds score lines separated by
// newlines, and `lines` is what `expect_in_order` looks for, so it need not list all the output.
struct Case {
    const char* name;
    const char* actions;
    std::vector<std::string> lines;
};

// `@print` joins its arguments without separators, so several answers run together. The OSC
// switches and the message limit answer the setting they replace: in
// `falsefalsetruefalse21474836475` the tab switch gives 2147483647, then the 5 just set. The limit
// gives 512, 512, 10 because asking for 0 leaves it unchanged. `exit 3` is reported as 768, the
// raw wait status 3 * 256, whereas a program that cannot be started gives the errno value 2.
const Case cases[] = {
    {"print", "_ := @print(\"a\", 1, b)\n_ := @print()", {"post \"a1b\"", "post \"\""}},
    {"error", "_ := @error(\"bad \", 3)", {"error \"bad 3\""}},
    {"assertion holds", "_ := @print(@assertion(2))", {"post \"2\""}},
    {"assertion fails",
     "_ := @print(@assertion(0, \"tempo lost\"))",
     {"error \"ASSERTION FAILED: tempo lost\"", "error \"    at line 2, characters*",
      "error \"    assertion failed, computation proceeds\"", "post \"0\""}},
    {"assertion without message",
     "_ := @assertion(false)",
     {"error \"ASSERTION FAILED at line 2, characters*",
      "error \"    assertion failed, computation proceeds\""}},
    {"assertion count",
     "_ := @print(@assertion(1, 2, 3))",
     {"error \"@assertion: bad argument numbers: 1 or 2 expected, 3 provided\"",
      "post \"<undef>\""}},
    {"fixed arity",
     "_ := @print(@_print(1, 2))",
     {"error \"@_print: bad argument numbers: 1 expected, 2 provided\"", "post \"<undef>\""}},
    {"time in UTC",
     "$t := @time(0, false)\n_ := @print($t(\"year\"), \" \", $t(\"month\"), \" \", $t(\"day\"), "
     "\" \", "
     "$t(\"gmt_offset\"), \" \", $t(\"date\"))\n_ := @print(@time(1.9, false) == @time(false, 1))",
     {"post \"1970 January Thursday 0 0\"", "post \"true\""}},
    {"time with two texts",
     "_ := @time(\"a\", \"b\")\n_ := @time(1, 2, 3)",
     {"error \"@time: bad argument: got String and String\"",
      "warn \"@time: when two arguments are present, one must be numeric (number of seconds "
      "since 00:00:00 UTC, January 1, 1970), the other a boolean (true = local time, false = "
      "GMT time)\"",
      "error \"@time: bad argument numbers: 0, 1 or 2 expected, 3 provided\""}},
    {"paths",
     "_ := @print(@strip_path(\"a/b/c.txt\"), @strip_path(\"/\"), @strip_path(\"\"))",
     {"post \"TAB[\\\"a/b\\\", \\\"c.txt\\\"]TAB[\\\"/\\\", \\\"/\\\"]TAB[\\\".\\\", "
      "\\\".\\\"]\""}},
    {"system",
     "_ := @print(@system(\"exit 0\"))\n_ := @print(@system(\"exit 3\"))\n"
     "_ := @print(@system([]))\n_ := @print(@system(3))\n"
     "_ := @print(@system([\"/nonexistent/program\", \"-x\"]))",
     {"post \"true\"", "error \"@system: unable execute command='exit 3'\"",
      "error \"@system: error code 768\"", "post \"false\"",
      "error \"@system: bad argument (empty tab)\"", "post \"false\"",
      "error \"Bad argument type in function call @system: expect a string or tab, got a Int "
      "[sf2]\"",
      "post \"<undef>\"", "error \"@system: unable execute command '/nonexistent/program'\"",
      "error \"@system: error code 2\"", "post \"false\""}},
    {"score and transport",
     "_ := @print(@score_duration(), \" \", @is_playing_on(), \" \", @is_stopped())",
     {"post \"3.0 true false\""}},
    {"build",
     "_ := @print(@arch_linux(), @arch_darwin(), @configuration_arch())",
     {"post \"truefalse64\""}},
    {"names to values",
     "_ := @print(@string2fun(\"size\"), \" \", @string2proc(\"nowhere\"), \" \", "
     "@string2obj(\"\"))\n"
     "_ := @string2proc(3)",
     {"post \"@size <undef> <undef>\"",
      "error \"@string2proc: string expected, got: Int [sf1b]\""}},
    {"json",
     "_ := @print(@json_string(3), @json_string(\"[1, 2]\"))\n_ := @json_write(\"f\", [1])",
     {"post \"3TAB[1, 2]\"", "error \"@json_write: bad argument 2: expect Map got Tab \"*"}},
    {"running instances",
     "group g {\n    _ := @print(@exe_child_of(@active()[0], \"g\"), \" \", @number_active(), \" "
     "\", "
     "@_yield() > 0)\n  }\n_ := @print(@number_active(3))",
     {"post \"true 2 true\"", "error \"@number_active: string or proc (obj) value expected, "
                              "got: Int [sf4b]\""}},
    {"durations",
     "_ := @print(@specified_duration(\"nothing\"))",
     {"error \"@group_duration: bad argument: string 'nothing' does not name a group nor a proc "
      "nor an event [gd2]\""}},
    {"queries",
     "_ := @print(@host_date() > 0, @is_map(@my_ip_addresses()), @usage_resident_memory_size() > "
     "0, "
     "@usage_resident_memory_size() <= @usage_virtual_memory_size(), @size(@bach_score()) > 0)\n"
     "_ := @print(@max_absolute_path(\"nowhere.txt\"), @max_patch_path(), @info(), "
     "@configuration_target_architecture(), @configuration_release() != @configuration_debug())\n"
     "_ := @print(@compilation(1, 2))",
     {"post \"truetruetruetruetrue\"", "post \"<undef><undef>trueMAX/msptrue\"",
      "error \"@compilation: bad argument numbers: 1 expected, 2 provided\"", "post \"false\""}},
    {"OSC encoding switches",
     "_ := @print(@set_osc_handling_int64(32), @set_osc_handling_int64(64), "
     "@set_osc_handling_int64(true), @set_osc_handling_double(false), "
     "@set_osc_handling_tab(5), @set_osc_handling_tab(true))",
     {"post \"falsefalsetruefalse21474836475\""}},
    {"more queries",
     "_ := @print(@xml_string(\"<a>12</a>\"), \" \", @pwd() != \"\", \" \", @user_directory() != "
     "\"\", \" \", @usage_statistics())\n"
     "_ := @print(@configuration_faust(), @configuration_odeint(), "
     "@configuration_compiler_version(), @configuration_compiler_name(), "
     "@configuration_audiosample(), @arch_windows())\n"
     "_ := @print(@is_fastforward(), @is_paused(), @is_following_on(), @is_running())\n"
     "group g {\n    _ := @print(@size(@priority()))\n  }\n_ := @exe_parent(3)",
     {"post \"TAB[\\\"a\\\", MAP{  }, TAB[12]] true true <undef>\"",
      "post \"falsetrueC++17clang++64false\"", "post \"falsefalsefalsefalse\"", "post \"2\"",
      "error \"@exe_parent: bad argument: exe expected, got: Int [sf5b]\""}},
    {"message limit",
     "_ := @print(@set_max_message_sent_instantaneously(0), \" \", "
     "@set_max_message_sent_instantaneously(10), \" \", @set_max_message_sent_instantaneously(0))\n"
     "_ := @set_max_message_sent_instantaneously(1.5)",
     {"post \"512 512 10\"",
      "error \"@set_max_message_sent_instantaneously: bad argument 1: expect Int got Float \"*"}},
};

// Each row gets its own folder and its own host run, and the trace puts the row's name into any
// failure message. Rows must not count on what an earlier row did.
TEST(SystemLibrary, EachFunctionAnswersAndReportsFromAScore) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        expect_in_order(console_of(dir, c.actions), c.lines);
    }
}

// `EXPECT_DEATH` runs the statement in a child process and requires it to end with a failing
// status, so the test program itself survives.
TEST(SystemLibraryDeathTest, TerminateEndsTheProcessAtOnce) {
    // In this style the child starts the test program afresh and runs this test up to the
    // statement, instead of just forking, which is unreliable once the process has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_DEATH(console_of(dir, "_ := @_terminate()"), "");
}

// The two results are compared inside the score, so the test depends on their being equal and not
// on how such a value is printed.
TEST(SystemLibrary, AnXmlFileReadsAsTheStringWould) {
    TempDir dir;
    const std::string xml = dir.write("v.xml", "<a>12</a>");
    expect_in_order(
        console_of(dir, "_ := @print(@xml_read(\"" + xml + "\") == @xml_string(\"<a>12</a>\"))"),
        {"post \"true\""});
}

// `console_of` writes the score into `dir`, so that is the folder expected, with a closing slash.
TEST(SystemLibrary, TheLoadDirectoryIsTheScoreFilesFolder) {
    TempDir dir;
    expect_in_order(console_of(dir, "_ := @print(@current_load_directory())"),
                    {"post \"" + dir.path() + "/\""});
}

// The time is in seconds: -0.002 is slept as its absolute value, 0.002 * 1000 = 2 milliseconds,
// yet the answer keeps the sign. The integer 0 comes back as the float 0.0.
TEST(SystemLibrary, SleepingWritesItsLineForANegativeTimeAndAnswersTheArgument) {
    TempDir dir;
    // The line goes to the process's own error output and not to the stream given to `run_host`,
    // so the capture must begin before the run and be collected after it.
    testing::internal::CaptureStderr();
    const auto lines = console_of(dir, "_ := @print(@_sleep(-0.002), \" \", @_sleep(0))");
    const std::string err = testing::internal::GetCapturedStderr();
    expect_in_order(lines, {"post \"-0.002 0.0\""});
    EXPECT_NE(err.find("# sleeeeeep for 2 milliseconds\n"), std::string::npos) << err;
}

// The first run writes a JSON file, a saved value and a variable dump; a second run, with a new
// object, reads them back. Nothing but the files links the two, so the values in the second run's
// output must have come from disk.
TEST(SystemLibrary, FilesWrittenByOneRunAreReadByTheNext) {
    TempDir dir;
    const std::string json = dir.path() + "/values.json";
    const std::string saved = dir.path() + "/saved.txt";
    const std::string dump = dir.path() + "/dump.txt";
    expect_in_order(console_of(dir, "_ := @print(@json_write(\"" + json +
                                        "\", MAP{(\"a\", 0.1), (\"b\", [1, 2])}))\n" +
                                        "_ := @savevalue(\"" + saved +
                                        "\", MAP{(1, [\"x\", 2.5])})\n" + "_ := @dumpvar(\"" +
                                        dump + "\", \"$u\", 7, \"$v\", \"text\", $w, 3)\n"),
                    {"post \"true\""});
    // These are fatal checks because the second run has nothing to read if either file is absent.
    ASSERT_TRUE(wait_for_file(saved));
    ASSERT_TRUE(wait_for_file(dump));
    // The JSON text carries 0.1 as 0.10000000000000001, enough digits to read back as the same
    // double, which then prints as 0.1. `@loadvar` answers false when it succeeds, so `false 7
    // text` means that the load worked and set both variables. The last line covers a path that
    // does not exist.
    expect_in_order(console_of(dir, "_ := @print(@read_file(\"" + json + "\"))\n" +
                                        "_ := @print(@json_read(\"" + json + "\"))\n" +
                                        "_ := @print(@loadvalue(\"" + saved + "\"))\n" +
                                        "_ := @print(@loadvar(\"" + dump +
                                        "\"), \" \", $u, \" \", $v)\n" +
                                        "_ := @print(@read_file(\"" + dir.path() + "/none\"))"),
                    {"post \"{ \\n    \\\"a\\\" : 0.10000000000000001, \\n*",
                     "post \"MAP{ (\\\"a\\\", 0.1), (\\\"b\\\", TAB[1, 2]) }\"",
                     "post \"MAP{ (1, TAB[\\\"x\\\", 2.5]) }\"", "post \"false 7 text\"",
                     "error \"@read_file: cannot open '*"});
}

// A data file is data: a statement that would run something is refused, and nothing of it
// runs.
TEST(SystemLibrary, LoadingRefusesFilesThatAreNotData) {
    // The first file opens with a plain assignment, so it is the second statement that gets it
    // refused. `@loadvar` answers true for a refusal, the reverse of what one might expect. The
    // marker `ran` would exist had the `touch` command been run.
    TempDir dir;
    const std::string code =
        dir.write("code.txt", "$a := 1\n$b := @system(\"touch " + dir.path() + "/ran\")\n");
    const std::string notes = dir.write("notes.txt", "NOTE C4 1\n");
    expect_in_order(
        console_of(dir, "_ := @print(@loadvar(\"" + code + "\"))\n_ := @print(@loadvalue(\"" +
                            notes + "\"))"),
        {"error \"@loadvar: file '" + code + "' is not a dump file [lsv13]\"", "post \"true\"",
         "error \"@loadvalue: the file does not appear to containe one value [lsv4]\""});
    EXPECT_FALSE(fs::exists(dir.path() + "/ran"));
}

// The tree has two files at the top and one in `s`. With the folder alone, only the top files are
// listed and `s` is left out. With the `.txt` filter and -2, `b.wav` disappears and `s` appears as
// a nested map. A lone 0 as second argument gives `<undef>`, and no argument at all gives an
// error.
TEST(SystemLibrary, DirectoriesReadToTheDepthAsked) {
    TempDir dir;
    dir.write("d/a.txt", "1");
    dir.write("d/b.wav", "2");
    dir.write("d/s/c.txt", "3");
    const std::string d = dir.path() + "/d";
    expect_in_order(
        console_of(dir, "_ := @print(@directory_read(\"" + d + "\"))\n" +
                            "_ := @print(@directory_read(\"" + d + "\", [\".txt\", 3], -2))\n" +
                            "_ := @print(@directory_read(\"" + d + "\", 0))\n" +
                            "_ := @directory_read()"),
        {"post \"MAP{ (\\\"a.txt\\\", \\\"a.txt\\\"), (\\\"b.wav\\\", \\\"b.wav\\\") }\"",
         "post \"MAP{ (\\\"a.txt\\\", \\\"a.txt\\\"), (\\\"s\\\", MAP{ (\\\"c.txt\\\", "
         "\\\"c.txt\\\") }) }\"",
         "post \"<undef>\"",
         "error \"@directory_read: expect at least one argument and at most 3 (got 0)\""});
}

// Plots one ordinary curve, then one whose label holds a quote followed by a `system` command. The
// first must give a picture; the second must leave no `ran` file, which shows that the label was
// treated as text.
TEST(SystemLibrary, APlotRendersWithGnuplotAndALabelCannotAddCommands) {
    if (!program_in_path("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
    TempDir dir;
    const std::string png = dir.path() + "/plot.png";
    // The plot's script ends its own output; the wrapper adds the terminal and the file.
    const std::string wrapper =
        dir.write("plot.sh", "#!/bin/sh\nexec gnuplot -e \"set terminal png; set output '" + png +
                                 "'\" \"$2\"\n");
    ::chmod(wrapper.c_str(), 0700);
    // The attribute is needed for `$gnuplot_path` to count. The wrapper passes its second argument
    // to gnuplot as the script, after the `-e` commands that choose the terminal and output file,
    // so it depends on the order in which the object passes its arguments.
    const auto lines = console_with(dir, "attr scoreplotter 1\n",
                                    "$gnuplot_path := \"" + wrapper + "\"\n" +
                                        "_ := @gnuplot(\"curve\", [0, 1, 2], [0, 1, 4])\n" +
                                        "_ := @gnuplot(\"x\\\" ; system \\\"touch " + dir.path() +
                                        "/ran\", [1, 2])");
    ASSERT_TRUE(wait_for_file(png));
    std::ifstream in(png, std::ios::binary);
    // A PNG file begins with one non-text byte and then the letters PNG, hence the comparison from
    // the second byte. The zeroed buffer makes an unreadable file fail the comparison instead of
    // comparing stray memory.
    char magic[4] = {};
    in.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    // When the run gave fewer than two console lines, this waits about half a second (50 times 10
    // ms), so that a command started late has time to leave its mark before the check.
    for (int i = 0; i < 50 && lines.size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(dir.path() + "/ran"));
}

// The drawing aid of the synchronisation maps plots with the "@gnuplot" of a live object,
// and says when no object lives.
TEST(SystemLibrary, AMapIsDrawnThroughALiveObject) {
    // Calls `draw` before, during and after the life of a `corvala_core`. The first and last calls
    // must answer false, so the test also needs no other object to be alive in the process when it
    // starts.
    if (!program_in_path("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
    const ScalarInterpolatedMap map(IT_LINEAR, 0.0, 60.0, 4.0, 90.0);
    EXPECT_FALSE(draw(map, "tempo", 10));
    TempDir dir;
    const std::string png = dir.path() + "/map.png";
    const std::string wrapper =
        dir.write("plot.sh", "#!/bin/sh\nexec gnuplot -e \"set terminal png; set output '" + png +
                                 "'\" \"$2\"\n");
    ::chmod(wrapper.c_str(), 0700);
    ::setenv("GNUPLOT", wrapper.c_str(), 1);
    {
        // The enclosing block bounds the object's life: leaving it destroys the object before the
        // final `draw`.
        auto core = std::make_unique<corvala_core>();
        // The first form has to find a live object by itself, while the second is handed the
        // environment to use. Both write to the same picture file.
        EXPECT_TRUE(draw(map, "tempo", 10));
        EXPECT_TRUE(draw(core->global_environment(), map, "tempo", 10));
    }
    ::unsetenv("GNUPLOT");
    EXPECT_TRUE(wait_for_file(png));
    EXPECT_FALSE(draw(map, "tempo", 10));
}

// A plotting program that writes its plot into `png`, and a second one that only leaves a
// mark that it ran.
struct Plotters {
    // Creates both scripts in `dir` and makes them executable for the owner. The members hold only
    // paths, so the `TempDir` must outlive their use.
    explicit Plotters(const TempDir& dir)
        : png(dir.path() + "/plot.png"), mark(dir.path() + "/chosen-ran"),
          renderer(
              dir.write("plot.sh", "#!/bin/sh\nexec gnuplot -e \"set terminal png; set output '" +
                                       png + "'\" \"$2\"\n")),
          chosen(dir.write("chosen.sh", "#!/bin/sh\ntouch " + mark + "\n")) {
        ::chmod(renderer.c_str(), 0700);
        ::chmod(chosen.c_str(), 0700);
    }
    // The order of declaration matters: members are initialised in this order, and the script
    // texts of `renderer` and `chosen` are built from `png` and `mark`. Moving either script ahead
    // of its path would read a string not yet constructed.
    std::string png, mark, renderer, chosen;
};

// Answers false for a missing or too short file, because the buffer then keeps its zeros. It does
// not wait, so the plot must be finished before the call.
bool is_png(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return std::string(magic + 1, 3) == "PNG";
}

// Data sets without labels start with a header line, which the script tells gnuplot to
// read as the set's title; the plot is drawn and its folder goes with the object.
TEST(SystemLibrary, UnlabelledDataSetsArePlotted) {
    // Points `TMPDIR` at an empty folder of the test's own, so that whatever the plot leaves among
    // the temporary files can be seen afterwards.
    if (!program_in_path("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
    TempDir dir;
    Plotters plotters(dir);
    const std::string tmp = dir.path() + "/tmp";
    fs::create_directories(tmp);
    const char* old_tmp = std::getenv("TMPDIR");
    // The text is copied at once, since the pointer from `getenv` may no longer be valid after
    // `setenv` changes the variable.
    const std::string kept_tmp = old_tmp ? old_tmp : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("GNUPLOT", plotters.renderer.c_str(), 1);
    // The first pair of tabs has no label and the second is labelled "b", so both forms meet in
    // one plot.
    const auto lines =
        console_of(dir, "_ := @gnuplot([0, 1, 2], [0, 1, 4], \"b\", [0, 1, 2], [3, 2, 1])");
    ::unsetenv("GNUPLOT");
    // A variable that was not set is removed again rather than left empty, so later tests see the
    // environment as it was.
    if (old_tmp)
        ::setenv("TMPDIR", kept_tmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    // There is no wait here: the picture must be complete by the time the run has returned.
    EXPECT_TRUE(is_png(plotters.png));
    for (const std::string& l : lines)
        EXPECT_EQ(l.rfind("error", 0), std::string::npos) << l;
    EXPECT_TRUE(fs::is_empty(tmp));
}

// "$gnuplot_path" names the program only in an object that lets the score choose it.
TEST(SystemLibrary, TheScoreNamesThePlotterOnlyWhereTheObjectLetsIt) {
    if (!program_in_path("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
    // `GNUPLOT` names the drawing program and the score names the marking one, so what is left
    // behind tells which ran. Without the attribute there is a picture and no mark; with it there
    // is a mark and no picture.
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        TempDir dir;
        Plotters plotters(dir);
        ::setenv("GNUPLOT", plotters.renderer.c_str(), 1);
        console_with(dir, allowed ? "attr scoreplotter 1\n" : "",
                     "$gnuplot_path := \"" + plotters.chosen + "\"\n_ := @gnuplot([1, 2, 3])");
        ::unsetenv("GNUPLOT");
        EXPECT_EQ(fs::exists(plotters.mark), allowed);
        EXPECT_EQ(is_png(plotters.png), !allowed);
    }
}

// Whatever a score asked the writers for is on disk when the host has ended, every time:
// writes replace the file whole, never through a link at its path, and a write that
// cannot be made answers false.
TEST(SystemLibrary, EveryWriteIsOnDiskWhenTheHostEnds) {
    // Repeats the whole scenario five times in new folders, since a write still pending at the end
    // of a run might be missed only now and then. Nothing waits for the files, so they must be
    // there as soon as `console_of` returns.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        TempDir dir;
        // The targets start with other content, so a write that did not happen shows as "old"
        // instead of passing unnoticed.
        const std::string saved = dir.write("saved.txt", "old");
        const std::string second = dir.write("second.txt", "old");
        const std::string dump = dir.write("dump.txt", "old");
        const std::string victim = dir.write("victim.txt", "kept");
        const std::string linked = dir.path() + "/linked.txt";
        // `linked` points at `victim` beforehand. After the run it must be an ordinary file
        // holding 4, with `victim` untouched.
        fs::create_symlink(victim, linked);
        const auto lines = console_of(
            dir, "_ := @print(@savevalue(\"" + saved + "\", 1), @savevalue(\"" + second +
                     "\", 2), @dumpvar(\"" + dump + "\", \"$u\", 3), @savevalue(\"" + linked +
                     "\", 4), @savevalue(\"" + dir.path() + "/none/x.txt\", 5))");
        const auto content = [](const std::string& path) {
            std::ifstream in(path);
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        };
        // A saved value is stored as an assignment to this reserved variable, so saving 1 gives
        // this prefix, then 1 and a newline.
        const std::string var = "$___save_then_load_value____system_dummy_variable___ := ";
        EXPECT_EQ(content(saved), var + "1\n");
        EXPECT_EQ(content(second), var + "2\n");
        EXPECT_EQ(content(dump), "$u := 3\n");
        EXPECT_EQ(content(linked), var + "4\n");
        EXPECT_FALSE(fs::is_symlink(linked));
        EXPECT_EQ(content(victim), "kept");
        // The error comes before the post because the arguments are evaluated, the failing write
        // among them, before `@print` posts the five answers.
        expect_in_order(lines, {"error \"@savevalue: unable to open file `" + dir.path() +
                                    "/none/x.txt' : No such file or directory [lsv7]\"",
                                "post \"truetruetruetruefalse\""});
        // The six are `piece.score`, which `console_of` writes, and the saved, second, dump,
        // victim and linked files. A temporary file left by a writer would be the seventh.
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
            ++files;
        EXPECT_EQ(files, 6u) << "a new file was left beside the ones written";
    }
}

// A data file holds values and assignments only: one that defines functions is refused
// whole, and nothing of it is added to the object.
TEST(SystemLibrary, DataFilesInstallNoCode) {
    // The three files place a function definition after an assignment, an external declaration
    // before one, and a definition alone. Had the first been installed, `@size([1, 2])` would
    // answer 99 instead of 2. For the other two, `@string2fun` must find no function of that name.
    // As elsewhere, true from `@loadvar` means refused.
    TempDir dir;
    const std::string fun = dir.write("fun.txt", "$a := 1\n@fun_def @size($x) { 99 }\n");
    const std::string external =
        dir.write("external.txt", "@external_def @ext(\"int\") -> \"int\"\n$a := 2\n");
    const std::string value = dir.write("value.txt", "@fun_def @g() { 7 }\n");
    const auto lines = console_of(
        dir, "_ := @print(@loadvar(\"" + fun + "\"), \" \", @size([1, 2]), \" \", $a)\n" +
                 "_ := @print(@loadvar(\"" + external + "\"), \" \", @string2fun(\"ext\"))\n" +
                 "_ := @print(@loadvalue(\"" + value + "\"), \" \", @string2fun(\"g\"))");
    expect_in_order(lines,
                    {"error \"@loadvar: file '" + fun + "' is not a dump file [lsv13]\"",
                     "post \"true 2 *",
                     "error \"@loadvar: file '" + external + "' is not a dump file [lsv13]\"",
                     "post \"true <undef>\"",
                     "error \"@loadvalue: the file does not appear to containe one value [lsv4]\"",
                     "post \"<undef> <undef>\""});
}

// Loading a variable the object does not have creates it, and says so at verbosity 1 (a
// variable the score names is the object's already).
TEST(SystemLibrary, LoadingANewVariableSaysSoWhenVerbose) {
    // The dump assigns `$fresh` twice and `$known` once. Only the first assignment to `$fresh`
    // creates a variable, since the second finds it there and the score itself names `$known`.
    TempDir dir;
    const std::string dump = dir.write(
        "dump.txt", "$fresh := TAB[1, 2.5, \"x\"]\n$fresh := 3\n$known := MAP{ (1, true) }\n");
    const auto lines = console_of(dir, "$known := 0\n_ := @print(@loadvar(\"" + dump + "\"))",
                                  nullptr, {"--verbosity", "1"});
    expect_in_order(lines, {"post \"@loadvar(" + dump + "): create global variable $fresh\"",
                            "post \"false\""});
    // The notices are counted because `expect_in_order` skips surplus lines and would accept a
    // repeated notice.
    size_t notices = 0;
    for (const std::string& l : lines)
        notices += l.find("create global variable") != std::string::npos;
    EXPECT_EQ(notices, 1u);
}

// What a score prints is posted whole, however long.
TEST(SystemLibrary, PrintPostsTheWholeText) {
    // The 3000 letters are followed by a second argument, "end", and the match is exact, so a text
    // cut anywhere would fail.
    TempDir dir;
    const std::string text(3000, 'x');
    expect_in_order(console_of(dir, "_ := @print(\"" + text + "\", \"end\")"),
                    {"post \"" + text + "end\""});
}

// "@read_file" refuses a file past its cap rather than holding up the performance.
TEST(SystemLibrary, ReadingAFileAboveTheCapIsRefused) {
    // The large file is one byte over the cap: 16 << 20 is 16777216, the number in the message.
    // `resize_file` sets that length without the test writing the bytes. Reading the small file
    // afterwards shows that a refusal does not stop later reads in the same run.
    TempDir dir;
    const std::string big = dir.write("big.bin", "");
    fs::resize_file(big, (std::uintmax_t{16} << 20) + 1);
    const std::string small = dir.write("small.txt", "abc");
    expect_in_order(
        console_of(dir, "_ := @print(@read_file(\"" + big + "\"))\n" + "_ := @print(@read_file(\"" +
                            small + "\"))"),
        {"error \"@read_file: '" + big + "' is larger than 16777216 bytes and is not read\"",
         "post \"<undef>\"", "post \"abc\""});
}

} // namespace
