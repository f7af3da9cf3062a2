// Actions read back: each snippet attached to an event, listed as the tree prints it.
#include "GrammarFixture.h"

#include "Tree/Action.h"
#include "Tree/Actions/Group.h"
#include "Tree/Actions/Messages.h"

#include <regex>

namespace {

// The listing of the action attached to the first event, hidden numbers left out.
std::string action_listing(const Score& score) {
    const Event* e = score.events().size() > 1 ? score.events()[1] : nullptr;
    if (!e || !e->action()) return "<none>";
    std::ostringstream os;
    os << *e->action();
    return std::regex_replace(os.str(), std::regex("__anonymous[0-9]+"), "__anonymous");
}

struct ActionCase {
    const char* text;
    const char* listing;
};

const ActionCase action_cases[] = {
    {"print hello 1", "print hello 1 \n"},
    {"\"my synth\" 1 @local", "\"my synth\" 1 @Local\n"},
    {"tab 1\nmap 2\nnim 3", "\"tab\" 1 \n\"map\" 2 \n\"nim\" 3 \n"},
    {"print -1 +2.5 \"s\" (1 + 2) @f(3) $x", "print -1 2.5 \"s\" 3 @f(3) $x \n"},
    {"print 1, 2", "print 1, 2 \n"},
    {"print loop group", "print loop group \n"},
    {"$x := 1", "$x := 1  \n"},
    {"$x += 2 @local", "$x := $x + 2  @Local\n"},
    {"let $x := 1", "$x := 1  \n"},
    {"_ := @f(1)", "_ := @f(1)  \n"},
    {"$t[1] += 3", "$t[1] := $t[1] + 3  \n"},
    {"@f(1, 2)", "_ := @f(1, 2)  \n"},
    {"@assert $x > 0", "@assert $x > 0  \n"},
    {"abort foo", "abort \"foo\" \n"},
    {"abort $x", "abort $x \n"},
    {"abort a of b", "abort \"a\" of \"b\" \n"},
    {"kill a of b", "abort \"a\" of \"b\" \n"},
    {"2 kill 3 foo", "Group \n{\n    2 abort \"foo\" \n}\n"},
    {"group g { print a\n 1 print b\n}", "Group g  \n{\n    print a \n    1 print b \n}\n"},
    {"{ }", "Group  \n{\n}\n"},
    {"group @tight @name := g2 { print a\n}",
     "Group g2  @Tight, @label := g2\n{\n    print a \n}\n"},
    {"loop 2 { print tick\n} until ($n > 3)", "Loop 2  \n{\n    print tick \n} until ($n > 3)\n"},
    {"loop l 1/2 s { print tick\n} while $go during [3 #]",
     "Loop l 0.5 s  \n{\n    print tick \n} until (!($go)) during [3 #]\n"},
    {"whenever ($x > 1) { print big\n}", "WHENEVER  ( $x > 1 )  \n{\n        print big \n\n}\n"},
    {"whenever w (event) { print e\n} during [1.5 s]",
     "WHENEVER w  ( $BEAT_POS >= 0.0 )  \n{\n        print e \n\n} during [1.5 s]\n"},
    {"if ($x) { print yes\n} else { print no\n}",
     "if ($x) \n{\n        print yes \n\n}\nelse\n{\n        print no \n\n}\n"},
    {"switch ($x) { case 1: print one\n case 2: print two\n}",
     "switch ($x)  \n{\n    case (1) : \n        {\n                        print one \n\n        "
     "}\n    case (2) : \n        {\n                        print two \n\n        }\n}\n"},
    {"forall $k, $v in $m { print $k $v\n}", "Forall $k, $v in $m  \n{\n    print $k $v \n}\n"},
    {"@local $a, $b := 2", "@local $a, $b := 2\n"},
    {"@global $g @persistent := 1", "@global $g @persistent := 1\n"},
    {"§ 1 print dated", "Group \n{\n    1 print dated \n}\n"},
    {"print a @guard $x > 0, @latency := 2", "print a if ($x > 0), @Latency := 2\n"},
    {"oscsend out : 5000 \"/a\"", "oscsend out \"localhost\" : 5000 \"/a\"\n"},
    {"oscsend out 192.168.0.1 : 5000 \"/a\", : 6000 \"/b\"",
     "oscsend out \"192.168.0.1\" : 5000 \"/a\", \"localhost\" : 6000 \"/b\"\n"},
    {"oscrecv rx 5000 \"/x\" $a, $b", "oscreceive rx 5000 \"/x\"  $a $b\n"},
    {"oscrecv rx 5000 * $v", "oscreceive rx 5000 *  $v\n"},
    {"osc_client c \"host\" : 7000 * $v", "osc_client c \"host\" : 7000 * $v\n"},
    {"oscon rx", "osc on rx\n"},
    {"oscoff rx", "osc off rx\n"},
    {"openoutfile f \"out.txt\" 5000", "openoutfile f \"out.txt\" 1024\n"},
    {"openoutfile f \"out.txt\" -7", "openoutfile f \"out.txt\" -1\n"},
    {"closefile f", "closefile f\n"},
    {"::p(1, 2)", "::p(1, 2) \n"},
    {"$o.m(3)", "$o.m(3) \n"},
    {"group @target [2 #] { print a\n}", "Group  @Target := [ 2 ] \n{\n    print a \n}\n"},
    {"$o.$x := 2", "$o.$x := 2  \n"},
    {"$o.$x += 2 @local", "$o.$x := $o.$x + 2  @Local\n"},
    {":: $p(1, 2)", ":: $p(1, 2) \n"},
    {":: @f(1)(2)", ":: @f(1)(2) \n"},
    {"@f(1).m(2)", "_ := @f(1).m(2)  \n"},
    {"@f(1)(2).m(3).n()", "_ := @f(1)(2).m(3).n()  \n"},
    // A variable followed by a method call is a call on that variable, not a delay.
    {"$d .m(1)", "$d.m(1) \n"},
    // Message arguments: dates and histories of variables, past values, computed blocks.
    {"print @date($x) @rdate([2 #]:$x) @map_history($x)",
     "print @date($x)  @rdate([2#]:$x)  @map_history($x) \n"},
    {"print @map_history_date($x) @map_history_rdate($x) [1 s]:$x",
     "print @map_history_date($x) @map_history_rdate($x) [1 s]:$x \n"},
    // A computed clause: the braces are closed where line ends do not count.
    {"loop 1 { print a\n} until expr { $x > 3 }", "Loop 1  \n{\n    print a \n} until ($x > 3)\n"},
    {"$v := expr { print a\n }", "$v := EXPR {\n    print a \n\n}\n  \n"},
};

class ActionGrammar : public GrammarTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ActionGrammar, ReadsAndLists) {
    auto score = load(std::string("NOTE 60 1\n") + GetParam().text + "\n");
    ASSERT_NE(score, nullptr) << first_error();
    EXPECT_EQ(action_listing(*score), GetParam().listing);
}

INSTANTIATE_TEST_SUITE_P(Table, ActionGrammar, ::testing::ValuesIn(action_cases));

} // namespace

namespace {

struct ActionErrorCase {
    const char* text;
    const char* error;
};

const ActionErrorCase action_error_cases[] = {
    {"print", "Empty message"},
    {"print 1 ,", "-- EMPTY MESSAGE --"},
    {"group g { print a\n", "syntax error, unexpected END"},
    {"loop { print a\n}", "syntax error, unexpected {"},
    {"$x := \n", "syntax error, unexpected <end of line>"},
    {".m(1)", "Method call without receiver may appears only in the scope of an obj definition"},
    {"$x ]", "syntax error, unexpected ]"},
    {":: ]", "syntax error, unexpected ]"},
};

class ActionErrors : public GrammarTest, public ::testing::WithParamInterface<ActionErrorCase> {};

TEST_P(ActionErrors, ReportAndFailTheLoad) {
    auto score = load(std::string("NOTE 60 1\n") + GetParam().text + "\n");
    EXPECT_EQ(score, nullptr);
    EXPECT_EQ(first_error().rfind(GetParam().error, 0), 0u) << first_error();
}

INSTANTIATE_TEST_SUITE_P(Table, ActionErrors, ::testing::ValuesIn(action_error_cases));

TEST_F(GrammarTest, ActionsGoToTheEventBeforeThem) {
    auto score = load("print start\nbpm 60\n$x := 1\nNOTE 60 1\nNOTE 62 1\nprint last\n");
    ASSERT_NE(score, nullptr) << first_error();
    const auto& events = score->events();
    ASSERT_EQ(events.size(), 3u);
    ASSERT_NE(events[0]->action(), nullptr);
    EXPECT_TRUE(events[0]->action()->is_bloc()); // two actions: grouped
    EXPECT_EQ(events[1]->action(), nullptr);
    ASSERT_NE(events[2]->action(), nullptr);
    EXPECT_NE(events[2]->action()->is_message(), nullptr); // one action: attached alone
}

// Simultaneous instances are ordered by the priorities of their actions: a load gives
// them in the order the actions are written, after every fixed priority (1 to 99).
TEST_F(GrammarTest, ALoadGivesActionsTheirPrioritiesInWrittenOrder) {
    auto score = load("NOTE 60 1\nprint a\n1 print b\nNOTE 62 1\nprint c\n");
    ASSERT_NE(score, nullptr) << first_error();
    const Action* first = score->events()[1]->action();
    const Action* second = score->events()[2]->action();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_GE(first->position.priority, 100);
    EXPECT_LT(first->position.priority, second->position.priority);
}

// The messages under an action, in the order they are written.
void collect_messages(const Action* a, std::vector<const Message*>& out) {
    if (!a) return;
    if (const auto* m = dynamic_cast<const Message*>(a)) out.push_back(m);
    if (const auto* g = dynamic_cast<const Gfwd*>(a))
        for (const Action* child : g->children)
            collect_messages(child, out);
}

// The driver knows the receivers and the words of messages by the address of their
// interned texts, in a few slots: names met again after many others took their slots
// still read as written, and the messages of a receiver that comes back share its text.
TEST_F(GrammarTest, ReceiversAndWordsMetAgainReadAsWrittenAndShareTheirTexts) {
    constexpr int names = 150;
    std::string text = "NOTE 60 1\n";
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < names; ++i)
            text += "  r" + std::to_string(i) + " w" + std::to_string(i) + " \"s\"\n";
    text += "  a 1\n  b 2\n  a 3\n  b 4\n";
    auto score = load(text);
    ASSERT_NE(score, nullptr) << first_error();
    std::vector<const Message*> messages;
    collect_messages(score->events()[1]->action(), messages);
    ASSERT_EQ(messages.size(), 2u * names + 4);
    for (int i = 0; i < 2 * names; ++i) {
        const std::string name = std::to_string(i % names);
        std::ostringstream os;
        messages[i]->show_message_only(os);
        EXPECT_EQ(os.str(), "r" + name + " w" + name + " \"s\"") << i;
    }
    const Message* const* last = &messages[2 * names];
    EXPECT_STREQ(last[0]->msg_name(), "a");
    EXPECT_STREQ(last[1]->msg_name(), "b");
    EXPECT_EQ(last[0]->msg_name(), last[2]->msg_name());
    EXPECT_EQ(last[1]->msg_name(), last[3]->msg_name());
}

TEST_F(GrammarTest, ChainedBlocksHangOnTheLastAction) {
    auto score = load("NOTE 60 1\nprint a\n==> print b\n+=> print c\n");
    ASSERT_NE(score, nullptr) << first_error();
    const Action* a = score->events()[1]->action();
    ASSERT_NE(a, nullptr);
    // "+=>" binds tighter: b ends-by c, and that pair follows a.
    const Action* b = a->fby_continuation.get();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->ended_by_continuation, nullptr);
    EXPECT_NE(b->continuation(), nullptr);
}

// A damaged line that begins with a variable or with "::" stands as a placeholder; the
// actions after it are read without another report.
TEST_F(GrammarTest, ADamagedAssignmentOrCallCostsTwoPointsAndTheRestIsRead) {
    for (const char* line : {"$x ]\n", ":: ]\n"}) {
        capture.clear();
        EXPECT_EQ(load(std::string("NOTE 60 1\n") + line + "print b\nNOTE 62 1\n"), nullptr);
        // One syntax error, its place, the failed load: the lines after it were read.
        EXPECT_EQ(errors().size(), 3u) << line << first_error();
        EXPECT_EQ(first_error(), "syntax error, unexpected ]") << line;
        EXPECT_EQ(driver.errors, 5u) << line;
    }
}

TEST_F(GrammarTest, ADamagedActionIsReplacedAndTheRestRead) {
    auto score = load("NOTE 60 1\nprint a\nloop error here }\nprint b\nNOTE 62 1\n");
    EXPECT_EQ(score, nullptr);
    EXPECT_EQ(first_error().rfind("syntax error", 0), 0u) << first_error();
}

} // namespace

namespace {

TEST_F(GrammarTest, NosyncWordsReachTheGrammar) {
    auto score = load("NOTE 60 1\nNOTE 62 1 @nosync\nnosyncsection on\nNOTE 64 1\n"
                      "nosyncsection off\nNOTE 65 1\n");
    ASSERT_NE(score, nullptr) << first_error();
    std::vector<bool> nosync;
    for (const Event* e : score->events())
        nosync.push_back(e->isNosync());
    EXPECT_EQ(nosync, (std::vector<bool>{true, false, true, true, false}));
}

} // namespace

namespace {

// Each snippet breaks off inside an action rule: the values read so far are freed with
// the parser's stack (the sanitizer build checks that nothing leaks).
TEST_F(GrammarTest, ABrokenActionFailsTheLoadAndKeepsNothing) {
    const char* broken[] = {
        "group g @tight { print a\n 1/2 loop { } \n",
        "whenever (event) { abort\n}\n",
        "if ($x { print no }\n",
        "switch { case : }\n",
        "group @target (1 %% ) { }\n",
        "$t[1 += 2\n",
        "group @action := { print a\n",
        "group @abort error { }\n",
        "kill 2 of\n",
        "==> +=> print b\n",
        "forall $k, $v in { print $k\n}\n",
        "loop 1 @guard { print a\n} until\n",
        "@local $a, 3: := 1\n",
        "@tempovar $t(60, ) := 1\n",
        "2 § print a\n",
        "group { print a\n==> }\n",
        "print a @latency := s\n",
    };
    for (const char* text : broken) {
        reset_global_error_counter();
        auto score = load(std::string("NOTE 60 1\n") + text);
        EXPECT_EQ(score, nullptr) << text;
    }
}

} // namespace

namespace {

// A constant "#if" keeps one branch of the lines that follow; it builds no action.
TEST_F(GrammarTest, AConstantConditionKeepsOneBranch) {
    const struct {
        const char* condition;
        const char* kept;
    } cases[] = {{"1 + 1", "print yes \n"}, {"0", "print no \n"}, {"false", "print no \n"}};
    for (const auto& c : cases) {
        auto score = load(std::string("NOTE 60 1\n#if ") + c.condition +
                          "\nprint yes\n#else\nprint no\n#endif\n");
        ASSERT_NE(score, nullptr) << first_error();
        ASSERT_NE(score->events()[1]->action(), nullptr) << c.condition;
        std::ostringstream os;
        os << *score->events()[1]->action();
        EXPECT_EQ(os.str(), c.kept) << c.condition;
    }
}

TEST_F(GrammarTest, AConditionThatIsNotConstantIsReported) {
    auto score = load("NOTE 60 1\n#if $x\nprint yes\n#endif\n");
    EXPECT_EQ(score, nullptr);
    EXPECT_EQ(first_error(), "#if condition is not a constant");
}

} // namespace

namespace {

// The domain is current while the value is read, and closed again after it.
TEST_F(GrammarTest, AFutureAssignmentRunsInItsDomain) {
    core.global_environment()->register_cpu("cpu::cpu_a");
    const UniqueIdentifier before = FunctionDefinition::current_cpu_domain;
    auto score = load("NOTE 60 1\nwith cpu_a do $v := 1 + 2 @local\n");
    ASSERT_NE(score, nullptr) << first_error();
    std::ostringstream os;
    os << *score->events()[1]->action();
    EXPECT_EQ(os.str().rfind("with cpu::cpu_a do $v := 3", 0), 0u) << os.str();
    EXPECT_EQ(FunctionDefinition::current_cpu_domain, before);
    // A rule abandoned inside the domain does not leave it open for the next parse.
    EXPECT_EQ(load("NOTE 60 1\nwith cpu_a do $v := (\n"), nullptr);
    EXPECT_EQ(FunctionDefinition::current_cpu_domain, before);
}

} // namespace
