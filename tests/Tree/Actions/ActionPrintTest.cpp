/*
 * Builds actions of many kinds through their constructors and compares the text each one prints
 * with the score form expected. Every case is a lambda that receives the fixture and returns a new
 * action, which the loop at the end owns, prints and frees. The comparison is exact, so trailing
 * spaces, line ends and indentation are part of what is fixed here. Errors are not cleared between
 * cases and must be empty at the end, so a builder that complains fails the test even if its text
 * is right.
 */
#include "Tree/Actions/ActionTestSupport.h"

#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/CallExpression.h"
#include "Tree/Actions/Assignments.h"
#include "Tree/Actions/Commands.h"
#include "Tree/Actions/Conditionals.h"
#include "Tree/Actions/Declarations.h"
#include "Tree/Actions/Group.h"
#include "Tree/Actions/Loops.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Actions/OscActions.h"
#include "Tree/Actions/Reactions.h"

#include <functional>

using namespace at;

namespace {

struct PrintCase {
    const char* what;
    std::function<Action*(ActionTest&)> build;
    // The whole text, not a part of it. It may be empty: a local declaration without variables
    // prints nothing, while the global one still prints its keyword.
    const char* printed;
};

// The place is required by the constructors but does not show in any of the printed texts.
yy::location here() {
    return tt::line(3);
}

} // namespace

class ActionPrint : public ActionTest {};

TEST_F(ActionPrint, EveryKindPrintsInScoreForm) {
    const PrintCase cases[] = {
        {"message lines",
         [](ActionTest& t) {
             // Each inner list is one line of arguments: spaces separate the values within a line
             // and a comma separates the lines, giving "1 2, 3".
             return new Message(&t.core, nullptr, nullptr, t.str("synth"),
                                t.lines({{t.num(1), t.num(2)}, {t.num(3)}}), "", here());
         },
         "synth 1 2, 3\n"},
        {"receiver not an identifier",
         [](ActionTest& t) {
             // The space in the name keeps it from being an identifier, so it is printed in
             // quotes. A delay in beats is a bare number in front.
             return new Message(&t.core, t.beats(2), nullptr, t.str("my synth"),
                                t.lines({{t.num(1)}}), "", here());
         },
         "2 \"my synth\" 1\n"},
        {"computed receiver",
         [](ActionTest& t) {
             // A receiver known only through a variable is wrapped in @command(...), which tells
             // it from a literal name. Seconds carry the unit "s", unlike beats.
             return new Message(&t.core, t.seconds(0.5), nullptr, t.var("$r"),
                                t.lines({{t.num(1)}}), "", here());
         },
         "0.5 s @command($r) 1\n"},
        {"assignment as action",
         [](ActionTest& t) {
             return make_let_assignment(&t.core, t.var("$x"), t.num(1), OPASSIGN_SET, nullptr,
                                        here());
         },
         "$x := 1 \n"},
        {"call as action",
         [](ActionTest& t) {
             // The call has no variable to store its result in, so the printed form assigns it to
             // "_".
             return new ExpressionAsAction(
                 &t.core, nullptr, nullptr,
                 new CallExpression(&t.core, t.var("$f"), {t.num(1)}, here()), here());
         },
         "_ := $f(1) \n"},
        {"assertion",
         [](ActionTest& t) {
             return new CorvAssert(&t.core, nullptr, nullptr, t.var("$ok"), here());
         },
         "@assert $ok \n"},
        {"let without variable",
         [](ActionTest& t) {
             // A null target also prints as "_", but here the word let comes first, unlike for an
             // expression used as an action.
             return new AssignmentAction(&t.core, nullptr, t.num(3), nullptr, nullptr, here());
         },
         "let _ := 3 \n"},
        {"abort", [](ActionTest& t) { return Action::make_kill(&t.core, "G", here()); },
         "abort \"G\"\n"},
        {"abort of",
         [](ActionTest& t) {
             // The arguments come in the opposite order to the text: $b, the owner, is passed
             // first and printed last. The label "kill_a" is not printed.
             return new KillActionOf(t.var("$b"), t.var("$a"), &t.core, "kill_a", nullptr, nullptr,
                                     here());
         },
         "abort $a of $b\n"},
        {"internal command",
         [](ActionTest& t) {
             return new Internal_comm(&t.core, nullptr, nullptr, "corvala::tempo", {t.num(60)},
                                      here());
         },
         "corvala::tempo 60\n"},
        {"process call",
         [](ActionTest& t) {
             // A null name marks a positional argument, printed as its value alone; a named one
             // prints as "y = 2".
             auto* args = new CallArguments{{nullptr, t.num(1)}, {new std::string("y"), t.num(2)}};
             return new ProcCall(&t.core, nullptr, t.var("$p"), args, nullptr, here());
         },
         ":: $p(1, y = 2)\n"},
        {"future assignment",
         [](ActionTest& t) {
             return new FuturAssignment(&t.core, unique_id("dom"), t.var("$v"), t.num(4), nullptr,
                                        nullptr, here());
         },
         "with dom do $v := 4 \n"},
        {"osc on and off",
         [](ActionTest& t) { return new OscOff(&t.core, t.str("r"), nullptr, nullptr, here()); },
         "osc off \"r\"\n"},
        {"open file, default mode",
         [](ActionTest& t) {
             // Mode 1 is the default and is left out of the text; the next case passes 2, which is
             // printed.
             return new OpenFileAction(&t.core, t.str("f"), t.str("out.txt"), nullptr, 1, nullptr,
                                       here());
         },
         "openoutfile \"f\" \"out.txt\"\n"},
        {"open file, mode",
         [](ActionTest& t) {
             return new OpenFileAction(&t.core, t.str("f"), t.str("out.txt"), nullptr, 2, nullptr,
                                       here());
         },
         "openoutfile \"f\" \"out.txt\" 2\n"},
        {"close file",
         [](ActionTest& t) {
             return new CloseFileAction(&t.core, t.str("f"), nullptr, nullptr, here());
         },
         "closefile \"f\"\n"},
        {"oscsend",
         [](ActionTest& t) {
             // The three members of the address print in order, with a colon between the first two
             // only.
             auto* targets = new std::vector<OscAddress>{{t.str("h"), t.num(9000), t.str("/a")}};
             return new OscSend(&t.core, t.str("s"), targets, nullptr, nullptr, false, here());
         },
         "oscsend \"s\" \"h\" : 9000 \"/a\"\n"},
        {"empty global declaration",
         [](ActionTest& t) { return new GlobalDec(&t.core, nullptr, here()); }, "@global \n"},
        {"empty local declaration",
         [](ActionTest& t) { return new LocalDec(&t.core, nullptr, here()); }, ""},
        {"group with end clause",
         [](ActionTest& t) {
             std::string name = "G";
             // The second member holds the limit, and 3 there prints as "[3 #]". Both this clause
             // and the name are locals passed by address, so the group must not depend on them
             // after construction.
             DuringClause during{nullptr, t.num(3)};
             // The temporary list is deleted at the end of this full expression, so the
             // constructor has to take the actions out of it before returning.
             return new Gfwd(&t.core, &name, nullptr, nullptr,
                             std::make_unique<ActionList>(
                                 ActionList{Action::make_message(&t.core, t.str("synth"),
                                                                 t.lines({{t.num(1)}}), here())})
                                 .get(),
                             t.var("$x"), &during, here());
         },
         "Group G \n{\n    synth 1\n} until ($x) during [3 #]\n"},
        {"loop",
         [](ActionTest& t) {
             std::string name = "L";
             // The period is a local as well and has to be copied or read during construction. Its
             // value 2.0 prints as "2", with no unit because it is in beats.
             CorvDuration period(2.0, RELATIVE);
             return new Lfwd(&t.core, &name, nullptr, &period, nullptr,
                             new ActionList{Action::make_message(&t.core, t.str("synth"),
                                                                 t.lines({{t.num(1)}}), here())},
                             nullptr, nullptr, here());
         },
         "Loop L 2 \n{\n    synth 1\n}\n"},
        {"two-variable forall",
         [](ActionTest& t) {
             // The two loop variables are given by name, while the set is an expression passed by
             // reference. The body refers to $k as an ordinary variable.
             return new For(&t.core, "$k", "$v", nullptr, *t.var("$t"),
                            new ActionList{Action::make_message(&t.core, t.str("synth"),
                                                                t.lines({{t.var("$k")}}), here())},
                            nullptr, here());
         },
         "Forall $k, $v in $t \n{\n    synth $k\n}\n"},
        {"if without else",
         [](ActionTest& t) {
             // The null after the body is the missing else branch, and no else is printed for it.
             // Messages without arguments keep the space after their name, as in "a ".
             return new ConditionalAction(
                 &t.core, nullptr, nullptr, t.var("$c"),
                 new ActionList{Action::make_message(&t.core, t.str("a"), t.lines({}), here()),
                                Action::make_message(&t.core, t.str("b"), t.lines({}), here())},
                 nullptr, here());
         },
         "if ($c)\n{\n    a \n    b \n}\n"},
        {"switch without selector",
         [](ActionTest& t) {
             // The vector is deleted when the lambda returns, but the condition and the action
             // list inside it are bare pointers and survive it, so the switch can go on using
             // those two.
             auto cases = std::make_unique<SwitchCases>();
             cases->emplace_back(
                 t.var("$c"),
                 new ActionList{Action::make_message(&t.core, t.str("a"), t.lines({}), here()),
                                Action::make_message(&t.core, t.str("b"), t.lines({}), here())});
             // The third null is the selector. Without one, nothing follows the word switch and
             // each case prints its own condition in parentheses.
             return new SwitchAction(&t.core, nullptr, nullptr, nullptr, cases.get(), here());
         },
         "switch\n{\n    case ($c) : \n        {\n            a \n            b \n        }\n}\n"},
        {"unnamed whenever",
         [](ActionTest& t) {
             // With no name to print, the two spaces after WHENEVER stay, and the expected text
             // includes both.
             return new WhenAction(
                 &t.core, nullptr, nullptr, t.var("$x"), nullptr,
                 new ActionList{Action::make_message(&t.core, t.str("a"), t.lines({}), here()),
                                Action::make_message(&t.core, t.str("b"), t.lines({}), here())},
                 nullptr, nullptr, here());
         },
         "WHENEVER  ( $x ) \n{\n    a \n    b \n}\n"},
    };
    for (const auto& c : cases) {
        // Owns the action for one turn of the loop, so each is freed before the next is built.
        ActionPtr a(c.build(*this));
        EXPECT_EQ(text(*a), c.printed) << c.what;
    }
    // Checked once for all the cases together; on failure the collected messages are printed, as
    // the check itself does not tell which case reported them.
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}
