// Scores define processes and call them; a process lists itself in a form that loads
// back to the same listing.
#include "GrammarFixture.h"
#include "Tree/Proc.h"

#include <regex>

namespace {

// A listing without its comments (line numbers vary) and blanks at line ends.
std::string without_comments(const std::string& text) {
    return std::regex_replace(text, std::regex("[ \t]*(;[^\n]*)?\n"), "\n");
}

std::string proc_listing(const corvala_core& core, const std::string& name) {
    const ProcDefinition* p = core.global_environment()->get_proc(name);
    return p ? without_comments(p->show()) : "<no process " + name + ">";
}

class ProcGrammarTest : public GrammarTest {};

struct Definition {
    const char* text;
    // The name under which the process is registered, which can differ from the written one: Solo
    // is found as ::Solo.
    const char* name;
    const char* listing;
};

// The expected text is the normal form, not the input: attributes are listed in mixed case with a
// comma between them, 1/2 becomes 0.5, and a blank line follows the locals. Defaults stay
// expressions, as $c = $a + 1 shows.
const Definition definitions[] = {
    {"@proc_def ::P() { print x\n}\n", "::P", "@PROC_DEF ::P()\n{\n    print x\n}"},
    // A plain identifier names the process as "::" does.
    {"@proc_def Solo($a) { print $a\n}\n", "::Solo", "@PROC_DEF ::Solo($a)\n{\n    print $a\n}"},
    {"@proc_def ::P($a, $b = 2, $c = $a + 1) {\n  print $a $b $c\n}\n", "::P",
     "@PROC_DEF ::P($a, $b = 2, $c = $a + 1)\n{\n    print $a $b $c\n}"},
    {"@proc_def ::P($a) @staticscope @exclusive {\n  print $a\n  1 print done\n}\n", "::P",
     "@PROC_DEF ::P($a) @StaticScope, @Exclusive\n{\n    print $a\n    1 print done\n}"},
    // The parameters are declared by the definition itself, other locals by the body.
    {"@proc_def ::P($a) {\n  @local $x\n  $x := $a\n  print $x\n}\n", "::P",
     "@PROC_DEF ::P($a)\n{\n    @local $x\n\n    $x := $a\n    print $x\n}"},
    {"@proc_def ::P($a) {\n  @local $y := 3\n  print $a $y\n}\n", "::P",
     "@PROC_DEF ::P($a)\n{\n    @local $y := 3\n\n    print $a $y\n}"},
    {"@proc_def ::P() {\n  group g {\n    print in\n    1/2 ::P()\n  }\n}\n", "::P",
     "@PROC_DEF ::P()\n{\n    Group g\n    {\n        print in\n        0.5 ::P()\n    }\n}"},
};

TEST_F(ProcGrammarTest, ADefinitionListsItselfAndTheListingLoadsToTheSameListing) {
    for (const Definition& d : definitions) {
        SCOPED_TRACE(d.text);
        corvala_core first_core;
        TestDriver first;
        first.core = &first_core;
        auto score = first.parse_string(d.text);
        ASSERT_NE(score, nullptr);
        const std::string listed = proc_listing(first_core, d.name);
        EXPECT_EQ(listed, d.listing);

        // A new core, so that the lookup below can only find what the listing itself defined and
        // not the process from the first load.
        corvala_core second_core;
        TestDriver second;
        second.core = &second_core;
        auto again = second.parse_string(listed);
        ASSERT_NE(again, nullptr) << listed;
        EXPECT_EQ(proc_listing(second_core, d.name), listed);
    }
    EXPECT_TRUE(errors().empty()) << first_error();
}

TEST_F(ProcGrammarTest, TheDefinitionHoldsItsParametersDefaultsAndAttributes) {
    auto score = load("@proc_def ::P($a, $b = 2) @staticscope @exclusive { print $a\n}\n");
    ASSERT_NE(score, nullptr);
    // The lookup yields the general ProcDefinition; parameter counts and attributes are read from
    // UserProc, so the cast must succeed before anything else is checked.
    auto* p = dynamic_cast<UserProc*>(core.global_environment()->get_proc("::P"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nb_params, 2);
    EXPECT_EQ(p->nb_defaults(), 1);
    // Positions count from 0, so the second parameter is at 1.
    EXPECT_EQ(p->argpos(unique_id("b")), 1);
    EXPECT_TRUE(p->static_scope);
    EXPECT_TRUE(p->exclusive);
    EXPECT_EQ(p->location.begin.line, 1);
}

TEST_F(ProcGrammarTest, AScoreCallsTheProcessItDefines) {
    auto score = load("@proc_def ::P($a, $b = 2) { print $a $b\n}\n"
                      "NOTE C4 1\n  ::P(1)\n  1 ::P(1, 3) @name := second\n");
    ASSERT_NE(score, nullptr) << first_error();
    ASSERT_EQ(score->events().size(), 2u);
    std::ostringstream os;
    score->events()[1]->show(os);
    const std::string event = without_comments(os.str());
    // The newline in the searched text matters: it proves that the call is listed as written, with
    // one argument, and that the default 2 for $b is not filled in.
    EXPECT_NE(event.find(" ::P(1)\n"), std::string::npos) << event;
    // The attribute written as @name is listed as @label.
    EXPECT_NE(event.find(" 1 ::P(1, 3) @label := second\n"), std::string::npos) << event;
    EXPECT_TRUE(errors().empty()) << first_error();
}

struct Refused {
    const char* text;
    const char* error;
};

// Each refusal leaves no process behind: the failed load takes back what it defined.
const Refused refused[] = {
    {"@proc_def ::P( { print x\n}\n", "syntax error, unexpected {, expecting ) or $var"},
    {"@proc_def ::P($a = 1, $b) { print x\n}\n", "syntax error, unexpected ), expecting ="},
    {"@proc_def 3() { print x\n}\n",
     "syntax error, unexpected <integer>, expecting id or ::procname"},
    {"@proc_def ::P() { print x\n", "syntax error, unexpected END, expecting }"},
    {"@proc_def ::P() {\n  print x\n  1 group { print ( \n  }\n}\n",
     "syntax error, unexpected <end of line>"},
    {"@proc_def ::P($a, $a) { print x\n}\n", "Cannot redefine local variable $a"},
    {"@proc_def ::P($a) { @local $a\n print $a\n}\n", "Cannot redefine local variable $a"},
    {"@proc_def ::Q() { print q\n}\n@proc_def ::P() print x\n",
     "syntax error, unexpected id, expecting {"},
};

TEST_F(ProcGrammarTest, AFaultyDefinitionIsReportedAndDefinesNothing) {
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.text);
        // The error count is global and the capture is shared by all rows, so both are cleared to
        // let first_error() speak for this row alone.
        reset_global_error_counter();
        capture.clear();
        EXPECT_EQ(load(r.text), nullptr);
        EXPECT_EQ(first_error(), r.error);
        EXPECT_EQ(core.global_environment()->get_proc("::P"), nullptr);
        // The last row defines ::Q completely before the fault in ::P, so this checks that a
        // finished definition is taken back as well, not just the one that failed.
        EXPECT_EQ(core.global_environment()->get_proc("::Q"), nullptr);
    }
}

TEST_F(ProcGrammarTest, AFailedLoadPutsBackTheProcessItsDefinitionReplaced) {
    auto kept = load("@proc_def ::P() { print kept\n}\n");
    ASSERT_NE(kept, nullptr);
    // The first definition here replaces the kept ::P, and only then does the malformed ::R make
    // the load fail. Removing the new ::P would not be enough: the earlier process has to be
    // registered again, which the listing proves by printing "kept".
    EXPECT_EQ(load("@proc_def ::P() { print lost\n}\n@proc_def ::R( {\n}\n"), nullptr);
    EXPECT_EQ(proc_listing(core, "::P"), "@PROC_DEF ::P()\n{\n    print kept\n}");
}

} // namespace
