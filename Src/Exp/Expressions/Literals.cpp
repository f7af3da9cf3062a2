#include "Exp/Expressions/Literals.h"

#include "Base/Error.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Expressions/ScoreConstant.h"
#include "Exp/Maps/InterpolationType.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Maps/NimList.h"
#include "Exp/Maps/RealNimList.h"

#include <memory>
#include <sstream>
#include <utility>

// ---------------------------------------------------------------------------------------
// TabDefinition
// ---------------------------------------------------------------------------------------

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
        // A folded element is shared, not copied: copying it at every level made a
        // nested constant tab fold in the square of its depth. The folded tab is copied
        // whole each time it is read at run time.
        if (const auto* folded = dyn_cast<ScoreConstant>(e)) {
            tab->push_back(folded->value());
            continue;
        }
        auto [c, x] = e->eval_in_score();
        if (c == VARIABILITY_DYNAMIC) return {c, std::move(x)};
        if (c < v) v = c;
        tab->push_back(std::move(x));
    }
    return {v, TabValue(std::move(tab))};
}

bool TabDefinition::compil(std::ostream& os, TypEnv& env, Tabulation, int) const {
    if (elements_.empty()) return compil_empty_tab(os, this, env);
    // A literal mixing Ints and Floats is a tab of doubles: its Ints are widened, as the
    // braces of one list take one C++ type. A tab of tabs owns its elements: one a local or
    // another tab holds is copied.
    const ctype_t type = expression_ctype(this, env, false);
    const ExpectedTab expected(env, type->is_tab() ? type->content() : ctype_t());
    const bool tabs = type->is_tab() && type->content()->is_tab();
    // Taken by a local of a function that holds its call's frees, the literal shares the
    // locals' own tabs with them, as a tab of tabs given a local's tab does.
    const bool hand = std::exchange(env.literal_taken, false) && tabs;
    // The element type is named: the braces of Int constants would otherwise make a tab of
    // C++ ints, which no tab of Ints takes.
    if (!tabs && (!type->is_tab() || !(*type->content() == *cType::real()))) {
        const std::string open =
            type->is_tab() ? "corvala_make_litteral_tab< " + type->content()->cname() + " >({"
                           : std::string("corvala_make_litteral_tab({");
        return ::compil(os, elements_, env, open.c_str(), ", ", "})");
    }
    os << "corvala_make_litteral_tab({";
    bool ok = true;
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        const Expression* e = elements_[i];
        if (i) os << ", ";
        std::ostringstream text;
        ok = ok && e && e->compil(text, env, Tabulation(), 0);
        const bool copied = tabs && !is_made_tab_text(text.str());
        const bool widened = !tabs && e && *expression_ctype(e, env, false) == *cType::integer();
        const auto* local = dyn_cast<Var>(e);
        // Only a generated local is written as its bare name; a slot is read by a call.
        const bool handed = hand && local && !local->delay && !local->name.empty() &&
                            text.str() == local->name.substr(1);
        if (handed) env.lent = true;
        os << (handed    ? "corvala_tab_own(corvala_tab_hand("
               : copied  ? "corvala_tab_own("
               : widened ? "static_cast<double>("
                         : "")
           << text.str()
           << (handed              ? "))"
               : copied || widened ? ")"
                                   : "");
    }
    os << "})";
    return ok;
}

std::ostream& TabDefinition::show(std::ostream& os, int) const {
    print(os, elements_, "TAB [", ", ", "]");
    return os;
}

// ---------------------------------------------------------------------------------------
// MapDefinition
// ---------------------------------------------------------------------------------------

MapDefinition::MapDefinition(entry_list_t* entries, const yy::location& loc)
    : NonConstantExpression(loc) {
    std::unique_ptr<entry_list_t> owned(entries);
    if (!owned) return;
    for (entry_t*& p : *owned) {
        std::unique_ptr<entry_t> pair(std::exchange(p, nullptr));
        if (pair) entries_.emplace_back(pair->first, pair->second);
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

// ---------------------------------------------------------------------------------------
// NimDefinition
// ---------------------------------------------------------------------------------------

NimDefinition::NimDefinition(NimList* list, const yy::location& loc)
    : NonConstantExpression(loc), list_(list) {}

NimDefinition::NimDefinition(const NimDefinition& other)
    : NonConstantExpression(other.loc_),
      list_(other.list_ ? std::make_unique<NimList>(*other.list_) : nullptr) {}

// Out of line, where the list's class is complete.
NimDefinition::~NimDefinition() = default;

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

std::ostream& NimDefinition::show(std::ostream& os, int) const {
    os << "NIM {";
    if (list_) {
        os << static_cast<const ARoot*>(list_->start());
        if (list_->has_initial_values()) os << " " << static_cast<const ARoot*>(list_->initial());
        for (const auto& p : list_->points())
            p->show(os, list_->has_initial_values());
    }
    return os << " }";
}

void NimDefinition::for_each_child(const ChildVisitor& f) {
    if (list_) list_->for_each_expression(f);
}

void NimDefinition::for_each_child(const ConstChildVisitor& f) const {
    if (list_) static_cast<const NimList*>(list_.get())->for_each_expression(f);
}

long NimDefinition::compare_with(const Expression* other) const {
    const auto* o = static_cast<const NimDefinition*>(other);
    if (!o->list_) return list_ ? 1 : 0;
    if (!list_) return -1;
    return list_->compare_with(*o->list_);
}

Expression* create_map_interpol_type(Expression* kind, Expression* u, Expression* v, Expression* w,
                                     Expression* alpha) {
    std::vector<MapDefinition::entry_t> entries;
    entries.reserve(5);
    for (auto [key, value] : {std::pair<const char*, Expression*>{"kind", kind},
                              {"u", u},
                              {"v", v},
                              {"w", w},
                              {"alpha", alpha}})
        entries.emplace_back(pstring_value(key), value);
    return new MapDefinition(std::move(entries), noloc);
}
