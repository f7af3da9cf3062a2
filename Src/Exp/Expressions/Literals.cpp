#include "Exp/Expressions/Literals.h"

#include "Base/Error.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Maps/NimList.h"
#include "Exp/Maps/RealNimList.h"

#include <memory>

namespace {

long compare_children(const Expression* a, const Expression* b) {
    if (!b) return a ? 1 : 0;
    if (!a) return -1;
    return a->compare(*b);
}

long size_difference(std::size_t a, std::size_t b) {
    return static_cast<long>(a) - static_cast<long>(b);
}

Expression* clone_or_null(const Expression* e) {
    return e ? e->clone() : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------
// TabDefinition
// ---------------------------------------------------------------------------------------

TabDefinition::TabDefinition(const TabDefinition& other) : NonConstantExpression(other.loc_) {
    elements_.reserve(other.elements_.size());
    for (const Expression* e : other.elements_)
        elements_.push_back(clone_or_null(e));
}

TabDefinition::~TabDefinition() {
    for (const Expression* e : elements_)
        ARoot::release(this, e);
}

TabDefinition* TabDefinition::clone() const {
    return new TabDefinition(*this);
}

Value TabDefinition::eval() const {
    auto tab = std::make_shared<data_tab_t>();
    tab->reserve(elements_.size());
    for (const Expression* e : elements_)
        tab->push_back(e ? e->eval() : Value());
    return TabValue(std::move(tab));
}

std::pair<variability_t, Value> TabDefinition::eval_in_score() const {
    variability_t v = VARIABILITY_CONSTANT;
    auto tab = std::make_shared<data_tab_t>();
    tab->reserve(elements_.size());
    for (const Expression* e : elements_) {
        if (!e) return {VARIABILITY_DYNAMIC, Value()};
        auto [c, x] = e->eval_in_score();
        if (c == VARIABILITY_DYNAMIC) return {c, std::move(x)};
        if (c < v) v = c;
        tab->push_back(std::move(x));
    }
    return {v, TabValue(std::move(tab))};
}

#define CORVALA_VISIT_ELEMENTS(CALL)                                                               \
    for (Expression * e : elements_)                                                               \
        if (e) e->CALL;

void TabDefinition::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                     const std::vector<std::string>& names) const {
    CORVALA_VISIT_ELEMENTS(adjust_parameter(f, params, names))
}
void TabDefinition::change_var_name(const std::string& old_name, const std::string& new_name) {
    CORVALA_VISIT_ELEMENTS(change_var_name(old_name, new_name))
}
void TabDefinition::get_variables(std::set<const Var*, VarPtrLess>& vars) const {
    CORVALA_VISIT_ELEMENTS(get_variables(vars))
}
void TabDefinition::set_env(Environment* env, const std::list<std::string>& locals,
                            int level) const {
    CORVALA_VISIT_ELEMENTS(set_env(env, locals, level))
}
void TabDefinition::set_ambiant_action(const Action* a) {
    CORVALA_VISIT_ELEMENTS(set_ambiant_action(a))
}
void TabDefinition::compute_and_propage(const std::bitset<32>& tracks, Score* score) const {
    CORVALA_VISIT_ELEMENTS(compute_and_propage(tracks, score))
}
#undef CORVALA_VISIT_ELEMENTS

bool TabDefinition::check_variable_environment() const {
    for (const Expression* e : elements_)
        if (e && !e->check_variable_environment()) return false;
    return true;
}

bool TabDefinition::compil(std::ostream& os, TypEnv& env, Tabulation, int) const {
    return ::compil(os, elements_, env, "corvala_make_litteral_tab({", ", ", "})");
}

std::ostream& TabDefinition::show(std::ostream& os, int) const {
    print(os, elements_, "TAB [", ", ", "]");
    return os;
}

const Expression::_etag_t* TabDefinition::etag() const {
    static const _etag_t* t = register_etag(ETAG_TabDefinition, "TabDefinition");
    return t;
}

long TabDefinition::compare_with(const Expression* other) const {
    const auto* o = static_cast<const TabDefinition*>(other);
    if (long d = size_difference(elements_.size(), o->elements_.size())) return d;
    for (std::size_t i = 0; i < elements_.size(); ++i)
        if (long c = compare_children(elements_[i], o->elements_[i])) return c;
    return 0;
}

// ---------------------------------------------------------------------------------------
// MapDefinition
// ---------------------------------------------------------------------------------------

MapDefinition::MapDefinition(entry_list_t* entries, const yy::location& loc)
    : NonConstantExpression(loc) {
    std::unique_ptr<entry_list_t> owned(entries);
    if (!owned) return;
    entries_.reserve(owned->size());
    for (entry_t* p : *owned) {
        std::unique_ptr<entry_t> pair(p);
        if (pair) entries_.push_back(*pair);
    }
}

MapDefinition::MapDefinition(const MapDefinition& other) : NonConstantExpression(other.loc_) {
    entries_.reserve(other.entries_.size());
    for (const auto& [k, v] : other.entries_)
        entries_.emplace_back(clone_or_null(k), clone_or_null(v));
}

MapDefinition::~MapDefinition() {
    for (const auto& [k, v] : entries_) {
        ARoot::release(this, k);
        ARoot::release(this, v);
    }
}

MapDefinition* MapDefinition::clone() const {
    return new MapDefinition(*this);
}

Value MapDefinition::eval() const {
    auto map = std::make_shared<map_t>();
    for (const auto& [k, v] : entries_) {
        Value key = k ? k->eval() : Value();
        Value value = v ? v->eval() : Value();
        map->emplace(std::move(key), std::move(value)); // keeps an earlier entry of the key
    }
    return MapValue(std::move(map));
}

#define CORVALA_VISIT_ENTRIES(CALL)                                                                \
    for (const auto& [k, v] : entries_) {                                                          \
        if (k) k->CALL;                                                                            \
        if (v) v->CALL;                                                                            \
    }

void MapDefinition::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                     const std::vector<std::string>& names) const {
    CORVALA_VISIT_ENTRIES(adjust_parameter(f, params, names))
}
void MapDefinition::change_var_name(const std::string& old_name, const std::string& new_name) {
    CORVALA_VISIT_ENTRIES(change_var_name(old_name, new_name))
}
void MapDefinition::get_variables(std::set<const Var*, VarPtrLess>& vars) const {
    CORVALA_VISIT_ENTRIES(get_variables(vars))
}
void MapDefinition::set_env(Environment* env, const std::list<std::string>& locals,
                            int level) const {
    CORVALA_VISIT_ENTRIES(set_env(env, locals, level))
}
void MapDefinition::set_ambiant_action(const Action* a) {
    CORVALA_VISIT_ENTRIES(set_ambiant_action(a))
}
void MapDefinition::compute_and_propage(const std::bitset<32>& tracks, Score* score) const {
    CORVALA_VISIT_ENTRIES(compute_and_propage(tracks, score))
}
#undef CORVALA_VISIT_ENTRIES

bool MapDefinition::check_variable_environment() const {
    for (const auto& [k, v] : entries_) {
        if (k && !k->check_variable_environment()) return false;
        if (v && !v->check_variable_environment()) return false;
    }
    return true;
}

std::ostream& MapDefinition::show(std::ostream& os, int) const {
    os << "MAP {";
    bool first = true;
    for (const auto& [k, v] : entries_) {
        if (!first) os << ", ";
        first = false;
        os << "(" << static_cast<const ARoot*>(k) << ", " << static_cast<const ARoot*>(v) << ")";
    }
    return os << "}";
}

const Expression::_etag_t* MapDefinition::etag() const {
    static const _etag_t* t = register_etag(ETAG_MapDefinition, "MapDefinition");
    return t;
}

long MapDefinition::compare_with(const Expression* other) const {
    const auto* o = static_cast<const MapDefinition*>(other);
    if (long d = size_difference(entries_.size(), o->entries_.size())) return d;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (long c = compare_children(entries_[i].first, o->entries_[i].first)) return c;
        if (long c = compare_children(entries_[i].second, o->entries_[i].second)) return c;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// NimDefinition
// ---------------------------------------------------------------------------------------

NimDefinition::NimDefinition(const NimDefinition& other)
    : NonConstantExpression(other.loc_), list_(other.list_ ? other.list_->clone() : nullptr) {}

NimDefinition::~NimDefinition() {
    delete list_;
}

NimDefinition* NimDefinition::clone() const {
    return new NimDefinition(*this);
}

Value NimDefinition::bad_nim() const {
    error_location("Bad argument in NIM construction", loc_);
    return NimValue(std::make_shared<NewInterpolatedMap>());
}

Value NimDefinition::eval() const {
    if (!list_) return NimValue(std::make_shared<NewInterpolatedMap>());
    if (list_->points().empty()) {
        CORVALA_ERROR("Bad Nim construction (?) [nim10]");
        CORVALA_INTERNAL_ERROR();
        return bad_nim();
    }
    RealNimList real(*list_);
    if (real.error) return Value();
    return NimValue(std::make_shared<NewInterpolatedMap>(real));
}

void NimDefinition::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                                     const std::vector<std::string>& names) const {
    if (list_) list_->adjust_parameter(f, params, names);
}
void NimDefinition::change_var_name(const std::string& old_name, const std::string& new_name) {
    if (list_) list_->change_var_name(old_name, new_name);
}
void NimDefinition::get_variables(std::set<const Var*, VarPtrLess>& vars) const {
    if (list_) list_->get_variables(vars);
}
void NimDefinition::set_env(Environment* env, const std::list<std::string>& locals,
                            int level) const {
    if (list_) list_->set_env(env, locals, level);
}
void NimDefinition::set_ambiant_action(const Action* a) {
    if (list_) list_->set_ambiant_action(a);
}
void NimDefinition::compute_and_propage(const std::bitset<32>& tracks, Score* score) const {
    if (list_) list_->compute_and_propage(tracks, score);
}
bool NimDefinition::check_variable_environment() const {
    return !list_ || list_->check_variable_environment();
}

std::ostream& NimDefinition::show(std::ostream& os, int) const {
    os << "NIM {";
    if (list_) {
        os << static_cast<const ARoot*>(list_->start());
        if (list_->has_initial_values()) os << " " << static_cast<const ARoot*>(list_->initial());
        for (const NimPoint* p : list_->points())
            p->show(os, list_->has_initial_values());
    }
    return os << " }";
}

const Expression::_etag_t* NimDefinition::etag() const {
    static const _etag_t* t = register_etag(ETAG_NimDefinition, "NimDefinition");
    return t;
}

long NimDefinition::compare_with(const Expression* other) const {
    const auto* o = static_cast<const NimDefinition*>(other);
    if (!o->list_) return list_ ? 1 : 0;
    if (!list_) return -1;
    return list_->compare_with(*o->list_);
}
