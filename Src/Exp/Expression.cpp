// Expression base: the defaults of the virtual operations, class identities
// and the comparison operators. The expressions issue completes this file.
#include "Exp/Expression.h"

#include "Base/Error.h"
#include "Exp/Values.h"

#include <memory>
#include <mutex>

// Forwards to the two-argument form at precedence 0, so a class overrides only that one to change
// how it prints.
std::ostream& Expression::show(std::ostream& os) const {
    return show(os, 0);
}

const yy::location& Expression::scloc() const {
    return noloc;
}

// The position is ignored by default; an expression whose result depends on it must override this,
// as ActionAsExpression does.
Value Expression::eval_with_current_pos(double) const {
    return eval();
}

// By default nothing is known before the performance: the value paired with VARIABILITY_DYNAMIC is
// a mere filler. Anchor overrides this once its label has a date.
std::pair<variability_t, Value> Expression::eval_in_score() const {
    return {VARIABILITY_DYNAMIC, Value()};
}

void Expression::adjust_parameter(const UserFunction*, const std::vector<std::string>&,
                                  const std::vector<std::string>&) const {}

void Expression::change_var_name(const std::string&, const std::string&) {}

void Expression::get_variables(std::set<const Var*, VarPtrLess>&) const {}

void Expression::get_free_variables(std::set<const Var*, VarPtrLess>& vars) const {
    get_variables(vars);
}

void Expression::set_ambiant_action(const Action*) {}

void Expression::compute_and_propage(const std::bitset<32>&, Score*) const {}

void Expression::set_parent(Bloc*) {}

// ---- class identities ----

namespace {

struct EtagRegistry {
    std::mutex lock;
    std::map<const Expression::_etag_t*, std::string> names;
};

// Allocated once and never freed, so a class that registers or asks for a name while static
// objects are being destroyed still finds the map and its mutex.
EtagRegistry& etag_registry() {
    static EtagRegistry* r = new EtagRegistry;
    return *r;
}

} // namespace

// The address is the identity of a class: two calls with the same order give two different
// identities. Each class must therefore call this once and keep the result, as Anchor::etag does
// in a function static.
const Expression::_etag_t* Expression::register_etag(etag_order order, const char* display_name) {
    const _etag_t* t = new _etag_t{order}; // one per class, for the life of the process
    EtagRegistry& r = etag_registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.names[t] = display_name;
    return t;
}

// The pointer returned stays valid after the lock is released: entries are neither erased nor
// renamed, and a std::map does not move its nodes when others are inserted. An unregistered tag,
// null included, gives null.
const char* Expression::etag_name(const _etag_t* t) {
    EtagRegistry& r = etag_registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.names.find(t);
    return it == r.names.end() ? nullptr : it->second.c_str();
}

// Classes are ranked by order alone: 3 against 5 gives -2, whatever the operands hold. Only
// operands with the same tag reach compare_with, which is why its overrides may static_cast their
// argument without a test.
long Expression::compare(const Expression& other) const {
    const _etag_t* a = etag();
    const _etag_t* b = other.etag();
    if (a != b) return static_cast<long>(a->order) - static_cast<long>(b->order);
    return compare_with(&other);
}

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
    // The source text is left inside a C comment at the place where the code would have gone, and
    // the false result tells the caller that the unit is not usable.
    os << t << " /* ";
    show(os);
    os << "*/" << '\n';
    return false;
}
