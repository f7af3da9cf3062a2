// Curve actions: groups built from the written breakpoints, the grain, the one-line forms,
// data curves, their listings and their error texts.
#include "Tree/Actions/ActionTestSupport.h"

#include "Exp/Maps/NewInterpolatedMap.h"
#include "Support/Reports.h"
#include "Tree/Actions/Curves.h"
#include "Tree/Actions/Group.h"

#include <cmath>
#include <functional>

using namespace at;

namespace {

yy::location here() {
    return tt::line(4);
}

// Gathers warnings in the order they were emitted, from two shapes of console line: those of the
// warning kind, kept whole, and posted lines that carry the prefix in their text. Both come out
// without the prefix, so a test can compare texts without knowing which way they were sent.
std::vector<std::string> warnings(const host_console::Capture& c) {
    std::vector<std::string> out;
    for (const host_console::Line& l : c.lines()) {
        if (l.kind == host_console::LineKind::warning)
            out.push_back(l.text);
        else if (l.kind == host_console::LineKind::post && l.text.rfind("WARNING: ", 0) == 0)
            out.push_back(l.text.substr(9));
    }
    return out;
}

// Renders an expression at indentation 0, so that a start value can be compared as text whether it
// is a number or a variable.
std::string text_of(const Expression* e) {
    std::ostringstream os;
    e->show(os, 0);
    return os.str();
}

// Builds the pieces a parsed curve would consist of, as heap objects passed by raw pointer, so
// that each test states just the breakpoints, attributes and grain it is about.
struct CurveActionTest : ActionTest {
    Expression* flt(double x) { return new FloatValue(x); }
    // The delay is counted from the previous breakpoint, and the interpolation belongs to the
    // segment that leaves this one, not the one that reaches it. In two_by_three, "cubic" on the
    // second breakpoint therefore shapes the segment from the second to the third.
    breakpoint* point(CorvDuration* delay, std::initializer_list<Expression*> values,
                      const char* interpolation = "linear") {
        return new breakpoint(std::make_pair(delay, new std::list<Expression*>(values)),
                              str(interpolation));
    }
    // Gives a list holding one group, whose references share the same breakpoints: the values of a
    // breakpoint match the names by position.
    CurveGroupList* group(std::initializer_list<const char*> names,
                          std::initializer_list<breakpoint*> points) {
        auto* refs = new std::list<Reference*>;
        for (const char* n : names)
            refs->push_back(var(n));
        // The outer braces make the list and the inner ones its single element, a pair of
        // references and breakpoints. A curve with several groups is made by splicing such lists
        // together.
        return new CurveGroupList{{refs, new std::list<breakpoint*>(points)}};
    }
    // Two variables through three breakpoints.
    CurveGroupList* two_by_three() {
        // The delays 0, 2 and 1 put the breakpoints at beats 0, 2 and 3. $x goes through 0, 1, 2
        // and $y through 10, 20, 30, so each value tells which variable and which breakpoint it
        // came from.
        return group({"$x", "$y"}, {point(beats(0), {num(0), num(10)}),
                                    point(beats(2), {num(1), num(20)}, "cubic"),
                                    point(beats(1), {num(2), num(30)})});
    }
    // With a null grain the curve must find one in its attributes or fall back on a default; with
    // a null name it is built unnamed, which differs from passing an empty string.
    Curve* curve(const char* name, AttributeList* attributes, CurveGroupList* groups,
                 const CorvDuration* grain = nullptr) {
        // A std::string cannot be built from a null pointer, hence the empty stand-by. The
        // constructor receives the address of this local, or null when there is no name.
        std::string n = name ? name : "";
        return new Curve(&core, name ? &n : nullptr, nullptr, attributes, groups, nullptr, nullptr,
                         grain, here());
    }
    static double beat_grain(const Curve& c) { return c.grain.eval(); }
};

// Three breakpoints for two variables become a table of two rows, one per variable, with two
// segments in each row. The grain is passed directly here, not through an attribute.
TEST_F(CurveActionTest, GroupsHoldOneSegmentPerPairOfBreakpoints) {
    CorvDuration grain(0.5, RELATIVE);
    ActionPtr a(curve("c", nullptr, two_by_three(), &grain));
    const Curve& c = *cast<Curve>(a.get());
    ASSERT_EQ(c.groups.size(), 1u);
    const SeqContFunction& g = c.groups[0];
    ASSERT_EQ(g.segments.size(), 2u);
    // Both rows must carry the same durations and interpolations, because these are written once
    // per breakpoint and shared by the variables; only the values differ from row to row.
    for (const auto& row : g.segments) {
        ASSERT_EQ(row.size(), 2u);
        // A segment lasts the delay written before its ending breakpoint.
        EXPECT_EQ(row[0].duration->eval(), 2.0);
        EXPECT_EQ(row[1].duration->eval(), 1.0);
        EXPECT_EQ(row[0].interpolation->eval()->get_ustring(), "linear");
        EXPECT_EQ(row[1].interpolation->eval()->get_ustring(), "cubic");
        // Each segment points back to the curve that holds it, so the address must be that of the
        // finished object.
        EXPECT_EQ(row[0].curve, &c);
    }
    // Row 1 is $y and column 1 its second segment, which runs from 20 to 30. Mixing up rows and
    // columns would give another number, since [1][0] ends at 20 and [0][1] at 2.
    EXPECT_EQ(g.segments[1][1].end_value->eval()->get_int(), 30);
    EXPECT_EQ(g.grain.eval(), 0.5);
    EXPECT_TRUE(c.no_trace);
    EXPECT_TRUE(isa<Bloc>(a.get()));
    EXPECT_FALSE(isa<DataCurve2>(a.get()));
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// A usable constant grain is kept as written. A missing, tiny, zero, negative or NaN one is
// replaced by 0.2 with a warning, but the unit survives: 0 seconds becomes 0.2 ABSOLUTE, and
// 0.0001 beats becomes 0.2 RELATIVE.
TEST_F(CurveActionTest, TheGrainIsSettledWhereTheCurveIsBuilt) {
    struct Case {
        const char* what;
        const char* name;
        // The attributes are built on demand by a function, as they need the fixture's duration
        // helpers and a fresh set for the curve of that case.
        std::function<AttributeList*(CurveActionTest&)> attributes;
        double grain;
        duration_type unit;
        std::vector<std::string> warnings;
    };
    const std::string named = "Curve c: Sampling-rate is not specified, use 0.2 beat.";
    const Case cases[] = {
        {"no grain", "c", [](CurveActionTest&) { return nullptr; }, 0.2, RELATIVE, {named}},
        {"a grain too small",
         "c",
         [](CurveActionTest& t) { return tt::attrs({new GrainAttribute(t.beats(0.0001))}); },
         0.2,
         RELATIVE,
         {named}},
        {"zero seconds",
         "c",
         [](CurveActionTest& t) { return tt::attrs({new GrainAttribute(t.seconds(0))}); },
         0.2,
         ABSOLUTE,
         {named}},
        {"a NaN grain",
         "c",
         [](CurveActionTest& t) { return tt::attrs({new GrainAttribute(t.beats(std::nan("")))}); },
         0.2,
         RELATIVE,
         {named}},
        {"a negative grain",
         "c",
         [](CurveActionTest& t) { return tt::attrs({new GrainAttribute(t.seconds(-1))}); },
         0.2,
         ABSOLUTE,
         {named}},
        {"a written grain",
         "c",
         [](CurveActionTest& t) { return tt::attrs({new GrainAttribute(t.beats(0.25))}); },
         0.25,
         RELATIVE,
         {}},
        {"the first grain counts",
         "c",
         [](CurveActionTest& t) {
             // Two grains are written with different values and units, so the result shows which
             // one won: 0.5 RELATIVE is the first, where the second would have given 0.1 ABSOLUTE.
             // The extra one causes no warning.
             return tt::attrs(
                 {new GrainAttribute(t.beats(0.5)), new GrainAttribute(t.seconds(0.1))});
         },
         0.5,
         RELATIVE,
         {}},
        {"no name",
         nullptr,
         [](CurveActionTest&) { return nullptr; },
         0.2,
         RELATIVE,
         {"Curve : Sampling-rate is not specified, use 0.2 beat."}},
        {"a label names the curve",
         nullptr,
         [](CurveActionTest&) { return tt::attrs({tt::label("lab")}); },
         0.2,
         RELATIVE,
         {"Curve lab: Sampling-rate is not specified, use 0.2 beat."}},
    };
    for (const Case& c : cases) {
        // The capture has to exist before the curve is built, since the warnings come from the
        // construction, and it is renewed in each round so that one case does not see the warnings
        // of another.
        host_console::Capture capture;
        ActionPtr a(curve(c.name, c.attributes(*this), two_by_three()));
        const Curve& k = *cast<Curve>(a.get());
        EXPECT_EQ(k.grain.eval(), c.grain) << c.what;
        EXPECT_EQ(k.grain.unit, c.unit) << c.what;
        // The group holds a grain of its own, which must agree with the settled value and not with
        // the one written in the attribute.
        EXPECT_EQ(k.groups[0].grain.eval(), c.grain) << c.what;
        EXPECT_EQ(warnings(capture), c.warnings) << c.what;
    }
}

// A grain that is a variable has no value to test at construction, so its expression is kept as it
// is and neither a default nor a warning appears.
TEST_F(CurveActionTest, AGrainGivenByAVariableIsCheckedWhenTheCurveRuns) {
    host_console::Capture capture;
    ActionPtr a(curve("c", tt::attrs({new GrainAttribute(new CorvDuration(var("$g"), RELATIVE))}),
                      two_by_three()));
    EXPECT_NE(cast<Curve>(a.get())->grain.expression, nullptr);
    EXPECT_TRUE(warnings(capture).empty());
}

// The curve survives a mismatch by keeping as many leading variables as the shortest breakpoint
// can feed. With three variables and breakpoints of 2 and 1 values, that is min(3, 2, 1) = 1, so
// $x alone remains. Each disagreeing breakpoint gets its own error, followed by a single line
// about the restriction.
TEST_F(CurveActionTest, BreakpointsWithTheWrongNumberOfValuesAreReported) {
    struct Case {
        const char* what;
        std::function<CurveGroupList*(CurveActionTest&)> groups;
        std::vector<std::string> errors;
        std::vector<std::string> driven;
    };
    const Case cases[] = {
        {"one value for two variables",
         [](CurveActionTest& t) {
             // The first breakpoint agrees with the two variables and stays unreported; the second
             // has one value, which drops $y.
             return t.group({"$x", "$y"}, {t.point(t.beats(0), {t.num(0), t.num(1)}),
                                           t.point(t.beats(1), {t.num(2)})});
         },
         {"Bad curve : the number of values (1) do not corresponds to the number of variables (2)",
          "Curve: restrict curve to the 1 first variables: $x "},
         {"$x"}},
        {"more values than variables",
         [](CurveActionTest& t) {
             // A surplus counts as a disagreement as well. Here min(2, 3, 2) = 2, so both
             // variables stay and the restriction line is still posted.
             return t.group({"$x", "$y"}, {t.point(t.beats(0), {t.num(0), t.num(1), t.num(2)}),
                                           t.point(t.beats(1), {t.num(3), t.num(4)})});
         },
         {"Bad curve : the number of values (3) do not corresponds to the number of variables (2)",
          "Curve: restrict curve to the 2 first variables: $x $y "},
         {"$x", "$y"}},
        {"every disagreeing breakpoint",
         [](CurveActionTest& t) {
             // Neither breakpoint matches the three variables, which gives two count errors, in
             // the order of the breakpoints, before the one restriction.
             return t.group({"$x", "$y", "$z"}, {t.point(t.beats(0), {t.num(0), t.num(1)}),
                                                 t.point(t.beats(1), {t.num(3)})});
         },
         {"Bad curve : the number of values (2) do not corresponds to the number of variables (3)",
          "Bad curve : the number of values (1) do not corresponds to the number of variables (3)",
          "Curve: restrict curve to the 1 first variables: $x "},
         {"$x"}},
    };
    CorvDuration grain(0.5, RELATIVE);
    for (const Case& c : cases) {
        host_console::Capture capture;
        ActionPtr a(curve("c", nullptr, c.groups(*this), &grain));
        const SeqContFunction& g = cast<Curve>(a.get())->groups.at(0);
        std::vector<std::string> driven;
        // The group's reference list itself must have been shortened, and not just the segment
        // table, or a variable without values would still be driven.
        for (const Reference* r : *g.references)
            driven.push_back(r->name);
        EXPECT_EQ(reports::errors(capture), c.errors) << c.what;
        EXPECT_EQ(driven, c.driven) << c.what;
        EXPECT_EQ(g.segments.size(), c.driven.size()) << c.what;
    }
}

// The listing follows the written form: a zero first delay is left blank, beats print as a bare
// number and seconds with "s". The last breakpoint shows no @type although point gave it "linear",
// because no segment leaves it.
TEST_F(CurveActionTest, CurvesPrintTheirGroupsAsWritten) {
    struct Case {
        const char* what;
        std::function<Action*(CurveActionTest&)> build;
        const char* printed;
    };
    const Case cases[] = {
        {"two variables, three breakpoints",
         [](CurveActionTest& t) {
             // A grain given as an attribute appears in the header as "@Grain := 0.5". The next
             // case passes its grain as a constructor argument instead, and its header shows none.
             return t.curve("c", tt::attrs({new GrainAttribute(t.beats(0.5))}), t.two_by_three());
         },
         "Curve c  @Grain := 0.5\n"
         "{\n"
         "    $x, $y\n"
         "    {\n"
         "           { 0 10 } @type \"linear\"\n"
         "        2  { 1 20 } @type \"cubic\"\n"
         "        1 { 2 30 }\n"
         "    }\n"
         "}\n"},
        {"two groups, with a delay",
         [](CurveActionTest& t) {
             CurveGroupList* groups = t.group(
                 {"$x"}, {t.point(t.beats(0), {t.num(0)}), t.point(t.beats(1), {t.num(1)})});
             CurveGroupList* second = t.group(
                 {"$y"}, {t.point(t.beats(0), {t.num(5)}), t.point(t.seconds(2), {t.num(6)})});
             // Splicing moves the list node over and leaves the second list empty, so deleting
             // that list afterwards frees just its shell, while the references and breakpoints
             // live on in the first.
             groups->splice(groups->end(), *second);
             delete second;
             CorvDuration grain(0.1, ABSOLUTE);
             std::string name = "k";
             return new Curve(&t.core, &name, t.beats(3), nullptr, groups, nullptr, nullptr, &grain,
                              here());
         },
         "3 Curve k \n"
         "{\n"
         "    $x\n"
         "    {\n"
         "           { 0 } @type \"linear\"\n"
         "        1 { 1 }\n"
         "    }\n"
         "    $y\n"
         "    {\n"
         "           { 5 } @type \"linear\"\n"
         "        2 s { 6 }\n"
         "    }\n"
         "}\n"},
        {"a data curve",
         [](CurveActionTest& t) {
             // A data curve has no breakpoints of its own to list, so it prints its variables and
             // the map expression on one line, separated by a colon.
             std::string name = "dc";
             return new DataCurve2(&t.core, &name, nullptr,
                                   tt::attrs({new GrainAttribute(t.beats(0.25))}),
                                   new std::list<Reference*>{t.var("$a"), t.var("$b")},
                                   t.var("$map"), nullptr, nullptr, here());
         },
         "Curve dc  @Grain := 0.25\n{ $a, $b : $map }\n"},
    };
    for (const Case& c : cases) {
        ActionPtr a(c.build(*this));
        EXPECT_EQ(text(*a), c.printed) << c.what;
    }
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// At verbosity 1 the header gains a tab and the source line after the attributes.
TEST_F(CurveActionTest, TheAttributeSuffixGrowsWithVerbosity) {
    core.corvala_verbosity(1);
    CorvDuration grain(0.5, RELATIVE);
    ActionPtr a(curve("c", nullptr,
                      group({"$x"}, {point(beats(0), {num(0)}), point(beats(1), {num(1)})}),
                      &grain));
    // The text is cut at the first newline, which limits the comparison to the header.
    EXPECT_EQ(text(*a).substr(0, text(*a).find('\n')), "Curve c \t; line 4");
    core.corvala_verbosity(0);
}

// Covers the passes that a curve must hand on to the action it runs at each sample: parent,
// origin, tracks, variables and duration.
TEST_F(CurveActionTest, TheActionIsTheCurvesChildAndFollowsItsPasses) {
    CorvDuration grain(0.5, RELATIVE);
    // The message reads $x, the variable the curve drives, so the variable pass has something to
    // find inside the action.
    Action* sample = Action::make_message(&core, str("synth"), lines({{var("$x")}}), here());
    ActionPtr a(curve("c", tt::attrs({new ActionAttribute(sample)}),
                      group({"$x"}, {point(beats(0), {num(0)}), point(beats(2), {num(1)})}),
                      &grain));
    Curve& c = *cast<Curve>(a.get());
    // The attribute is unwrapped: the curve holds the very same action object, not a copy.
    ASSERT_EQ(c.action, sample);
    EXPECT_EQ(sample->parent, &c);
    // The curve is told it comes from an event, but its action must record the curve as its
    // origin; passing the event's origin through unchanged would fail the next two checks.
    c.compute_origin(Origin{Origin::event, &score});
    EXPECT_EQ(sample->origin.kind, Origin::curve);
    EXPECT_EQ(Origin(sample->origin).from, &c);
    std::bitset<32> tracks;
    // A single arbitrary bit is enough to see that the track set reaches the child.
    tracks.set(3);
    c.compute_and_propage(tracks, &score);
    EXPECT_TRUE(sample->tracks.test(3));
    VarSet vars;
    NameSet names;
    c.get_variables(vars, names);
    // The collected set holds pointers to variables, so the names are gathered into a second set,
    // where several references to $x count as one.
    std::set<std::string> read;
    for (const Var* v : vars)
        read.insert(v->name);
    EXPECT_EQ(read, (std::set<std::string>{"$x"}));
    // The duration comes from the action; the 2 beats between the breakpoints are not what is
    // compared here.
    EXPECT_EQ(c.specified_duration(), sample->specified_duration());
}

// The one-line form expands into a group of two children: an abort aimed at the curve's own name,
// then the curve. The abort has to come first, or it would target the curve just started instead
// of an earlier run. With no written grain the default follows the unit of the duration: 0.2 for
// beats, 0.03 for seconds.
TEST_F(CurveActionTest, OneLineCurvesBecomeAnAbortAndACurveInAGroup) {
    struct Case {
        const char* what;
        bool from;
        bool seconds;
        bool written_grain;
        double grain;
        duration_type unit;
    };
    const Case cases[] = {
        {"from a start value, in beats", true, false, false, 0.2, RELATIVE},
        {"from the last value, in seconds", false, true, false, 0.03, ABSOLUTE},
        {"a written grain wins", true, false, true, 0.5, RELATIVE},
    };
    for (const Case& c : cases) {
        host_console::Capture capture;
        AttributeList* attributes =
            c.written_grain ? tt::attrs({new GrainAttribute(beats(0.5))}) : nullptr;
        // A null start value asks the curve to go on from the last value sent. The delay of one
        // beat goes to the enclosing group.
        ActionPtr a(Curve::make_simple(&core, new std::list<Expression*>{str("level")}, beats(1),
                                       attributes, c.from ? num(0) : nullptr, num(1),
                                       c.seconds ? seconds(2) : beats(2), here()));
        const auto* group = cast<Gfwd>(a.get());
        // The names derive from the receiver: "level" gives "__simple_curve__level_msg" for the
        // curve, and the group adds "_group".
        EXPECT_EQ(group->name, "__simple_curve__level_msg_group") << c.what;
        EXPECT_EQ(group->delay.eval(), 1.0) << c.what;
        ASSERT_EQ(group->children.size(), 2u) << c.what;
        EXPECT_EQ(text(*group->children[0]), "abort \"__simple_curve__level_msg\"\n") << c.what;
        const auto* k = cast<Curve>(group->children[1]);
        EXPECT_EQ(k->name, "__simple_curve__level_msg") << c.what;
        EXPECT_EQ(k->grain.eval(), c.grain) << c.what;
        EXPECT_EQ(k->grain.unit, c.unit) << c.what;
        const SeqContFunction& g = k->groups.at(0);
        EXPECT_EQ(g.references->front()->name, "$__var_simple_curve__level_msg") << c.what;
        ASSERT_EQ(g.segments.at(0).size(), 1u) << c.what;
        const SimpleContFunction& s = g.segments[0][0];
        // Without a start value the segment begins at the state variable, which the curve's action
        // sets at each sample. This is how a later one-line curve for the same receiver continues
        // where the former stopped.
        EXPECT_EQ(text_of(s.start_value), c.from ? "0" : "$__state_simple_curve__level_msg")
            << c.what;
        EXPECT_EQ(s.duration->eval(), 2.0) << c.what;
        EXPECT_EQ(s.duration->unit, c.seconds ? ABSOLUTE : RELATIVE) << c.what;
        ASSERT_NE(k->action, nullptr) << c.what;
        // The state is stored before the message is sent, and the message carries the driven
        // variable as its argument.
        EXPECT_EQ(text(*k->action), "Group __simple_curve__level_msg \n"
                                    "{\n"
                                    "    $__state_simple_curve__level_msg := "
                                    "$__var_simple_curve__level_msg \n"
                                    "    level $__var_simple_curve__level_msg\n"
                                    "}\n")
            << c.what;
        EXPECT_TRUE(reports::errors(capture).empty()) << c.what;
        // Unlike a plain curve, this form takes its default grain silently.
        EXPECT_TRUE(warnings(capture).empty()) << c.what;
    }
}

// The first expression of the list is the receiver and the rest are constant arguments, so 7 comes
// before the sampled value. A receiver held in a variable is printed as @command($r), and its "$r"
// goes into the generated names.
TEST_F(CurveActionTest, OneLineCurvesSendTheFixedArgumentsBeforeTheValue) {
    ActionPtr a(Curve::make_simple(&core, new std::list<Expression*>{var("$r"), num(7)}, nullptr,
                                   nullptr, num(0), num(1), beats(2), here()));
    // Child 0 is the abort, so the curve is at index 1.
    const auto* k = cast<Curve>(cast<Gfwd>(a.get())->children.at(1));
    const std::string printed = text(*k->action);
    EXPECT_NE(printed.find("@command($r) 7 $__var_simple_curve__$r_msg"), std::string::npos)
        << printed;
}

// With no receiver to name the curve after, a fixed placeholder takes its place in the generated
// names. The caller still gets a complete group, and the report takes two lines, the message and
// its location.
TEST_F(CurveActionTest, AnEmptyMessageListIsReportedAndStillBuildsACurve) {
    ActionPtr a(Curve::make_simple(&core, new std::list<Expression*>, nullptr, nullptr, num(0),
                                   num(1), beats(2), here()));
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"Empty message list in simplified curve",
                                        "    at line 4, characters 1-10  file fixture.txt"}));
    EXPECT_EQ(a->name, "__simple_curve__SyntaxErrorInSimplifiedCurve_msg_group");
}

// A data curve starts without groups, because its map is an expression that has no value yet. Each
// call of build_curve then derives the single group from the map it is given.
TEST_F(CurveActionTest, DataCurvesRebuildTheirGroupFromTheMap) {
    std::string name = "dc";
    auto* map_var = var("$map");
    ActionPtr a(new DataCurve2(&core, &name, nullptr, nullptr, new std::list<Reference*>{var("$y")},
                               map_var, nullptr, nullptr, here()));
    auto& d = *cast<DataCurve2>(a.get());
    EXPECT_TRUE(isa<Curve>(a.get()));
    EXPECT_EQ(d.map_expression(), map_var);
    EXPECT_EQ(d.sampling_references().size(), 1u);
    // The abscissa is a variable generated by the curve itself, recognisable by the fragment in
    // its name.
    EXPECT_NE(d.abscissa()->name.find("datacurve2"), std::string::npos);
    EXPECT_TRUE(d.groups.empty());
    EXPECT_EQ(d.grain.eval(), 0.2);

    // The constructor gives the map one piece and add_last a second, hence the two segments
    // expected after the build.
    NewInterpolatedMap map({IT_LINEAR}, {0}, {0}, {2}, {4});
    map.add_last(IT_LINEAR, 1, 5);
    ASSERT_TRUE(d.build_curve(map));
    ASSERT_EQ(d.groups.size(), 1u);
    EXPECT_EQ(d.groups[0].segments.at(0).size(), 2u);
    // The group drives the abscissa and not $y, which stays among the sampling references.
    EXPECT_EQ(d.groups[0].references->front(), d.abscissa());
    // Building twice must replace the group; appending would leave two of them.
    ASSERT_TRUE(d.build_curve(map));
    EXPECT_EQ(d.groups.size(), 1u);

    // An empty map makes the build fail and also clears the earlier group, so nothing stale is
    // left to play.
    EXPECT_FALSE(d.build_curve(NewInterpolatedMap()));
    EXPECT_TRUE(d.groups.empty());
    EXPECT_EQ(errors(),
              std::vector<std::string>{"DataCurve dc: the map has no breakpoint to play"});
}

} // namespace
