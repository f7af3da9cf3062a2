// Rules for symbols and messages, external functions and libraries, and scripts: what a
// definition records in the instance, and the reports of the faulty ones.
#include "Base/ProcessLaunch.h"
#include "Exp/Environment/Script.h"
#include "Exp/Functions/ExternalDefinitions.h"
#include "GrammarFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Adds nothing to GrammarTest but a suite name. The tests look at the definitions through the
// core's global environment after a load, and many then load a faulty text to see that the
// environment is as it was before.
class DefinitionRulesTest : public GrammarTest {};

struct SymbolCase {
    const char* text;
    const char* symbol;
    const char* value;
};

// A quoted rule is a pattern and hands the matched symbol to its function: x12 fits "x[0-9]+", @up
// receives it and appends "!", giving "x12!". An unquoted a.b is literal, so it does not match aab
// as the pattern a.b would.
const SymbolCase symbol_cases[] = {
    {"@symbol_def { pi -> 3.14 }\n", "pi", "3.14"},
    {"@symbol_def { a -> 1, b -> 1 + 1 }\n", "b", "2"},
    {"@symbol_def { a -> 1, b -> 2 }\n", "c", "<none>"},
    // A literal rule names one symbol exactly, not a pattern.
    {"@symbol_def { a.b -> 1 }\n", "aab", "<none>"},
    {"@fun_def @up($s) { $s + \"!\" }\n@symbol_def { \"x[0-9]+\" -> @up }\n", "x12", "\"x12!\""},
    {"@fun_def @up($s) { $s + \"!\" }\n@symbol_def { \"x[0-9]+\" -> @up }\n", "y12", "<none>"},
    // The first rule that applies wins.
    {"@fun_def @up($s) { $s + \"!\" }\n@symbol_def { x1 -> 5, \"x.*\" -> @up }\n", "x1", "5"},
};

TEST_F(DefinitionRulesTest, SymbolRulesRewriteTheSymbolsTheyName) {
    for (const SymbolCase& c : symbol_cases) {
        SCOPED_TRACE(c.text);
        corvala_core fresh;
        TestDriver d;
        d.core = &fresh;
        auto score = d.parse_string(c.text);
        ASSERT_NE(score, nullptr) << first_error();
        Value v;
        std::string got = "<none>";
        if (fresh.global_environment()->eval_symbol(v, c.symbol)) {
            std::ostringstream os;
            v->show(os);
            got = os.str();
        }
        EXPECT_EQ(got, c.value);
    }
    EXPECT_TRUE(errors().empty()) << first_error();
}

// error is the beginning of the first report, not all of it, so that a row can leave out the tail
// of a message.
struct Refused {
    const char* text;
    const char* error;
};

// In the first row @up is undefined as well, so the expected text also fixes which of the two
// faults is reported. An empty @script_def block is a syntax error, unlike an empty
// @eval_when_start. The last row declares @e correctly before the bad note, so that the load has a
// function to withdraw.
const Refused refused[] = {
    // The pattern is checked first.
    {"@symbol_def { \"\" -> @up }\n", "symbol definition: bad pattern in"},
    {"@symbol_def { \"x+\" -> @nowhere }\n", "symbol definition: unknown function in"},
    {"@fun_def @up($s) { $s }\n@symbol_def { \"x(\" -> @up }\n",
     "symbol definition: bad pattern in \"x(\": "},
    {"@symbol_def { a 1 }\n", "syntax error, unexpected <integer>, expecting ->"},
    {"@symbol_def a -> 1\n", "syntax error, unexpected id, expecting {"},
    {"@message_def m := 3\n",
     "Message callback is not an applicable value (proc, function, nim, tab, etc.)"},
    {"@message_def m 3\n", "syntax error, unexpected <integer>, expecting :="},
    {"@external_def @f = \"no-such-library.so\"\n", "external function: error "},
    {"@external_def @f(\"int\") \"int\" = \"x\"\n",
     "syntax error, unexpected <string value>, expecting ->"},
    {"@script_def { }\n", "syntax error, unexpected }"},
    // A failed load takes back the external functions it declared.
    {"@external_def @e() -> \"int\" = \"x\"\nNOTE C4 (\n",
     "syntax error, unexpected (, expecting <integer> or <floating point value>"},
};

TEST_F(DefinitionRulesTest, AFaultyDefinitionIsReportedAndTheLoadFails) {
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.text);
        // Reports and the error counter outlast a row. Without the clearing, first_error() would
        // return the message of an earlier row.
        capture.clear();
        reset_global_error_counter();
        corvala_core fresh;
        TestDriver d;
        d.core = &fresh;
        EXPECT_EQ(d.parse_string(r.text), nullptr);
        // substr shortens the report to the expected length; a report shorter than that compares
        // unequal instead of throwing.
        EXPECT_EQ(first_error().substr(0, std::string(r.error).size()), r.error) << first_error();
        // Each row has a fresh core, so anything found here was left behind by this failed load.
        EXPECT_EQ(fresh.global_environment()->symbol_rule_count(), 0u);
        EXPECT_TRUE(fresh.global_environment()->script().actions().empty());
        EXPECT_EQ(fresh.global_environment()->get_function("@e"), nullptr);
    }
}

TEST_F(DefinitionRulesTest, AMessageRuleKeepsTheCallbackValue) {
    // A message name containing a space has to be written as a string, and is looked up without
    // the quotes.
    auto score = load("@fun_def @cb($x) { $x }\n@message_def out := @cb\n"
                      "@message_def \"other out\" := tab [1, 2]\n");
    ASSERT_NE(score, nullptr) << first_error();
    const Value* fct = core.global_environment()->get_message_callback("out");
    ASSERT_NE(fct, nullptr);
    // The callback is kept as a value with its own tag, a function name for @cb and a tab for the
    // list, and not as text.
    EXPECT_EQ((*fct)->auto_tag(), FctName::tag);
    const Value* tab = core.global_environment()->get_message_callback("other out");
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ((*tab)->auto_tag(), TabName::tag);
}

// A library with a C function in the two forms a declared external function needs, and
// an entry point that leaves a mark where the test asks.
const char* const external_library_source = R"(#include <cstdio>
#include <cstdlib>
extern "C" {
double C_ext(long a, double b) { return a * b; }
void* ext(void** args) {
    static double r;
    r = C_ext(*(long*)args[0], *(double*)args[1]);
    return &r;
}
void _new_lib(void* env) {
    if (FILE* f = std::fopen(std::getenv("CORVALA_TEST_MARK"), "w")) {
        std::fputs(env ? "called" : "null", f);
        std::fclose(f);
    }
}
}
)";

// Builds a real shared library with the system's c++ and loads the same score twice, first with no
// allowed folder and then with one. The rest follows the external function from declaration
// through its first call to a refused one, and ends with the library itself.
TEST_F(DefinitionRulesTest, ExternalDefinitionsLoadOnlyFromAnAllowedFolder) {
    TempDir dir;
    const std::string source = dir.write("lib.cpp", external_library_source);
    std::string why;
    ASSERT_EQ(run_program({"c++", "-shared", "-fPIC", source, "-o", dir.path("lib.so")}, why), 0)
        << why;
    // Both definitions mean the same file: the first declares a function and gives the full path,
    // the second names a bare library that has to be found through the allowed folders.
    const std::string text = "@external_def @ext(\"int\", \"double\") -> \"double\" = \"" +
                             dir.path("lib.so") + "\"\n@external_def lib = \"lib.so\"\n";
    const std::string path = dir.write("main.score", text);
    ::setenv("CORVALA_TEST_MARK", dir.path("mark").c_str(), 1);
    // No folder allowed: the library is not loaded, and the load says why.
    ::unsetenv("CORVALA_LIBRARY_PATH");
    // A full path to an existing file is not enough when no folder is allowed. The missing mark
    // below shows that the library's entry point did not run either.
    EXPECT_EQ(driver.parse_file(path), nullptr);
    EXPECT_EQ(first_error(), "external function: error the file is not in a folder allowed for "
                             "libraries (CORVALA_LIBRARY_PATH). Unable to load file " +
                                 dir.path("lib.so"));
    EXPECT_FALSE(std::filesystem::exists(dir.path("mark")));

    // Drops the expected error of the first attempt, so that first_error() further down reports
    // what happens from here on.
    capture.clear();
    reset_global_error_counter();
    ::setenv("CORVALA_LIBRARY_PATH", ("/nowhere:" + dir.path()).c_str(), 1);
    // The library lies in the second folder of the colon-separated list, so the search has to go
    // beyond the first entry.
    auto score = driver.parse_file(path);
    ASSERT_NE(score, nullptr) << first_error();
    // get_function hands out the general function type; the cast gives null if @ext was registered
    // as some other kind.
    const auto* ext =
        dynamic_cast<const ScoreExternalFunction*>(core.global_environment()->get_function("@ext"));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->nb_args(), 2);
    // Linked at its first call.
    std::ostringstream unlinked;
    // Loading the score declares the function but does not link it, and show() says so. The same
    // text without the note is expected after the first call.
    ext->show(unlinked);
    EXPECT_EQ(unlinked.str(), "@external_fun @ext : Int, Float --> Float   ; not yet linked");
    std::ostringstream declaration;
    ext->show_declaration(declaration);
    // show() prints the score's types, Int and Float, whereas the declaration prints the C types
    // as written, so that it can be read back as score text.
    EXPECT_EQ(declaration.str(), "@external_def @ext(\"int\", \"double\") -> \"double\" = \"" +
                                     dir.path("lib.so") + "\"\n");
    pack_storage<2> cells(2);
    _param_t args(2, cells.cells());
    // The arguments match the declared kinds: 3 is read as a long and 1.5 as a double. The product
    // 4.5 has an exact binary form, so plain equality is enough below.
    args[0] = IntValue(3);
    args[1] = FloatValue(1.5);
    Value v = ext->apply(args);
    ASSERT_TRUE(v->is<FloatValue>());
    EXPECT_EQ(v->get_double(), 4.5);
    // A wrong kind is refused before the native call.
    args[1] = string_value("x");
    // The native function reads its arguments through raw pointer casts and could not detect a
    // string itself. The check comes first, reports the kind and answers with an undefined value.
    EXPECT_EQ(ext->apply(args)->auto_tag(), UndefName::tag);
    EXPECT_EQ(first_error(),
              "bad argument type in external function call: expect Float got String");
    std::ostringstream linked;
    ext->show(linked);
    EXPECT_EQ(linked.str(), "@external_fun @ext : Int, Float --> Float");
    // The library is no function of the score: it stays loaded with the process.
    EXPECT_EQ(core.global_environment()->get_function("@lib"), nullptr);
    const auto libraries = DynamicLinkLib::loaded_libraries();
    ASSERT_FALSE(libraries.empty());
    // The path on record is the full one, although the second definition gave only "lib.so".
    EXPECT_EQ(libraries.back()->path(), dir.path("lib.so"));
    std::ifstream mark(dir.path("mark"));
    std::string called;
    mark >> called;
    // The entry point, _new_ followed by the library's name, writes "called" if it was given an
    // environment and "null" if not, so this checks its argument as well as the call.
    EXPECT_EQ(called, "called");
    ::unsetenv("CORVALA_TEST_MARK");
}

// A library whose entry point defines @from_lib (answering 5) through the interface.
const char* const defining_library_source = R"(#define CORVALA_LIBRARY_UNIT
#include "Exp/Functions/corvala_library.h"
extern "C" {
long C_from_lib() { return 5; }
void* from_lib(void**) {
    static long r;
    r = C_from_lib();
    return &r;
}
void _new_defining(GlobalEnvironment* env) {
    corvala_library->define_function(env, "@from_lib", 0, nullptr, "int", &from_lib,
                                     (void*)&C_from_lib);
}
}
)";

// The functions a library defines are the load's: a load that fails takes them back, the
// library itself stays loaded.
TEST_F(DefinitionRulesTest, TheFunctionsALibraryDefinesGoBackWithAFailedLoad) {
    TempDir dir;
    const std::string source = dir.write("defining.cpp", defining_library_source);
    std::string why;
    // The source includes a header of the program, hence the -I option. With -Bsymbolic-functions
    // the library's calls to its own global functions stay inside it, even if the process has a
    // function of the same name.
    ASSERT_EQ(run_program({"c++", "-std=c++17", "-shared", "-fPIC", "-Wl,-Bsymbolic-functions",
                           "-I" CORVALA_SOURCE_DIR, source, "-o", dir.path("defining.so")},
                          why),
              0)
        << why;
    ::setenv("CORVALA_LIBRARY_PATH", dir.path().c_str(), 1);
    const std::string declaration =
        "@external_def @defining = \"" + dir.path("defining.so") + "\"\n";
    // The list of libraries belongs to the process and may already hold those of other tests, so
    // the check below looks at the growth and not at the total.
    const std::size_t loaded_before = DynamicLinkLib::loaded_libraries().size();
    // The declaration stands before the broken note, so the library is loaded and has defined
    // @from_lib by the time the parse fails.
    EXPECT_EQ(driver.parse_file(dir.write("bad.score", declaration + "NOTE C4 (\n")), nullptr);
    EXPECT_EQ(core.global_environment()->get_function("@from_lib"), nullptr);
    EXPECT_EQ(DynamicLinkLib::loaded_libraries().size(), loaded_before + 1);
    reset_global_error_counter();
    // The library is already loaded at this point, yet @from_lib must be there again. Its
    // definitions have to be made anew for each load and not just when the library first comes in.
    ASSERT_NE(driver.parse_file(dir.write("good.score", declaration)), nullptr) << first_error();
    ::unsetenv("CORVALA_LIBRARY_PATH");
    const FunctionDefinition* f = core.global_environment()->get_function("@from_lib");
    ASSERT_NE(f, nullptr);
    std::ostringstream os;
    f->show(os);
    // No note about linking appears, since the library passed its function pointers along with the
    // definition. The empty argument list leaves two spaces before the arrow.
    EXPECT_EQ(os.str(), "@external_fun @from_lib :  --> Int");
    // No cell is in use, for a call without arguments.
    pack_storage<1> cells(0);
    _param_t none(0, cells.cells());
    EXPECT_EQ(f->apply(none)->get_int(), 5);
}

TEST_F(DefinitionRulesTest, AScriptJoinsTheInstanceOnlyWhenTheLoadSucceeds) {
    auto score = load("@script_def {\n  print a\n  $x := 1\n}\n@script_def { print b\n}\n");
    ASSERT_NE(score, nullptr) << first_error();
    // The actions of both scripts join one list: 2 from the first and 1 from the second.
    EXPECT_EQ(core.global_environment()->script().actions().size(), 3u);

    // The script is complete when the bad note fails the load, so its action has been read but
    // must not be added: the count stays at 3.
    EXPECT_EQ(load("@script_def { print c\n}\nNOTE C4 (\n"), nullptr);
    EXPECT_EQ(core.global_environment()->script().actions().size(), 3u);
}

// What the instance holds of rules, callbacks and DSP entries, as text.
std::string definitions_of(const GlobalEnvironment& env) {
    // Symbols and callbacks are probed by a fixed list of names, with "-" for one that has no
    // definition. A load that introduces a new name is seen here only if the name is added to
    // these lists, though an extra symbol rule also changes the count. DSP entries need no such
    // list, as the environment names them itself.
    std::ostringstream os;
    os << env.symbol_rule_count() << " rules;";
    for (const char* symbol : {"pi", "x12", "tau", "y7"}) {
        Value v;
        os << " " << symbol << "=";
        if (env.eval_symbol(v, symbol))
            v->show(os);
        else
            os << "-";
    }
    for (const char* name : {"out", "other", "new"}) {
        os << "; " << name << ":";
        if (const Value* cb = env.get_message_callback(name))
            (*cb)->show(os);
        else
            os << "-";
    }
    for (const std::string& name : env.dsp_names()) {
        os << "; ";
        env.get_dsp(name)->show_declaration(os);
    }
    return os.str();
}

const char* const good_definitions = "@fun_def @up($s) { $s + \"!\" }\n"
                                     "@fun_def @cb($x) { $x }\n"
                                     "@symbol_def { pi -> 3.14, \"x[0-9]+\" -> @up }\n"
                                     "@message_def out := @cb\n"
                                     "@message_def other := tab [1, 2]\n"
                                     "@dsp_inlet $$in\n@dsp_outlet $$out\n"
                                     "@dsp_def dsp::n($$a) : (1) := dsp::sum(0.5)\n";

struct FailedLoad {
    const char* what;
    const char* text;
    // A score file defines its callbacks and nodes afresh: set again there, they load.
    bool loads_as_file = false;
};

// Each text makes some valid definitions and so leaves something to undo. In the first, two symbol
// rules would raise the count from 2 to 4. The second and third have no syntax error: they fail as
// a string because they redefine what the good score has set, and load as a file.
const FailedLoad failed_loads[] = {
    {"new definitions, then a syntax error", "@fun_def @low($s) { $s }\n"
                                             "@symbol_def { tau -> 6.28, \"y[0-9]\" -> @low }\n"
                                             "@message_def new := @low\n"
                                             "@dsp_inlet $$in2, $$in3\n@dsp_cvar $$k\n"
                                             "@dsp_def dsp::m() := dsp::max()\n"
                                             "NOTE C4 (\n"},
    {"a callback set again",
     "@fun_def @other($x) { 2 * $x }\n@message_def other := @other\n"
     "@message_def out := @other\n",
     true},
    {"a node defined again beside new channels",
     "@dsp_channel $$l\n@dsp_def dsp::n() := dsp::equal()\n", true},
    {"an error after a pattern rule that would shadow the literal ones",
     "@fun_def @all($s) { 0 }\n@symbol_def { \".*\" -> @all }\n@message_def m := 3\n"},
};

// Loads a good score, then tries each text first as a string, which must fail, and then as a file.
// The definitions are compared as text after each attempt. Where the file does load, the good
// score is read again to restore the starting point for the next row.
TEST_F(DefinitionRulesTest, AFailedLoadLeavesTheDefinitionsOfTheLoadBeforeItAsTheyWere) {
    TempDir dir;
    const std::string good_path = dir.write("good.score", good_definitions);
    ASSERT_NE(driver.parse_file(good_path), nullptr) << first_error();
    GlobalEnvironment& env = *core.global_environment();
    std::string before = definitions_of(env);
    // Makes sure that there is something to lose. If the good score had defined nothing, the later
    // comparisons would match without showing anything.
    ASSERT_NE(before.find("pi=3.14 x12=\"x12!\""), std::string::npos) << before;
    ASSERT_NE(before.find("@dsp_def dsp::n"), std::string::npos) << before;
    for (const FailedLoad& f : failed_loads) {
        SCOPED_TRACE(f.what);
        reset_global_error_counter();
        // A string is read on top of what the instance holds, so setting a callback or a node
        // again counts as an error here.
        EXPECT_EQ(driver.parse_string(f.text), nullptr);
        EXPECT_EQ(definitions_of(env), before);
        reset_global_error_counter();
        const std::string path = dir.write("bad.score", f.text);
        if (f.loads_as_file) {
            // This load replaces the callback or node of the good score, and the next one has to
            // bring the original back without a clash.
            EXPECT_NE(driver.parse_file(path), nullptr) << first_error();
            EXPECT_NE(driver.parse_file(good_path), nullptr) << first_error();
            // Channels stay with the instance from load to load; the rest is the file's.
            before = definitions_of(env);
            // Everything from the good score is back: out is @cb and not @other, and other is the
            // tab again.
            EXPECT_NE(before.find("2 rules; pi=3.14 x12=\"x12!\" tau=- y7=-; out:@cb; "
                                  "other:TAB[1, 2]; new:-;"),
                      std::string::npos)
                << before;
            // The argument $$a tells the good node from the one in the failed text, which takes
            // none.
            EXPECT_NE(before.find("@dsp_def dsp::n($$a)"), std::string::npos) << before;
        } else {
            EXPECT_EQ(driver.parse_file(path), nullptr);
        }
        // For a text that fails as a file too, this shows that the file form is rolled back just
        // as the string form was.
        EXPECT_EQ(definitions_of(env), before);
    }
}

} // namespace
