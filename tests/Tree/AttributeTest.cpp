/*
 * Checks attributes at three levels: lookups over an attribute list, the text an attribute prints,
 * and what its clone copies or shares. Lists are built in a List, which frees its attributes at
 * the end of the test, and are searched through the get_ functions. Printed text is obtained
 * through text(), whose result depends on state outside the attribute: the per-thread
 * event_printing flag and the global tab. Tests that change the flag must put it back, and the
 * test of action blocks resets tab before it prints. Error reports are read through a Capture that
 * has to exist before the faulty call.
 */
#include "TreeTestSupport.h"

#include "Base/Error.h"
#include "Platform/Max/ext_console.h"
#include "Tree/Action.h"
#include "Tree/AttributeLookups.h"
#include "Tree/PlayOption.h"
#include "Tree/duration.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

using host_console::Capture;
using host_console::LineKind;
using namespace tt;

namespace {

// A list that owns its attributes, as an event or action would.
struct List {
    // Braces pick this constructor even for a single null: List{nullptr} holds one null entry, not
    // zero entries.
    explicit List(std::initializer_list<Attribute*> a) : l(a) {}
    // Deleting a null entry does nothing, so a list built with nullptr is destroyed like the
    // others. An attribute placed here must come from new and must not be deleted by the test as
    // well.
    ~List() {
        for (Attribute* a : l)
            delete a;
    }
    // Taking the address of a List gives the inner AttributeList, so a test can write
    // get_locality(&l) directly. The address of the List itself would need std::addressof.
    const AttributeList* operator&() const { return &l; }
    AttributeList l;
};

// Prints into a local stream and returns the result. The flag read is that of the calling thread,
// so the same attribute can give two different texts.
std::string text(const Attribute& a) {
    std::ostringstream os;
    a.show(os);
    return os.str();
}

// Returns a list allocated with new, built from expressions that the callers also allocate with
// new. The result is handed straight to an attribute constructor.
ExpressionList* list_of(std::initializer_list<Expression*> l) {
    return new ExpressionList(l);
}

struct Group : Action {
    explicit Group(int n, std::string name = "g") : Action(std::move(name), noloc), n(n) {}
    int countActions() const override { return n; }
    int n;
};

} // namespace

// Runs the same expectations on a null list and on a list whose sole entry is null, so a lookup
// must cope with both before it looks at an attribute. The defaults are distinct per lookup:
// locality 2, prog 1 and catch-up type 20, with false or null for the others, while get_bsym hands
// back the fallback it was given.
TEST(Attributes, LookupsAnswerTheirDefaultsWithoutTheirKind) {
    List empty{nullptr};
    for (const AttributeList* l : {static_cast<const AttributeList*>(nullptr), &empty}) {
        EXPECT_EQ(get_locality(l), 2);
        EXPECT_EQ(get_prog(l), 1);
        EXPECT_EQ(get_catch_up_type(l), 20);
        EXPECT_FALSE(get_hook(l));
        EXPECT_FALSE(get_tight(l));
        EXPECT_EQ(get_label(l), nullptr);
        EXPECT_EQ(get_jump(l), nullptr);
        EXPECT_EQ(get_refractory(l), nullptr);
        EXPECT_EQ(get_bsym(l, "fallback"), "fallback");
        EXPECT_EQ(fill_dico_attr(l, nullptr), nullptr);
    }
    // get_anchor takes the list by reference and returns an iterator, so it has no null case and
    // signals a miss with end().
    EXPECT_EQ(get_anchor(empty.l), empty.l.end());
    // The same shared Float 0.0 on every call.
    const Expression* beta = get_beta(nullptr);
    // Compares pointers, not values: a caller gets the same object with or without a list, so it
    // must not delete what get_beta returns.
    EXPECT_EQ(beta, get_beta(&empty));
    ASSERT_NE(beta->is_value(), nullptr);
    EXPECT_EQ(beta->is_value()->get_double(), 0.0);
}

// One list mixes many kinds, with two entries for some of them, to show that a lookup skips
// foreign kinds and stops at its first answer. Locality gives 1 from LocalAttribute(1) although
// LocalAttribute(0) follows, and the label is "first" rather than "second".
TEST(Attributes, FirstAnswerWinsAndEachKindIsSoughtOnItsOwn) {
    auto* coef = new FloatValue(0.5);
    List l{new LooseAttribute,          new LocalAttribute(1),        new LocalAttribute(0),
           new TightAttribute,          new ConservativeAttribute(3), new Catch_up_Attribute(1),
           new BetaAttribute(coef),     new BsymAttribute(""),        new BsymAttribute("s"),
           new LabelAttribute("first"), new LabelAttribute("second")};
    EXPECT_EQ(get_locality(&l), 1);
    EXPECT_TRUE(get_loose(&l));
    EXPECT_TRUE(get_tight(&l));
    // No entry of this kind is in the list, so the neighbouring Loose and Tight entries must not
    // be taken for it.
    EXPECT_FALSE(get_corv(&l));
    EXPECT_EQ(get_prog(&l), 3);
    EXPECT_EQ(get_catch_up_type(&l), 1);
    // The very pointer given to BetaAttribute comes back, not a copy, so it stays valid just as
    // long as the attribute does.
    EXPECT_EQ(get_beta(&l), coef);
    // Of the two BsymAttribute entries the search passes over the first and answers with the
    // second; the fallback "x" is not used.
    EXPECT_EQ(get_bsym(&l, "x"), "s");
    EXPECT_EQ(*get_label(&l), "first");
}

// Unlike get_label, which stops at the first label, this lookup goes through the labels until one
// matches: "nosync" is found behind "x". The longer "nosyncs" and the shorter "nosyn" rule out a
// prefix comparison in either direction.
TEST(Attributes, NosyncLabelMustBeExactAndAnyLabelCounts) {
    List exact{new LabelAttribute("x"), new LabelAttribute("nosync")};
    List longer{new LabelAttribute("nosyncs")};
    List shorter{new LabelAttribute("nosyn")};
    EXPECT_TRUE(get_nosync_label(&exact));
    EXPECT_FALSE(get_nosync_label(&longer));
    EXPECT_FALSE(get_nosync_label(&shorter));
}

// Pins the printed text of many kinds in a table, spaces included. Durations show their unit when
// absolute, as in "0.5 s", and none when relative, as in "0.25". Null operands have their own
// text, such as "<Null list>" for a jump.
TEST(Attributes, PrintedForms) {
    auto* events = list_of({string_value("a").forget().clone(), new IntValue(2)});
    auto tempo_events = list_of({pstring_value("a"), pstring_value("b")});
    const std::pair<Attribute*, const char*> cases[] = {
        {new LocalAttribute(0), "@Local"},
        {new LocalAttribute(1), "@Global"},
        {new TightAttribute, "@Tight"},
        {new TempoAttribute(new IntValue(90)), "@Tempo := 90"},
        {new EventsTempo(tempo_events), "@Tempo := { { \"a\", \"b\" }  } "},
        {new LatencyAttribute(new CorvDuration(0.5, ABSOLUTE)), "@Latency := 0.5 s"},
        {new SyncVarAttribute(new IntValue(1)), "@sync 1"},
        {new BetaAttribute(new FloatValue(0.5)), "@Beta := 0.5"},
        {new GrainAttribute(new CorvDuration(0.25, RELATIVE)), "@Grain := 0.25"},
        {new BsymAttribute("sym"), "Bsym := sym"},
        {new ConservativeAttribute(2), "@CONSERVATIVE_NO_SIL"},
        {new ConservativeAttribute(7), ""},
        {new Catch_up_Attribute(1), "1"},
        {new LabelAttribute("m1"), "@label := m1"},
        {new JumpAttribute(nullptr), "@Jump <Null list>"},
        {new CondAttribute(nullptr), "if (<Null cond>"},
        {new CondAttribute(new BoolValue(true)), "if (true)"},
        {new OscHandlingTabAttribute(nullptr), "@osc_handling_tab"},
        {new TargetAttribute(events, nullptr, nullptr, nullptr, nullptr, nullptr),
         "@Target := { \"a\", 2 } "},
        {new TargetAttribute(nullptr, nullptr, new CorvDuration(2, RELATIVE), nullptr, nullptr,
                             nullptr),
         "@Target := [ 2 ] "},
        {new TargetAttribute(nullptr, new IntValue(1), nullptr, nullptr, nullptr, nullptr), ""},
        {new MuteAttribute, "@MUTE"},
        {new StaticScopeAttribute, "@StaticScope"},
        {new TemporalScopeAttribute(new IntValue(1)), "@TemporalScope := 1"},
    };
    // The binding copies the pair, so a is a copy of the pointer, and the delete frees the
    // attribute itself. Each row can be used once.
    for (auto [a, expected] : cases) {
        EXPECT_EQ(text(*a), expected);
        delete a;
    }
    LabelAttribute bare("m1");
    // With the flag set, a label prints as its quoted name instead of "@label := m1". It is
    // cleared again below because later tests on this thread read the same flag.
    Attribute::event_printing = true;
    EXPECT_EQ(text(bare), "\"m1\"");
    Attribute::event_printing = false;
}

// The flag is raised here before the thread starts and lowered after it ends, so it is set on this
// thread while the other one prints. The other thread still gets the long form, which shows that
// it starts with its own unset flag.
TEST(Attributes, EventPrintingFlagBelongsToEachThread) {
    Attribute::event_printing = true;
    std::string other;
    std::thread t([&] { other = text(LabelAttribute("m1")); });
    // The join must come before other is read; it also ends the thread's use of the captured
    // reference.
    t.join();
    Attribute::event_printing = false;
    EXPECT_EQ(other, "@label := m1");
}

// Locality 0 prints as Local and 1 as Global; 5 has no printed form, so show reports an error
// instead of choosing one.
TEST(Attributes, BadLocalityIsAnInternalFault) {
    Capture capture;
    EXPECT_EQ(text(LocalAttribute(5)), "");
    auto errors = capture.texts(LineKind::error);
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 can match at the start alone, so this is a prefix test that leaves the
    // rest of the message free.
    EXPECT_EQ(errors[0].rfind("Internal Error (please report): ", 0), 0u);
}

// The form depends on the number of actions and on the name. A group of one, or a group of two
// named "g", prints as a nested action after the keyword and ":=". A group of two with the name
// "__anonymous1_group" prints as a bare block.
TEST(Attributes, ActionAttributesPrintBySize) {
    // The expected texts contain exact indentation, so the shared tab must start from its initial
    // state whatever ran before.
    tab = Tabulation();
    ActionAttribute one(new Group(1));
    EXPECT_EQ(text(one), "@Action :=\n        {\n            <Action: g>        }");
    AtKillAttribute two(new Group(2, "__anonymous1_group"));
    EXPECT_EQ(text(two), "\n    @Kill := {\n        <Action: __anonymous1_group>\n    }\n");
    // A block the score named keeps its name: its body alone would read back nameless.
    AtKillAttribute named(new Group(2));
    EXPECT_EQ(text(named), "@Kill :=\n        {\n            <Action: g>        }");
    // Whatever indentation the printing added has been taken back, so the next text starts at the
    // left margin.
    EXPECT_EQ(tab.level, 0);
}

// Pointer comparisons tell a deep copy from a shared one. Tempo minimum, loose list and grain get
// new objects with equal content, whereas the tight list and the action are the same object in the
// original and the clone. A change made through a shared pointer is therefore seen by both.
TEST(Attributes, ClonesCopyOrShareAsTheirKindSays) {
    TempoMinAttribute min(new IntValue(60));
    std::unique_ptr<Attribute> min_copy(min.clone());
    ASSERT_NE(min_copy->get_tempo_min(), nullptr);
    EXPECT_NE(min_copy->get_tempo_min(), min.get_tempo_min());
    EXPECT_EQ(min_copy->get_tempo_min()->is_value()->get_int(), 60);

    TightAttribute tight(list_of({new IntValue(1)}));
    std::unique_ptr<Attribute> tight_copy(tight.clone());
    EXPECT_EQ(tight_copy->tight_l(), tight.tight_l());

    LooseAttribute loose(list_of({new IntValue(1)}));
    std::unique_ptr<Attribute> loose_copy(loose.clone());
    ASSERT_NE(loose_copy->loose_l(), nullptr);
    EXPECT_NE(loose_copy->loose_l(), loose.loose_l());
    // Not just the list but its elements are duplicated; with shared elements the front pointers
    // would be equal.
    EXPECT_NE(loose_copy->loose_l()->front(), loose.loose_l()->front());

    ActionAttribute action(new Group(1));
    std::unique_ptr<Attribute> action_copy(action.clone());
    EXPECT_EQ(action_copy->action(), action.action());

    GrainAttribute grain(new CorvDuration(0.1, ABSOLUTE));
    std::unique_ptr<Attribute> grain_copy(grain.clone());
    EXPECT_NE(grain_copy->grain(), grain.grain());
    EXPECT_EQ(grain_copy->grain()->unit, ABSOLUTE);
    EXPECT_EQ(grain_copy->grain()->number, 0.1);

    LabelAttribute label("m", 3.0f);
    std::unique_ptr<Attribute> label_copy(label.clone());
    EXPECT_EQ(*label_copy->get_label(), "m");
    // The position travels with the label text, so a clone does not fall back to a default
    // position. The cast is valid because cloning a LabelAttribute gives a LabelAttribute.
    EXPECT_EQ(static_cast<LabelAttribute&>(*label_copy).position, 3.0f);
}

// Follows a set of named optional values through push, print and merge. The first value of a name
// wins, both inside one attribute and when it is merged into an existing map.
TEST(Attributes, OptionalAttributesKeepTheFirstValueAndReportNonConstants) {
    std::string x = "x", y = "y", blank = "a b";
    DicoAttribute single(&x, new IntValue(3));
    EXPECT_EQ(text(single), "@attr::x :=  3");

    Capture capture;
    // The counter is global and may hold errors of earlier tests; without the reset the count of 1
    // below would depend on the test order.
    reset_global_error_counter();
    DicoAttribute dico;
    dico.push_attr(&y, nullptr);
    dico.push_attr(&x, new IntValue(1));
    dico.push_attr(&x, new IntValue(2)); // a later entry of a name is ignored
    // A variable is not a constant, so an error is reported and the name is kept with a null
    // value. It then looks like y, which was pushed with no value at all.
    dico.push_attr(&blank, new Variable(IntValue(5)));
    EXPECT_EQ(capture.texts(LineKind::error),
              std::vector<std::string>{"optional attribute 'a b' has a non constant value '$v'"});
    EXPECT_EQ(get_global_error_counter(), 1);
    // Entries print in name order, not in push order, and a name with a space is quoted. x shows
    // 1, its first value, while the two null entries show their name alone.
    EXPECT_EQ(text(dico), "@attr::{ \"a b\", x :=  1, y }");
    ASSERT_EQ(dico.entries.size(), 3u);
    EXPECT_EQ(dico.entries.at("a b"), nullptr);

    OptionalAttributes m{{"x", nullptr}};
    // Merges into the map it is given and returns that same map. It had x, so "a b" and y are
    // added and the size becomes 3.
    EXPECT_EQ(dico.fill_dico_attr(&m), &m);
    EXPECT_EQ(m.at("x"), nullptr); // the map's own entry stays
    EXPECT_EQ(m.size(), 3u);
    // Without a map to fill, a new one is allocated and the caller has to free it. An attribute
    // with no entries allocates nothing and returns null, as checked below.
    std::unique_ptr<OptionalAttributes> made(single.fill_dico_attr(nullptr));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->at("x")->get_int(), 3);
    EXPECT_EQ(DicoAttribute().fill_dico_attr(nullptr), nullptr);
    EXPECT_EQ(text(DicoAttribute()), "");
}

// A null list and an empty list both give null rather than an empty tab, so callers must test the
// result. For a filled list the caller owns the new tab, whose elements are the names as strings,
// in list order.
TEST(Attributes, IdentifierListsBecomeTabs) {
    std::list<std::string> none;
    EXPECT_EQ(from_ident_list_to_tab(nullptr), nullptr);
    EXPECT_EQ(from_ident_list_to_tab(&none), nullptr);
    std::list<std::string> two{"A", "B"};
    std::unique_ptr<TaggedValue> tab(from_ident_list_to_tab(&two));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->ARoot::show(), "TAB[\"A\", \"B\"]");
}

// The name given to make selects the kind: "fuzz" gives 0, "rfuzz" 1 and the other name used here
// 2. Kind 2 prints the bare number, and a fuzz of 0 drops its argument, giving "fuzz" instead of
// "fuzz(0)".
TEST(Attributes, PlayOptionsPrint) {
    std::unique_ptr<PlayOption> rfuzz(PlayOption::make("rfuzz", 0.5, noloc));
    rfuzz->label = "A";
    std::unique_ptr<PlayOption> fuzz(PlayOption::make("fuzz", 0, noloc));
    fuzz->label = "A";
    std::unique_ptr<PlayOption> plain(PlayOption::make("x", 0.7, noloc));
    plain->position = 12;
    // Switches the prefix from the label form "A :=" to the position form "@ 12 :".
    plain->at_event = false;
    std::ostringstream os;
    os << *rfuzz << "|" << *fuzz << "|" << *plain;
    EXPECT_EQ(os.str(), "A := rfuzz(0.5)|A := fuzz|@ 12 : 0.7");
    EXPECT_EQ(rfuzz->kind, 1);
    EXPECT_EQ(fuzz->kind, 0);
    EXPECT_EQ(plain->kind, 2);
    EXPECT_EQ(plain->slope, -1.0);
}
