// Extremes and clearing of maps, tabs and interpolated maps, and the tracing switches of
// score functions.
#include "Base/Error.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Functions/UserFunction.h"
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <set>

// Applies map, tab and interpolated-map functions through one dispatcher, and switches
// user-defined functions between their traced and plain forms. An extreme call goes from the kind
// dispatch to a wrapper that turns a null container into Undef, then to a shared scan for maps and
// tabs or to a breakpoint read for interpolated maps. Clearing changes the shared container itself
// and returns it. Tracing first gathers names from its arguments, then looks them up in the
// environment and switches what it finds.
OverloadMapTabNim::OverloadMapTabNim(ScoreEnvironment* env, const std::string& name, map_fn_t m,
                                     tab_fn_t t, nim_fn_t n)
    : PredefinedFunction(env, name, 1, false), map_fn(m), tab_fn(t), nim_fn(n) {}

Value OverloadMapTabNim::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const TaggedValue& v = args[0].forget();
    // A null handler marks a kind this function does not support; such an argument falls through
    // to the error report below, like a value of an unrelated kind.
    if (const MapValue* m = v.as<MapValue>(); m && map_fn) return map_fn(m->val);
    if (const TabValue* t = v.as<TabValue>(); t && tab_fn) return tab_fn(t->val);
    if (const NimValue* n = v.as<NimValue>(); n && nim_fn) return nim_fn(n->val);
    lib0_error("%s: Bad argument type in function call %s [baf3a]", name().c_str(), v.kindname());
    return Value();
}

namespace {

// The first of the strictly smallest (or largest) candidates. A plain scan: the order
// of values is not transitive across some mixes of kinds, so no sorting is relied on.
template <class It, class Get>
Value extreme(It first, It last, Get get, bool smallest) {
    // An empty range must leave here, because both std::next and the final read of best need an
    // element.
    if (first == last) return Value();
    It best = first;
    for (It it = std::next(first); it != last; ++it) {
        const long c = value_compare(get(*it).forget(), get(*best).forget());
        // The comparison is strict, so a tie keeps the earlier candidate: for the smallest of 3,
        // 1, 1, best moves to the second element and stays there when the third compares equal.
        if (smallest ? c < 0 : c > 0) best = it;
    }
    return get(*best);
}

// The getters return references into the container, so the scan copies no candidate; only the
// winner is copied on return.
const Value& entry_value(const map_t::value_type& e) {
    return e.second;
}
const Value& entry_key(const map_t::value_type& e) {
    return e.first;
}
const Value& collection_element(const Value& v) {
    return v;
}

// One Float per dimension: its first or last breakpoint (NaN for a dimension without
// any); a single dimension gives the Float itself, none gives Undef.
Value nim_breakpoint(const nim_t& n, bool first) {
    if (!n || n->dimension() == 0) return Value();
    auto at = [first](const ScalarInterpolatedMap& d) {
        if (d.breakpoints.empty()) return std::numeric_limits<double>::quiet_NaN();
        return first ? d.breakpoints.front() : d.breakpoints.back();
    };
    if (n->dimension() == 1) return FloatValue(at(n->dimensions()[0]));
    auto out = std::make_shared<data_tab_t>();
    for (const ScalarInterpolatedMap& d : n->dimensions())
        out->push_back(FloatValue(at(d)));
    return TabValue(out);
}

} // namespace

Value map_min_val(const map_ptr_t& m) {
    return m ? extreme(m->begin(), m->end(), entry_value, true) : Value();
}
Value map_max_val(const map_ptr_t& m) {
    return m ? extreme(m->begin(), m->end(), entry_value, false) : Value();
}
// Keys are scanned with value_compare just as values are, rather than taken from the ends of the
// map's own order.
Value map_min_key(const map_ptr_t& m) {
    return m ? extreme(m->begin(), m->end(), entry_key, true) : Value();
}
Value map_max_key(const map_ptr_t& m) {
    return m ? extreme(m->begin(), m->end(), entry_key, false) : Value();
}
Value tab_min_val(const tab_t& t) {
    return t ? extreme(t->begin(), t->end(), collection_element, true) : Value();
}
Value tab_max_val(const tab_t& t) {
    return t ? extreme(t->begin(), t->end(), collection_element, false) : Value();
}
Value nim_min_key(const nim_t& n) {
    return nim_breakpoint(n, true);
}
Value nim_max_key(const nim_t& n) {
    return nim_breakpoint(n, false);
}

// Emptied in place, so that every holder of the map or tab sees it empty.
Value clear_map(const map_ptr_t& m) {
    if (m) m->clear();
    return MapValue(m);
}
Value clear_tab(const tab_t& t) {
    if (t)
        while (!t->empty())
            t->pop_back();
    return TabValue(t);
}

// ---- tracing ----

Tracing::Tracing(ScoreEnvironment* env, const std::string& name, bool o)
    : PredefinedFunction(env, name, -1, false), on(o) {}

void Tracing::trace_switch(const FunctionDefinition* f) const {
    // Null and built-in functions are ignored, so callers can pass a lookup result or table entry
    // unchecked.
    if (!f || !f->is_user_defined()) return;
    // The table holds its functions as constant; the traced form is a state the
    // function itself owns.
    auto* u = const_cast<UserFunction*>(f->user_defined());
    if (!u) return;
    // The state is tested first, so repeating a switch, or meeting a function already in the
    // requested form, changes nothing.
    if (on && !u->is_traced()) u->switch_to_traced_user_function();
    if (!on && u->is_traced()) u->switch_to_user_function();
}

Value Tracing::apply(_param_t& args) const {
    if (!env) return BoolValue(false);
    const char* un = on ? "" : "Un";
    if (args.size() == 0) {
        // The hold spans the whole walk, which goes over a snapshot of the table.
        ProtectEnv hold(env);
        for (const auto& entry : env->function_table_snapshot())
            trace_switch(entry.second);
        return BoolValue(true);
    }
    // A set, so a function named twice, or given both by name and by value, is looked up once.
    std::set<std::string> names;
    bool all_taken = true;
    auto name_of = [&names](const TaggedValue& v) {
        if (v.is<StringValue>() || v.is<SymbValue>()) {
            names.insert(v.get_ustring());
            return true;
        }
        if (const FctValue* f = v.as<FctValue>(); f && f->val) {
            // A function value contributes only its name; the function switched is the one the
            // environment finds under that name.
            names.insert(f->val->name());
            return true;
        }
        return false;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const TaggedValue& a = args[i].forget();
        if (name_of(a)) continue;
        // Tabs are opened one level deep: a tab inside a tab is not a name, so it is warned about
        // and skipped.
        if (const TabValue* t = a.as<TabValue>()) {
            if (t->val)
                for (const Value& e : *t->val)
                    if (!name_of(e.forget())) {
                        CORVALA_WARNING("ignore element (in tab argument) %s in @%sTracing",
                                        e->get_string().c_str(), un);
                        // An unusable element makes the answer false, yet the remaining names are
                        // still gathered and switched.
                        all_taken = false;
                    }
            continue;
        }
        CORVALA_WARNING("ignore argument %s in @%sTracing", a.get_string().c_str(), un);
        all_taken = false;
    }
    ProtectEnv hold(env);
    for (const std::string& n : names)
        trace_switch(env->get_function(unique_id(n)));
    // True means that no argument or element was rejected, not that a function changed: a name
    // leading to no user-defined function still leaves it true.
    return BoolValue(all_taken);
}
