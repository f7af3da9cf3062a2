// Scores define objects: the head makes the definition, each clause adds to it, and the
// closing brace builds the process, its methods, broadcasts and predicate.
#include "GrammarFixture.h"
#include "Tree/ObjDefinition.h"

#include <regex>
#include <set>

namespace {

// Feeds small object definitions to the parser and inspects what they leave in a core's global
// environment: the process, its methods and the global functions. The table-driven tests give
// every row its own core and driver, because the rows define the same obj::O; the other tests load
// through the fixture's core. Reports from the local drivers reach the fixture's errors() too, so
// both kinds of test check messages the same way.
class ObjectGrammarTest : public GrammarTest {
protected:
    std::set<std::string> methods(const std::string& object) const {
        std::set<std::string> names;
        const ProcDefinition* p = core.global_environment()->get_proc(object);
        if (p)
            for (const auto& [id, f] : p->dico_method())
                names.insert(id.str());
        return names;
    }
    // The built process's listing, hidden names made comparable.
    std::string listing(const corvala_core& c, const std::string& object) const {
        const ProcDefinition* p = c.global_environment()->get_proc(object);
        if (!p) return "<no object " + object + ">";
        // Numbers of hidden names differ between loads, so __anonymous12 and __anonymous31 both
        // turn into #. An == followed by digits is masked too, so such a number takes no part in
        // the comparison.
        return std::regex_replace(p->show(), std::regex("__anonymous[0-9]+|== [0-9]+"), "#");
    }
};

struct ObjectCase {
    const char* text;
    std::set<std::string> methods;
    std::vector<std::string> functions; // global functions the definition makes
};

// In the long row, @fun_def, @method_def and @proc_def all end up as methods: get, twice and act.
// A broadcast leaves two traces, the global function @shout and the method _signal_impl_@shout,
// whether or not its name is written with @. The @init, @abort, @whenever and @react clauses add
// no method name.
const ObjectCase object_cases[] = {
    {"@obj_def O() { @local $x }\n", {}, {"@is_obj_O"}},
    // A bare name gets the object prefix.
    {"@obj_def obj::O() { @local $x }\n", {}, {"@is_obj_O"}},
    {"@obj_def O($a, $b = 2) @exclusive {\n"
     "  @local $x := 1, $y\n"
     "  @tempovar $tv(60, 1)\n"
     "  @init { print init $a\n }\n"
     "  @abort { print bye\n }\n"
     "  @fun_def get() { $x }\n"
     "  @method_def twice($k) { $k * 2 }\n"
     "  @proc_def act($v) { print act $v\n }\n"
     "  @broadcast @shout($w) { $x := $w }\n"
     "  @whenever ($x > 3) { print big\n }\n"
     "  @whenever ($x > 4) -> { $y := 1 }\n"
     "  @react ($x > 5) { $y := 2 }\n"
     "  @react ($x > 6) -> { $y := 3 } until ($y > 9) during [2 #]\n"
     "}\n",
     {"get", "twice", "act", "_signal_impl_@shout"},
     {"@is_obj_O", "@shout"}},
    {"@obj_def O() { @broadcast shout() { 1 } }\n", {"_signal_impl_@shout"}, {"@shout"}},
};

TEST_F(ObjectGrammarTest, TheClausesOfAnObjectBecomeItsMethodsAndFunctions) {
    for (const ObjectCase& c : object_cases) {
        SCOPED_TRACE(c.text);
        // Declared before the driver and the score so that it is destroyed after them; the driver
        // holds a plain pointer to it.
        corvala_core own;
        TestDriver d;
        d.core = &own;
        auto score = d.parse_string(c.text);
        ASSERT_NE(score, nullptr) << first_error();
        EXPECT_EQ(d.current_obj_def, nullptr);
        const ProcDefinition* p = own.global_environment()->get_proc("obj::O");
        ASSERT_NE(p, nullptr);
        std::set<std::string> names;
        for (const auto& [id, f] : p->dico_method())
            names.insert(id.str());
        EXPECT_EQ(names, c.methods);
        for (const std::string& f : c.functions)
            EXPECT_NE(own.global_environment()->get_function(f), nullptr) << f;
    }
    EXPECT_TRUE(errors().empty()) << first_error();
}

struct SynonymCase {
    const char* first;
    const char* second;
};

// Inside an object these pairs of forms build the same thing.
const SynonymCase synonym_cases[] = {
    {"@fun_def m($a) { $a + 1 }", "@method_def m($a) { $a + 1 }"},
    {"@react ($x > 1) { $x := 0 }", "@react ($x > 1) -> { $x := 0 }"},
    {"@react ($x > 1) -> { $x := 0 }", "@whenever ($x > 1) -> { $x := 0 }"},
};

TEST_F(ObjectGrammarTest, SynonymFormsBuildTheSameObject) {
    for (const SynonymCase& c : synonym_cases) {
        SCOPED_TRACE(c.first);
        std::string listed[2];
        std::string method[2];
        const char* forms[2] = {c.first, c.second};
        for (int i = 0; i < 2; ++i) {
            corvala_core own;
            TestDriver d;
            d.core = &own;
            auto score =
                d.parse_string(std::string("@obj_def O() { @local $x\n ") + forms[i] + " }\n");
            ASSERT_NE(score, nullptr) << first_error();
            listed[i] = listing(own, "obj::O");
            const ProcDefinition* p = own.global_environment()->get_proc("obj::O");
            // The process listing leaves methods out, so m is fetched and listed separately. Rows
            // that define no m leave both strings empty, and there the comparison of the listings
            // alone decides.
            if (const FunctionDefinition* m = p ? p->method(unique_id("m")) : nullptr) {
                std::ostringstream os;
                m->show(os);
                method[i] = std::regex_replace(os.str(), std::regex("__anonymous[0-9]+"), "#");
            }
        }
        EXPECT_EQ(listed[0], listed[1]);
        EXPECT_EQ(method[0], method[1]);
    }
}

struct ClauseErrorCase {
    const char* clause;
    const char* error;
};

// One report and one point for the clause; the clauses after it are read, so a second
// malformed clause is reported too.
const ClauseErrorCase clause_error_cases[] = {
    {"@init 3", "syntax error, unexpected <integer>, expecting {"},
    {"@abort 3", "syntax error, unexpected <integer>, expecting {"},
    {"@local 3", "syntax error, unexpected @fun_def, expecting :"},
    {"@fun_def 3", "syntax error, unexpected <integer>, expecting id"},
    {"@method_def 3", "syntax error, unexpected <integer>, expecting id"},
    {"@proc_def 3", "syntax error, unexpected <integer>, expecting id"},
    {"@broadcast 3", "syntax error, unexpected <integer>, expecting id or @ident"},
    {"@react 3", "syntax error, unexpected <integer>, expecting ("},
    {"@whenever 3", "syntax error, unexpected <integer>, expecting ("},
};

TEST_F(ObjectGrammarTest, AMalformedClauseCostsOnePointAndTheObjectIsStillRead) {
    for (const ClauseErrorCase& c : clause_error_cases) {
        SCOPED_TRACE(c.clause);
        corvala_core own;
        TestDriver d;
        d.core = &own;
        // Reports accumulate in the capture; without this the second row would find four syntax
        // errors instead of two.
        capture.clear();
        // A valid @fun_def and a second malformed clause, @init 4, follow the clause under test.
        // With @local 3 the 3 itself is accepted, so the error falls on the next token, which is
        // that @fun_def.
        auto score = d.parse_string(std::string("@obj_def O() {\n  ") + c.clause +
                                    "\n  @fun_def m() { 1 }\n  @init 4\n}\n");
        EXPECT_EQ(score, nullptr);
        // Reports can include lines that are not syntax errors, such as locations, so only texts
        // that begin with the prefix are counted.
        std::vector<std::string> syntax;
        for (const std::string& e : errors())
            if (e.rfind("syntax error", 0) == 0) syntax.push_back(e);
        ASSERT_EQ(syntax.size(), 2u);
        EXPECT_EQ(syntax[0], c.error);
        EXPECT_EQ(syntax[1], "syntax error, unexpected <integer>, expecting {");
        EXPECT_EQ(d.errors, 4u);
        EXPECT_EQ(d.current_obj_def, nullptr);
    }
}

// The first line is a complete object that would by itself register obj::O, @is_obj_O and @shout.
// The malformed second line makes the whole load fail, and all three must then be gone from the
// core.
TEST_F(ObjectGrammarTest, AFailedLoadLeavesNoFunctionOfItsObject) {
    EXPECT_EQ(load("@obj_def O() { @broadcast @shout() { 1 } }\n@obj_def }\n"), nullptr);
    EXPECT_EQ(core.global_environment()->get_proc("obj::O"), nullptr);
    EXPECT_EQ(core.global_environment()->get_function("@shout"), nullptr);
    EXPECT_EQ(core.global_environment()->get_function("@is_obj_O"), nullptr);
}

// Inside an object a method call without receiver is an action on the instance itself,
// alone on its line or applied further.
TEST_F(ObjectGrammarTest, AnActionCallsAMethodOfItsOwnObject) {
    auto score = load("@obj_def O() { @local $x\n"
                      "  @method_def twice($k) { $k * 2 }\n"
                      "  @init { .twice(2)\n .twice(3).twice(4)\n }\n"
                      "}\n");
    ASSERT_NE(score, nullptr) << first_error();
    EXPECT_TRUE(errors().empty()) << first_error();
    // The missing receiver is filled in as $THISOBJ, a hidden local set to $MYSELF before the
    // actions of @init run. The result of a call goes to _, and the chained call stays one action.
    // The method twice itself does not appear in the listing.
    EXPECT_EQ(listing(core, "obj::O"), "@PROC_DEF obj::O() \t; line 1\n{\n    @local $THISOBJ\n"
                                       "    @local $x\n\n    let $THISOBJ := $MYSELF \n"
                                       "    _ := $THISOBJ.twice(2)  \n"
                                       "    _ := $THISOBJ.twice(3).twice(4)  \n"
                                       "    inf s @assert true \n}");
}

} // namespace
