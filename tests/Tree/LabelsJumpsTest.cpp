/*
 * Checks how a score records labels and turns jump expressions into event indexes. Small scores
 * are scripted note by note and finalized, then queried by label, by beat or by event index;
 * indexes start at 1, and 0 means that no event was found. A jump is resolved when find_jump is
 * called, not when the score is built, so its errors appear at that call and its answer can change
 * with the state of the owner. A Capture placed just before the call under test collects the
 * messages that call prints.
 */
#include "ScoreFixture.h"

#include "Base/Error.h"
#include "Exp/Expressions/Reference.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Action.h"

#include <cmath>

using host_console::Capture;
using host_console::LineKind;
using namespace tt;

namespace {

// An action whose beat and static flag are fixed by the test, so that label lookups can be checked
// without a score that computes dates.
struct DatedAction : Action {
    DatedAction(std::string name, int line_number, double beat, bool is_static)
        : Action(std::move(name), line(line_number)), beat(beat), is_static(is_static) {}
    double beatpos_in_score() const override { return beat; }
    bool date_is_static() const override { return is_static; }
    double beat;
    bool is_static;
};

// A score whose events 2 and 3 both carry the label A, at beats 1 and 2.
struct TwiceLabelled {
    explicit TwiceLabelled(FakeOwner* owner) : score(owner, "twice.txt", false, false) {
        Script s(score);
        // This unlabelled note fills beats 0 to 1, which puts the two labelled notes at beats 1
        // and 2 and gives them indexes 2 and 3.
        s.note(0, 1);
        s.note(60, 1, attrs({label("A")}));
        s.note(62, 1, attrs({label("A")}));
        s.note(64, 1, attrs({label("__anonymous3_x")}));
        score.finalizeParsing();
    }
    Score score;
};

// An event at beat 0 whose jump is the given expression, followed by a labelled note.
struct Jumping {
    // The first note lasts one beat, so the note labelled B is event 2 at beat 1. A jump to the
    // label or to position 1 therefore resolves to 2.
    explicit Jumping(Expression* targets, FakeOwner* owner = nullptr)
        : score(owner, "jump.txt", false, false) {
        Script s(score);
        s.note(60, 1, attrs({new JumpAttribute(targets)}));
        s.note(62, 1, attrs({label("B")}));
        score.finalizeParsing();
    }
    Score score;
};

// An owner backed by a real instance, whose global variables a jump may read.
struct InstanceOwner : FakeOwner {
    // Mutable because core() is const in the interface yet hands out a pointer through which the
    // instance can be changed.
    mutable corvala_core instance;
    corvala_core* core() const override { return &instance; }
};

TaggedValue* tab_of(std::initializer_list<Value> elements) {
    return new TabValue(std::make_shared<data_tab_t>(elements));
}

} // namespace

TEST(Labels, FirstDefinitionWinsWithAWarningWhenVerbose) {
    Capture capture;
    FakeOwner verbose;
    verbose.verbosity = 1;
    reset_global_error_counter();
    TwiceLabelled twice(&verbose);
    EXPECT_EQ(capture.texts(LineKind::post),
              std::vector<std::string>{"WARNING: redefining label 'A' at event beat 2.000000 "
                                       "(l.3:1-10) previously defined at beat 1.000000 "
                                       "(l.2:1-10)"});
    EXPECT_EQ(get_global_error_counter(), 0); // warnings count nothing
    Score& s = twice.score;
    EXPECT_EQ(s.get_label_rdate("A"), 1);
    // The two tables treat the duplicate differently: the label keeps its first event, 2, while
    // both beats are recorded as carrying A. A jump to position 2.0 can thus still find a label.
    EXPECT_EQ(s.event_labels.at("A").event->index(), 2);
    EXPECT_EQ(s.position_labels.at(1.0), "A");
    EXPECT_EQ(s.position_labels.at(2.0), "A");
    EXPECT_EQ(s.labelPosition("A"), 2);
    EXPECT_EQ(s.label_is_defined_and_static("A"), 1);

    capture.clear();
    // Without an owner there is no verbosity to ask for the warning, so the same duplicate passes
    // in silence.
    TwiceLabelled quiet(nullptr);
    EXPECT_TRUE(capture.texts().empty());
}

TEST(Labels, GeneratedNamesAreNotRegistered) {
    TwiceLabelled twice(nullptr);
    Score& s = twice.score;
    // A generated name is found by searching the events, here the fourth, but it is missing from
    // the label table. Its date is therefore NaN with an error, and it does not count as defined.
    EXPECT_EQ(s.labelPosition("__anonymous3_x"), 4);
    Capture capture;
    EXPECT_TRUE(std::isnan(s.get_label_rdate("__anonymous3_x")));
    EXPECT_EQ(capture.texts(LineKind::error),
              std::vector<std::string>{"Unknow anchor __anonymous3_x"});
    EXPECT_EQ(s.label_is_defined_and_static("__anonymous3_x"), 0);
    EXPECT_EQ(s.labelPosition("nowhere"), 0);
}

TEST(Labels, ActionLabels) {
    Capture capture;
    FakeOwner verbose;
    verbose.verbosity = 1;
    Score s(&verbose, "a.txt", false, false);
    // The first two share the name g and differ in date and static flag, so the answers below show
    // which of them was kept. The third has no static date.
    DatedAction fixed("g", 4, 2.5, true), moving("g", 5, -1, false), dynamic("h", 6, -1, false);
    s.register_label("g", &fixed);
    s.register_label("g", &moving);
    s.register_label("h", &dynamic);
    // An empty name is ignored: the table holds g and h only.
    s.register_label("", &dynamic);
    EXPECT_EQ(capture.texts(LineKind::post),
              std::vector<std::string>{"WARNING: redefining label  'g'  at location l.5:1-10 "
                                       "(previously defined at l.4:1-10)"});
    EXPECT_EQ(s.action_labels.size(), 2u);
    EXPECT_EQ(s.get_label_rdate("g"), 2.5);
    // The answer tells the two kinds of label apart: 1 for an event, 2 for an action with a static
    // date, and 0 for an unknown name or an action whose date is not static.
    EXPECT_EQ(s.label_is_defined_and_static("g"), 2);
    EXPECT_EQ(s.label_is_defined_and_static("h"), 0);
    EXPECT_EQ(s.label_is_defined_and_static("nothing"), 0);
}

TEST(Labels, EventsByPosition) {
    TwiceLabelled twice(nullptr);
    Score& s = twice.score;
    EXPECT_TRUE(s.position_exists(2.0));
    // A beat that is off by 0.00001 already counts as another position, so callers must pass the
    // beat as the score computed it.
    EXPECT_FALSE(s.position_exists(2.00001));
    // With an empty label the search goes by beat and needs an event that starts there: 2.0 gives
    // event 3, while 1.5 falls inside a note and gives 0. With a label the search returns its
    // first event.
    EXPECT_EQ(s.find_event("", 2.0), 3);
    EXPECT_EQ(s.find_event("", 1.5), 0);
    EXPECT_EQ(s.find_event("A", 0), 2);
}

using Jumps = FixtureScore;

TEST_F(Jumps, DeclaredJumpsResolveToEventIndexes) {
    const std::vector<long>* destinations = score->find_jump(8);
    ASSERT_NE(destinations, nullptr);
    // The destinations follow the order of the tab in the source: A is event 1 and C is event 6.
    EXPECT_EQ(*destinations, (std::vector<long>{1, 6}));
    EXPECT_TRUE(score->CheckJump(8, 6));
    EXPECT_FALSE(score->CheckJump(8, 3));
    EXPECT_FALSE(score->CheckJump(7, 1));
    // Null covers both an event without a jump and an index with no event behind it, negative ones
    // included, so the caller needs no range check of its own.
    EXPECT_EQ(score->find_jump(3), nullptr);
    EXPECT_EQ(score->find_jump(99), nullptr);
    EXPECT_EQ(score->find_jump(-1), nullptr);
    EXPECT_EQ(score->events()[8]->jump_string(), "@jump TAB[\"A\", \"C\"]");
}

TEST(JumpValues, EachKindOfValue) {
    struct Case {
        const char* what;
        TaggedValue* targets;
        std::vector<long> destinations; // empty: no jump
        std::vector<std::string> errors;
    } cases[] = {
        {"a label", pstring_value("B"), {2}, {}},
        {"a labelled position", new FloatValue(1.0), {2}, {}},
        {"an integer position", new IntValue(1), {2}, {}},
        {"a tab", tab_of({string_value("B"), IntValue(1)}), {2, 2}, {}},
        {"an empty tab", tab_of({}), {}, {}},
        {"an unlabelled position",
         new FloatValue(3.5),
         {},
         {"Dynamic @JUMP: no label associated to position 3.500000",
          "Bad dynamic @JUMP at line 1, characters 1-10  file fixture.txt"}},
        {"an unknown label",
         pstring_value("Z"),
         {},
         {"Dynamic @JUMP: label Z as no associated event",
          "Bad dynamic @JUMP at line 1, characters 1-10  file fixture.txt"}},
        {"another kind",
         new BoolValue(true),
         {},
         {"Dynamic @JUMP: expression has type Bool",
          "Bad dynamic @JUMP at line 1, characters 1-10  file fixture.txt"}},
        // The first bad element stops the resolution: "Z" is never looked at.
        {"a tab with a bad element",
         tab_of({string_value("B"), FloatValue(3.5), string_value("Z")}),
         {},
         {"Dynamic @JUMP: no label associated to position 3.500000",
          "Bad dynamic @JUMP at line 1, characters 1-10  file fixture.txt"}},
    };
    // Each case gets a new score, since resolving a jump leaves traces in it. A tab keeps its
    // order and its duplicates: the label B and the position 1 both name event 2, which gives {2,
    // 2}. One bad element discards the whole tab, including the destinations already found.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Jumping j(c.targets);
        // Capturing starts once the score is built, so the errors compared are those of find_jump
        // alone.
        Capture capture;
        const std::vector<long>* found = j.score.find_jump(1);
        if (c.destinations.empty()) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, c.destinations);
        }
        EXPECT_EQ(capture.texts(LineKind::error), c.errors);
    }
}

TEST(JumpValues, OnlyConstantsCountWhileTheTransportIsStopped) {
    FakeOwner owner;
    owner.stopped = true;
    Jumping variable(new Variable(string_value("B")), &owner);
    Jumping constant(pstring_value("B"), &owner);
    // A variable's value may still change before the transport starts, so it is not used while
    // stopped, whereas a constant is.
    EXPECT_EQ(variable.score.find_jump(1), nullptr);
    ASSERT_NE(constant.score.find_jump(1), nullptr);
    owner.stopped = false;
    // The same score now answers, so the earlier null was not remembered as the final result.
    ASSERT_NE(variable.score.find_jump(1), nullptr);
    EXPECT_EQ(*variable.score.find_jump(1), std::vector<long>{2});
}

TEST(JumpValues, JumpsIntoARange) {
    Jumping j(pstring_value("B"));
    // This lookup has to come first, because resolving the jump is what files it for CheckJumpTo.
    ASSERT_NE(j.score.find_jump(1), nullptr); // filed under its destination, 2
    EXPECT_TRUE(j.score.CheckJumpTo(2, 2, 3));
    EXPECT_FALSE(j.score.CheckJumpTo(3, 0, 2));
    // When the last two arguments are both 0 the answer is true whatever the first one is, even
    // for 1 and 5, which are not destinations.
    EXPECT_TRUE(j.score.CheckJumpTo(1, 0, 0));
    EXPECT_TRUE(j.score.CheckJumpTo(5, 0, 0));
}

TEST(JumpValues, APositionWhoseLabelHasNoEventIsAnInternalFault) {
    Score s(nullptr, "x.txt", false, false);
    // Writing straight into the table makes a state that parsing does not produce: a position
    // whose label X belongs to no event. It gives -2, unlike the -1 returned below for a value
    // that is not a scalar.
    s.position_labels[3.0] = "X";
    Capture capture;
    EXPECT_EQ(s.scalar_value_as_jump(FloatValue(3.0), line(7)), -2);
    auto errors = capture.texts(LineKind::error);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "Dynamic @JUMP: position 3.000000 associated to label X as no "
                         "associated event");
    // A match at position 0 tests the prefix alone, as the rest of an internal error message may
    // vary.
    EXPECT_EQ(errors[1].rfind("Internal Error (please report): ", 0), 0u);
    EXPECT_EQ(errors[2], "Bad dynamic @JUMP at line 7, characters 1-10  file fixture.txt");
    std::unique_ptr<TaggedValue> tab(tab_of({}));
    EXPECT_EQ(s.scalar_value_as_jump(*tab, noloc), -1);
}

TEST(DynamicJumps, ReadTheInstancesOwnVariables) {
    InstanceOwner owner;
    // The variable is defined in the instance's global environment under the name that the jump
    // expression looks up. Both must use the same instance for the evaluation to find B.
    owner.instance.global_environment()->frame().define_var("$dest", -1, string_value("B").forget(),
                                                            false, false);
    Jumping j(new Var(&owner.instance, "$dest", noloc), &owner);
    const Expression* jump = j.score.events()[1]->jumps();
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(jump->eval()->get_string(), "B");
}
