// The value cell: size, tags, copy, move, assignment, destruction and deep copy
//.
#include "Exp/Values/ValueTestSupport.h"

#include "Platform/Max/ext_console.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace vt;
using host_console::Capture;
using host_console::LineKind;

namespace {

// The static is built on the first call and kept to the end of the program, so each call returns
// the same address. Tests may therefore compare a stored environment pointer with a second
// fake_env() call. The caller does not own it.
GlobalEnvironment* fake_env() {
    static GlobalEnvironment env;
    return &env;
}

} // namespace

TEST(ValueCell, IsThreeWordsAndEveryKindFits) {
    EXPECT_EQ(sizeof(Value), 3 * sizeof(void*));
    EXPECT_LE(sizeof(PafValue), sizeof(Value));
    EXPECT_LE(sizeof(SymbValue), sizeof(Value));
    EXPECT_LE(sizeof(ProcValue), sizeof(Value));
}

TEST(ValueCell, TagsFollowTheFixedOrderOfKinds) {
    // Undef, Symb, Bool, Int, Float, Fct, Proc, Exe, Map, Nim, Tab, Paf, String.
    struct Case {
        const TaggedValue& v;
        Kind::tag_t tag;
        const char* name;
    } cases[] = {
        {UndefValue::default_value, 1, "Undef"},    {SymbValue::default_value, 2, "Symb"},
        {BoolValue::default_value, 3, "Bool"},      {IntValue::default_value, 4, "Int"},
        {FloatValue::default_value, 5, "Float"},    {FctValue::default_value, 6, "Fct"},
        {ProcValue::default_value, 7, "Proc"},      {ExeValue::default_value, 8, "Exe"},
        {MapValue::default_value, 9, "Map"},        {NimValue::default_value, 10, "Nim"},
        {TabValue::default_value, 11, "Tab"},       {PafValue::default_value, 12, "Paf"},
        {StringValue::default_value, 13, "String"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.v.auto_tag(), c.tag) << c.name;
        EXPECT_STREQ(c.v.kindname(), c.name);
        EXPECT_STREQ(c.v.string_of_type(), c.name);
        // A value built here has the same tag as the default value.
        Value copy(c.v);
        // The constructor sees only a TaggedValue reference here, so it has to find the real kind
        // at run time. For the Int row the cell must come out with tag 4.
        EXPECT_EQ(copy.auto_tag(), c.tag) << c.name;
    }
    EXPECT_EQ(IntValue::TAG, IntValue::KIND.tag);
}

TEST(ValueCell, DefaultValuesOfTheKinds) {
    EXPECT_FALSE(BoolValue::default_value.val);
    EXPECT_EQ(IntValue::default_value.val, 0);
    EXPECT_EQ(FloatValue::default_value.val, 0.0);
    // The default String holds no string at all, which differs from holding an empty one:
    // deep_copy() warns about it and gives Undef.
    EXPECT_EQ(StringValue::default_value.val, nullptr);
    EXPECT_TRUE(SymbValue::default_value.val.uid.is_none());
    EXPECT_EQ(SymbValue::default_value.val.env, nullptr);
    EXPECT_EQ(FctValue::default_value.val, nullptr);
    EXPECT_EQ(ProcValue::default_value.val.env, nullptr);
    EXPECT_EQ(ExeValue::default_value.val, 0u);
    EXPECT_EQ(MapValue::default_value.val, nullptr);
    EXPECT_EQ(TabValue::default_value.val, nullptr);
    EXPECT_EQ(NimValue::default_value.val, nullptr);
    EXPECT_EQ(PafValue::default_value.val, nullptr);
}

TEST(ValueCell, DefaultCellAndValueUndefHoldUndef) {
    Value v;
    EXPECT_TRUE(v->is<UndefValue>());
    EXPECT_TRUE(Value::undef->is<UndefValue>());
    Value w = Value::undef;
    EXPECT_TRUE(w->is<UndefValue>());
}

TEST(ValueCell, MovingATabLeavesUndefAndTheCountUnchanged) {
    auto t = std::make_shared<data_tab_t>(data_tab_t{IntValue(1)});
    Value a = TabValue(t);
    // One reference is held by t and one by the cell. A move that copied the pointer and left the
    // source holding its own would make this 3 further down.
    EXPECT_EQ(t.use_count(), 2);
    Value b(std::move(a));
    // Reading a after the move is intended: a cell whose tab was taken must hold Undef, not a tab
    // with a null pointer.
    EXPECT_TRUE(a->is<UndefValue>());
    EXPECT_TRUE(b->is<TabValue>());
    EXPECT_EQ(t.use_count(), 2);

    Value c;
    c = std::move(b);
    EXPECT_TRUE(b->is<UndefValue>());
    EXPECT_EQ(t.use_count(), 2);
    EXPECT_EQ(c->as<TabValue>()->val, t);
}

TEST(ValueCell, PlainKindsTravelAsTheirWords) {
    // Heap nodes of exactly their own size, as the tree holds them: a copy must not read
    // past the node.
    std::unique_ptr<TaggedValue> nodes[] = {
        std::make_unique<UndefValue>(),
        std::make_unique<BoolValue>(true),
        std::make_unique<IntValue>(-7),
        std::make_unique<FloatValue>(2.5),
        std::make_unique<ExeValue>(9UL),
        std::make_unique<FctValue>(nullptr),
        std::make_unique<SymbValue>(SymbValue::default_value),
        std::make_unique<ProcValue>(ProcValue::default_value),
    };
    // Serves as a counter. Each pass puts this tab in target before assigning a plain value, so a
    // count falling from 2 to 1 shows that the assignment released the old payload.
    auto t = std::make_shared<data_tab_t>();
    for (const auto& n : nodes) {
        SCOPED_TRACE(n->kindname());
        Value copy(*n);
        EXPECT_EQ(copy.auto_tag(), n->auto_tag());
        EXPECT_EQ(value_compare(copy, *n), 0);
        Value moved(std::move(copy));
        // A plain source keeps its value: nothing of it was handed over.
        EXPECT_EQ(value_compare(copy, moved), 0);
        Value target = TabValue(t);
        EXPECT_EQ(t.use_count(), 2);
        target = std::move(moved);
        EXPECT_EQ(t.use_count(), 1);
        EXPECT_EQ(value_compare(target, *n), 0);
        target = TabValue(t);
        target = *n;
        EXPECT_EQ(t.use_count(), 1);
    }
    // A word that is no kind's answers no tag.
    static const int not_a_class_word = 0;
    EXPECT_EQ(Kind::tag_of_class_word(&not_a_class_word), 0);
}

TEST(ValueCell, BuildingFromAKindMovesItsPayloadOut) {
    auto t = std::make_shared<data_tab_t>();
    TabValue tv(t);
    EXPECT_EQ(t.use_count(), 2);
    Value v = std::move(tv);
    // The source is a TabValue and not a cell, so it cannot turn into Undef. It stays a tab with a
    // null pointer, which valid_pointer() reports as false. The count stays at 2: t and v.
    EXPECT_EQ(tv.val, nullptr);
    EXPECT_EQ(t.use_count(), 2);
    EXPECT_FALSE(tv.valid_pointer());
}

TEST(ValueCell, CopiesShareCompoundPayloads) {
    Value a = make_tab({IntValue(1), IntValue(2)});
    Value b = a;
    EXPECT_EQ(a->as<TabValue>()->val.use_count(), 2);
    // The write goes through b, yet a shows it, since both cells point to one tab. Code that needs
    // its own elements must call deep_copy().
    elements(b)[0] = IntValue(9);
    EXPECT_EQ(show(a), "TAB[9, 2]");

    Value m = make_map({{IntValue(1), str("a")}});
    // forget() gives the content as a TaggedValue, so n is built through the base reference and
    // not by the cell's copy constructor. The map must be shared on this path too.
    Value n(m.forget());
    entries(n)[IntValue(1)] = str("b");
    EXPECT_EQ(show(m), "MAP{ (1, \"b\") }");
}

TEST(ValueCell, DeepCopyDuplicatesAtEveryDepth) {
    Value inner_tab = make_tab({IntValue(2)});
    Value inner_map = make_map({{str("k"), make_tab({IntValue(3)})}});
    Value outer = make_tab({IntValue(1), inner_tab, inner_map, str("s")});
    Value copy = outer->deep_copy();
    EXPECT_EQ(show(copy), show(outer));

    // Each of the three writes hits another level: the tab inside the tab (2 to 20), the tab
    // inside the map (3 to 30) and the outer tab (1 to 10). A level that was still shared would
    // show its new number in outer as well.
    elements(elements(copy)[1])[0] = IntValue(20);
    elements(entries(elements(copy)[2])[str("k")])[0] = IntValue(30);
    elements(copy)[0] = IntValue(10);
    EXPECT_EQ(show(outer), "TAB[1, TAB[2], MAP{ (\"k\", TAB[3]) }, \"s\"]");
    EXPECT_EQ(show(copy), "TAB[10, TAB[20], MAP{ (\"k\", TAB[30]) }, \"s\"]");

    // The string was duplicated too.
    EXPECT_NE(elements(copy)[3]->as<StringValue>()->val,
              elements(outer)[3]->as<StringValue>()->val);

    Value n = nim(1);
    Value n2 = n->deep_copy();
    EXPECT_NE(n2->as<NimValue>()->val, n->as<NimValue>()->val);
    EXPECT_EQ(value_compare(n, n2), 0);
}

TEST(ValueCell, DeepCopyOfAPafSharesThePartialApplication) {
    vt::TestFunction f("$f", true);
    Value p = PafValue(std::make_shared<PartiallyAppliedFunction>(&f));
    Value q = p->deep_copy();
    EXPECT_EQ(q->as<PafValue>()->val, p->as<PafValue>()->val);
}

TEST(ValueCell, DeepCopyOfScalarsIsAPlainCopy) {
    Value s = symb("deep_copy_symbol");
    Value s2 = s->deep_copy();
    EXPECT_EQ(s2->as<SymbValue>()->val.uid, s->as<SymbValue>()->val.uid);
    EXPECT_EQ(FloatValue(2.5).deep_copy()->get_double(), 2.5);
    EXPECT_TRUE(Value()->deep_copy()->is<UndefValue>());
}

TEST(ValueCell, DeepCopyOfAStringWithoutStringWarnsAndGivesUndef) {
    Capture capture;
    Value s = StringValue::default_value;
    Value c = s->deep_copy();
    EXPECT_TRUE(c->is<UndefValue>());
    auto warnings = capture.texts(LineKind::post);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "WARNING: bad empty string");
}

TEST(ValueCell, AssigningFromInsideTheTargetsOwnPayloadIsSafe) {
    // The target holds the only reference to the tab that holds the source.
    Value v = make_tab({str("inner"), IntValue(2)});
    // The source lies in the tab that v alone owns. Assignment must secure the new value before it
    // releases the old payload; the other order would destroy the slot that is still to be read.
    v = elements(v)[0];
    EXPECT_EQ(show(v), "\"inner\"");

    Value w = make_tab({make_tab({IntValue(7)}), IntValue(2)});
    // The inner tab has to be taken out of its slot first; only then may the outer tab go, taking
    // along the 2 but not the inner tab.
    w = std::move(elements(w)[0]);
    EXPECT_EQ(show(w), "TAB[7]");

    Value m = make_map({{IntValue(1), str("x")}});
    const TaggedValue& inside = entries(m).begin()->second;
    // Here the source is a plain TaggedValue reference into a map entry. The map dies with this
    // assignment, so inside dangles afterwards and must not be used again.
    m = inside;
    EXPECT_EQ(show(m), "\"x\"");
}

TEST(ValueCell, SelfAssignmentKeepsTheValue) {
    Value v = make_tab({IntValue(1)});
    Value& r = v;
    v = r;
    EXPECT_EQ(show(v), "TAB[1]");
    // Source and target are one cell. A move that cleared the target first, or set the source to
    // Undef last, would lose the tab.
    v = std::move(r);
    EXPECT_EQ(show(v), "TAB[1]");
    v = v.forget();
    EXPECT_EQ(show(v), "TAB[1]");
}

TEST(ValueCell, SwapExchangesTheWords) {
    Value a = IntValue(1);
    Value b = str("b");
    swap(a, b);
    EXPECT_EQ(show(a), "\"b\"");
    EXPECT_EQ(show(b), "1");
}

TEST(ValueCell, VectorsOfValuesGrowAndSort) {
    data_tab_t v;
    // Odd i gives an Int, from 99 down to 1, and even i a String, from "0" to "98". Without
    // reserve() the vector reallocates as it grows, which moves or copies the cells.
    for (int i = 0; i < 100; ++i)
        v.push_back(i % 2 ? Value(IntValue(100 - i)) : str(std::to_string(i)));
    std::sort(v.begin(), v.end());
    for (std::size_t i = 1; i < v.size(); ++i)
        EXPECT_FALSE(v[i] < v[i - 1]);
    EXPECT_TRUE(v.front()->is<IntValue>());
    EXPECT_TRUE(v.back()->is<StringValue>());
}

TEST(ValueCell, CloneMakesAHeapNodeSharingThePayload) {
    Value t = make_tab({IntValue(1)});
    // clone() allocates, and the caller owns the node. It copies the pointer to the tab, not the
    // tab.
    TaggedValue* c = t->clone();
    EXPECT_EQ(static_cast<TabValue*>(c)->val, t->as<TabValue>()->val);
    EXPECT_EQ(c->auto_tag(), TabName::tag);
    delete c;

    IntValue* i = IntValue(4).clone();
    EXPECT_EQ(i->val, 4);
    delete i;
}

TEST(ValueCell, DestroySelfContentDropsThePayload) {
    auto t = std::make_shared<data_tab_t>();
    TabValue tv(t);
    // Drops the reference and leaves a null pointer, so the destructor of tv, which still runs
    // later, has nothing left to release.
    tv._destroy_self_content();
    EXPECT_EQ(tv.val, nullptr);
    EXPECT_EQ(t.use_count(), 1);
    IntValue i(3);
    i._destroy_self_content();
    EXPECT_EQ(i.val, 3);
}

TEST(ValueCell, ClassificationOfTheKinds) {
    struct Case {
        Value v;
        // garbageable goes with the kind, valid_pointer with the payload: a default String is
        // garbageable but has a null pointer. Each row sets exactly one of atomic and garbageable,
        // and exactly one of scalar and compound. Maps count as scalar; only the tab rows are
        // compound.
        bool atomic, garbageable, valid_pointer, scalar, compound;
    } cases[] = {
        {Value(), true, false, false, true, false},
        {BoolValue(true), true, false, false, true, false},
        {IntValue(1), true, false, false, true, false},
        {FloatValue(1), true, false, false, true, false},
        {symb("a"), true, false, false, true, false},
        {FctValue::default_value, true, false, false, true, false},
        {ProcValue::default_value, true, false, false, true, false},
        {ExeValue(3), true, false, false, true, false},
        {str("s"), false, true, true, true, false},
        {StringValue::default_value, false, true, false, true, false},
        {make_map({}), false, true, true, true, false},
        {nim(1), false, true, true, true, false},
        {PafValue::default_value, false, true, false, true, false},
        {make_tab({}), false, true, true, false, true},
        {TabValue::default_value, false, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v->kindname());
        EXPECT_EQ(c.v->atomic(), c.atomic);
        EXPECT_EQ(c.v->garbageable(), c.garbageable);
        EXPECT_EQ(c.v->valid_pointer(), c.valid_pointer);
        EXPECT_EQ(c.v->scalar(), c.scalar);
        EXPECT_EQ(c.v->compound(), c.compound);
        EXPECT_TRUE(c.v->is_a_value());
        EXPECT_EQ(c.v->is_value(), &c.v.forget());
        EXPECT_TRUE(c.v->auto_delimited());
    }
}

TEST(ValueCell, RawValueIsTheAddressOfThePayload) {
    IntValue i(5);
    EXPECT_EQ(i.get_raw_value(), &i.val);
    Value t = make_tab({});
    // The raw value is the address of the shared pointer stored in the cell, not of the tab it
    // points to.
    EXPECT_EQ(t->get_raw_value(), &t->as<TabValue>()->val);
}

TEST(ValueCell, EvaluationOfValues) {
    EXPECT_EQ(IntValue(3).eval()->get_int(), 3);
    auto [var, v] = IntValue(3).eval_in_score();
    EXPECT_EQ(var, VARIABILITY_CONSTANT);
    EXPECT_EQ(v->get_int(), 3);

    Value s = symb("eval_me");
    auto [svar, sv] = s->eval_in_score();
    EXPECT_EQ(svar, VARIABILITY_DYNAMIC);
    EXPECT_EQ(show(sv), "eval_me");
    EXPECT_EQ(show(s->eval()), "eval_me");
    // With an environment whose rules do not match: a copy of the symbol.
    Value se = symb("eval_me", fake_env());
    EXPECT_EQ(show(se->eval()), "eval_me");
    EXPECT_EQ(se->eval()->as<SymbValue>()->val.env, fake_env());

    Value t = make_tab({IntValue(1)});
    // eval() of a tab hands back the same shared tab, so a change made through the result would
    // show in t.
    EXPECT_EQ(t->eval()->as<TabValue>()->val, t->as<TabValue>()->val);
}

TEST(ValueCell, TextValues) {
    Value a = string_value(std::string("abc"));
    EXPECT_EQ(a->get_ustring(), "abc");
    Value b = string_value(new std::string("owned"));
    EXPECT_EQ(b->get_ustring(), "owned");
    // The cast selects the overload for a pointer. A null pointer is accepted and reads back as
    // empty text.
    Value c = string_value(static_cast<std::string*>(nullptr));
    EXPECT_EQ(c->get_ustring(), "");

    StringValue* p1 = pstring_value(new std::string("p1"));
    StringValue* p2 = pstring_value(std::string("p2"));
    StringValue* p3 = pstring_value("p3");
    EXPECT_EQ(*p1->val, "p1");
    EXPECT_EQ(*p2->val, "p2");
    EXPECT_EQ(*p3->val, "p3");
    delete p1;
    delete p2;
    delete p3;
}

TEST(ValueCell, ProcDefinitionNeedsAnEnvironment) {
    proc_t none;
    EXPECT_EQ(none.definition(), nullptr);
    // An unknown name gives null just like a missing environment, so a caller cannot tell the two
    // apart by the result.
    proc_t p{fake_env(), unique_id("::no_such_proc")};
    EXPECT_EQ(p.definition(), nullptr);
}
