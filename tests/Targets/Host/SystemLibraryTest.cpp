// The system library from scores played by corvala-host: what each function posts, answers
// and writes, with its reports.
#include "Base/ProcessLaunch.h"
#include "Exp/Libraries/Function_system_plot.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "RunTime/CorvalaCore.h"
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

HostSetup real_object() {
    HostSetup real;
    real.register_class = [] { ext_main(nullptr); };
    real.score_loaded = [](t_object* x) {
        return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
    };
    real.settle_signal = [](t_object* x) { corvala_dspsettle(reinterpret_cast<t_corvala*>(x)); };
    return real;
}

// Plays a score whose first event holds `actions` (one action a line) and answers the
// console lines, without their dates.
std::vector<std::string> console_of(const TempDir& dir, const std::string& actions,
                                    std::string* err = nullptr) {
    std::string score = "NOTE C4 1\n";
    std::istringstream in(actions);
    for (std::string line; std::getline(in, line);)
        score += "  " + line + "\n";
    score += "NOTE D4 2\n";
    const std::string path = dir.write("piece.score", score);
    std::ostringstream out, errors;
    run_host({"play", path}, out, errors, real_object());
    if (err) *err = errors.str();
    std::vector<std::string> lines;
    std::istringstream text(out.str());
    for (std::string line; std::getline(text, line);) {
        const size_t blank = line.find(' ');
        const std::string what = line.substr(blank + 1);
        if (what.rfind("post ", 0) == 0 || what.rfind("error ", 0) == 0 ||
            what.rfind("warn ", 0) == 0)
            lines.push_back(what);
    }
    return lines;
}

// Every expected line appears, in order; a line ending in "*" matches any line it begins.
void expect_in_order(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    size_t at = 0;
    for (const std::string& w : want) {
        const bool prefix = !w.empty() && w.back() == '*';
        const std::string stem = prefix ? w.substr(0, w.size() - 1) : w;
        while (at < got.size() && (prefix ? got[at].rfind(stem, 0) != 0 : got[at] != stem))
            ++at;
        if (at == got.size()) {
            std::string all;
            for (const std::string& g : got)
                all += "  " + g + "\n";
            ADD_FAILURE() << "missing, or out of order: " << w << "\ngot:\n" << all;
            return;
        }
        ++at;
    }
}

bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Case {
    const char* name;
    const char* actions;
    std::vector<std::string> lines;
};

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

TEST(SystemLibrary, EachFunctionAnswersAndReportsFromAScore) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        expect_in_order(console_of(dir, c.actions), c.lines);
    }
}

TEST(SystemLibraryDeathTest, TerminateEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_DEATH(console_of(dir, "_ := @_terminate()"), "");
}

TEST(SystemLibrary, AnXmlFileReadsAsTheStringWould) {
    TempDir dir;
    const std::string xml = dir.write("v.xml", "<a>12</a>");
    expect_in_order(
        console_of(dir, "_ := @print(@xml_read(\"" + xml + "\") == @xml_string(\"<a>12</a>\"))"),
        {"post \"true\""});
}

TEST(SystemLibrary, TheLoadDirectoryIsTheScoreFilesFolder) {
    TempDir dir;
    expect_in_order(console_of(dir, "_ := @print(@current_load_directory())"),
                    {"post \"" + dir.path() + "/\""});
}

TEST(SystemLibrary, SleepingWritesItsLineForANegativeTimeAndAnswersTheArgument) {
    TempDir dir;
    testing::internal::CaptureStderr();
    const auto lines = console_of(dir, "_ := @print(@_sleep(-0.002), \" \", @_sleep(0))");
    const std::string err = testing::internal::GetCapturedStderr();
    expect_in_order(lines, {"post \"-0.002 0.0\""});
    EXPECT_NE(err.find("# sleeeeeep for 2 milliseconds\n"), std::string::npos) << err;
}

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
    ASSERT_TRUE(wait_for_file(saved));
    ASSERT_TRUE(wait_for_file(dump));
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

TEST(SystemLibrary, APlotRendersWithGnuplotAndALabelCannotAddCommands) {
    if (!program_in_path("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
    TempDir dir;
    const std::string png = dir.path() + "/plot.png";
    // The plot's script ends its own output; the wrapper adds the terminal and the file.
    const std::string wrapper =
        dir.write("plot.sh", "#!/bin/sh\nexec gnuplot -e \"set terminal png; set output '" + png +
                                 "'\" \"$2\"\n");
    ::chmod(wrapper.c_str(), 0700);
    const auto lines = console_of(dir, "$gnuplot_path := \"" + wrapper + "\"\n" +
                                           "_ := @gnuplot(\"curve\", [0, 1, 2], [0, 1, 4])\n" +
                                           "_ := @gnuplot(\"x\\\" ; system \\\"touch " +
                                           dir.path() + "/ran\", [1, 2])");
    ASSERT_TRUE(wait_for_file(png));
    std::ifstream in(png, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    for (int i = 0; i < 50 && lines.size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(dir.path() + "/ran"));
}

// The drawing aid of the synchronisation maps plots with the "@gnuplot" of a live object,
// and says when no object lives.
TEST(SystemLibrary, AMapIsDrawnThroughALiveObject) {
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
        auto core = std::make_unique<corvala_core>();
        EXPECT_TRUE(draw(map, "tempo", 10));
        EXPECT_TRUE(draw(core->global_environment(), map, "tempo", 10));
    }
    ::unsetenv("GNUPLOT");
    EXPECT_TRUE(wait_for_file(png));
    EXPECT_FALSE(draw(map, "tempo", 10));
}

} // namespace
