// Libraries of external functions a score loads with `@external_def @name = "file"`, built
// in the test against the library interface and played by the command-line host on the
// real object: the functions their entry point defines, from the interpreter and from
// compiled code, the tabs they answer, and every way a library can fail to load.
#include "Base/ProcessLaunch.h"
#include "Exp/Functions/ExternalDefinitions.h"
#include "Support/Reports.h"
#include "Targets/Host/CommandLineHost.h"
#include "Targets/Max/corvala_max.h"

#include "PlayedOutput.h"

#include "../../Platform/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace corvala_host;

namespace {

using Played = host_test::PlayedOutput;

Played play(const std::string& folder, const std::string& score_text,
            const std::vector<std::string>& receivers) {
    TempDir dir;
    const std::string score = dir.write("piece.score", score_text);
    std::vector<std::string> args = {"play", score};
    for (const std::string& r : receivers) {
        args.push_back("--receive");
        args.push_back(r);
    }
    HostSetup real;
    real.register_class = [] { ext_main(nullptr); };
    std::ostringstream out, err;
    Played p;
    ::setenv("CORVALA_LIBRARY_PATH", folder.c_str(), 1);
    p.status = run_host(args, out, err, real);
    ::unsetenv("CORVALA_LIBRARY_PATH");
    p.out = out.str();
    host_test::read_played(p);
    return p;
}

using Lines = std::vector<std::vector<std::string>>;

// A library written as its users write one. Its variants: no entry point (NO_ENTRY), an
// entry point that throws (THROWS), a library built for another interface
// (OTHER_VERSION), a bad type name for @twice (FLOAT_NAME).
const char* const library_source = R"(#ifdef OTHER_VERSION
#include "Exp/Functions/corvala_library.h"
static const corvala_library_interface* corvala_library = nullptr;
extern "C" int corvala_library_bind(const corvala_library_interface*) { return 1; }
#else
#define CORVALA_LIBRARY_UNIT
#include "Exp/Functions/corvala_library.h"
#endif
#include <stdexcept>
#include <vector>
#ifndef FLOAT_NAME
#define FLOAT_NAME "float"
#endif
using tab = std::vector<double>;
static GlobalEnvironment* instance = nullptr;
extern "C" {
double C_twice(double x) { return 2 * x; }
void* twice(void** a) { static double r; r = C_twice(*(double*)a[0]); return &r; }
// The vector it answers is its own, kept from call to call.
tab* C_kept(long n) { static tab t; t.assign(n, 1.5); return &t; }
void* kept(void** a) { static tab* r; r = C_kept(*(long*)a[0]); return &r; }
long C_shapes() { return 7; }
void* shapes(void**) { static long r; r = C_shapes(); return &r; }
// Defines a function long after its entry point returned.
long C_late() {
    return corvala_library->define_function(instance, "@later", 0, nullptr, "int", &shapes,
                                            (void*)&C_shapes);
}
void* late(void**) { static long r; r = C_late(); return &r; }
#ifndef NO_ENTRY
void _new_shapes(GlobalEnvironment* env) {
    instance = env;
#ifdef THROWS
    throw std::runtime_error("boom");
#endif
    const char* number[] = {FLOAT_NAME};
    corvala_library->define_function(env, "@twice", 1, number, "float", &twice, (void*)&C_twice);
    const char* count[] = {"int"};
    corvala_library->define_function(env, "@kept", 1, count, "[float]", &kept, (void*)&C_kept);
    // The library's own name is free for one of its functions.
    corvala_library->define_function(env, "@shapes", 0, nullptr, "int", &shapes,
                                     (void*)&C_shapes);
    corvala_library->define_function(env, "@late", 0, nullptr, "int", &late, (void*)&C_late);
}
#endif
}
)";

// Builds the library `file` of `folder` from the source, with the given definitions.
void build_library(const TempDir& folder, const std::string& file,
                   const std::vector<std::string>& defines = {}) {
    const std::string source = folder.write("source/library.cpp", library_source);
    std::vector<std::string> args = {"c++",
                                     "-std=c++17",
                                     "-shared",
                                     "-fPIC",
                                     "-Wl,-Bsymbolic-functions",
                                     "-I" CORVALA_SOURCE_DIR};
    args.insert(args.end(), defines.begin(), defines.end());
    args.insert(args.end(), {source, "-o", folder.path() + "/" + file});
    std::string why;
    ASSERT_EQ(run_program(args, why), 0) << why;
}

TEST(ExternalLibraries, TheFunctionsALibraryDefinesAreCalledFromTheScoreAndFromCompiledCode) {
    TempDir folder;
    build_library(folder, "shapes.so");
    const std::string so = folder.path() + "/shapes.so";
    // A compiled function calls two of them many times; the vector @kept keeps is copied
    // at each call and never freed by the system (a sanitizer build checks it).
    Played p = play(folder.path(),
                    "@external_def @shapes = \"" + so +
                        "\"\n"
                        "@fun_def @mixed($n) {\n  @local $i := 0, $s := 0.0\n"
                        "  loop { $i += 1  $s := @kept($n)[0] + @twice($s) } until ($i >= 3)\n"
                        "  $s\n}\n"
                        "NOTE 60 1\n"
                        "    twice (@twice(21))\n"
                        "    kept (@kept(3))\n"
                        "    kept (@kept(1))\n"
                        "    shapes (@shapes())\n"
                        "    ok (@compilation(map { (@mixed, [[\"int\"], \"float\"]) }))\n"
                        "    mixed (@mixed(2)) (@mixed_compiled(2))\n",
                    {"twice", "kept", "shapes", "ok", "mixed"});
    EXPECT_TRUE(p.errors.empty()) << p.out;
    EXPECT_EQ(p.received["twice"], (Lines{{"42.0"}})) << p.out;
    EXPECT_EQ(p.received["kept"], (Lines{{"1.5", "1.5", "1.5"}, {"1.5"}})) << p.out;
    EXPECT_EQ(p.received["shapes"], (Lines{{"7"}})) << p.out;
    EXPECT_EQ(p.received["ok"], (Lines{{"1"}})) << p.out;
    // 1.5, then 1.5 + 3, then 1.5 + 9.
    EXPECT_EQ(p.received["mixed"], (Lines{{"10.5", "10.5"}})) << p.out;
    // The library stays loaded with the process, and prints as its declaration.
    const auto libraries = DynamicLinkLib::loaded_libraries();
    ASSERT_FALSE(libraries.empty());
    std::ostringstream shown;
    libraries.back()->show(shown);
    EXPECT_EQ(shown.str(), "@external_def @shapes = \"" + so + "\"\n");
}

// A library built with fast math, as the run-time compiler builds one in a release build,
// carries a constructor that makes the loading thread flush subnormal numbers to zero: the
// load keeps the thread's mode, so a subnormal number the score computes afterwards still
// reads as itself.
TEST(ExternalLibraries, ALibraryBuiltWithFastMathLeavesTheNumbersOfTheObjectAlone) {
    TempDir folder;
    build_library(folder, "shapes.so", {"-Ofast"});
    Played p = play(folder.path(),
                    "@external_def @shapes = \"" + folder.path() +
                        "/shapes.so\"\nNOTE 60 1\n    tiny (@twice(0.0) + 4.9e-324)\n",
                    {"tiny"});
    EXPECT_TRUE(p.errors.empty()) << p.out;
    EXPECT_EQ(p.received["tiny"], (Lines{{"5e-324"}})) << p.out;
}

// A library defines its functions only while its entry point runs.
TEST(ExternalLibraries, AFunctionDefinedAfterTheEntryPointIsRefused) {
    TempDir folder;
    build_library(folder, "shapes.so");
    Played p = play(folder.path(),
                    "@external_def @shapes = \"" + folder.path() +
                        "/shapes.so\"\nNOTE 60 1\n    late (@late())\n",
                    {"late"});
    EXPECT_EQ(p.received["late"], (Lines{{"1"}})) << p.out;
    EXPECT_EQ(p.errors, (std::vector<std::string>{
                            "external library: @later is defined outside the entry point of its "
                            "library, or in another instance: ignored"}))
        << p.out;
}

struct RefusedLibrary {
    const char* name;
    // The file the score declares, and how it is made: built from the source with these
    // definitions, written as text, or not made at all.
    const char* file;
    enum { built, text, none } made;
    // Whether it opens, and so stays loaded with the process whatever else fails.
    bool opened;
    std::vector<std::string> defines;
    // The first report, "FILE" standing for the declared file's path, and the report
    // after it (empty: none); the loader's own words are the platform's, left out.
    std::string first_begins, first_ends, second;
};

const RefusedLibrary refused_libraries[] = {
    {"MissingFile",
     "nothing.so",
     RefusedLibrary::none,
     false,
     {},
     "external function: error FILE: ",
     ". Unable to load file FILE",
     ""},
    {"NotALibrary",
     "text.so",
     RefusedLibrary::text,
     false,
     {},
     "external function: error FILE: ",
     ". Unable to load file FILE",
     ""},
    {"OutsideTheAllowedFolders",
     "../elsewhere.so",
     RefusedLibrary::built,
     false,
     {},
     "external function: error the file is not in a folder allowed for libraries "
     "(CORVALA_LIBRARY_PATH). Unable to load file FILE",
     "",
     ""},
    {"NoEntryPoint",
     "shapes.so",
     RefusedLibrary::built,
     true,
     {"-DNO_ENTRY"},
     "external function: error ",
     "Unable to find symbol __new_shapes in file FILE",
     ""},
    {"AnotherInterface",
     "shapes.so",
     RefusedLibrary::built,
     true,
     {"-DOTHER_VERSION"},
     "external function: error the library was built for another version of the library "
     "interface. Unable to load file FILE",
     "",
     ""},
    {"EntryPointThrows",
     "shapes.so",
     RefusedLibrary::built,
     true,
     {"-DTHROWS"},
     "external library @shapes: its entry point failed: boom",
     "",
     ""},
    {"BadTypeName",
     "shapes.so",
     RefusedLibrary::built,
     true,
     {"-DFLOAT_NAME=\"int32\""},
     "bad scalar signature : 'int32' does not refer to a scalar CorvalaValue)",
     "",
     "external library @shapes: bad signature for @twice: not defined"},
};

std::string with_file(std::string text, const std::string& file) {
    for (std::size_t at = text.find("FILE"); at != std::string::npos; at = text.find("FILE"))
        text.replace(at, 4, file);
    return text;
}

// Each ends with its report and a load that fails; nothing of the library is called.
TEST(ExternalLibraries, ALibraryThatCannotBeUsedIsReportedOnce) {
    for (const RefusedLibrary& r : refused_libraries) {
        SCOPED_TRACE(r.name);
        TempDir root;
        const std::string folder = root.path() + "/allowed";
        const std::string file = folder + "/" + r.file;
        const std::string path = std::filesystem::path(file).lexically_normal().string();
        root.write("allowed/.keep", "");
        if (r.made == RefusedLibrary::built) {
            TempDir build;
            build_library(build, "lib.so", r.defines);
            std::filesystem::copy_file(build.path() + "/lib.so", path);
        } else if (r.made == RefusedLibrary::text) {
            root.write("allowed/" + std::string(r.file), "not a library\n");
        }
        const std::size_t loaded_before = DynamicLinkLib::loaded_libraries().size();
        Played p = play(
            folder, "@external_def @shapes = \"" + file + "\"\nNOTE 60 1\n    twice (@twice(1))\n",
            {"twice"});
        EXPECT_NE(p.status, 0) << p.out;
        EXPECT_EQ(DynamicLinkLib::loaded_libraries().size(), loaded_before + (r.opened ? 1 : 0));
        EXPECT_TRUE(p.received.empty()) << p.out;
        ASSERT_FALSE(p.errors.empty()) << p.out;
        const std::string begins = with_file(r.first_begins, path);
        const std::string ends = with_file(r.first_ends, path);
        const std::string& first = p.errors[0];
        EXPECT_EQ(first.substr(0, begins.size()), begins) << p.out;
        EXPECT_TRUE(first.size() >= ends.size() &&
                    first.compare(first.size() - ends.size(), ends.size(), ends) == 0)
            << p.out;
        // Then the load's end, and nothing else.
        const std::size_t reports = r.second.empty() ? 1 : 2;
        ASSERT_EQ(p.errors.size(), reports + 1) << p.out;
        if (reports == 2) {
            EXPECT_EQ(p.errors[1], r.second) << p.out;
        }
        EXPECT_EQ(p.errors.back().rfind("Abort loading score file", 0), 0u) << p.out;
    }
}

} // namespace
