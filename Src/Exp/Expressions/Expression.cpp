// Expression base: the defaults of the virtual operations, class identities, the
// comparison operators, static reduction, finalisation, the last evaluated expression
// and the printers of lists.
#include "Exp/Expressions/Expression.h"
#include "Base/ExecutionState.h"

#include "Exp/CoreAccess.h"

#include "Base/Error.h"
#include "Exp/Compilation/cType.h"
#include "Exp/Expressions/ScoreConstant.h"
#include "Exp/Values/Values.h"

#include <array>
#include <memory>
#include <mutex>
#include <sstream>

// Gives every node the behaviour it has when its class overrides nothing. The tree walks do no
// work of their own: they pass through for_each_child to the children, so a node class supplies
// its slots and overrides the walks it takes part in. Identity comes from kind() through a table
// built once, and comparison looks at that identity first, then at the children. Folding rests on
// what eval_in_score answers. Two pieces of state outlive a call: the process-wide identity
// registry, guarded by a mutex, and the last evaluated expression, kept per thread.
std::ostream& Expression::show(std::ostream& os) const {
    return show(os, 0);
}

const yy::location& Expression::scloc() const {
    return noloc;
}

Value Expression::eval_with_current_pos(double) const {
    return eval();
}

const TaggedValue* Expression::is_value() const {
    if (const auto* v = dyn_cast<TaggedValue>(this)) return v;
    if (const auto* c = dyn_cast<ScoreConstant>(this)) return &c->value().forget();
    return nullptr;
}

std::pair<variability_t, Value> Expression::eval_in_score() const {
    return {VARIABILITY_DYNAMIC, Value()};
}

// A node with children must override both overloads: binding walks such as set_env use the first,
// while get_variables and the structural comparison use the second. With only one overridden, the
// other group would treat the node as a leaf.
void Expression::for_each_child(const ChildVisitor&) {}
void Expression::for_each_child(const ConstChildVisitor&) const {}

// A visitor capturing more than two words is copied to the heap by `std::function`; the
// walks below run for every node of every load, so they capture one pointer to their
// arguments.
void Expression::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                  const std::vector<std::string>& names) {
    const struct {
        const UserFunction* f;
        const std::vector<std::string>& params;
        const std::vector<std::string>& names;
    } args{f, params, names};
    // The visitor holds the address of a local, so it is valid only during this call; an override
    // of for_each_child must run it at once and not store it. Slots may be null, hence the test in
    // each walk.
    for_each_child(ChildVisitor([a = &args](Expression* e) {
        if (e) e->adjust_parameter(a->f, a->params, a->names);
    }));
}

void Expression::change_var_name(const std::string& old_name, const std::string& new_name) {
    for_each_child(ChildVisitor([&](Expression* e) {
        if (e) e->change_var_name(old_name, new_name);
    }));
}

// Adds to the set without clearing it, so results accumulate over several calls, and variables
// equivalent under VarPtrLess are kept once. Nothing is inserted here for the node itself.
void Expression::get_variables(std::set<const Var*, VarPtrLess>& vars) const {
    for_each_child(ConstChildVisitor([&](const Expression* e) {
        if (e) e->get_variables(vars);
    }));
}

void Expression::get_free_variables(std::set<const Var*, VarPtrLess>& vars) const {
    get_variables(vars);
}

// The same locals and level reach each child unchanged; a node that introduces names or a new
// level has to override this to pass different ones.
void Expression::set_env(Environment* env, const std::list<std::string>& locals, int level) {
    const struct {
        Environment* env;
        const std::list<std::string>& locals;
        int level;
    } args{env, locals, level};
    // A constant child binds nothing, holds no action and has no children: the test of its
    // kind costs less than the two virtual calls that would find that out.
    for_each_child(ChildVisitor([a = &args](Expression* e) {
        if (e && !isa<TaggedValue>(e)) e->set_env(a->env, a->locals, a->level);
    }));
}

void Expression::set_ambiant_action(const Action* a) {
    for_each_child(ChildVisitor([&](Expression* e) {
        if (e && !isa<TaggedValue>(e)) e->set_ambiant_action(a);
    }));
}

void Expression::compute_and_propage(const std::bitset<32>& tracks, Score* score) const {
    for_each_child(ConstChildVisitor([&](const Expression* e) {
        if (e && !isa<TaggedValue>(e)) e->compute_and_propage(tracks, score);
    }));
}

bool Expression::check_variable_environment() const {
    bool ok = true;
    for_each_child(ConstChildVisitor([&](const Expression* e) {
        // A visitor cannot stop the iteration, so after the first failure the remaining children
        // are still visited but no longer checked. A leaf answers true.
        if (ok && e) ok = e->check_variable_environment();
    }));
    return ok;
}

void Expression::set_parent(Bloc*) {}

// ---- class identities ----

namespace {

struct EtagRegistry {
    std::mutex lock;
    std::map<const Expression::_etag_t*, std::string> names;
};

EtagRegistry& etag_registry() {
    // Allocated once and not destroyed, so names can still be looked up while other static objects
    // are being torn down at exit.
    static EtagRegistry* r = new EtagRegistry;
    return *r;
}

} // namespace

const Expression::_etag_t* Expression::register_etag(etag_order order, const char* display_name) {
    // Identities are compared by address first. Two of them made with the same order would differ
    // by 0 in compare and so count as equal without compare_with being asked, which is why a class
    // must register only once.
    const _etag_t* t = new _etag_t{order}; // one per class, for the life of the process
    EtagRegistry& r = etag_registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.names[t] = display_name;
    return t;
}

const char* Expression::etag_name(const _etag_t* t) {
    EtagRegistry& r = etag_registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.names.find(t);
    // The text stays valid after the lock is released: map entries do not move when others are
    // added, and no entry is removed or renamed.
    return it == r.names.end() ? nullptr : it->second.c_str();
}

namespace {

// The identity of each kind: its place in the fixed order and its display name. A score
// constant compares as the value it holds.
std::pair<Expression::etag_order, const char*> identity_of(ExprKind k) {
    using E = Expression;
    // The order cannot be taken from the ExprKind number, because the two enumerations differ:
    // TempoVarAttributes comes before SpecialVariable as a kind but after it as an identity (5
    // against 4).
    switch (k) {
    case ExprKind::Other:
        break;
    case ExprKind::Value:
    case ExprKind::ScoreConstant:
        return {E::ETAG_TaggedValue, "TaggedValue"};
    case ExprKind::Var:
        return {E::ETAG_Var, "Var"};
    case ExprKind::TempoVarAttributes:
        return {E::ETAG_TempoVarAttributes, "var(parameter)"};
    case ExprKind::SpecialVariable:
        return {E::ETAG_SpecialVariable, "SpecialVariable"};
    case ExprKind::SimpleAssignment:
        return {E::ETAG_SimpleAssignment, "SimpleAssignment"};
    case ExprKind::TempoVarParamAssignment:
        return {E::ETAG_TempoVarParamAssignment, "TempoVarParamAssignment"};
    case ExprKind::IndirectLocalAssignment:
        return {E::ETAG_IndirectLocalAssignment, "IndirectLocalAssignment"};
    case ExprKind::TabAssignment:
        return {E::ETAG_TabAssignmentExpression, "TabAssignmentExpression"};
    case ExprKind::Unary:
        return {E::ETAG_UnaryExpression, "UnaryExpression"};
    case ExprKind::Binary:
        return {E::ETAG_BinaryExpression, "BinaryExpression"};
    case ExprKind::TabDefinition:
        return {E::ETAG_TabDefinition, "TabDefinition"};
    case ExprKind::MapDefinition:
        return {E::ETAG_MapDefinition, "MapDefinition"};
    case ExprKind::NimDefinition:
        return {E::ETAG_NimDefinition, "NimDefinition"};
    case ExprKind::TabAccess:
        return {E::ETAG_TabAccess, "TabAccess"};
    case ExprKind::Call:
    // Both kinds get one identity, so comparing a plain call with a labelled one goes on to
    // compare_with, which must accept either kind as its argument.
    case ExprKind::LabeledCall:
        return {E::ETAG_CallExpression, "CallExpression"};
    case ExprKind::MethodCall:
        return {E::ETAG_MethodCall, "MethodCall"};
    case ExprKind::DateVar:
        return {E::ETAG_DateVar, "DateVar"};
    case ExprKind::VarHistories:
        return {E::ETAG_VarHistories, "VarHistory"};
    case ExprKind::TabComprehension:
        return {E::ETAG_TabComprehension, "TabComprehension"};
    case ExprKind::ActionAsExpression:
        return {E::ETAG_ActionAsExpression, "ActionAsExpression"};
    case ExprKind::With:
        return {E::ETAG_WithExpression, "With"};
    case ExprKind::Scoped:
        return {E::ETAG_ScopedExpression, "ScopedExpression"};
    case ExprKind::Lambda:
        return {E::ETAG_LambdaExpression, "Lambda"};
    case ExprKind::Seq:
        return {E::ETAG_SeqExpression, "SeqExpression"};
    case ExprKind::Return:
        return {E::ETAG_ReturnExpression, "ReturnExpression"};
    case ExprKind::Loop:
        return {E::ETAG_LoopExpression, "Loop"};
    case ExprKind::If:
        return {E::ETAG_IfExpression, "If"};
    case ExprKind::Switch:
        return {E::ETAG_SwitchExpression, "Switch"};
    case ExprKind::ParFor:
        return {E::ETAG_ParForExpression, "ParFor"};
    }
    // The null name tells etag() to leave the kind out of the registry. Order 0 sorts before
    // ETAG_TaggedValue, which is 1.
    return {E::etag_order(0), nullptr};
}

// Kinds number from 0 without gaps, so the last one plus one is the table size. A kind added after
// ParFor must also move LastKind, or etag() would index past the end.
constexpr std::size_t kind_count = static_cast<std::size_t>(ExprKind::LastKind) + 1;

} // namespace

const Expression::_etag_t* Expression::etag() const {
    // One identity per place in the order, so that kinds sharing a place compare as one.
    static const std::array<const _etag_t*, kind_count> identities = [] {
        std::array<const _etag_t*, kind_count> table{};
        std::map<int, const _etag_t*> by_order;
        for (std::size_t k = 0; k < kind_count; ++k) {
            auto [order, name] = identity_of(static_cast<ExprKind>(k));
            if (!name) {
                table[k] = new _etag_t{order}; // unregistered: named by no one
                continue;
            }
            // A reference into the map, null the first time an order is met. Value registers order
            // 1 and fills the entry; ScoreConstant then finds it and shares the pointer.
            const _etag_t*& t = by_order[order];
            if (!t) t = register_etag(order, name);
            table[k] = t;
        }
        return table;
    }();
    return identities[static_cast<std::size_t>(kind())];
}

long Expression::compare(const Expression& other) const {
    const _etag_t* a = etag();
    const _etag_t* b = other.etag();
    // A Var (3) against a binary expression (16) gives -13, whatever their contents.
    if (a != b) return static_cast<long>(a->order) - static_cast<long>(b->order);
    return compare_with(&other);
}

// Called once the identities are known to match. Only children are looked at, so a class with data
// of its own, such as a name, must override this, or two of its leaves would compare equal.
long Expression::compare_with(const Expression* other) const {
    return compare_children_with(*other);
}

long Expression::compare_children_with(const Expression& other) const {
    std::vector<const Expression*> mine;
    std::vector<const Expression*> theirs;
    for_each_child(ConstChildVisitor([&](const Expression* e) { mine.push_back(e); }));
    other.for_each_child(ConstChildVisitor([&](const Expression* e) { theirs.push_back(e); }));
    // The count decides before any content: two children against three gives -1.
    if (mine.size() != theirs.size())
        return static_cast<long>(mine.size()) - static_cast<long>(theirs.size());
    for (std::size_t i = 0; i < mine.size(); ++i) {
        const Expression* a = mine[i];
        const Expression* b = theirs[i];
        // Two empty slots are equal and the loop goes on; a child against an empty slot gives 1,
        // the reverse -1.
        if (!b) {
            if (a) return 1;
            continue;
        }
        if (!a) return -1;
        if (long c = a->compare(*b)) return c;
    }
    return 0;
}

// The sign is reversed with respect to compare, so sorted containers run from the last identity to
// the first: for a binary expression and a Var, compare gives 16 - 3 = 13, and the binary
// expression is the lesser. The other three ordering operators follow the same reversal and must
// change together with this one.
bool Expression::operator<(const Expression& other) const {
    return compare(other) > 0;
}
bool Expression::operator<=(const Expression& other) const {
    return compare(other) >= 0;
}
bool Expression::operator>(const Expression& other) const {
    return compare(other) < 0;
}
bool Expression::operator>=(const Expression& other) const {
    return compare(other) <= 0;
}
bool Expression::operator==(const Expression& other) const {
    return compare(other) == 0;
}
bool Expression::operator!=(const Expression& other) const {
    return compare(other) != 0;
}

// ---- default emission ----

bool Expression::compil(std::ostream& os, TypEnv&, Tabulation t, int) const {
    if (const char* name = etag_name(etag())) {
        CORVALA_ERROR("compilation of '%s' is not yet implemented", name);
    } else {
        CORVALA_ERROR("expression not registered: %s", ARoot::show().c_str());
        CORVALA_ERROR("compilation of the unregistered expression not yet implemented");
    }
    // The placeholder comment is written even though the emission failed, so a caller must rely on
    // the result and not on whether text appeared.
    os << t << " /* ";
    show(os);
    os << "*/" << '\n';
    return false;
}

ctype_t Expression::ctype(TypEnv&) const {
    if (const char* name = etag_name(etag())) {
        CORVALA_ERROR("typing of '%s' is not yet implemented", name);
    } else {
        CORVALA_ERROR("expression not registered: %s", ARoot::show().c_str());
        CORVALA_ERROR("typing of the unregistered expression not yet implemented");
    }
    return cType::error();
}

// ---- static reduction and finalisation ----

variability_t Expression::variability() const {
    return eval_in_score().first;
}

Expression* Expression::reduce_static() {
    auto [v, x] = eval_in_score();
    // VARIABILITY_SCORE is not folded either; only a true constant is. Since the answer may be
    // this very node, a caller must compare pointers before releasing the old one.
    if (v != VARIABILITY_CONSTANT) return this;
    if (x->garbageable()) return new ScoreConstant(x);
    // x is a local that ends with this call, so the tree gets a node of its own instead of a
    // pointer into it.
    return x->clone();
}

Expression* reduce_static(Expression* e) {
    if (e) return e->reduce_static();
    if (get_global_error_counter() == 0)
        minimal_corvala_error_message("syntax error (unlocalized, please report)");
    // The result is never null here, so callers can go on building the tree; the new node is
    // theirs to own.
    return new UndefValue();
}

void Expression::finalize(Expression* e, Environment* global_env) {
    if (!e) return;
    // Lives only for this call, so a node that needs the names later must copy them in set_env.
    std::list<std::string> no_locals;
    e->set_env(global_env, no_locals, -666);
}

void Expression::finalize(Expression* e, corvala_core* core) {
    if (e && core) finalize(e, core_global_frame(core));
}

std::pair<variability_t, Value> NonConstantExpression::eval_in_score() const {
    // With this answer reduce_static returns the node itself, unfolded.
    return {VARIABILITY_DYNAMIC, Value()};
}

// ---- the last evaluated expression ----

void Expression::print_last_expression() {
    const Expression* e = ExecutionState::current().last_expression;
    if (!e) return;
    // Cleared before anything is printed, so a second call, or one reached while the text is being
    // produced, does not report the same expression again.
    ExecutionState::current().last_expression = nullptr;
    std::string text = e->ARoot::show();
    post_on_reporting_objectf("Error evaluating '%s'", text.c_str());
    error_location(e->scloc());
}

// ---- lists ----

OwnedExpressions::OwnedExpressions(const OwnedExpressions& other) {
    // Null items are copied as null, which keeps every slot at its index.
    items_.reserve(other.items_.size());
    for (const Expression* e : other.items_)
        items_.push_back(e ? e->clone() : nullptr);
}

OwnedExpressions& OwnedExpressions::operator=(OwnedExpressions&& other) noexcept {
    if (this != &other) {
        // Takes the present items and releases them at the end of the block, once the new list is
        // in place. Without the self-assignment test, the list would be emptied and its own items
        // released.
        OwnedExpressions old(std::move(*this));
        items_ = std::move(other.items_);
        other.items_.clear();
    }
    return *this;
}

OwnedExpressions::~OwnedExpressions() {
    for (const Expression* e : items_)
        ARoot::release(nullptr, e);
}

std::vector<Expression*> OwnedExpressions::release() {
    std::vector<Expression*> out = std::move(items_);
    // A moved-from vector is only guaranteed to be in a valid state; clearing it ensures the
    // destructor does not release items the caller now owns.
    items_.clear();
    return out;
}

void print(std::ostream& os, const std::vector<Expression*>& list, const char* open,
           const char* sep, const char* close) {
    // A blank alone does not show where an element ends, so a sum in a list separated by " " is
    // printed as (a + b), while with ", " it stays bare.
    const bool enclose = sep[0] == ' ';
    os << open;
    bool first = true;
    for (const Expression* e : list) {
        if (!first) os << sep;
        first = false;
        if (enclose && e && !e->auto_delimited())
            os << "(" << e << ")";
        else
            os << e;
    }
    os << close;
}

bool compil(std::ostream& os, const std::vector<Expression*>& list, TypEnv& env, const char* open,
            const char* sep, const char* close) {
    os << open;
    bool ok = true;
    bool first = true;
    for (const Expression* e : list) {
        if (!first) os << sep;
        first = false;
        // If the second of three elements fails, the third is skipped but its separator and the
        // closing text are still written, and the result is false.
        if (!ok) continue;
        if (!e) {
            CORVALA_INTERNAL_ERROR();
            ok = false;
            continue;
        }
        ok = e->compil(os, env, Tabulation(), 0);
    }
    os << close;
    return ok;
}
