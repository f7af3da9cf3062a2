/*
 * Checks patterns from definition to compiled form. Clauses are gathered in an OptPattern, given
 * to an element such as PatEvent, PatNote, PatState or PatNoEvent, and the elements form a
 * PatSequence that make checks and stores under a name in one score. compile_pattern then turns
 * the stored pattern and a body into nested reactions, which are compared as printed text. A
 * definition can be refused by make, or be accepted and still fail to compile, and both paths are
 * tested. WhenOnPattern comes last, as it does the lookup and the compilation in its constructor.
 */
#include "Tree/Actions/ActionTestSupport.h"

#include "Exp/Expressions/OperatorExpression.h"
#include "Tree/Patterns.h"

#include <deque>
#include <functional>
#include <regex>

using namespace at;

namespace {

struct PatternTest : ActionTest {
    // Returned by value because an element takes its watched variables as a list, unlike the
    // sequence, which takes a pointer to its locals.
    std::list<Var*> watch(std::initializer_list<const char*> names) {
        std::list<Var*> l;
        for (const char* n : names)
            l.push_back(var(n));
        return l;
    }
    // The sequence takes the variables; the list stays the fixture's.
    std::list<Var*>* locals(std::initializer_list<const char*> names) {
        // The returned pointer stays good for the whole test, because adding at the end of a deque
        // does not move the elements already there. A vector could move them and leave earlier
        // pointers dangling.
        return &kept_lists.emplace_back(watch(names));
    }
    std::deque<std::list<Var*>> kept_lists;
    Expression* cmp(e_binop op, Expression* a, Expression* b) {
        return new BinaryExpression(noloc, op, a, b);
    }
    ActionList* body() {
        return new ActionList{
            Action::make_message(&core, str("out"), lines({{num(1)}}), tt::line(9))};
    }
    // The two forms of a before clause: this one limits by a number of events, the next by a
    // duration. The unused argument is null.
    BeforeClause* count(long n) { return new BeforeClause(nullptr, num(n)); }
    BeforeClause* within(CorvDuration* d) { return new BeforeClause(d, nullptr); }
    // Generated names carry a process-wide number: the tests read them without it.
    static std::string plain(const std::string& s) {
        return std::regex_replace(s, std::regex(R"(__anonymous\d+_)"), "");
    }
    std::string compiled(const std::string& name) {
        // The compiled actions take the body's actions; the list stays the caller's.
        std::unique_ptr<ActionList> b(body());
        ActionList* l = score.patterns().compile_pattern(name, b.get(), tt::line(7));
        if (!l) return "<none>";
        tab = Tabulation();
        std::ostringstream os;
        for (Action* a : *l) {
            os << a;
            // Each compiled action is released once printed, and the list itself is deleted after
            // the loop.
            ARoot::release(nullptr, a);
        }
        delete l;
        return plain(os.str());
    }
    std::string listing(const std::string& name) {
        // The shared indentation is reset so that the listing does not depend on what was printed
        // before.
        tab = Tabulation();
        std::ostringstream os;
        score.patterns().definition(name)->show(os);
        return plain(os.str());
    }
};

using Build = std::function<PatSequence*(PatternTest&)>;

// The sequence is built by a function rather than stored, because it needs the running fixture's
// core and locals, which do not exist when the table is written.
struct Refusal {
    const char* what;
    Build build;
    std::vector<std::string> errors;
};

} // namespace

TEST_F(PatternTest, RefusedDefinitionsNameTheirFault) {
    const Refusal cases[] = {
        {"before on the first element",
         [](PatternTest& t) {
             // The clauses are gathered in a local that is gone when the function returns, while
             // the element lives on. The element must therefore take what it needs from it during
             // construction.
             OptPattern c(&t.core);
             c.set_before(t.count(2));
             return new PatSequence(&t.core, nullptr, nullptr,
                                    new PatEvent(t.watch({"$a"}), c, tt::line(2)), tt::line(1));
         },
         {"First event in a pattern cannot have a temporal scope"}},
        {"value clause on two watched variables",
         [](PatternTest& t) {
             OptPattern c(&t.core);
             // One value cannot be compared with two variables at once, so the clause is refused
             // as soon as a second one is watched.
             c.set_value(t.num(3));
             return new PatSequence(&t.core, nullptr, nullptr,
                                    new PatEvent(t.watch({"$a", "$b"}), c, tt::line(2)),
                                    tt::line(1));
         },
         {"Can watch only one variable in presence of a value clause"}},
        {"start date not a local variable",
         [](PatternTest& t) {
             OptPattern c(&t.core);
             // The sequence declares only $u as local, so $t is a variable from outside: the
             // clause would fix the start date instead of recording it.
             c.set_start(t.var("$t"));
             return new PatSequence(&t.core, t.locals({"$u"}), nullptr, new PatNote(c, tt::line(2)),
                                    tt::line(1));
         },
         {"To constraint the start date in a pattern use a local variable and put the condition "
          "in a where clause",
          "Cowardly refuse to compile a fixed start date in a pattern."}},
        {"stop date not a local variable",
         [](PatternTest& t) {
             OptPattern c(&t.core);
             c.set_stop(t.num(4));
             // A state needs a guard or a value, so this where clause leaves the constant stop
             // date as the one fault of the case.
             c.set_where(t.var("$ok"));
             return new PatSequence(&t.core, nullptr, nullptr,
                                    new PatState(t.watch({"$a"}), c, tt::line(2)), tt::line(1));
         },
         {"To constraint the stop date in a pattern use a local variable and put the condition "
          "in a where clause",
          "Cowardly refuse to compile a fixed stop date in a pattern."}},
        {"state with only a stop clause",
         [](PatternTest& t) {
             OptPattern c(&t.core);
             // Here the stop variable is a declared local and thus allowed, which leaves the
             // missing guard as the fault.
             c.set_stop(t.var("$s"));
             return new PatSequence(&t.core, t.locals({"$s"}), nullptr,
                                    new PatState(t.watch({"$a"}), c, tt::line(2)), tt::line(1));
         },
         {"a State pattern must have either a guard or a constraint on the value of its watched "
          "variable"}},
        {"no-event with a before clause",
         [](PatternTest& t) {
             OptPattern c1(&t.core), c2(&t.core);
             // The no-event is put second on purpose: a before clause on the first element would
             // be refused under another rule.
             c2.set_before(t.count(1));
             auto* s = new PatSequence(&t.core, nullptr, nullptr,
                                       new PatEvent(t.watch({"$a"}), c1, tt::line(2)), tt::line(1));
             s->push(new PatNoEvent(t.watch({"$b"}), c2, tt::line(3)));
             return s;
         },
         {"No Before clause in a NoEvent pattern"}},
        {"no-event sharing a variable with the next element",
         [](PatternTest& t) {
             OptPattern c1(&t.core), c2(&t.core);
             // The two elements share only $b, and the report names that variable and not $a.
             auto* s = new PatSequence(&t.core, nullptr, nullptr,
                                       new PatNoEvent(t.watch({"$a", "$b"}), c1, tt::line(2)),
                                       tt::line(1));
             s->push(new PatEvent(t.watch({"$b"}), c2, tt::line(3)));
             return s;
         },
         {"Variable in a NoEvent is also watched by the next pattern '$b'"}},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // Dropping the messages of earlier cases keeps them from satisfying this one.
        capture.clear();
        EXPECT_FALSE(score.patterns().make("P", c.build(*this), tt::line(1)));
        // No case stores anything, so P stays undefined through the whole table.
        EXPECT_EQ(score.patterns().definition("P"), nullptr);
        std::vector<std::string> expected = c.errors;
        // Each refusal ends with this general message in addition to its own. The search is for a
        // part of a message, in any order, and further errors are tolerated.
        expected.push_back("Bad pattern definition");
        std::vector<std::string> got = errors();
        for (const std::string& e : expected)
            EXPECT_NE(
                std::find_if(got.begin(), got.end(),
                             [&](const std::string& g) { return g.find(e) != std::string::npos; }),
                got.end())
                << "missing: " << e;
    }
}

TEST_F(PatternTest, RedefinitionReplacesAndARefusalKeepsTheEarlierPattern) {
    OptPattern c1(&core), c2(&core), c3(&core);
    ASSERT_TRUE(score.patterns().make("P",
                                      new PatSequence(&core, nullptr, nullptr,
                                                      new PatEvent(watch({"$a"}), c1, tt::line(2)),
                                                      tt::line(1)),
                                      tt::line(1)));
    // Only the address is kept for comparison; the sequence must not be read through it once P has
    // been redefined. The second sequence is allocated before make can drop the first, so the two
    // addresses differ.
    PatSequence* first = score.patterns().definition("P");
    ASSERT_TRUE(score.patterns().make("P",
                                      new PatSequence(&core, nullptr, nullptr,
                                                      new PatEvent(watch({"$b"}), c2, tt::line(4)),
                                                      tt::line(3)),
                                      tt::line(3)));
    PatSequence* second = score.patterns().definition("P");
    EXPECT_NE(first, second);
    EXPECT_EQ(listing("P"), "@pattern_def P\n {\n    EVENT $b\n}\n");
    // A before clause on a first element is invalid, which makes this third definition one that
    // make refuses.
    c3.set_before(count(1));
    EXPECT_FALSE(score.patterns().make("P",
                                       new PatSequence(&core, nullptr, nullptr,
                                                       new PatEvent(watch({"$c"}), c3, tt::line(6)),
                                                       tt::line(5)),
                                       tt::line(5)));
    // The refused definition has not displaced the one in force.
    EXPECT_EQ(score.patterns().definition("P"), second);
}

TEST_F(PatternTest, EachScoreHasItsOwnPatterns) {
    Score other(&owner, "other.txt", false, false);
    OptPattern c(&core);
    ASSERT_TRUE(score.patterns().make(
        "P", new PatSequence(&core, nullptr, nullptr, new PatNote(c, tt::line(2)), tt::line(1)),
        tt::line(1)));
    EXPECT_EQ(other.patterns().definition("P"), nullptr);
    EXPECT_NE(score.patterns().definition("P"), nullptr);
    // The body handed over is the caller's when nothing was compiled.
    ActionList* b = body();
    EXPECT_EQ(other.patterns().compile_pattern("P", b, tt::line(7)), nullptr);
    release_action_list(b);
    const std::vector<std::string> e = errors();
    ASSERT_FALSE(e.empty());
    EXPECT_NE(e.front().find("Non existent pattern 'P'"), std::string::npos);
}

TEST_F(PatternTest, ClausesBindPatternLocalVariablesOnce) {
    // The first value clause naming $x binds it; the second compares with it.
    OptPattern c1(&core), c2(&core);
    c1.set_value(var("$x"));
    c1.set_start(var("$t"));
    c2.set_value(var("$x"));
    auto* s = new PatSequence(&core, locals({"$x", "$t"}), nullptr, new PatNote(c1, tt::line(2)),
                              tt::line(1));
    s->push(new PatNote(c2, tt::line(3)));
    ASSERT_TRUE(score.patterns().make("P", s, tt::line(1)));
    // The first use of $x stores the value in it, so it is recorded as a variable and there is no
    // expression to test.
    EXPECT_EQ(s->elements[0]->value_var->name, "$x");
    EXPECT_EQ(s->elements[0]->value_exp, nullptr);
    EXPECT_EQ(s->elements[0]->start_var->name, "$t");
    // By now $x is bound, so the second use is an expression to compare with. The listing shows
    // the difference: a bare $x binds, while ($x) in parentheses compares.
    EXPECT_EQ(s->elements[1]->value_var, nullptr);
    ASSERT_NE(s->elements[1]->value_exp, nullptr);
    EXPECT_EQ(listing("P"), "@pattern_def P\n {\n    @Local $x, $t\n    NOTE $x start $t\n"
                            "    NOTE ($x)\n}\n");
}

TEST_F(PatternTest, ADuplicateClauseIsRefusedAndTheFirstKept) {
    OptPattern c(&core);
    EXPECT_TRUE(c.set_where(var("$a")));
    EXPECT_FALSE(c.set_where(var("$b")));
    // If the first call accepts its clause, the && goes on to the second, whose refusal makes the
    // whole false.
    EXPECT_FALSE(c.set_before(count(1)) && c.set_before(count(2)));
    ASSERT_NE(c.where, nullptr);
    EXPECT_EQ(c.where->show(), "$a");
}

namespace {
// The expected text is exact, spaces and line breaks included, after the numbers in generated
// names have been removed.
struct Compiled {
    const char* what;
    Build build;
    const char* printed;
};
} // namespace

// In each compiled form $continue_matching guards the elements nested under a match. It is true
// while a later element is awaited and is set to false just before the body runs, so that one
// beginning does not complete twice.
TEST_F(PatternTest, PatternsCompileIntoNestedReactions) {
    const Compiled cases[] = {
        {"one note without clauses",
         [](PatternTest& t) {
             // Without a value clause the condition compares the variable with itself, so the
             // reaction fires on an update whatever the value.
             OptPattern c(&t.core);
             return new PatSequence(&t.core, nullptr, nullptr, new PatNote(c, tt::line(2)),
                                    tt::line(1));
         },
         "WHENEVER  ( $PITCH == $PITCH ) \n{\n    @local $continue_matching\n\n"
         "    let $continue_matching := false \n    out 1\n}\n"},
        {"a note with a pitch and a duration guard",
         [](PatternTest& t) {
             OptPattern c(&t.core);
             // The value goes into the condition of the reaction, while the during and where
             // clauses are joined with && in an if inside it: a pitch of 6000 with a duration of 3
             // fires the reaction but does not run the body.
             c.set_value(t.num(6000));
             c.set_during(t.num(2));
             c.set_where(t.var("$ok"));
             return new PatSequence(&t.core, nullptr, nullptr, new PatNote(c, tt::line(2)),
                                    tt::line(1));
         },
         "WHENEVER  ( $PITCH == 6000 ) \n{\n    @local $continue_matching\n\n"
         "    if ($DURATION == 2 && $ok)\n    {\n        let $continue_matching := false \n"
         "        out 1\n    }\n}\n"},
        {"two events: the second lives for one firing",
         [](PatternTest& t) {
             OptPattern c1(&t.core), c2(&t.core);
             // Since $v is a local of the pattern, the clause stores $b in it instead of testing
             // $b. The inner reaction lasts for one firing, so the pattern matches only if the
             // very next update of $b completes it.
             c2.set_value(t.var("$v"));
             auto* s = new PatSequence(&t.core, t.locals({"$v"}), nullptr,
                                       new PatEvent(t.watch({"$a"}), c1, tt::line(2)), tt::line(1));
             s->push(new PatEvent(t.watch({"$b"}), c2, tt::line(3)));
             return s;
         },
         "WHENEVER  ( $a == $a ) \n{\n    @local $continue_matching\n\n"
         "    let $continue_matching := true \n"
         "    WHENEVER  ( $continue_matching && $b == $b ) \n    {\n        @local $v\n\n"
         "        let $v := $b \n        let $continue_matching := false \n        out 1\n"
         "    } during [1 #]\n}\n"},
        {"an event then a state bounded in seconds",
         [](PatternTest& t) {
             OptPattern c1(&t.core), c2(&t.core);
             c2.set_where(t.var("$ok"));
             // The limit becomes a date computed when the first event matches: with $a at time 10,
             // $tscope is 13. $started is -1.0 while the state does not hold. If $ok turns true at
             // 11 it becomes 11, and when $ok is false at 12 the test 11 >= 0.0 succeeds and the
             // body runs, because a state without a duration matches at its end.
             c2.set_before(t.within(t.seconds(3)));
             auto* s = new PatSequence(&t.core, nullptr, nullptr,
                                       new PatEvent(t.watch({"$a"}), c1, tt::line(2)), tt::line(1));
             s->push(new PatState(t.watch({"$b"}), c2, tt::line(3)));
             return s;
         },
         "WHENEVER  ( $a == $a ) \n{\n    @local $continue_matching\n"
         "    @local $started, $tscope, $halt\n\n"
         "    let $continue_matching := true \n    let $started := -1.0 \n"
         "    let $tscope := $NOW + 3.0 \n    let $halt := false \n"
         "    WHENEVER  ( $continue_matching && $b == $b )  @Immediate\n    {\n"
         "                if ($ok)\n        {\n                        if ($started < 0.0)\n"
         "            {\n                                let $started := $NOW \n\n"
         "            }\n\n        }\n        else\n        {\n"
         "            if ($started >= 0.0)\n            {\n"
         "                let $halt := true \n                let $continue_matching := false \n"
         "                out 1\n            }\n"
         "            let $halt := $NOW >= $tscope \n            let $started := -1.0 \n"
         "        }\n\n    } until ($halt)\n}\n"},
        {"a state that must hold for two beats",
         [](PatternTest& t) {
             OptPattern c(&t.core);
             c.set_where(t.cmp(BINOP_GT, t.var("$a"), t.num(0)));
             // The body waits two beats, then checks that the state has held since this firing. If
             // $a is positive at 5, both dates are 5 and 5 >= 5 passes. If it drops and rises
             // again at 6, $started is 6, and the check left from 5 fails because 5 >= 6 is false.
             c.set_duration(t.beats(2));
             return new PatSequence(&t.core, nullptr, nullptr,
                                    new PatState(t.watch({"$a"}), c, tt::line(2)), tt::line(1));
         },
         "@local $started\nlet $started := -1.0 \n"
         "WHENEVER  ( $a == $a )  @Immediate\n{\n    @local $duration, $start\n\n"
         "    let $duration := 2.0 \n    let $start := $NOW \n"
         "    if ($a > 0)\n    {\n        @local $continue_matching\n\n"
         "        if ($started < 0.0)\n        {\n"
         "                        let $started := $NOW \n\n        }\n"
         "        $duration if ($started >= 0.0 && $start >= $started)\n        {\n"
         "            let $continue_matching := false \n            out 1\n        }\n"
         "    }\n    else\n    {\n                let $started := -1.0 \n\n    }\n}\n"},
        {"a refractory event pattern",
         [](PatternTest& t) {
             OptPattern c(&t.core);
             // The third argument is the refractory period, measured from the last match, with
             // -1.0 meaning none so far. After a match at 10, an update at 13 is ignored since 3 <
             // 5, and one at 15 matches again since 5 >= 5.
             return new PatSequence(&t.core, nullptr, t.num(5),
                                    new PatEvent(t.watch({"$a"}), c, tt::line(2)), tt::line(1));
         },
         "@local $last_matching_time\nlet $last_matching_time := -1.0 \n"
         "WHENEVER  ( $a == $a ) \n{\n    @local $continue_matching\n\n"
         "    if ($last_matching_time < 0.0 || $NOW - $last_matching_time >= 5)\n    {\n"
         "        let $last_matching_time := $NOW \n"
         "        let $continue_matching := false \n        out 1\n    }\n}\n"},
    };
    for (const Compiled& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case redefines P in the same score, which works because a new definition replaces
        // the previous one.
        ASSERT_TRUE(score.patterns().make("P", c.build(*this), tt::line(1)));
        EXPECT_EQ(compiled("P"), c.printed);
    }
}

TEST_F(PatternTest, APatternStartingWithNoEventCannotCompile) {
    OptPattern c1(&core), c2(&core);
    // make accepts this sequence, as the no-event shares no variable with the next element. The
    // failure comes at compilation, where there is no first event from which to start a reaction.
    auto* s = new PatSequence(&core, nullptr, nullptr,
                              new PatNoEvent(watch({"$a"}), c1, tt::line(2)), tt::line(1));
    s->push(new PatEvent(watch({"$b"}), c2, tt::line(3)));
    ASSERT_TRUE(score.patterns().make("P", s, tt::line(1)));
    // With neither guard nor value, a no-event waits for its watched variables.
    EXPECT_EQ(listing("P"), "@pattern_def P\n {\n    NoEvent $a  where $a\n    EVENT $b\n}\n");
    capture.clear();
    ActionList* b = body();
    EXPECT_EQ(score.patterns().compile_pattern("P", b, tt::line(7)), nullptr);
    // A failed compilation does not take the body, so it is released here.
    release_action_list(b);
    const std::vector<std::string> e = errors();
    ASSERT_FALSE(e.empty());
    EXPECT_NE(e.front().find("Cannot compile pattern 'P'"), std::string::npos);
}

TEST_F(PatternTest, AReactionOnAPatternPrintsItsSourceOrItsCompiledForm) {
    OptPattern c(&core);
    ASSERT_TRUE(score.patterns().make("P",
                                      new PatSequence(&core, nullptr, nullptr,
                                                      new PatEvent(watch({"$a"}), c, tt::line(2)),
                                                      tt::line(1)),
                                      tt::line(1)));
    // The pattern is compiled while the reaction is constructed, so P must already be defined. The
    // body goes to the reaction and is not released by the test.
    ActionPtr w(new WhenOnPattern(&core, &score.patterns(), nullptr, "P", nullptr, body(), nullptr,
                                  nullptr, tt::line(7)));
    EXPECT_EQ(plain(text(*w)), "Whenever P \n{\n    out 1\n}\n");
    core.corvala_verbosity(1);
    // The verbosity is read when printing, so the same reaction now shows its compiled form. Each
    // action keeps the line it came from: 7 for the reaction, 2 for the pattern's element and 9
    // for the message of the body.
    EXPECT_EQ(plain(text(*w)), "Whenever P \t; line 7\n{\n    WHENEVER  ( $a == $a ) \t; line 2\n"
                               "    {\n        @local $continue_matching\n\n"
                               "        let $continue_matching := false \t; line 2\n"
                               "        out 1\t; line 9\n    }\n}\n");
    core.corvala_verbosity(0);
    EXPECT_TRUE(errors().empty());
}

TEST_F(PatternTest, AReactionOnAnUnknownPatternIsBuiltAndReported) {
    ActionPtr w(new WhenOnPattern(&core, &score.patterns(), nullptr, "nope", nullptr, body(),
                                  nullptr, nullptr, tt::line(7)));
    // The cast needs no check because the object was created as a WhenOnPattern just above.
    auto* when = static_cast<WhenOnPattern*>(w.get());
    EXPECT_EQ(when->pattern, nullptr);
    // Nothing was compiled, so the reaction has no children and can never fire. The object is
    // complete all the same, and parsing can go on after the error.
    EXPECT_TRUE(when->children.empty());
    const std::vector<std::string> e = errors();
    ASSERT_GE(e.size(), 2u);
    EXPECT_NE(e[0].find("Non existent pattern 'nope'"), std::string::npos);
    // The lookup reports first and the reaction last, so the user sees both the missing name and
    // the place that uses it.
    EXPECT_NE(e.back().find("Unknown pattern in whenever"), std::string::npos);
    // The body still prints, which shows that the reaction kept it although the compilation did
    // not use it.
    EXPECT_EQ(text(*w), "Whenever nope \n{\n    out 1\n}\n");
}
