/*
 * Checks the action tree from construction to printing: when a group is kept or dropped, how
 * zero-delay runs are packed, how tight actions and declarations are rewritten, and how
 * continuations, keys, dates and attributes come out. The tests build small trees by hand on the
 * fixture's core and score, then compare pointers, delays, names or printed text with a table of
 * expected results. Keys, inherited mute and dates are not settled by the constructors alone, so
 * those tests first call init, compute_and_propage or compute_origin, and resolve_date after the
 * origin is known. Trees are mostly held by an ActionPtr, while a list passed to the Gfwd
 * constructor stays with the test.
 */
#include "Tree/Actions/ActionTestSupport.h"

#include "Exp/Environment/Environment.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Tree/Actions/AtomicSequence.h"
#include "Tree/Actions/Curves.h"
#include "Tree/Actions/Declarations.h"
#include "Tree/Actions/Group.h"
#include "Tree/Actions/Loops.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Actions/Reactions.h"
#include "Tree/Date.h"

#include <functional>

using namespace at;

namespace {

yy::location here() {
    return tt::line(5);
}

} // namespace

class ActionTree : public ActionTest {
public:
    // The delay is in beats, and a zero delay is still passed as a duration object, not as null.
    // The name serves both as receiver and as the action's own name, which is why tests can look
    // actions up by it. The result is a raw pointer that must end up in a group, a list or an
    // ActionPtr.
    Action* msg(const std::string& name, double delay = 0.0, AttributeList* a = nullptr) {
        return new Message(&core, beats(delay), a, str(name), nullptr, name, here());
    }
};

// Gfwd::make may return the action it was given instead of a group around it. The table starts
// from a bare action, which needs no group, and then adds one reason at a time to keep one. An
// anonymous name does not count as a reason.
TEST_F(ActionTree, GroupFactoryKeepsAGroupOnlyWhenOneIsNeeded) {
    struct Case {
        const char* what;
        const char* name;
        double action_delay;
        double group_delay;
        bool attribute;
        bool end_clause;
        bool two_actions;
        bool local_declaration;
        bool group_expected;
    };
    const Case cases[] = {
        {"bare action", nullptr, 0, 0, false, false, false, false, false},
        {"anonymous name", "__anonymous9_x", 0, 0, false, false, false, false, false},
        {"named", "G", 0, 0, false, false, false, false, true},
        {"delayed action", nullptr, 1, 0, false, false, false, false, true},
        {"delayed group", nullptr, 0, 1, false, false, false, false, true},
        {"attribute", nullptr, 0, 0, true, false, false, false, true},
        {"two actions", nullptr, 1, 0, false, false, true, false, true},
        {"local declaration", nullptr, 0, 0, false, false, false, true, true},
        // A lone action cannot carry an end clause: the group stays to bound it.
        {"end clause", nullptr, 0, 0, false, true, false, false, true},
    };
    for (const auto& c : cases) {
        // A declaration with a null variable list is enough here: it is the kind of the action
        // that forces the group, since names need a frame to live in.
        Action* first = c.local_declaration
                            ? static_cast<Action*>(new LocalDec(&core, nullptr, here()))
                            : msg("a", c.action_delay);
        auto* body = new ActionList{first};
        if (c.two_actions) body->push_back(msg("b", 1));
        std::string name = c.name ? c.name : "";
        // The count of 2 is allocated in every pass, but make receives it only in the end clause
        // case.
        DuringClause during{nullptr, num(2)};
        Action* made = Gfwd::make(&core, c.name ? &name : nullptr,
                                  c.group_delay ? beats(c.group_delay) : nullptr,
                                  c.attribute ? tt::attrs({new MuteAttribute}) : nullptr, body,
                                  nullptr, c.end_clause ? &during : nullptr, here());
        ActionPtr owner(made);
        // Where make was not given the clause, the count still belongs to the test and has to be
        // released here.
        if (!c.end_clause) ARoot::release(nullptr, during.second);
        // Identity tells the two outcomes apart: "bare action" must give back the very pointer in
        // first, while "delayed action", with its delay of 1, must give back something else.
        EXPECT_EQ(made != first, c.group_expected) << c.what;
        if (c.end_clause) {
            // The clause was filled as {nullptr, 2}, so its second half is what has to arrive in
            // during_count.
            auto* g = dyn_cast<Gfwd>(made);
            ASSERT_NE(g, nullptr);
            EXPECT_NE(g->during_count, nullptr);
        }
    }
}

TEST_F(ActionTree, ZeroDelayRunsArePacked) {
    // For a simple declaration the delay and the attributes are ignored, because the LocalDec is
    // built without them.
    struct Item {
        double delay;
        AttributeList* attributes;
        bool simple_declaration;
    };
    struct Case {
        const char* what;
        std::vector<Item> items;
        // The output: "d" a declaration, "a" a lone action, "s<n>" a sequence of n.
        std::string shape;
        Locality sequence_locality;
    };
    // The argument decides how the action packs: with 0 it stays outside any sequence and splits
    // the run around it, with 1 it joins, and the sequence takes the locality GLOBAL.
    auto local = [] { return tt::attrs({new LocalAttribute(0)}); };
    auto global = [] { return tt::attrs({new LocalAttribute(1)}); };
    // Packed the same whether the actions stand in a list or in a vector.
    for (const bool in_vector : {false, true}) {
        // The table is rebuilt for both containers because its attribute lists are handed over to
        // the messages; a second pass over the same table would reuse lists that were released
        // with the first pass's actions.
        const Case cases[] = {
            {"a run",
             {{1, nullptr, false}, {0, nullptr, false}, {0, nullptr, false}},
             "s3",
             UNDEFINED_LOCALITY},
            {"no zero delay", {{1, nullptr, false}, {2, nullptr, false}}, "aa", UNDEFINED_LOCALITY},
            {"synchronised",
             {{0, nullptr, false}, {0, tt::attrs({new TightAttribute}), false}},
             "aa",
             UNDEFINED_LOCALITY},
            {"declaration moves ahead",
             {{0, nullptr, false}, {0, nullptr, true}, {0, nullptr, false}},
             "ds2",
             UNDEFINED_LOCALITY},
            {"local stays", {{0, local(), false}, {0, nullptr, false}}, "aa", UNDEFINED_LOCALITY},
            {"global joins", {{0, nullptr, false}, {0, global(), false}}, "s2", GLOBAL},
            {"alone", {{0, nullptr, false}}, "a", UNDEFINED_LOCALITY},
            {"two runs",
             {{0, nullptr, false},
              {0, nullptr, false},
              {0, local(), false},
              {0, nullptr, false},
              {0, nullptr, false}},
             "s2as2",
             UNDEFINED_LOCALITY},
            {"declaration inside a run",
             {{0, nullptr, false}, {0, nullptr, false}, {0, nullptr, true}, {0, nullptr, false}},
             "ds3",
             UNDEFINED_LOCALITY},
            {"run after a lone one",
             {{0, local(), false}, {0, nullptr, true}, {0, nullptr, false}, {0, nullptr, false}},
             "ads2",
             UNDEFINED_LOCALITY},
        };
        for (const auto& c : cases) {
            ActionVector l;
            for (const Item& i : c.items)
                l.push_back(i.simple_declaration
                                ? static_cast<Action*>(new LocalDec(&core, nullptr, here()))
                                : msg("m", i.delay, i.attributes));
            if (in_vector) {
                AtomicSequence::restructure(l);
            } else {
                // The list is copied back into the vector after packing, so the checks below read
                // both variants in the same way.
                ActionList packed(l.begin(), l.end());
                AtomicSequence::restructure(packed);
                l.assign(packed.begin(), packed.end());
            }
            std::string shape;
            for (Action* a : l) {
                // The shape string is built in output order. For "declaration inside a run" the
                // input is action, action, declaration, action; the declaration comes out first
                // and the three actions close up behind it, giving "ds3".
                if (auto* s = dyn_cast<AtomicSequence>(a)) {
                    shape += "s" + std::to_string(s->children.size());
                    EXPECT_EQ(s->locality, c.sequence_locality) << c.what;
                    // A sequence takes over the delay of the first action in its run. In "a run"
                    // the delays 1, 0, 0 become one sequence with delay 1 whose three members all
                    // have delay 0, so the dates do not move.
                    EXPECT_EQ(s->delay.number, c.items.front().delay) << c.what;
                    for (const Action* m : s->children)
                        EXPECT_EQ(m->delay.number, 0.0) << c.what;
                } else {
                    // declare_type() is non-zero for a declaration and zero for an ordinary
                    // action.
                    shape += a->declare_type() ? "d" : "a";
                }
            }
            EXPECT_EQ(shape, c.shape) << c.what << (in_vector ? " (vector)" : " (list)");
            // The elements left after packing are released, not the messages built above, since
            // some of those are now held by a sequence.
            for (Action* a : l)
                ARoot::release(nullptr, a);
        }
    }
}

// A line written without attributes holds the one shared empty list: every road that builds
// an action from it lists it as it lists a list of its own, and none frees it or adds to it.
TEST_F(ActionTree, TheSharedEmptyAttributeListIsListedAsAnEmptyListAndNeverChanged) {
    struct Road {
        const char* what;
        std::function<Action*(AttributeList*)> build;
    };
    // The roads take the list as a parameter so the same construction can be run twice, once with
    // the shared list and once with a fresh one. The lone-action road matters because the list
    // outlives the group it was written on.
    const Road roads[] = {
        {"message", [&](AttributeList* a) { return msg("m", 1, a); }},
        {"group standing for its lone action",
         [&](AttributeList* a) {
             return Gfwd::make(&core, nullptr, nullptr, a, new ActionList{msg("m")}, nullptr,
                               nullptr, here());
         }},
        {"group",
         [&](AttributeList* a) {
             return Gfwd::make(&core, nullptr, beats(1), a, new ActionList{msg("m"), msg("n", 1)},
                               nullptr, nullptr, here());
         }},
        {"one-line curve",
         [&](AttributeList* a) {
             return Curve::make_simple(&core, new std::list<Expression*>{str("level")}, nullptr, a,
                                       num(0), num(1), beats(2), here());
         }},
        {"one-line curve without a message",
         [&](AttributeList* a) {
             return Curve::make_simple(&core, nullptr, nullptr, a, num(0), num(1), beats(2),
                                       here());
         }},
    };
    for (const Road& r : roads) {
        // Both actions are destroyed at the end of the pass, so the later checks on the shared
        // list also cover what their destruction did to it.
        ActionPtr shared(r.build(shared_empty_attributes()));
        ActionPtr own(r.build(new AttributeList));
        EXPECT_EQ(text(*shared), text(*own)) << r.what;
        EXPECT_TRUE(shared_empty_attributes()->empty()) << r.what;
    }
    // Code that wants to add an attribute must go through this call: given the shared list it
    // returns a different, empty one, which the caller then has to release.
    AttributeList* writable = writable_attributes(shared_empty_attributes());
    EXPECT_NE(writable, shared_empty_attributes());
    EXPECT_TRUE(writable->empty());
    release_attribute_list(nullptr, writable);
    // Both ways of freeing a list are given the shared one, and it is read again afterwards, so
    // neither may really free it.
    release_attribute_list(nullptr, shared_empty_attributes());
    delete_attribute_list(shared_empty_attributes());
    EXPECT_TRUE(shared_empty_attributes()->empty());
}

// A tight action inside a group is replaced among the children by a small group that carries the
// tight attribute, with the action as its child. The remaining attributes stay on the action, so
// mute is found there and not on the wrapper.
TEST_F(ActionTree, TightActionsAreWrappedAndTheirDelayMovesOn) {
    Action* tight = msg("t", 1, tt::attrs({new TightAttribute, new MuteAttribute}));
    Action* next = msg("n", 2);
    std::string name = "G";
    // The constructor takes over the actions but not the list that holds them, so the list is kept
    // in a unique_ptr while g becomes the owner of the actions.
    auto body = std::make_unique<ActionList>(ActionList{tight, next});
    ActionPtr g(new Gfwd(&core, &name, nullptr, nullptr, body.get(), nullptr, nullptr, here()));
    auto& children = cast<Gfwd>(g.get())->children;
    // The body as written keeps the action, not its wrapper.
    EXPECT_EQ(cast<Gfwd>(g.get())->written_body(), (ActionVector{tight, next}));
    auto* wrapper = dyn_cast<Gfwd>(children[0]);
    ASSERT_NE(wrapper, nullptr);
    // The wrapper's name is derived from the action's name, here "t".
    EXPECT_EQ(wrapper->name, "_tightification_of_t");
    EXPECT_TRUE(get_tight(wrapper->attributes));
    EXPECT_FALSE(get_mute(wrapper->attributes));
    EXPECT_TRUE(get_mute(tight->attributes));
    EXPECT_EQ(tight->strategy, nullptr);
    // The parent links have to follow the new nesting, from the action to the wrapper to the
    // group; a link left pointing from the action straight to the group would skip the wrapper.
    EXPECT_EQ(wrapper->parent, g.get());
    EXPECT_EQ(tight->parent, wrapper);
    // The delay of 1 on the tight action is added to the sibling after it: 2 + 1 = 3.
    EXPECT_EQ(children[1]->delay.number, 3.0);
}

// A declaration in a group body is split in two: the names go into the group's local frame, and
// the initialisation that must run becomes an assignment among the children. The body as written
// is kept apart, so printing still shows the declaration.
TEST_F(ActionTree, DeclarationsBecomeAFrameAndAssignments) {
    // The three variables cover the three forms: $x starts from an expression that reads another
    // variable, $z from a constant, and $w has no initial value.
    Var* x = var("$x");
    x->init = share_part<Expression>(new BinaryExpression(here(), BINOP_PLUS, var("$y"), num(1)));
    Var* z = var("$z");
    z->init = share_part<Expression>(num(1));
    Var* w = var("$w");
    std::list<Var*> vars{x, z, w};
    auto* decl = new LocalDec(&core, &vars, here());
    EXPECT_FALSE(decl->is_simple_declaration());
    // With at least one initialiser the declaration returns a pointer to its own variable list;
    // the global declaration without any, tested at the end of this suite, returns null.
    EXPECT_EQ(decl->declaration_with_init_expression(), &decl->vars);
    Action* a = msg("a");
    auto body = std::make_unique<ActionList>(ActionList{decl, a});
    std::string name = "G";
    ActionPtr g(new Gfwd(&core, &name, nullptr, nullptr, body.get(), nullptr, nullptr, here()));
    auto* group = cast<Gfwd>(g.get());
    // Three variables leave one assignment and the message, so not every declared name adds a
    // child of its own.
    ASSERT_EQ(group->children.size(), 2u);
    EXPECT_NE(group->children[0]->is_simple_var_assignment(), nullptr);
    EXPECT_EQ(group->children[1], a);
    EXPECT_EQ(group->written_body(), (ActionVector{decl, a}));
    // The names keep the order of the declaration, and $w is listed although nothing is assigned
    // to it.
    EXPECT_EQ(group->local_names, (std::list<std::string>{"$x", "$z", "$w"}));
    EXPECT_NE(group->local_env, nullptr);
    // The declaration line must start at offset 15, directly after the group's header, and show
    // all the initialisers as written rather than the assignment that replaced them.
    EXPECT_EQ(text(*group).find("@local $x := $y + 1, $z := 1, $w\n"), 15u) << text(*group);

    // A global declaration names nothing in the group itself, so no local frame is created for it.
    std::list<Var*> globals{var("$g")};
    auto gbody =
        std::make_unique<ActionList>(ActionList{new GlobalDec(&core, &globals, here()), msg("b")});
    ActionPtr h(new Gfwd(&core, &name, nullptr, nullptr, gbody.get(), nullptr, nullptr, here()));
    EXPECT_EQ(cast<Gfwd>(h.get())->local_env, nullptr);

    // A body that runs as written is read from the actions that run.
    Action* first = msg("p");
    Action* second = msg("q", 1);
    auto plain = std::make_unique<ActionList>(ActionList{first, second});
    ActionPtr p(new Gfwd(&core, &name, nullptr, nullptr, plain.get(), nullptr, nullptr, here()));
    EXPECT_EQ(cast<Gfwd>(p.get())->written_body(), (ActionVector{first, second}));
    EXPECT_EQ(cast<Gfwd>(p.get())->children, (ActionVector{first, second}));
}

TEST_F(ActionTree, ContinuationsChainAtTheEnd) {
    // a ==> b ==> c
    auto* before = new ActionList{msg("a")};
    // Adding to an action that already has a continuation goes to the end of its chain: the second
    // call finds b and hangs c behind it, where replacing b would lose an action.
    add_followed_by(before, new ActionList{msg("b")}, here());
    add_followed_by(before, new ActionList{msg("c")}, here());
    // The action is put under an owner before the list is deleted; deleting the list frees its
    // nodes but leaves the action they point to.
    ActionPtr a(before->front());
    delete before;
    EXPECT_EQ(a->fby_continuation->name, "b");
    EXPECT_EQ(a->fby_continuation->fby_continuation->name, "c");
    // The count includes the action itself and its whole chain: a, b and c make 3.
    EXPECT_EQ(a->countActions(), 3);
    EXPECT_EQ(a->last_continuation()->name, "c");

    // A right side that stays a group is named after the operator.
    auto* l = new ActionList{msg("x")};
    // Two actions cannot stand for themselves as the single b did above, so the right side stays a
    // group and needs a generated name.
    add_ended_by(l, new ActionList{msg("y", 1), msg("z", 1)}, here());
    ActionPtr x(l->front());
    delete l;
    ASSERT_TRUE(isa<Gfwd>(x->ended_by_continuation.get()));
    EXPECT_NE(x->ended_by_continuation->name.find("_ended_by_continuation"), std::string::npos);

    // The single-action form joins the new action and the old continuation.
    ActionPtr y(msg("y"));
    Action* old = msg("old", 1);
    // With no continuation yet, the action is stored as it is, without a group around it.
    y->add_ended_by(old, here());
    EXPECT_EQ(y->ended_by_continuation.get(), old);
    y->add_ended_by(msg("new", 1), here());
    // The second call builds a group to hold both, with the newcomer ahead of the one that was
    // there: children are new, then old.
    auto* joined = dyn_cast<Gfwd>(y->ended_by_continuation.get());
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->children.size(), 2u);
    EXPECT_EQ(joined->children[0]->name, "new");
    EXPECT_EQ(joined->children[1], old);
}

// A key is a path of numbers. A top-level action takes the next number of the score, starting at
// 11 here, and a child appends its own number to its parent's key. Comparing keys from left to
// right gives the order of the text, and renumber turns that order into plain priorities.
TEST_F(ActionTree, SyntacticKeysFollowTheText) {
    SyntacticPosition first, second, child1, child2, before;
    first.init(&score);
    second.init(&score);
    child1.init(first, false);
    child2.init(first, false);
    // With true the position is placed just before the one given, not inside it. Its key takes the
    // last number of child1 less one and adds a mark: {11, 11} gives {11, 10, mark}, which sorts
    // after the parent {11} and before child1.
    before.init(child1, true);
    const std::pair<const SyntacticPosition*, SyntacticPosition::key_t> keys[] = {
        {&first, {11}},
        {&second, {12}},
        {&child1, {11, 11}},
        {&child2, {11, 12}},
        {&before, {11, 10, SyntacticPosition::before_mark}},
    };
    for (const auto& [p, k] : keys)
        EXPECT_EQ(*p->key, k);
    // Priorities are handed out in key order from 101, so "before" gets 102 although it was the
    // last to be registered, and second comes after all the descendants of first.
    SyntacticPosition::renumber(&score);
    const std::pair<const SyntacticPosition*, int> priorities[] = {
        {&first, 101}, {&before, 102}, {&child1, 103}, {&child2, 104}, {&second, 105}};
    for (const auto& [p, n] : priorities)
        EXPECT_EQ(p->priority, n);

    struct Prio {
        int asked;
        int kept;
    };
    // Priorities from 0 to 100 are kept, and values outside that range become 0. Automatic
    // numbering starts at 101, so the two ranges do not overlap.
    const Prio prios[] = {{100, 100}, {0, 0}, {101, 0}, {-1, 0}};
    SyntacticPosition fixed;
    for (const auto& p : prios) {
        fixed.set_prio(p.asked);
        EXPECT_EQ(fixed.priority, p.kept) << p.asked;
    }
    // A position that already has a fixed priority is left out of the score's numbering by init,
    // so renumber cannot overwrite the chosen value.
    fixed.set_prio(5);
    fixed.init(&score);
    EXPECT_FALSE(fixed.is_registered());
    std::ostringstream os;
    child1.show(os);
    // Setting the priority to -1 by hand makes show fall back to the key. Without this it would
    // print (102), in the same way that child1 prints (103).
    before.priority = -1;
    before.show(os << "|");
    EXPECT_EQ(os.str(), "(103)|:11:10:4294967294");
}

// Keys past 16 bits: a long score holds more than 65,535 top-level actions, and a
// group may hold as many children.
TEST_F(ActionTree, SyntacticKeysOutgrowSixteenBits) {
    // The counter is raised before it is used, so starting from 65534 the three positions get
    // 65535, 65536 and 65537. In 16 bits the second would wrap to 0 and sort ahead of the first.
    score.syntactic_count = 65534;
    SyntacticPosition top[3];
    for (auto& p : top)
        p.init(&score);
    // The same boundary is crossed one level down: the children get 65535 and 65536 as the second
    // part of their keys.
    top[0].child_counter = 65534;
    SyntacticPosition child[2];
    for (auto& p : child)
        p.init(top[0], false);
    const std::pair<const SyntacticPosition*, SyntacticPosition::key_t> keys[] = {
        {&top[0], {65535}},          {&top[1], {65536}},          {&top[2], {65537}},
        {&child[0], {65535, 65535}}, {&child[1], {65535, 65536}},
    };
    for (const auto& [p, k] : keys) {
        // This is an ASSERT because the next line dereferences the key.
        ASSERT_TRUE(p->is_registered());
        EXPECT_EQ(*p->key, k);
    }
    EXPECT_TRUE(errors().empty()) << errors().front();
}

// Mute passes from a group to its children when the tree is propagated. Solo wins over both the
// inherited mute and the child's own, as the second case shows by setting all three.
TEST_F(ActionTree, MuteIsInheritedUnlessSolo) {
    struct Case {
        bool group_muted;
        AttributeList* child;
        bool muted;
    };
    const Case cases[] = {
        {true, nullptr, true},
        {true, tt::attrs({new SoloAttribute, new MuteAttribute}), false},
        {false, tt::attrs({new MuteAttribute}), true},
        {false, nullptr, false},
    };
    for (const auto& c : cases) {
        Action* child = msg("c", 0, c.child);
        std::string name = "G";
        auto body = std::make_unique<ActionList>(ActionList{child});
        ActionPtr g(new Gfwd(&core, &name, nullptr,
                             c.group_muted ? tt::attrs({new MuteAttribute}) : nullptr, body.get(),
                             nullptr, nullptr, here()));
        // One call settles both the mute state and the syntactic key, so neither is checked before
        // it.
        g->compute_and_propage(&score);
        EXPECT_EQ(child->mute, c.muted);
        // The child is the first in its group, so its key is the group's key with 11 appended: a
        // group at {12} gives {12, 11}. If the group's key starts with 0, an empty child key is
        // expected instead.
        EXPECT_EQ(
            *child->position.key,
            (SyntacticPosition::key_t{*g->position.key}[0] == 0 ? SyntacticPosition::key_t{} : [&] {
                auto k = *g->position.key;
                k.push_back(11);
                return k;
            }()));
    }
}

// A date delay counts from the start of the group, whereas a stored delay counts from the previous
// sibling. The siblings a and b take 1 beat each, so the third action starts from 2: a date of 3
// becomes 3 - 2 = 1, and a date of 1 becomes 1 - 2 = -1.
TEST_F(ActionTree, DateDelaysBecomeDelaysFromThePreviousSibling) {
    struct Case {
        double date_delay;
        double delay;
        bool warned;
    };
    const Case cases[] = {{3, 1, false}, {1, -1, true}};
    for (const auto& c : cases) {
        // Clearing the capture keeps the warnings of one case from being counted in the next.
        capture.clear();
        Action* third = msg("c");
        third->set_date_delay(std::make_unique<CorvDuration>(c.date_delay, RELATIVE));
        std::string name = "G";
        auto body = std::make_unique<ActionList>(ActionList{msg("a", 1), msg("b", 1), third});
        ActionPtr g(new Gfwd(&core, &name, nullptr, nullptr, body.get(), nullptr, nullptr, here()));
        // The conversion happens while origins are computed, since the delays of the earlier
        // siblings must be known by then.
        g->compute_origin(Origin{Origin::start, &score});
        EXPECT_EQ(third->delay.number, c.delay);
        auto lines = capture.texts();
        // A date already past is reported by a warning in two parts and not by an error, and the
        // negative delay is kept rather than raised to 0.
        EXPECT_EQ(!lines.empty(), c.warned);
        if (c.warned) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_NE(lines.front().find("Date delay is negative (-1.000000)"), std::string::npos);
            EXPECT_NE(lines.back().find("action will be fired late"), std::string::npos);
        }
        EXPECT_TRUE(errors().empty());
    }
}

// A date is an origin plus the delays on the path down from it. It is static when it can be worked
// out from the score alone, and then has a beat position.
TEST_F(ActionTree, StaticDatesResolveAndCompare) {
    tt::Script s(score);
    s.note(6000, 4, tt::attrs({tt::label("m1")}));
    s.note(6200, 1);
    Event* m1 = score.event(1);
    ASSERT_NE(m1, nullptr);
    // A group after the event with delay 1, its first child with delay 2.
    Action* child = msg("c", 2);
    std::string name = "G";
    auto body = std::make_unique<ActionList>(ActionList{child, msg("d", 1)});
    ActionPtr g(new Gfwd(&core, &name, beats(1), nullptr, body.get(), nullptr, nullptr, here()));
    // The origin must be set on the group before the child's date is resolved, because the child's
    // path runs through the group.
    g->compute_origin(Origin{Origin::event, &score, nullptr, m1});
    child->resolve_date();
    std::ostringstream os;
    child->date->show(os);
    // The event m1 stands at beat 0, the group adds 1 and the child 2, which gives beat 3. The
    // delays are printed one by one and not as a sum.
    EXPECT_EQ(os.str(), "[m1]'1'2' \u00a7beat=3");
    EXPECT_EQ(child->beatpos_in_score(), 3.0);
    EXPECT_TRUE(child->date_is_static());

    // Under a reaction nothing is static.
    Date under_reaction;
    // When a reaction fires is known only while the score runs, so a date that starts from one has
    // no fixed place.
    under_reaction.origin = Origin{Origin::reaction, &score, g.get()};
    EXPECT_FALSE(under_reaction.is_static());

    CorvDuration one(1.0, RELATIVE), two(2.0, RELATIVE), sec(1.0, ABSOLUTE);
    // The dates store pointers to the durations declared just above, which therefore have to
    // outlive them. All of them share the event m1, so the delays alone decide the order.
    auto date = [&](std::vector<const CorvDuration*> d) {
        Date x;
        x.origin = Origin{Origin::event, &score, nullptr, m1};
        x.delays = std::move(d);
        return x;
    };
    struct Case {
        std::vector<const CorvDuration*> a, b;
        order_t order;
    };
    // Delays are compared pairwise and never summed: {1, 1} against {2} is INCOMPARABLE although
    // both add up to 2 beats. A date whose delays are a prefix of the other's comes first, as {}
    // does before {1}. A second and a beat have no fixed order, since that depends on the tempo.
    const Case cases[] = {
        {{&one}, {&two}, BEFORE}, {{&one}, {&one}, EQUAL},
        {{&two}, {&one}, AFTER},  {{&one, &one}, {&two}, INCOMPARABLE},
        {{}, {&one}, BEFORE},     {{&sec}, {&one}, INCOMPARABLE},
    };
    for (const auto& c : cases) {
        Date p = date(c.a), q = date(c.b);
        EXPECT_EQ(p.compare(p.compare_event(q), 0, q, 0), c.order);
    }
    Date empty;
    std::ostringstream es;
    empty.show(es);
    EXPECT_EQ(es.str(), "[unitialized date]");
}

TEST_F(ActionTree, GroupDurationsAndReactionWatches) {
    struct Case {
        std::vector<std::pair<double, duration_type>> delays;
        double duration;
    };
    // Delays in one unit are added, so 1 + 0 + 0.5 gives 1.5. Beats mixed with seconds have no
    // common sum and give -1, which callers must tell apart from a real length; an empty group
    // lasts 0.
    const Case cases[] = {
        {{{1, RELATIVE}, {0, RELATIVE}, {0.5, RELATIVE}}, 1.5},
        {{{1, RELATIVE}, {1, ABSOLUTE}}, -1.0},
        {{{0, ABSOLUTE}}, 0.0},
        {{}, 0.0},
    };
    for (const auto& c : cases) {
        auto body = std::make_unique<ActionList>();
        // The messages are built directly and not through msg, which can express delays in beats
        // only.
        for (auto [d, u] : c.delays)
            body->push_back(
                new Message(&core, new CorvDuration(d, u), nullptr, str("m"), nullptr, "", here()));
        std::string name = "G";
        ActionPtr g(new Gfwd(&core, &name, nullptr, nullptr, body.get(), nullptr, nullptr, here()));
        EXPECT_EQ(g->specified_duration(), c.duration);
    }

    // The reaction has to wake when a variable in its condition changes, so it collects the
    // variables that the expression mentions.
    auto* condition = new BinaryExpression(here(), BINOP_LT, var("$a"), var("$b"));
    std::string name = "W";
    ActionPtr w(new WhenAction(&core, &name, nullptr, condition, tt::attrs({tt::label("W")}),
                               new ActionList{msg("m")}, nullptr, nullptr, here()));
    auto* when = cast<WhenAction>(w.get());
    // The names are gathered in a set because the order in which the variables were collected does
    // not matter.
    std::set<std::string> watched;
    for (const Var* v : when->watched)
        watched.insert(v->name);
    EXPECT_EQ(watched, (std::set<std::string>{"$a", "$b"}));
    // The attributes belong to the reaction and are not passed on to the group that forms its
    // body, unlike those of a For.
    EXPECT_EQ(when->body->attributes, nullptr);
}

// Level 0 prints what the user wrote, level 1 adds the attributes and the source line, and level 3
// adds the date, the priority and the tracks. The message is never placed in a score, which is why
// its date is uninitialised and its priority is -1.
TEST_F(ActionTree, AttributeSuffixGrowsWithVerbosity) {
    struct Case {
        short verbosity;
        const char* printed;
    };
    const Case cases[] = {
        {0, "m  @Tight\n"},
        {1, "m  @Tight\t; @tight\t; line 5\n"},
        {3, "m  @Tight\t; @tight\t; line 5    [unitialized date]; [pri=-1/(unresolved syntactic "
            "location (-1))]\t; tracks 00000000000000000000000000000000\n"},
    };
    for (const auto& c : cases) {
        // Verbosity is a setting of the core and is read while printing, so it must be set before
        // text() is called.
        core.corvala_verbosity(c.verbosity);
        ActionPtr m(msg("m", 0, tt::attrs({new TightAttribute})));
        EXPECT_EQ(text(*m), c.printed);
    }
    core.corvala_verbosity(0);
}

TEST_F(ActionTree, ForallBodiesDeclareTheirIndexVariables) {
    auto* attributes = tt::attrs({tt::label("F")});
    // No name is passed to the constructor, so the loop takes its name from the label F, and the
    // body's name is built from that in turn.
    ActionPtr f(new For(&core, "$k", "$v", nullptr, *var("$t"), new ActionList{msg("m")},
                        attributes, here()));
    auto* forall = cast<For>(f.get());
    EXPECT_EQ(forall->name, "F");
    ASSERT_EQ(forall->index_vars.size(), 2u);
    // The value variable comes before the index variable, the reverse of the constructor's order;
    // code that fills them by position depends on this.
    EXPECT_EQ(forall->index_vars.front()->name, "$v");
    EXPECT_EQ(forall->index_vars.back()->name, "$k");
    EXPECT_EQ(forall->body->attributes, attributes);
    EXPECT_EQ(forall->body->name, "F_for_body");
    // The index variables live in the body's local frame and leave no declaration behind, so the
    // message stays the body's single child.
    ASSERT_EQ(forall->body->children.size(), 1u);
    EXPECT_EQ(forall->body->children[0]->declare_type(), 0);
    EXPECT_EQ(forall->body->local_names, (std::list<std::string>{"$v", "$k"}));

    std::string name = "L";
    ActionPtr l(new Lfwd(&core, &name, nullptr, nullptr, tt::attrs({new MuteAttribute}),
                         new ActionList{msg("m")}, nullptr, nullptr, here()));
    auto* loop = cast<Lfwd>(l.get());
    // Unlike a For, a loop keeps its attributes to itself and gives its body none.
    EXPECT_EQ(loop->body->attributes, nullptr);
    // The tail after the last underscore is checked first, then the loop's own name in front of
    // it; whatever precedes "_L_body" is left open.
    EXPECT_EQ(loop->body->name.substr(loop->body->name.rfind('_')), "_body");
    EXPECT_NE(loop->body->name.find("_L_body"), std::string::npos);
}

// The variable exists as soon as the constructor returns, before anything is fired. With no
// initial value there is nothing left to do at run time, so Fire returns 0.
TEST_F(ActionTree, GlobalDeclarationsDefineTheirVariablesAtOnce) {
    std::list<Var*> vars{var("$glob")};
    ActionPtr d(new GlobalDec(&core, &vars, here()));
    EXPECT_TRUE(core.get_globalenv_as_env()->is_defined_var(std::string("$glob")));
    EXPECT_TRUE(cast<GlobalDec>(d.get())->is_simple_declaration());
    EXPECT_EQ(d->declaration_with_init_expression(), nullptr);
    EXPECT_EQ(d->Fire(0, 0, RELATIVE), 0u);
}
